/*
 * Checks the search from its smallest parts up to whole repositories. Words and lower-casing come
 * first, then snippet cutting and the scoring of one document, then searches over repositories
 * built in temporary folders. Two kinds of reference keep the fast path honest: the hits rebuilt
 * from the work-tree scan, and the same search with the pass over raw bytes switched off. The
 * score that the smaller tests pin down, 1000 for a title match plus one for each matching line,
 * explains the order of hits expected in the later ones.
 */
#include "compliance/search.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "store/document.h"
#include "store/repository.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using test::git;

// Marks a cut side of a snippet. It is one character but three bytes in UTF-8, which matters
// wherever a test cuts a snippet by bytes.
const std::string kEll = "\u2026";

// 300 distinct-enough characters: position i holds a letter that tells where a cut happened.
std::string numbered_line(size_t n) {
  // The text is plain ASCII, so substr() on it counts characters as well as bytes. The letters
  // repeat every 26 places, so a window that is off by fewer than 26 places still gives a
  // different string.
  std::string out;
  for (size_t i = 0; i < n; ++i) out += static_cast<char>('a' + (i % 26));
  return out;
}

// The title goes in unquoted, so callers can pass quoted, escaped or list forms of it. Text in
// extra lands inside the head and must end with a line break, or the closing dashes would join its
// last line.
std::string doc(const std::string& id, const std::string& title, const std::string& body,
                const std::string& status = "released", const std::string& extra = "") {
  return "---\ndoc_id: " + id + "\ntitle: " + title + "\nstatus: " + status + "\n" + extra + "---\n" + body;
}

// Builds the half-filled hit that match_candidate() completes with the title flag and snippets.
// The path names no real file; the body is passed separately.
SearchHit prepared(const std::string& id, std::optional<std::string> title) {
  SearchHit h;
  h.doc_id = id;
  h.title = std::move(title);
  h.path = "/x/" + id + ".md";
  return h;
}

// Adds a star to drafts, so one comparison checks which documents were found, their order and
// their draft flags.
std::vector<std::string> ids(const std::vector<SearchHit>& hits) {
  std::vector<std::string> out;
  for (const auto& h : hits) out.push_back(h.doc_id + (h.draft ? "*" : ""));
  return out;
}

TEST(QueryWords, SplitsAtAnyUnicodeWhiteSpaceAndLowerCases) {
  // The no-break space and the ideographic space take several bytes each, so splitting by ASCII
  // blanks alone would leave words joined.
  EXPECT_EQ(query_words("  Audit\u00a0PLAN\u3000\t\nStraße  "),
            (std::vector<std::string>{"audit", "plan", "straße"}));
  // White space alone gives no words, which is the case a blank query ends in.
  EXPECT_TRUE(query_words(" \u2003\u00a0\n").empty());
  EXPECT_TRUE(query_words("").empty());
}

TEST(LowerText, IsTheFullMappingNotCaseFolding) {
  EXPECT_EQ(lower_text("STRASSE"), "strasse");
  // Case folding would turn this into "strasse" and make both spellings equal; the mapping keeps
  // them apart.
  EXPECT_EQ(lower_text("Straße"), "straße");
  EXPECT_EQ(lower_text("ÄRGER"), "ärger");
  EXPECT_EQ(lower_text("\u0130"), "i\u0307");  // one code point becomes two
  EXPECT_EQ(lower_text("ΟΔΟΣ"), "οδος");       // final sigma by context
  EXPECT_EQ(lower_text("IRMAK"), "irmak");     // root locale, never Turkish dotless i
}

TEST(SnippetAround, CutsA300CharacterLineAroundTheHit) {
  const std::string line = numbered_line(300);
  struct Case {
    size_t hit;
    std::string expected;
  };
  // The window holds 180 characters and starts 40 before the hit, held within the line. Hit 100
  // starts at 60 and is cut on both sides; hit 40 starts at 0, while 41 starts at 1 and gets the
  // left mark. Hit 200 would start at 160, but 300 - 180 = 120 is the last start that fills the
  // window, so only the left side is marked.
  const std::vector<Case> cases = {
      {100, kEll + line.substr(60, 180) + kEll}, {10, line.substr(0, 180) + kEll},
      {0, line.substr(0, 180) + kEll},           {40, line.substr(0, 180) + kEll},
      {41, kEll + line.substr(1, 180) + kEll},   {200, kEll + line.substr(120, 180)},
      {290, kEll + line.substr(120, 180)},
  };
  for (const auto& c : cases) EXPECT_EQ(snippet_around(line, c.hit), c.expected) << "hit " << c.hit;
  // A line of exactly 180 characters comes back whole wherever the hit is; 181 is the shortest
  // that is cut.
  EXPECT_EQ(snippet_around(numbered_line(180), 170), numbered_line(180));
  EXPECT_EQ(snippet_around(numbered_line(181), 0), numbered_line(180) + kEll);
}

