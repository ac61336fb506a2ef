// The answers of search_documents on a generated repository, held as one hash: every change to
// how the search lists, reads or matches documents must leave them byte for byte as they are.
// The repository mixes the head forms a reader meets (quoted, folded, listed, tagged and broken
// heads), line endings, non-ASCII text, long lines, folders the walk skips and local drafts.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/hash.h"
#include "compliance/search.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

const char* const kWords[] = {"quality", "Process", "customer", "supplier", "record",   "review",
                              "AUDIT",   "risk",    "control",  "Straße",   "ÄRGER",    "prüfung",
                              "İzmir",   "ΟΔΟΣ",    "plan",     "measure",  "7.5",      "action",
                              "Ärger",   "café",    "naïve",    "STRASSE",  "dokument", "ǅemal"};
const char* const kTypes[] = {"POL", "PRO", "REC", "SPEC", "FORM"};

std::string words(std::mt19937& rng, unsigned n) {
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[rng() % std::size(kWords)];
  }
  return out;
}

std::string id_of(unsigned i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s-%03u", kTypes[i % std::size(kTypes)], i);
  return buf;
}

// A title in one of the forms a head may hold it.
std::string title_line(std::mt19937& rng) {
  switch (rng() % 12) {
    case 0:
      return "title: \"" + words(rng, 3) + " \\\"quoted\\\" \\u00e9\"\n";
    case 1:
      return "title: '" + words(rng, 2) + " it''s'\n";
    case 2:
      return "title: >-\n  " + words(rng, 2) + "\n  " + words(rng, 2) + "\n";
    case 3:
      return "title: [" + words(rng, 1) + ", " + words(rng, 1) + "]\n";
    case 4:
      return "title: 2024\n";
    case 5:
      return "title: true\n";
    case 6:
      return "title: ~\n";
    case 7:
      return "title: !!str 7.5\n";
    case 8:
      return "";
    default:
      return "title: " + words(rng, 2 + rng() % 4) + "\n";
  }
}

std::string status_line(std::mt19937& rng) {
  switch (rng() % 14) {
    case 0:
      return "status: retired\n";
    case 1:
      return "status: draft\n";
    case 2:
      return "";
    case 3:
      return "status: Released\n";
    case 4:
      return "status: \"released\"\n";
    default:
      return "status: released\n";
  }
}

// A head that the reader refuses, so the document is left out.
std::string broken_head(std::mt19937& rng, const std::string& id) {
  switch (rng() % 6) {
    case 0:
      return "doc_id: " + id + "\ntitle: a\ntitle: b\n";
    case 1:
      return "doc_id: &a " + id + "\ntitle: *a\n";
    case 2:
      return "doc_id: " + id + "\ntitle: {a: b}\n";
    case 3:
      return "doc_id: " + id + "\nversion: !!int 5\n";
    case 4:
      return "doc_id: " + id + "\naddresses: [4.1\n";
    default:
      return "doc_id: " + id + "\nextra: 1\nextra: 2\n";
  }
}

std::string head(std::mt19937& rng, unsigned i, const std::string& id) {
  if (rng() % 30 == 0) return broken_head(rng, id);
  std::string h;
  switch (rng() % 6) {
    case 0:
      h += "doc_id: \"" + id + "\"\n";
      break;
    case 1:
      h += "# a comment before the id\ndoc_id: '" + id + "'\n";
      break;
    default:
      h += "doc_id: " + id + "\n";
  }
  h += title_line(rng);
  if (rng() % 2) h += "version: " + std::to_string(1 + rng() % 3) + "." + std::to_string(rng() % 10) + "\n";
  h += status_line(rng);
  if (i > 10 && rng() % 8 == 0) {
    std::string old = id_of(rng() % i);
    h += (rng() % 3 ? "supersedes: " + old + " v1.0\n" : "supersedes: \"" + old + "\"\n");
  }
  switch (rng() % 5) {
    case 0:
      h += "process: [" + words(rng, 1) + ", " + words(rng, 1) + "]\n";
      break;
    case 1:
      break;
    default:
      h += "process: " + words(rng, 2) + "  # trailing comment\n";
  }
  if (rng() % 2) h += "addresses: [\"4.1\", \"7.5\"]\n";
  if (rng() % 3 == 0) h += "relates_to:\n  - PRO-001\n  - ~\n  - true\n";
  if (rng() % 4 == 0) h += "extra:\n  nested: {a: [1, 2]}\n";
  if (rng() % 5 == 0) h += "author: " + words(rng, 2) + "\nnext_review: 2026-01-01\n";
  return h;
}

