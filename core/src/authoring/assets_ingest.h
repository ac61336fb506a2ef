// Content-addressed assets, the write side: storing a chosen file as an asset on the current draft
// branch, re-encoding of raster images, the stored-extension rule, and the private read-only copies
// through which an asset is handed to the system's default application.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"

namespace pexa {

class RepositoryOnFirstUse;

// A chosen file may have at most this many bytes (a file of exactly this size is accepted).
inline constexpr std::uint64_t ASSET_MAX_BYTES = 26'214'400;
// A stored asset above this size is flagged large.
inline constexpr std::uint64_t ASSET_LARGE_BYTES = 2'097'152;
// Raster images are scaled down to fit a square of this side.
inline constexpr int RASTER_MAX_SIDE = 2000;
// Images declaring more pixels than this are refused before any pixel is decoded.
inline constexpr std::uint64_t RASTER_MAX_PIXELS = 100'000'000;

struct StoredExtension {
  std::string ext;     // what the stored file name ends with, without the dot
  bool image = false;  // shown as a picture by the editor
};

// The stored extension of an (ASCII lower-cased) extension: png; jpg for jpg and jpeg; webp, svg
// and gif as images; bin for none or for anything with a character outside ASCII letters and
// digits; any other extension unchanged.
StoredExtension sanitize_extension(std::string_view lowered);

// Re-encodes a PNG or JPEG (recognised from its first bytes, never from the name): scaled with
// Lanczos3 to fit RASTER_MAX_SIDE when larger, then written as PNG keeping its colour type (grey,
// grey with alpha, RGB, RGBA; a palette image stays one where the image library can write palettes
// and becomes RGB or RGBA otherwise) when `stored_ext` is "png", else
// as 8-bit RGB JPEG at quality 85 with any transparency dropped. "asset_invalid" for any other
// content, for more than RASTER_MAX_PIXELS declared pixels, and for a failure to decode or encode.
std::vector<std::uint8_t> optimize_raster(std::span<const std::uint8_t> bytes, std::string_view stored_ext);

// The pixel width of a PNG, JPEG, GIF or WebP image, recognised from its first bytes and read
// from its header alone (no pixel is decoded); nullopt for anything else or an unreadable header.
std::optional<std::uint64_t> raster_pixel_width(std::span<const std::uint8_t> bytes) noexcept;

struct PixelSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};
// Width and height the same way (a zero height stays as the header says).
std::optional<PixelSize> raster_pixel_size(std::span<const std::uint8_t> bytes) noexcept;

struct IngestedAsset {
  std::string path;  // "assets/" + SHA-256 hex of the stored bytes + "." + stored extension
  bool image = false;
  std::string label;  // the chosen file's name without its extension (lossy UTF-8)
  bool large = false;
};

// {"path", "image", "label", "large"} in this order.
constexpr auto describe(json::Type<IngestedAsset>) {
  using A = IngestedAsset;
  return json::record<A>("IngestedAsset", json::field("path", &A::path), json::field("image", &A::image),
                         json::field("label", &A::label), json::field("large", &A::large));
}

// Stores `chosen` as an asset of the repository and commits it on the checked-out draft branch
// ("wip/…") as `author_name`, signed with the device key. The same content twice answers the same
// path and commits once. Failures: those of the device key, "not_in_git_repo" (the repository is
// opened after the device key is read),
// "not_a_draft" (before the file is touched), "read_failed" (not a readable regular file, or the
// asset cannot be written), "asset_too_large", "asset_invalid", "invalid_path" (a link on the way
// into assets/), and those of the commit.
IngestedAsset ingest_asset(const RepositoryOnFirstUse& repo, const std::filesystem::path& chosen,
                           std::string_view author_name);

// Whether a file of this name is handed to the system's default application: documents, images
// and archives by extension (ASCII case ignored). Anything else is only shown in the file manager.
bool asset_may_launch(std::string_view file_name);

// Creates (if missing) and checks the private folder for opened copies: a real folder (not a link)
// owned by the current user with no group or other access (tightened to 0700 when looser).
// "read_failed" when it cannot be created or belongs to someone else.
void ensure_private_folder(const std::filesystem::path& folder);

// Copies the asset at `source` (a regular file, links resolved) into the private `folder` under its
// own file name, replacing an earlier copy, and leaves the copy read-only for its owner only. The
// copy is created without following links. Answers the copy's location; "read_failed" on failure.
std::filesystem::path place_read_only_copy(const std::filesystem::path& source,
                                           const std::filesystem::path& folder);

}  // namespace pexa