TEST(SnippetAround, CountsCodePointsNotBytes) {
  // The line is 200 characters but 400 bytes. Hit 199 is a character position too: the start is
  // held at 200 - 180 = 20, so 180 characters follow the left mark and none is split.
  std::string line;
  for (int i = 0; i < 200; ++i) line += "ä";
  std::string expected = kEll;
  for (int i = 0; i < 180; ++i) expected += "ä";
  EXPECT_EQ(snippet_around(line, 199), expected);
}

TEST(MatchCandidate, EveryWordSomewhereInTitleOrBody) {
  // The title supplies only "audit" and the body only "plan", so neither alone would do.
  auto words = query_words("Audit PLAN");
  auto both = match_candidate(words, prepared("POL-001", "Internal audit"), "The plan.\n");
  ASSERT_TRUE(both);
  EXPECT_TRUE(both->second.title_match);
  // 1000 for the title plus 1 for the one matching line. A title holding just one of the two words
  // already counts as a title match.
  EXPECT_EQ(both->first, 1001u);
  EXPECT_EQ(both->second.snippets, (std::vector<std::string>{"The plan."}));
  // Here "plan" occurs nowhere, and one missing word is enough to rule the document out. The next
  // check does the same without a title.
  EXPECT_FALSE(match_candidate(words, prepared("POL-002", "Internal audit"), "Nothing here.\n"));
  EXPECT_FALSE(match_candidate(words, prepared("POL-003", std::nullopt), "An audit.\n"));
}

TEST(MatchCandidate, ScoresTitleAndEveryMatchingLineButKeepsThreeSnippets) {
  auto words = query_words("risk");
  auto titled =
      match_candidate(words, prepared("A-1", "Risk register"), "risk one\nno\nRISK two\nrisks three\n");
  ASSERT_TRUE(titled);
  // The title gives 1000 and three lines give 3. "risks three" counts because a query word may be
  // part of a longer one.
  EXPECT_EQ(titled->first, 1003u);

  auto body_only =
      match_candidate(words, prepared("A-2", "Register"), "r1 risk\nrisk 2\n\n  risk 3  \nrisk 4\nrisk 5");
  ASSERT_TRUE(body_only);
  // All five matching lines count although just three snippets are kept, so the score cannot be
  // read off the snippets of a longer document. The last line counts without a line break at its
  // end.
  EXPECT_EQ(body_only->first, 5u);
  EXPECT_FALSE(body_only->second.title_match);
  EXPECT_EQ(body_only->second.snippets, (std::vector<std::string>{"r1 risk", "risk 2", "risk 3"}));
}

TEST(MatchCandidate, LineBreaksWithCarriageReturnsAndIndentation) {
  auto words = query_words("zz");
  const std::string long_tail = numbered_line(250);
  auto m = match_candidate(words, prepared("A-1", std::nullopt),
                           "first zz\r\n        " + numbered_line(100) + "zz" + long_tail + "   \r\n");
  ASSERT_TRUE(m);
  ASSERT_EQ(m->second.snippets.size(), 2u);
  EXPECT_EQ(m->second.snippets[0], "first zz");
  // The indentation is trimmed first, so the window starts 40 before the hit in the trimmed line.
  const std::string trimmed = numbered_line(100) + "zz" + long_tail;
  // The hit is at 100 in the trimmed line, so the window starts at 60. With the eight blanks still
  // there it would be at 108 and the window would show other letters. The carriage return and the
  // trailing blanks are gone before the cut as well.
  EXPECT_EQ(m->second.snippets[1], kEll + trimmed.substr(60, 180) + kEll);
}

