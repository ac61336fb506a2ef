// Full-text search for the handbook's search box: the released documents in force and the local
// drafts are searched for all words of a query; every hit carries up to three snippets and a score.
// No index is kept: every call reads the documents anew.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json_util.h"

namespace pexa {

// One result; field order is the key order of the JSON form.
struct SearchHit {
  std::string doc_id;
  std::optional<std::string> title;
  std::optional<std::string> doc_type;  // doc_id before its first "-"
  std::optional<std::string> process;
  std::string path;  // the document's file in the work tree
  bool title_match = false;
  std::vector<std::string> snippets;  // at most three
  bool draft = false;

  friend bool operator==(const SearchHit&, const SearchHit&) = default;
};

void to_json(nlohmann::ordered_json& j, const SearchHit& hit);
// The same object written straight as text: thousands of hits are not worth an object tree first.
void write_json(json::TextWriter& w, const SearchHit& hit);
// The whole answer of a search, a JSON array of the hits, as text.
std::string search_answer_text(const std::vector<SearchHit>& hits);

// The full Unicode default lower-case mapping of UTF-8 text (root locale, so "I" is always "i";
// a mapping, not case folding: "ß" stays "ß"). Ill-formed bytes become U+FFFD.
std::string lower_text(std::string_view text);

// The query split at runs of Unicode white space, each word lower-cased.
std::vector<std::string> query_words(std::string_view query);

// A line of a body shortened around its first hit: trimmed of white space, and when longer than 180
// code points the 180 from 40 before `hit` (a code point index into the trimmed line), with "…"
// marking each cut end.
std::string snippet_around(std::string_view trimmed_line, std::size_t hit);

// Scores a prepared hit (identity fields set, `draft` set) against its body; absent when some query
// word occurs neither in the title nor in the body.
std::optional<std::pair<std::uint64_t, SearchHit>> match_candidate(const std::vector<std::string>& words,
                                                                   SearchHit prepared, std::string_view body);

// The ranked hits for `query` in the repository holding `repo_path`: released documents in force
// first, then local drafts; each group by score, then by doc_id. A query without words answers the
// empty list without touching the repository. Failures: those of the work-tree scan, "git_failed"
// (repository or draft branches), "not_in_git_repo".
std::vector<SearchHit> search_documents(const std::filesystem::path& repo_path, std::string_view query);

}  // namespace pexa
