/*
 * Paths from the picker and from the caller meet in entries_json, which turns them into entries
 * through import_file_entry. The dialog and the disk work run through rt::blocking, and the
 * handlers turn unexpected exceptions into a rejection of their own kind. Apart from that path,
 * the reader registered for ConvertImagePayload builds image records from JSON and reports a
 * mismatch as std::invalid_argument.
 */
#include "commands/import_commands.h"

#include <stdexcept>

#include "base/error.h"
#include "base/files.h"
#include "base/hash.h"
#include "commands/binding.h"
#include "platform/host.h"
#include "platform/runtime.h"

namespace pexa::cmd {
namespace {

constexpr std::string_view kImageRecord = "struct ConvertImagePayload";

std::string string_field(const Json& value, std::string_view expected) {
  if (!value.is_string()) throw std::invalid_argument(invalid_type_text(value, expected));
  return value.get<std::string>();
}

Json entries_json(const std::vector<std::filesystem::path>& paths) {
  Json out = Json::array();
  for (const auto& p : paths) {
    // Paths that are no candidate are left out, so the answer can be shorter than the input: match
    // entries by path, not by position.
    if (auto entry = import_file_entry(p)) out.push_back(Json(*entry));
  }
  return out;
}

}  // namespace

std::optional<PickedImportFile> import_file_entry(const std::filesystem::path& path) {
  auto facts = stat_following_links(path);
  if (!facts || !facts->regular) return std::nullopt;
  std::filesystem::path last = path.filename();
  if (last.empty() || last == "." || last == "..") return std::nullopt;
  PickedImportFile entry;
  entry.path = utf8_lossy(path.native());
  entry.name = utf8_lossy(last.native());
  entry.size = facts->size;
  // The size was taken before the read and the file may have grown since, so the read is capped
  // again; its CoreError costs only the hash.
  if (facts->size <= IMPORT_MAX_BYTES) {
    try {
      entry.sha256 = hash_bytes(read_regular_file_capped(path, IMPORT_MAX_BYTES));
    } catch (const CoreError&) {
      // Unreadable (or changed meanwhile): still a candidate, just without a hash.
    }
  }
  return entry;
}

ConvertImagePayload read_convert_image_payload(const Json& value) {
  ConvertImagePayload out;
  if (value.is_object()) {
    auto field = [&](const char* key) {
      auto it = value.find(key);
      if (it == value.end()) throw std::invalid_argument(std::string("missing field `") + key + "`");
      return string_field(*it, "a string");
    };
    out.token = field("token");
    out.ext = field("ext");
    out.base64 = field("base64");
    return out;
  }
  if (value.is_array()) {
    // The length is settled before any indexing: two elements fail with "invalid length 2,
    // expected struct ConvertImagePayload with 3 elements", four with "invalid length 4, expected
    // fewer elements in array".
    if (value.size() < 3) {
      throw std::invalid_argument("invalid length " + std::to_string(value.size()) + ", expected " +
                                  std::string(kImageRecord) + " with 3 elements");
    }
    if (value.size() > 3) {
      throw std::invalid_argument("invalid length " + std::to_string(value.size()) +
                                  ", expected fewer elements in array");
    }
    out.token = string_field(value[0], "a string");
    out.ext = string_field(value[1], "a string");
    out.base64 = string_field(value[2], "a string");
    return out;
  }
  throw std::invalid_argument(invalid_type_text(value, kImageRecord));
}

PEXA_COMMANDS(bind_import_commands) {
  b.record("ConvertImagePayload", [](const Json& v) -> std::any { return read_convert_image_payload(v); });

  b.command("pick_import_files", [](const Args&) -> Answer {
    try {
      return rt::blocking([]() -> Json {
        auto chosen = app::host().choose_files();
        // No choice answers null, whereas a choice whose paths all drop out answers an empty
        // array.
        if (!chosen) return Json(nullptr);
        std::vector<std::filesystem::path> local;
        for (const auto& p : *chosen) {
          if (!p.empty()) local.push_back(p);
        }
        return entries_json(local);
      });
    } catch (...) {
      // Core errors end here too, unlike in read_import_file, which passes them on.
      throw Rejection(ErrorKind::AssetInvalid);
    }
  });

  b.command("stat_import_files", [](const Args& a) -> Answer {
    // Read outside the try, so a failure over the argument keeps its own error instead of becoming
    // AssetInvalid.
    auto paths = a.path_list("paths");
    try {
      return rt::blocking([&] { return entries_json(paths); });
    } catch (...) {
      throw Rejection(ErrorKind::AssetInvalid);
    }
  });

  b.command("read_import_file", [](const Args& a) -> Answer {
    auto path = a.path("path");
    try {
      return rt::blocking([&] { return read_regular_file_capped(path, IMPORT_MAX_BYTES); });
    } catch (const CoreError&) {
      throw;  // read_failed or asset_too_large
    } catch (...) {
      throw Rejection(ErrorKind::ReadFailed);
    }
  });
}

}  // namespace pexa::cmd