TEST(MatchCandidate, CaseMappingThatChangesLengthsStillCutsTheOriginalLine) {
  // Each "İ" lower-cases to two code points; the window must be counted in the line as written.
  std::string line;
  for (int i = 0; i < 100; ++i) line += "\u0130";
  line += "Target";
  line += std::string(200, 'b');
  auto m = match_candidate(query_words("TARGET"), prepared("A-1", std::nullopt), line + "\n");
  ASSERT_TRUE(m);
  // In the lower-cased line the word starts at 200, in the written one at 100. The window
  // therefore starts at 60: 40 capitals, the 6 letters of the word and 134 of the following
  // letters make 180, with text cut off on both sides.
  std::string expected = kEll;
  for (int i = 0; i < 40; ++i) expected += "\u0130";
  expected += "Target" + std::string(134, 'b') + kEll;
  ASSERT_EQ(m->second.snippets.size(), 1u);
  EXPECT_EQ(m->second.snippets[0], expected);

  // A query word that starts inside the expansion of "İ" is placed at that character.
  auto dot = match_candidate(query_words("\u0307x"), prepared("A-2", std::nullopt),
                             std::string(200, 'a') + "\u0130X" + std::string(100, 'c'));
  ASSERT_TRUE(dot);
  // The check covers the three bytes of the ellipsis and 40 letters. The line has 302 characters,
  // so the window is pulled back to start at 122 and more than 40 letters stand before the hit.
  EXPECT_EQ(dot->second.snippets[0].substr(0, 3 + 40), kEll + std::string(40, 'a'));
}

TEST(MatchCandidate, MappingNotFolding) {
  EXPECT_FALSE(match_candidate(query_words("STRASSE"), prepared("A-1", std::nullopt), "Die Straße.\n"));
  EXPECT_TRUE(match_candidate(query_words("ÄRGER"), prepared("A-1", std::nullopt), "Kein Ärger.\n"));
  // The capital sharp s lowers to the small one, so this title matches even though "STRASSE" above
  // does not match "Straße".
  EXPECT_TRUE(match_candidate(query_words("straße"), prepared("A-1", "STRAẞE"), "-\n"));
}

TEST(SearchDocuments, BlankQueryNeedsNoRepository) {
  // The path does not exist, so the call can succeed only if the query is found blank before the
  // repository is opened.
  EXPECT_TRUE(search_documents(RepositoryOnFirstUse("/nonexistent/nowhere"), " \u00a0 ").empty());
}

TEST(SearchDocuments, OutsideARepositoryFails) {
  test::TempDir dir;
  try {
    search_documents(RepositoryOnFirstUse(dir.path()), "x");
    // Reached only when nothing was thrown; without it the test would pass on a search that
    // returns normally.
    FAIL() << "no error";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::NotInGitRepo);
  }
}

