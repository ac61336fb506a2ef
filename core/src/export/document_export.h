// What is exported and in which order: the checks that only a verified release leaves the
// repository as a PDF, the assets and diagrams it carries, and the assembly of its markup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "export/frame.h"
#include "export/markup.h"
#include "export/strings.h"

namespace pexa {

class OpenedRepository;
class RepositoryOnFirstUse;

// The PDF of the document at `doc_path` (a file in a work tree) with the labels `strings` and one
// rendered SVG per diagram fence (the empty text where rendering failed). "not_released" for a
// draft, a head without `doc_id` or without a readable release; "release_unverified" when the
// release does not verify; "export_failed" from the engine, or naming "nesting" for an SVG nested
// too deeply and "asset_invalid" for a picture too large to scale down; the failures of the reads
// on the way. `missing`, when given, receives the characters no font has (printed as U+FFFD).
// `repo`, the repository holding the document, is opened once the file's head names a release.
std::vector<std::uint8_t> export_pdf(const RepositoryOnFirstUse& repo, const std::filesystem::path& doc_path,
                                     const ExportStrings& strings, const std::vector<std::string>& diagrams,
                                     std::vector<std::string>* missing = nullptr);

// What export_pdf hands the engine: the whole markup and the files it refers to, after every
// check of export_pdf.
struct ExportSource {
  std::string markup;
  std::vector<ExportFile> files;
};
// The keys the annex of `tag`'s release lists, as its allowed_signers file names them: the trust
// list believed at the tagged commit; none when the tag or that list is not there.
std::vector<AnnexSigner> annex_signers(const OpenedRepository& repo, const std::string& tag);

ExportSource export_source(const RepositoryOnFirstUse& repo, const std::filesystem::path& doc_path,
                           const ExportStrings& strings, const std::vector<std::string>& diagrams);

// The texts of the body's diagram fences (info string exactly "mermaid") outside footnote texts,
// in document order, without trailing line feeds: the same fences the body conversion places.
// Failures of read_body.
std::vector<std::string> diagram_sources(const std::filesystem::path& doc_path);

// The natural width in points of an image asset by its extension ("svg", "png", "jpg", "gif",
// "webp", case-sensitive), capped to the text width; none for other extensions and for raster
// content that is not a readable image.
std::optional<double> asset_display_width(std::string_view path, std::span<const std::uint8_t> bytes);

#ifdef PEXA_TEST_BUILD
// Runs `hook` in export_source right after the verification passed (empty: nothing).
void set_after_verification_for_tests(std::function<void()> hook);
#endif

}  // namespace pexa
