// What a draft changes against its released copy, for reviewers before approval or release: the
// line difference of the two bodies, the clause links added and removed, the template guidance still
// left and the retirement reason of a retirement draft. Reads only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"

namespace pexa {

class OpenedRepository;

// One body line of a difference: "add" (only in the draft), "del" (only in the released copy) or
// "context"; the text without its line end.
struct DiffLine {
  std::string kind;
  std::string text;

  friend bool operator==(const DiffLine&, const DiffLine&) = default;
};
constexpr auto describe(json::Type<DiffLine>) {
  using L = DiffLine;
  return json::record<L>("DiffLine", json::field("kind", &L::kind), json::field("text", &L::text));
}

// JSON keys in declaration order; `retires` null when absent.
struct ReviewDiff {
  std::vector<DiffLine> body;
  std::vector<std::string> clauses_added;    // in the draft's order, duplicates kept
  std::vector<std::string> clauses_removed;  // in the released order
  std::uint32_t guidance = 0;
  std::optional<std::string> retires;  // the draft's retired_reason

  friend bool operator==(const ReviewDiff&, const ReviewDiff&) = default;
};
constexpr auto describe(json::Type<ReviewDiff>) {
  using D = ReviewDiff;
  return json::record<D>("ReviewDiff", json::field("body", &D::body),
                         json::field("clauses_added", &D::clauses_added),
                         json::field("clauses_removed", &D::clauses_removed),
                         json::field("guidance", &D::guidance), json::field("retires", &D::retires));
}

// A draft changed on this computer and on the company remote: what each side changed in the
// draft's file against the version both started from (empty when they share none).
struct DraftVersions {
  std::vector<DiffLine> mine;
  std::vector<DiffLine> theirs;
  friend bool operator==(const DraftVersions&, const DraftVersions&) = default;
};
constexpr auto describe(json::Type<DraftVersions>) {
  using D = DraftVersions;
  return json::record<D>("DraftVersions", json::field("mine", &D::mine), json::field("theirs", &D::theirs));
}

// The two sides of "wip/<id>": the local draft and "origin/wip/<id>", each against their common
// version. "invalid_path" (unsafe id), "not_a_draft" (either side missing or unreadable),
// "git_failed".
DraftVersions compare_draft_sides(const OpenedRepository& repo, std::string_view doc_id);

// Every line of every hunk of libgit2's patch from `released` to `draft` with default options
// (three lines of context). Its end-of-file markers are context lines. "git_failed".
std::vector<DiffLine> diff_body_lines(std::string_view released, std::string_view draft);

// The draft file at `doc_path` (inside the work tree) against the same path in the released commit
// (tip of "main", else "master", else HEAD); no released side gives an empty body and clause list.
// "git_failed", "not_in_git_repo" (no work tree), "invalid_path" (outside the work tree), and the
// failures of reading the draft ("read_failed", "frontmatter_invalid").
ReviewDiff diff_against_released(const OpenedRepository& repo, const std::filesystem::path& doc_path);

}  // namespace pexa
