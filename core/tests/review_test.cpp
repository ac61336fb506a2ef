/*
 * Checks the comparison of a draft on disk with its released copy: the changed body lines, the
 * clauses gained and lost, the guidance count and the retirement reason. The line diff is first
 * measured against the git program on pairs of fixture files, then against small hand-written
 * cases. The remaining tests commit two released documents, overwrite or add files in the work
 * tree, and compare the result field by field, ending with the errors for bad heads, paths and
 * repositories.
 */
#include "authoring/review.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/test_paths.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

using pexa::test::error_of;

namespace fs = std::filesystem;
using test::git;

// How the git program marks a line without a final line feed, and the line libgit2 reports there.
const std::string kGitNoEol = "\\ No newline at end of file";
// The text begins with a line feed and the kind is context, so the marker must be put in by hand;
// git's own line has neither.
const DiffLine kLibgit2NoEol{"context", "\n\\ No newline at end of file"};

// The hunk lines of `git diff --no-index -U3` without the indent heuristic, as DiffLines.
std::vector<DiffLine> git_diff_lines(const fs::path& old_file, const fs::path& new_file) {
  // git diff --no-index exits with 1 when the files differ, so the status is not checked and only
  // the output counts.
  test::RunResult r = test::run_status(
      "git -c diff.indentHeuristic=false -c core.quotePath=false diff --no-index "
      "--no-color -U3 " +
      test::sh_quote(old_file.string()) + " " + test::sh_quote(new_file.string()));
  std::vector<DiffLine> out;
  std::istringstream in(r.output);
  std::string line;
  // The file header lines "---" and "+++" would otherwise be read as a deleted and an added line.
  // Inside hunks each line has a one-character prefix, so a line starting with "@@" can only be a
  // hunk header.
  bool in_hunks = false;
  while (std::getline(in, line)) {
    if (line.rfind("@@", 0) == 0) {
      in_hunks = true;
      continue;
    }
    if (!in_hunks || line.empty()) continue;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    // The first character is the marker, not text. Carriage returns are already gone from the end,
    // in line with what diff_body_lines must return.
    std::string text = utf8_lossy(line.substr(1));
    switch (line[0]) {
      case '+':
        out.push_back({"add", text});
        break;
      case '-':
        out.push_back({"del", text});
        break;
      case '\\':
        EXPECT_EQ(line, kGitNoEol);
        out.push_back(kLibgit2NoEol);
        break;
      default:
        out.push_back({"context", text});
    }
  }
  return out;
}

std::string describe(const std::vector<DiffLine>& lines) {
  std::string out;
  for (const auto& l : lines) out += l.kind + " [" + l.text + "]\n";
  return out;
}

TEST(DiffBodyLines, EqualsTheGitProgramOnEveryFixturePair) {
  const fs::path dir = fs::path(test::fixtures_dir()) / "review";
  std::set<std::string> pairs;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    auto at = name.find(".old.md");
    if (at != std::string::npos) pairs.insert(name.substr(0, at));
  }
  // Keeps the test from passing on an empty or incomplete fixture folder, where the loop would
  // compare little or nothing.
  ASSERT_GE(pairs.size(), 10u);
  for (const std::string& name : pairs) {
    fs::path old_file = dir / (name + ".old.md"), new_file = dir / (name + ".new.md");
    std::vector<DiffLine> ours = diff_body_lines(test::read_file(old_file), test::read_file(new_file));
    std::vector<DiffLine> theirs = git_diff_lines(old_file, new_file);
    EXPECT_EQ(ours, theirs) << name << "\nours:\n" << describe(ours) << "git:\n" << describe(theirs);
  }
}

TEST(DiffBodyLines, OneEditInTheMiddleGivesOneHunkWithThreeLinesAround) {
  std::string old_body, new_body;
  for (int i = 1; i <= 40; ++i) {
    old_body += "l" + std::to_string(i) + "\n";
    new_body += (i == 20 ? std::string("changed") : "l" + std::to_string(i)) + "\n";
  }
  std::vector<DiffLine> expected = {{"context", "l17"}, {"context", "l18"}, {"context", "l19"},
                                    {"del", "l20"},     {"add", "changed"}, {"context", "l21"},
                                    {"context", "l22"}, {"context", "l23"}};
  EXPECT_EQ(diff_body_lines(old_body, new_body), expected);
  EXPECT_TRUE(diff_body_lines(old_body, old_body).empty());
}

TEST(DiffBodyLines, LineEndsAreNotPartOfTheText) {
  EXPECT_EQ(diff_body_lines("a\r\n", "b\r\n"), (std::vector<DiffLine>{{"del", "a"}, {"add", "b"}}));
  // All carriage returns at the end are dropped, not just the one before the line feed.
  EXPECT_EQ(diff_body_lines("", "x\r\r\n"), (std::vector<DiffLine>{{"add", "x"}}));
  EXPECT_EQ(diff_body_lines("", std::string("bad \xff\n")), (std::vector<DiffLine>{{"add", "bad \uFFFD"}}));
}