// The search reads the work tree in one pass of its own; it must see exactly the documents, bodies
// and order that the work-tree scan and the body reader give.
TEST(SearchDocuments, SeesWhatTheWorkTreeScanSees) {
  test::TempDir dir;
  test::TempDir outside;
  auto d = [](const std::string& id, const std::string& body, const std::string& status = "released") {
    return doc(id, "T " + id, body, status);
  };
  // The files vary suffix, folder, repeated id, broken head, invalid UTF-8 and missing head. Which
  // of them count is not written down here: the scan below decides.
  test::make_repo_with_files(dir.path(), {
                                             {"POL-001.md", d("POL-001", "alpha\n")},
                                             {"docs/PRO-002.md", d("PRO-002", "alpha alpha\n")},
                                             {"docs/deep/er/REC-003.md", d("REC-003", "x\nalpha\n")},
                                             {"POL-004.markdown", d("POL-004", "alpha\n")},
                                             {"POL-005.MD", d("POL-005", "alpha\n")},
                                             {"POL-006.txt", d("POL-006", "alpha\n")},
                                             {".md", d("POL-007", "alpha\n")},
                                             {".hidden/POL-008.md", d("POL-008", "alpha\n")},
                                             {"target/POL-009.md", d("POL-009", "alpha\n")},
                                             {"dist/POL-010.md", d("POL-010", "alpha\n")},
                                             {"a/node_modules/POL-011.md", d("POL-011", "alpha\n")},
                                             {"Target/POL-012.md", d("POL-012", "alpha\n")},
                                             {"dup/POL-001.md", d("POL-001", "alpha twice\nalpha\n")},
                                             {"bad.md", "---\ndoc_id: [x\n---\nalpha\n"},
                                             {"latin1.md", d("POL-013", "alph\xe9 alpha\n")},
                                             {"nohead.md", "alpha\n"},
                                         });
  test::write_file(outside / "POL-014.md", d("POL-014", "alpha\n"));
  // Links to a file and a folder on either side of the repository's edge, and one whose target is
  // never created, show whether both walks treat links alike.
  fs::create_symlink(outside / "POL-014.md", dir / "out.md");
  fs::create_symlink(dir / "docs/PRO-002.md", dir / "inside-link.md");
  fs::create_symlink(dir / "docs", dir / "docs-again");
  fs::create_symlink(outside.path(), dir / "outside-folder");
  fs::create_symlink(dir / "gone.md", dir / "dangling.md");

  std::vector<SearchHit> expected;
  for (const DocumentSummary& s : scan_documents(OpenedRepository(dir.path()))) {
    // No document here supersedes another and no draft branch exists, so being released is all
    // that the search's choice of documents comes down to.
    if (s.status != DocStatus::Released) continue;
    SearchHit hit{s.doc_id, s.title, s.doc_type, s.process, s.path, false, {}, false};
    // The hit is completed from the body that read_body() returns, so the search's own reading is
    // compared with the ordinary one.
    if (auto m = match_candidate(query_words("alpha"), hit, read_body(s.path))) expected.push_back(m->second);
  }
  std::stable_sort(expected.begin(), expected.end(), [](const SearchHit& a, const SearchHit& b) {
    // The score is rebuilt from the snippets, which works only while no body has more than three
    // matching lines; the most here is two. Equal scores go by id, and the stable sort keeps the
    // scan's order for hits that tie on both.
    size_t sa = (a.title_match ? 1000 : 0) + a.snippets.size(),
           sb = (b.title_match ? 1000 : 0) + b.snippets.size();
    return sa != sb ? sa > sb : a.doc_id < b.doc_id;
  });
  // Stops the comparison from passing on two empty or nearly empty lists.
  ASSERT_GE(expected.size(), 6u);
  EXPECT_EQ(search_documents(RepositoryOnFirstUse(dir.path()), "alpha"), expected);
}

