// The back end's share of importing outside files: describing candidate files (picked in the
// native dialog or dropped on the window), handing over the bytes of one, and the image record
// the interface's converter sends with convert_document.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/json_fields.h"

namespace pexa::cmd {

// One import candidate as the interface sees it.
struct PickedImportFile {
  std::string path;  // as given, lossy UTF-8
  std::string name;  // last component, lossy UTF-8
  std::uint64_t size = 0;
  std::optional<std::string> sha256;  // absent when over the import limit or unreadable
  bool operator==(const PickedImportFile&) const = default;
};
constexpr auto describe(json::Type<PickedImportFile>) {
  using F = PickedImportFile;
  return json::record<F>("PickedImportFile", json::field("path", &F::path), json::field("name", &F::name),
                         json::field("size", &F::size), json::field("sha256", &F::sha256));
}

// The candidate for one path, or nullopt for a path without readable metadata, anything but a
// regular file (links followed) and a path without a last component. Never fails.
std::optional<PickedImportFile> import_file_entry(const std::filesystem::path& path);

// One image extracted by the import converter; its Base64 is decoded by convert_document.
struct ConvertImagePayload {
  std::string token;   // "pexa-import:" and a four-digit counter
  std::string ext;     // "png" or "jpg"
  std::string base64;  // standard alphabet with padding
  bool operator==(const ConvertImagePayload&) const = default;
};

// Reads the object form (the three string keys; others ignored) or the array form (exactly
// three strings in field order). Throws std::invalid_argument with the reason on mismatch.
ConvertImagePayload read_convert_image_payload(const json::Json& value);

}  // namespace pexa::cmd