// head_extra must be empty or end with a line feed, or the closing "---" would be glued to its
// last line. The doc_id is the same for every file, so documents differ by path alone.
std::string doc(const std::string& head_extra, const std::string& body) {
  return "---\ndoc_id: POL-001\ntitle: Policy\n" + head_extra + "---\n" + body;
}

class ReviewRepo : public ::testing::Test {
 protected:
  void SetUp() override {
    test::make_repo_with_files(
        dir.path(),
        {{"POL-001.md", doc("status: released\naddresses: [\"4.1\", \"5.2\", \"7.5\"]\n", released_body)},
         {"docs/PRO-002.md", doc("addresses: [\"8.1\"]\n", "a\nb\n")}});
  }
  // Opens the repository anew on each call, so a test may switch branches or commit before calling
  // it.
  ReviewDiff diff(const std::string& rel) {
    return diff_against_released(OpenedRepository(dir.path(), ErrorKind::GitFailed), dir.path() / rel);
  }

  test::TempDir dir;
  const std::string released_body = "# Policy\n\nWe do it.\n";
};

TEST_F(ReviewRepo, DraftAgainstTheReleasedCopy) {
  git(dir.path(), "checkout -q -b wip/POL-001");
  test::write_file(dir.path() / "POL-001.md",
                   doc("status: draft\naddresses: [\"7.5\", \"9.1\", \"4.1\", \"9.1\", \"6.1\"]\n",
                       "# Policy\n\nWe do it well.\n\n> ✎ Explain {{who}}.\n"));
  ReviewDiff d = diff("POL-001.md");
  EXPECT_EQ(d.body, (std::vector<DiffLine>{{"context", "# Policy"},
                                           {"context", ""},
                                           {"del", "We do it."},
                                           {"add", "We do it well."},
                                           {"add", ""},
                                           {"add", "> ✎ Explain {{who}}."}}));
  // The released clauses are 4.1, 5.2 and 7.5. Added clauses keep the order of the draft and its
  // repeats, so 9.1 appears twice; 4.1 and 7.5 only moved and are not reported.
  EXPECT_EQ(d.clauses_added, (std::vector<std::string>{"9.1", "9.1", "6.1"}));
  EXPECT_EQ(d.clauses_removed, (std::vector<std::string>{"5.2"}));
  // Both marks, the "> ✎" note and the {{who}} placeholder, stand on one line, so this is not a
  // count of lines.
  EXPECT_EQ(d.guidance, 2u);
  EXPECT_EQ(d.retires, std::nullopt);
  nlohmann::ordered_json j = d;
  // The first 45 characters end at the brace that closes the first body line, which fixes the
  // order of kind and text.
  EXPECT_EQ(j.dump().substr(0, 45), "{\"body\":[{\"kind\":\"context\",\"text\":\"# Policy\"}");
  EXPECT_EQ(j["guidance"], 2);
  EXPECT_TRUE(j["retires"].is_null());
}

TEST_F(ReviewRepo, OnlyTheHeadChanged) {
  test::write_file(dir.path() / "POL-001.md",
                   doc("status: draft\naddresses: [\"7.5\", \"4.1\", \"5.2\", \"10.2\"]\n", released_body));
  ReviewDiff d = diff("POL-001.md");
  EXPECT_TRUE(d.body.empty());
  EXPECT_EQ(d.clauses_added, (std::vector<std::string>{"10.2"}));
  EXPECT_TRUE(d.clauses_removed.empty());

  // The same three clauses in another order, and no status line: neither counts as a difference.
  test::write_file(dir.path() / "POL-001.md", doc("addresses: [\"7.5\", \"5.2\", \"4.1\"]\n", released_body));
  d = diff("POL-001.md");
  EXPECT_EQ(d, ReviewDiff{});
}

TEST_F(ReviewRepo, RetirementDraftReportsItsReason) {
  git(dir.path(), "checkout -q -b wip/POL-001");
  test::write_file(
      dir.path() / "POL-001.md",
      doc("status: draft\nretired_reason: \"Replaced by POL-009\"\naddresses: [\"4.1\", \"5.2\", "
          "\"7.5\"]\n",
          released_body));
  ReviewDiff d = diff("POL-001.md");
  EXPECT_EQ(d.retires, "Replaced by POL-009");
  EXPECT_TRUE(d.body.empty());
  nlohmann::ordered_json j = d;
  EXPECT_EQ(j["retires"], "Replaced by POL-009");
}

