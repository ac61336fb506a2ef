// Full-text search for the handbook's search box: the released documents in force and the local
// drafts are searched for all words of a query; every hit carries up to three snippets and a score.
// No index is kept: every call reads the documents anew.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_fields.h"

namespace pexa {

class RepositoryOnFirstUse;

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
// Written straight as text in the search answer: thousands of hits are not worth an object tree first.
constexpr auto describe(json::Type<SearchHit>) {
  using H = SearchHit;
  return json::record<H>("SearchHit", json::field("doc_id", &H::doc_id), json::field("title", &H::title),
                         json::field("doc_type", &H::doc_type), json::field("process", &H::process),
                         json::field("path", &H::path), json::field("title_match", &H::title_match),
                         json::field("snippets", &H::snippets), json::field("draft", &H::draft));
}
// The whole answer of a search, a JSON array of the hits, as text.
std::string search_answer_text(const std::vector<SearchHit>& hits);

// The full Unicode default lower-case mapping of UTF-8 text (root locale, so "I" is always "i";
// a mapping, not case folding: "ß" stays "ß"). Ill-formed bytes become U+FFFD.
std::string lower_text(std::string_view text);

// The characters outside ASCII whose lower case holds an ASCII letter: KELVIN SIGN ("k") and
// LATIN CAPITAL LETTER I WITH DOT ABOVE ("i" and a combining dot). Every other character lowers to
// characters outside ASCII, which is what lets a search pass over files on their raw bytes.
inline constexpr std::array<std::string_view, 2> kLowersIntoAscii = {"\u212a", "\u0130"};

// The query split at runs of Unicode white space, each word lower-cased.
std::vector<std::string> query_words(std::string_view query);

// A line of a body shortened around its first hit: trimmed of white space, and when longer than 180
// code points the 180 from 40 before `hit` (a code point index into the trimmed line), with "…"
// marking each cut end.
std::string snippet_around(std::string_view trimmed_line, std::size_t hit);

// A line of Markdown as a reader sees it: without the marks of headings, quotes, lists, task boxes,
// emphasis, code, links and images; table cells joined by " · "; a rule, fence or table divider
// gives the empty text.
std::string plain_line(std::string_view line);

// Which clauses of the standard each query word names, by number or by title in one language,
// worked out once per search so a document only compares its `addresses` with a short list.
class ClauseWords {
 public:
  ClauseWords() = default;
  ClauseWords(const std::vector<std::string>& words, std::string_view locale);
  // Whether query word `word` (its index) names one of `addresses`: a clause it is part of the
  // number or title of, or an entry whose own text holds it.
  bool names(std::size_t word, const std::vector<std::string>& addresses) const;
  // The clauses (by number) that query word `word` names, sorted.
  const std::vector<std::string>& clauses_named(std::size_t word) const { return clauses_[word]; }

 private:
  std::vector<std::string> words_;
  std::vector<std::vector<std::string>> clauses_;  // per word, sorted
};

// A document that addresses a clause a query word names ranks above one that only mentions it.
inline constexpr std::uint64_t kClauseScore = 500;

// Scores a prepared hit (identity fields set, `draft` set) against its body; absent when some query
// word occurs neither in the title nor in the body nor (with `clauses`) names one of `addresses`.
std::optional<std::pair<std::uint64_t, SearchHit>> match_candidate(
    const std::vector<std::string>& words, SearchHit prepared, std::string_view body,
    const ClauseWords* clauses = nullptr, const std::vector<std::string>& addresses = {});

// The ranked hits for `query` in the repository: released documents in force first, then local
// drafts; each group by score, then by doc_id. A query without words answers the empty list without
// opening the repository. Clause titles are matched in `locale` (English for "en" or a language the
// model has no titles in). Failures: those of the work-tree scan, "git_failed" (draft branches),
// "not_in_git_repo".
std::vector<SearchHit> search_documents(const RepositoryOnFirstUse& repo, std::string_view query,
                                        std::string_view locale = "en");

// search_answer_text(search_documents(...)), written from the hits' texts as the search's workers
// made them: a broad query over tens of thousands of documents hits most of them, and that many
// hit objects made on the workers and freed by the caller leave the workers' heaps resident and
// broken up from one search to the next.
std::string search_answer(const RepositoryOnFirstUse& repo, std::string_view query,
                          std::string_view locale = "en");

#ifdef PEXA_TEST_BUILD
// Whether a search passes over the files its raw bytes rule out (on by default); off, every file is
// read in full, so a test can compare the two.
void set_search_prefilter_for_tests(bool on);
#endif

}  // namespace pexa