// The raw-byte pass over files relies on this: outside the characters it looks for, no character
// lowers into ASCII or to nothing, alone or between letters (the only context the root locale's
// mapping reads is that of a final sigma).
TEST(LowerText, OnlyTheListedCharactersLowerIntoAscii) {
  std::vector<UChar32> into_ascii;
  for (UChar32 c = 0x80; c <= 0x10FFFF; ++c) {
    // Surrogates have no UTF-8 form, and a character that lower-casing leaves alone cannot turn
    // into ASCII, so both are skipped.
    if (U_IS_SURROGATE(c) || !u_hasBinaryProperty(c, UCHAR_CHANGES_WHEN_LOWERCASED)) continue;
    char bytes[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(bytes, n, c);
    // The letters on both sides supply the context and exactly two ASCII bytes of the result.
    const std::string lowered = lower_text("A" + std::string(bytes, static_cast<size_t>(n)) + "A");
    size_t ascii = 0;
    for (char b : lowered) ascii += static_cast<unsigned char>(b) < 0x80;
    // A length of two would mean the character had vanished and left just the two letters.
    ASSERT_GT(lowered.size(), 2u) << std::hex << c;
    // More than two ASCII bytes means the character itself contributed some: the Kelvin sign gives
    // "aka", which has three.
    if (ascii != 2) into_ascii.push_back(c);
  }
  std::vector<UChar32> listed;
  for (std::string_view c : kLowersIntoAscii) {
    int32_t i = 0;
    UChar32 cp;
    U8_NEXT(c.data(), i, static_cast<int32_t>(c.size()), cp);
    listed.push_back(cp);
  }
  // The loop above collects in ascending order, so the list is sorted to match; an extra entry
  // fails the comparison just as a missing one does.
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(into_ascii, listed);
}

// Turns the pass over files on their raw bytes off for its lifetime.
struct EveryFileRead {
  EveryFileRead() { set_search_prefilter_for_tests(false); }
  ~EveryFileRead() { set_search_prefilter_for_tests(true); }
  EveryFileRead(const EveryFileRead&) = delete;
  EveryFileRead& operator=(const EveryFileRead&) = delete;
};

std::vector<SearchHit> read_in_full(const fs::path& dir, const std::string& query, const char* locale) {
  // The object needs a name to last until the result is built; an unnamed one would be destroyed
  // at the end of this line, before the search.
  EveryFileRead off;
  return search_documents(RepositoryOnFirstUse(dir), query, locale);
}

// Capitals of German, French and Turkish, the Kelvin sign and a head's escapes, in queries and in
// documents: passing over files on their bytes finds what reading every file finds.
TEST(SearchDocuments, PassingOverFilesOnTheirBytesMissesNothing) {
  test::TempDir dir;
  // Several documents hold a searched text only after decoding. The title of POL-005 spells its K
  // as an escape, POL-007 doubles its apostrophe, and POL-009 matches through the clause it lists.
  // POL-010 puts the superseded id on the line after the key, where a look at that one line would
  // miss it.
  test::make_repo_with_files(
      dir.path(),
      {
          {"POL-001.md",
           doc("POL-001", "GR\u00d6SSE der STRASSE", "Die Stra\u00dfe und die \u1e9e-Regel.\n")},
          {"POL-002.md", doc("POL-002", "\u00c9COLE", "\u0152UVRE, \u00c7A et l'\u00e9t\u00e9.\n")},
          {"POL-003.md", doc("POL-003", "\u0130ZM\u0130R", "I\u011fdır ve \u0131s\u0131 DİYARBAKIR.\n")},
          {"POL-004.md", doc("POL-004", "Temperature", "Measured in \u212aelvin.\n")},
          {"POL-005.md", doc("POL-005", "\"\\x4Belvin scale\"", "Nothing else.\n")},
          {"POL-006.md", doc("POL-006", "Kelvin", "kelvin, izmir, ecole, strasse.\n")},
          {"POL-007.md", doc("POL-007", "'Izmir''s port'", "Harbour.\n")},
          {"POL-008.md", doc("POL-008", "Plain", "Unrelated.\n", "retired", "supersedes: POL-006\n")},
          {"POL-009.md", doc("POL-009", "Listed", "Unrelated.\n", "released", "addresses:\n- \"7.2\"\n")},
          {"POL-010.md", doc("POL-010", "Old", "Unrelated.\n", "released", "supersedes:\n  POL-001\n")},
          {"POL-011.md", doc("POL-011", "[Izmir, Ankara]", "Unrelated.\n")},
      });
  // The second value is the locale, which decides the language of the clause titles that can
  // match.
  const std::pair<const char*, const char*> queries[] = {
      {"kelvin", "en"},        {"\u212aELVIN", "en"}, {"K", "en"},           {"zmi", "en"},
      {"\u0130zmir", "en"},    {"izmir", "en"},       {"I", "en"},           {"diyarbakir", "en"},
      {"\u0131s\u0131", "en"}, {"strasse", "en"},     {"STRA\u1e9eE", "en"}, {"gr\u00f6sse", "en"},
      {"\u00e9cole", "en"},    {"ECOLE", "en"},       {"\u00e7a", "en"},     {"izmir's", "en"},
      {"izmir,", "en"},        {"competence", "en"},  {"kompetenz", "de"},   {"comp\u00e9tences", "fr"},
      {"unrelated", "en"},     {"POL-004", "en"},
  };
  for (const auto& [query, locale] : queries) {
    // Comparing both ways shows only that they agree, so a few answers are also spelled out below.
    const std::vector<SearchHit> expected = read_in_full(dir.path(), query, locale);
    EXPECT_EQ(search_documents(RepositoryOnFirstUse(dir.path()), query, locale), expected) << query;
  }
  // The cases a pass over the bytes alone would get wrong do find their documents.
  EXPECT_EQ(ids(search_documents(RepositoryOnFirstUse(dir.path()), "kelvin")),
            (std::vector<std::string>{"POL-005", "POL-004"}));
  // All three match in the title alone and tie at 1000, so they go by id. In POL-003 the dotted
  // capital lowers to an i and a combining dot, so "zmi" is still found.
  EXPECT_EQ(ids(search_documents(RepositoryOnFirstUse(dir.path()), "zmi")),
            (std::vector<std::string>{"POL-003", "POL-007", "POL-011"}));
  // The word is nowhere in the file: it comes from the title of clause 7.2, listed in the head.
  EXPECT_EQ(ids(search_documents(RepositoryOnFirstUse(dir.path()), "competence")),
            (std::vector<std::string>{"POL-009"}));
  // A document superseded in a value on the line after its key, and one by a retired document.
  EXPECT_TRUE(search_documents(RepositoryOnFirstUse(dir.path()), "strasse").empty());
}

// Generated documents whose heads and bodies mix what the pass over bytes must be careful with
// (escapes, quotes, lists, supersedes lines, characters that lower into ASCII) under generated
// queries: the hits are those of reading every file.
TEST(SearchDocuments, PassingOverFilesOnTheirBytesMatchesReadingThemOnGeneratedCases) {
  // Drawn at random, these pieces can also form heads that do not parse; such files must be
  // treated alike with and without the pass over bytes.
  const char* const pieces[] = {"k",  "K",      "\u212a", "i",          "I",     "\u0130", "\u0131", "zm",
                                "ss", "\u00df", "\u1e9e", "\u00c9",     "e",     " ",      ", ",     ",",
                                "\\", "\\x4B",  "'",      "''",         "\"",    "[",      "]",      "{",
                                "}",  ":",      "-",      "\n",         "\n  ",  "\n- ",   "#",      "7.2",
                                "\r", "\t",     "true",   "supersedes", "POL-0", "1",      "2"};
  const char* const words[] = {"k",  "i",    "zmi", "ss",    "\u00df", "e,",         "7.2", "competence",
                               "ei", "true", "1",   "pol-0", "\u212a", "supersedes", "kk",  "x4b"};
  // The seed is fixed and the standard defines the generator's sequence, so the numbers drawn are
  // the same on each run.
  std::mt19937 rng(20261224);
  auto text = [&](size_t n) {
    std::string out;
    for (size_t i = 0; i < n; ++i) out += pieces[rng() % std::size(pieces)];
    return out;
  };
  std::map<std::string, std::string> files;
  for (int d = 0; d < 160; ++d) {
    // The 160 files share 30 ids, POL-010 to POL-039, so ids repeat and one document may be
    // superseded through several files. The ids drawn for the supersedes lines below come from the
    // same range and so name ids in use.
    const std::string id = "POL-0" + std::to_string(10 + d % 30);
    std::string head = "doc_id: " + id + "\ntitle: " + text(rng() % 5) +
                       "\nstatus: " + (rng() % 4 == 0 ? "retired" : "released") + "\n";
    if (rng() % 2)
      head += "supersedes:" + text(rng() % 3) +
              (rng() % 2 ? " POL-0" + std::to_string(10 + rng() % 30) : "") + "\n";
    if (rng() % 2) head += "addresses: [\"" + std::string(rng() % 2 ? "7.2" : "9.1") + "\"]\n";
    // Loose pieces after the regular keys may add a key, continue the last value or break the head
    // altogether.
    if (rng() % 3 == 0) head += text(rng() % 6) + "\n";
    files["doc" + std::to_string(d) + ".md"] = "---\n" + head + "---\n" + text(rng() % 12) + "\n";
  }
  test::TempDir dir;
  test::make_repo_with_files(dir.path(), files);
  size_t found = 0;
  for (int q = 0; q < 150; ++q) {
    std::string query = words[rng() % std::size(words)];
    // About a third of the queries get a second word, which may be found in another part of the
    // document than the first.
    if (rng() % 3 == 0) query += std::string(" ") + words[rng() % std::size(words)];
    const std::vector<SearchHit> expected = read_in_full(dir.path(), query, "en");
    found += expected.size();
    // This call leaves out the locale, so it also shows that the default answers as "en" does. The
    // assertion stops at the first query that differs and prints it.
    ASSERT_EQ(search_documents(RepositoryOnFirstUse(dir.path()), query), expected) << query;
  }
  // More hits than queries in total, so the loop cannot have compared nothing but empty answers.
  EXPECT_GT(found, 150u);
}

TEST(PlainLine, LeavesOutTheMarksAReaderDoesNotSee) {
  // Each pair is a line as written and the text left of it. Table cells are joined by a middle
  // dot, an escaped bar stays as a bar and an empty last cell is dropped. Table dividers, rules
  // and code fences leave an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"## Competence of staff ##", "Competence of staff"},
      {"> \u270e Describe how **training** is planned.", "\u270e Describe how training is planned."},
      {"> > - [x] Done _on time_", "Done on time"},
      {"  12. Check the `gauge` and [the plan](PRO-001.md)", "Check the gauge and the plan"},
      {"![Floor plan](assets/ab12.png)", "Floor plan"},
      {"| Training | 7.2 \\| 7.3 |  |", "Training \u00b7 7.2 | 7.3"},
      {"|---|:--:|", ""},
      {"* * *", ""},
      {"```mermaid", ""},
      // Stars and underscores inside words or between blanks are text, not emphasis.
      {"2*3 = a * b for snake_case and ~one~", "2*3 = a * b for snake_case and ~one~"},
      {"#hashtag is no heading", "#hashtag is no heading"},
  };
  for (const auto& [line, plain] : cases) EXPECT_EQ(plain_line(line), plain) << line;
}

