// Outside files becoming drafts: adoption keeps the file byte for byte as the draft's attachment
// behind a short cover body; conversion takes the Markdown the interface made of the file, stores
// its images as optimised assets and keeps the source file too. Both record where the document came
// from in the import keys of the head and seed "wip/<id>" in one signed commit.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/drafts.h"

namespace pexa {

class RepositoryOnFirstUse;

// One image the interface's converter extracted: the placeholder that stands for it in the body
// ("pexa-import:0000"), its type as the converter named it, and its decoded bytes.
struct ImportImage {
  std::string token;
  std::string ext;
  std::vector<std::uint8_t> bytes;
};

// The file name as a Markdown link text: on one line, "\" doubled, "[" and "]" escaped.
std::string import_link_text(std::string_view file_name);

// Adopts `source`. The body's every "{{attachment}}" becomes the link to the stored file (appended
// on a line of its own when the body then does not mention it), and a PNG or JPEG that decodes
// also gets a picture line. Failures in this order, nothing written before seeding: the device
// key's, "invalid_path" (a type that is not 2 to 8 capital letters), "read_failed" (not a
// readable regular file), "asset_too_large" (over 26,214,400 bytes), "invalid_path" (no file name),
// next_doc_id's, "git_failed", and those of seeding.
// The repository is opened after the source is read.
CreatedDocument adopt_document(const RepositoryOnFirstUse& repo, std::string_view doc_type,
                               std::string_view title, std::string_view author, std::string_view created,
                               const std::filesystem::path& source,
                               const std::optional<std::string>& legacy_id, std::string_view body);

// Converts: every image whose token the body still holds is re-encoded within 2000 × 2000 pixels and
// stored once per content, its tokens replaced by its asset path; images whose token is unused are
// not stored. A body without guidance gets the prompt "> ✎ <hint>" in front. Failures in this order,
// nothing written before seeding: the device key's, "invalid_path" (type; no file name),
// "read_failed", "asset_too_large" (source or image), "asset_invalid" (an image that is not a PNG or
// JPEG of that extension, or does not decode), next_doc_id's, "git_failed", and those of seeding.
// The repository is opened after the images are stored in memory.
CreatedDocument convert_document(const RepositoryOnFirstUse& repo, std::string_view doc_type,
                                 std::string_view title, std::string_view author, std::string_view created,
                                 const std::filesystem::path& source,
                                 const std::optional<std::string>& legacy_id,
                                 const std::optional<std::string>& supersedes, std::string_view body,
                                 std::string_view hint, const std::vector<ImportImage>& images);

}  // namespace pexa