std::string body(std::mt19937& rng) {
  const std::string eol = rng() % 5 == 0 ? "\r\n" : "\n";
  std::string out = eol + "# " + words(rng, 3) + eol + eol;
  for (unsigned line = 0, n = 3 + rng() % 20; line < n; ++line) {
    switch (rng() % 6) {
      case 0:
        out += "    " + words(rng, 4) + "   " + eol;
        break;
      case 1:
        out += words(rng, 40 + rng() % 40) + eol;  // longer than a snippet
        break;
      case 2:
        out += eol;
        break;
      default:
        out += "- " + words(rng, 3 + rng() % 8) + eol;
    }
  }
  return out;
}

// The generated repository: documents at the root and in folders (some of them skipped by the
// walk), files the walk must leave out, and local draft branches.
void generate(const fs::path& root) {
  std::mt19937 rng(16u);
  std::map<std::string, std::string> files;
  const char* const folders[] = {
      "", "", "", "", "docs/", "docs/records/", "Target/", ".hidden/", "node_modules/", "dist/"};
  for (unsigned i = 0; i < 400; ++i) {
    const std::string id = id_of(i);
    std::string text = "---\n" + head(rng, i, id) + "---\n" + body(rng);
    if (rng() % 40 == 0) text += "bytes \xff\xfe that are not UTF-8\n";
    const char* ext = rng() % 20 == 0 ? ".markdown" : (rng() % 40 == 0 ? ".MD" : ".md");
    files[folders[rng() % std::size(folders)] + id + ext] = text;
  }
  files["notes.md"] = "risk without a head\n";
  files["empty-head.md"] = "---\n---\nquality\n";
  files["unclosed.md"] = "---\ndoc_id: POL-900\nstatus: released\nquality\n";
  test::make_repo_with_files(root, files);
  for (unsigned i = 0; i < 4; ++i) {
    const std::string id = "DRAFT-" + std::to_string(i);
    test::git(root, "checkout -q -b wip/" + id + " main");
    test::commit_files(root, {{id + ".md", "---\ndoc_id: " + id + "\ntitle: " + words(rng, 3) +
                                               "\nstatus: draft\n---\n" + body(rng)}});
  }
  test::git(root, "checkout -q main");
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
  return text;
}

TEST(SearchAnswers, StayByteIdenticalOnAGeneratedRepository) {
  test::TempDir dir;
  const fs::path root = dir / "company";
  generate(root);
  const char* const queries[] = {
      "quality",    "Audit PLAN risk",     "straße",     "ärger", "i̇zmir", "ΟΔΟΣ", "7.5 record", "e",
      "\"quoted\"", "nowhere-to-be-found", "café naïve", "ǆemal"};
  std::string answers;
  std::size_t hits = 0;
  for (const char* q : queries) {
    std::vector<SearchHit> found = search_documents(RepositoryOnFirstUse(root), q);
    hits += found.size();
    // The hits written straight as text, and the command's answer written from the workers'
    // pieces: both the same bytes as the object tree's.
    EXPECT_EQ(search_answer_text(found), Json(found).dump()) << q;
    EXPECT_EQ(search_answer(RepositoryOnFirstUse(root), q), Json(found).dump()) << q;
    answers += replace_all(Json(found).dump(), root.string(), "<root>") + "\n";
  }
  EXPECT_EQ(search_answer(RepositoryOnFirstUse(root), " \u00a0 "), "[]");
  EXPECT_GT(hits, 400u);
  EXPECT_EQ(hash_bytes(answers), "c4a89bf6b37ddcb904e77d4d3fab01f8a99f201027c4de5dcc4dbb8d5a217833")
      << hits << " hits";
}

}  // namespace
}  // namespace pexa