TEST(SearchDocuments, FindsDocumentsByTheClausesTheyAddress) {
  test::TempDir dir;
  test::make_repo_with_files(
      dir.path(),
      {
          {"PRO-001.md", doc("PRO-001", "Document control", "## How we work\n\n| Step | Who |\n|---|---|\n",
                             "released", "addresses: [\"7.5\", \"8.4\"]\n")},
          {"PRO-002.md",
           doc("PRO-002", "Training", "See clause 7.5 for records.\n", "released", "addresses: [\"7.2\"]\n")},
          {"PRO-003.md", doc("PRO-003", "Purchasing", "Nothing here.\n")},
      });
  // By number: the addressing document ranks above the one that only mentions the number.
  EXPECT_EQ(ids(search_documents(RepositoryOnFirstUse(dir.path()), "7.5")),
            (std::vector<std::string>{"PRO-001", "PRO-002"}));
  // By the clause title in the language asked for, and a word of the number with one of the text.
  EXPECT_EQ(ids(search_documents(RepositoryOnFirstUse(dir.path()), "competence")),
            (std::vector<std::string>{"PRO-002"}));
  // The clause title is matched in the requested language, so the German word finds PRO-002 here
  // but finds nothing under the default locale.
  EXPECT_EQ(ids(search_documents(RepositoryOnFirstUse(dir.path()), "kompetenz", "de")),
            (std::vector<std::string>{"PRO-002"}));
  EXPECT_TRUE(search_documents(RepositoryOnFirstUse(dir.path()), "kompetenz").empty());
  // "work" is in a heading and "documented" only in the title of an addressed clause, since
  // "Document control" does not contain it. Words may thus be spread over text and clauses.
  EXPECT_EQ(ids(search_documents(RepositoryOnFirstUse(dir.path()), "documented work")),
            (std::vector<std::string>{"PRO-001"}));
  // Snippets show the text of headings and table rows; a table divider counts as a matching line
  // but gives no snippet.
  auto hits = search_documents(RepositoryOnFirstUse(dir.path()), "w");
  ASSERT_EQ(ids(hits), (std::vector<std::string>{"PRO-001"}));
  EXPECT_EQ(hits[0].snippets, (std::vector<std::string>{"How we work", "Step \u00b7 Who"}));
  // The dashes around the heads are not searched, or all three documents would be found; only
  // PRO-001 has dashes in its body.
  hits = search_documents(RepositoryOnFirstUse(dir.path()), "---");
  ASSERT_EQ(ids(hits), (std::vector<std::string>{"PRO-001"}));
  EXPECT_TRUE(hits[0].snippets.empty());
}

class SearchRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    // POL-008 is a draft that claims to supersede POL-002, yet POL-002 stays in force: such a line
    // counts from released and retired documents, not from drafts. The last two files lack a
    // status and a head, so neither is a hit although both contain the word.
    test::make_repo_with_files(
        dir.path(),
        {
            {"POL-002.md",
             doc("POL-002", "Quality policy", "We manage risk.\n", "released", "process: Management\n")},
            {"REC-001.md", doc("REC-001", "Register", "risk risk\n")},
            {"docs/PRO-005.md", doc("PRO-005", "Risk handling", "risk here\nand risk there\n")},
            {"POL-001.md", doc("POL-001", "Old policy", "risk of old\n")},
            {"POL-003.md",
             doc("POL-003", "New policy", "risk of new\n", "released", "supersedes: POL-001 v1.0\n")},
            {"POL-004.md", doc("POL-004", "Retired", "risk retired\n", "retired")},
            {"POL-006.md", doc("POL-006", "Older", "risk older\n")},
            {"POL-007.md", doc("POL-007", "Retiring", "no match\n", "retired", "supersedes: POL-006\n")},
            {"POL-008.md", doc("POL-008", "Draft only", "risk draft\n", "draft", "supersedes: POL-002\n")},
            {"POL-009.md", "---\ndoc_id: POL-009\ntitle: No status\n---\nrisk\n"},
            {"notes.md", "risk without head\n"},
        });
  }
  test::TempDir dir;
};