TEST_F(ReviewRepo, NewDocumentIsAllAdded) {
  git(dir.path(), "checkout -q -b wip/POL-003");
  test::write_file(dir.path() / "sub/POL-003.md", doc("addresses: [\"8.5\", \"8.6\"]\n", "One\r\nTwo\r\n"));
  ReviewDiff d = diff("sub/POL-003.md");
  EXPECT_EQ(d.body, (std::vector<DiffLine>{{"add", "One"}, {"add", "Two"}}));
  EXPECT_EQ(d.clauses_added, (std::vector<std::string>{"8.5", "8.6"}));
}

TEST_F(ReviewRepo, FilesInFoldersAreComparedAtTheirPath) {
  test::write_file(dir.path() / "docs/PRO-002.md", doc("addresses: [\"8.1\"]\n", "a\nc\n"));
  EXPECT_EQ(diff("docs/PRO-002.md").body,
            (std::vector<DiffLine>{{"context", "a"}, {"del", "b"}, {"add", "c"}}));
  // The same file name at the root is another document.
  test::write_file(dir.path() / "PRO-002.md", doc("", "a\nc\n"));
  EXPECT_EQ(diff("PRO-002.md").body, (std::vector<DiffLine>{{"add", "a"}, {"add", "c"}}));
}

TEST_F(ReviewRepo, WithoutMainOrMasterTheDraftIsComparedWithHead) {
  // HEAD follows the renamed branch, so the committed copy is still found: three context lines and
  // one addition make the four lines below.
  git(dir.path(), "branch -m main trunk");
  test::write_file(dir.path() / "POL-001.md",
                   doc("addresses: [\"4.1\"]\n", "# Policy\n\nWe do it.\nMore.\n"));
  ReviewDiff d = diff("POL-001.md");
  EXPECT_EQ(d.body.back(), (DiffLine{"add", "More."}));
  EXPECT_EQ(d.body.size(), 4u);
  EXPECT_EQ(d.clauses_removed, (std::vector<std::string>{"5.2", "7.5"}));
}

TEST_F(ReviewRepo, UnreadableReleasedHeadOnlyEmptiesItsClauses) {
  // The broken head is now the released one. Its clauses count as none, so 4.1 is reported as
  // added although the first release had it, and the body is still compared.
  test::commit_files(dir.path(), {{"POL-001.md", "---\naddresses: [unclosed\n---\n" + released_body}});
  test::write_file(dir.path() / "POL-001.md", doc("addresses: [\"4.1\"]\n", released_body));
  ReviewDiff d = diff("POL-001.md");
  EXPECT_TRUE(d.body.empty());
  EXPECT_EQ(d.clauses_added, (std::vector<std::string>{"4.1"}));
}

TEST_F(ReviewRepo, Failures) {
  // A broken head is an error in the draft, while in the released copy it is tolerated.
  test::write_file(dir.path() / "POL-001.md", "---\ntitle: [unclosed\n---\nbody\n");
  EXPECT_EQ(error_of([&] { diff("POL-001.md"); }), ErrorKind::FrontmatterInvalid);
  EXPECT_EQ(error_of([&] { diff("missing.md"); }), ErrorKind::ReadFailed);

  test::TempDir outside;
  // The file exists and is well formed, so the refusals below rest on its place. The path text, a
  // climb through ".." and a link inside the repository must each be caught.
  test::write_file(outside / "X.md", doc("", "x\n"));
  EXPECT_EQ(error_of([&] {
              diff_against_released(OpenedRepository(dir.path(), ErrorKind::GitFailed), outside / "X.md");
            }),
            ErrorKind::InvalidPath);
  EXPECT_EQ(error_of([&] {
              diff_against_released(OpenedRepository(dir.path(), ErrorKind::GitFailed),
                                    dir.path() / "../X.md");
            }),
            ErrorKind::InvalidPath);
  fs::create_symlink(outside / "X.md", dir.path() / "link.md");
  EXPECT_EQ(error_of([&] { diff("link.md"); }), ErrorKind::InvalidPath);
  // Outside a repository the error is the kind handed to OpenedRepository. A bare repository gives
  // NotInGitRepo instead, whatever kind was handed over.
  EXPECT_EQ(error_of([&] {
              diff_against_released(OpenedRepository(outside.path(), ErrorKind::GitFailed), outside / "X.md");
            }),
            ErrorKind::GitFailed);

  git(outside.path(), "init -q --bare bare.git");
  EXPECT_EQ(error_of([&] {
              diff_against_released(OpenedRepository(outside / "bare.git", ErrorKind::GitFailed),
                                    outside / "X.md");
            }),
            ErrorKind::NotInGitRepo);
}

}  // namespace
}  // namespace pexa