TEST_F(SearchRepo, RanksReleasedDocumentsInForce) {
  auto hits = search_documents(RepositoryOnFirstUse(dir.path()), "RISK");
  // PRO-005: title and two lines; then one line each, by id. Superseded (POL-001 by a released,
  // POL-006 by a retired document), retired, draft and status-less documents are not in force.
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"PRO-005", "POL-002", "POL-003", "REC-001"}));
  // Its 1002 points put it ahead of the documents with a single matching line, though its id sorts
  // after theirs.
  const SearchHit& top = hits[0];
  EXPECT_TRUE(top.title_match);
  // The head has no such field; the type is the part of the id before the dash.
  EXPECT_EQ(top.doc_type, "PRO");
  EXPECT_EQ(top.path, (dir.path() / "docs/PRO-005.md").string());
  EXPECT_EQ(hits[1].process, "Management");
  // ordered_json keeps keys in the order they were added, so comparing the text below fixes the
  // order of the fields as well as their values.
  nlohmann::ordered_json j = hits[1];
  EXPECT_EQ(
      j.dump(),
      "{\"doc_id\":\"POL-002\",\"title\":\"Quality policy\",\"doc_type\":\"POL\",\"process\":\"Management\","
      "\"path\":\"" +
          (dir.path() / "POL-002.md").string() +
          "\",\"title_match\":false,\"snippets\":[\"We manage risk.\"],\"draft\":false}");
}

TEST_F(SearchRepo, LocalDraftsFollowReleasedHits) {
  git(dir.path(), "checkout -q -b wip/POL-010");
  test::commit_files(dir.path(), {{"POL-010.md", doc("POL-010", "Risk draft", "draft risk\n", "draft")}});
  // Each further branch starts from main, so no draft carries the file of the one before it.
  git(dir.path(), "checkout -q -b wip/PRO-011 main");
  test::commit_files(dir.path(), {{"PRO-011.md", "no head at all, risk\n"}});
  git(dir.path(), "checkout -q -b wip/POL-012 main");
  // This file matches but lies in a subfolder, and no hit is expected for it: a draft is looked
  // for under its id at the root.
  test::commit_files(dir.path(), {{"sub/POL-012.md", doc("POL-012", "Nested", "risk\n", "draft")}});
  git(dir.path(), "checkout -q -b wip/POL-013 main");
  // A draft with a broken head is still found by its text, unlike a document in the work tree.
  test::commit_files(dir.path(), {{"POL-013.md", "---\ntitle: [unclosed\n---\nrisk in a broken head\n"}});
  git(dir.path(), "checkout -q -b wip/POL-014 main");
  // The byte is not valid UTF-8, and this draft gives no hit.
  test::commit_files(dir.path(), {{"POL-014.md", std::string("risk \xff\n")}});
  // Only on the company remote: not searched.
  git(dir.path(), "update-ref refs/remotes/origin/wip/POL-015 wip/POL-010");
  // Leaves a draft's own file in the work tree, where it must not turn up a second time among the
  // released hits.
  git(dir.path(), "checkout -q wip/POL-010");

  // The search starts in a subfolder and still covers the whole repository, as the hits from its
  // root show.
  auto hits = search_documents(RepositoryOnFirstUse(dir.path() / "docs"), "risk");
  // POL-010 scores 1001 for its title and one line, more than POL-002, yet comes after every
  // released hit: the two groups are ranked separately. The other two drafts have one line each
  // and go by id.
  EXPECT_EQ(ids(hits), (std::vector<std::string>{"PRO-005", "POL-002", "POL-003", "REC-001", "POL-010*",
                                                 "POL-013*", "PRO-011*"}));
  const SearchHit& draft = hits[4];
  EXPECT_EQ(draft.title, "Risk draft");
  EXPECT_TRUE(draft.title_match);
  // The path is the place at the root of the work tree, not a name inside the branch.
  EXPECT_EQ(draft.path, (dir.path() / "POL-010.md").string());
  // The head cannot be read, so there is no title, not an empty one.
  EXPECT_EQ(hits[5].title, std::nullopt);
  // With no head to read, the type still follows from the id.
  EXPECT_EQ(hits[6].doc_type, "PRO");
  EXPECT_EQ(hits[6].snippets, (std::vector<std::string>{"no head at all, risk"}));
}

}  // namespace
}  // namespace pexa
