/*
 * Checks how document ids such as POL-007 are read, written and handed out. The first tests need
 * no repository: they pin down which texts count as numbers and as types. The later ones build a
 * real repository in a temporary directory and ask next_doc_id for one more than the highest
 * number reserved for a type. Their steps add files, branches and tags to the same repository, so
 * an expected number can rest on the steps before it.
 */
#include "authoring/numbers.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/error.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace {

namespace test = pexa::test;
using pexa::ErrorKind;

std::string doc(const std::string& id) { return "---\ndoc_id: " + id + "\ntitle: T\n---\n# T\n"; }

// When `fn` throws nothing, ADD_FAILURE has already failed the test and the kind returned only
// completes the function. Exceptions other than CoreError pass through.
ErrorKind kind_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const pexa::CoreError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no failure";
  return ErrorKind::NotInGitRepo;
}

}  // namespace

TEST(DocNumber, ReadsOnlyPlainDecimalNumbersAfterTheExactPrefix) {
  // One leading plus is accepted. 4294967295 is the largest 32-bit value, so the number after it
  // gives nothing rather than wrapping to 0.
  struct Case {
    const char* id;
    std::optional<std::uint32_t> number;
  } cases[] = {
      {"POL-007", 7},   {"POL-+12", 12}, {"POL-0", 0},           {"POL-4294967295", 4294967295u},
      {"POL-12a", {}},  {"POL-", {}},    {"POL-+", {}},          {"POL--3", {}},
      {"POL-1-2", {}},  {"POL- 1", {}},  {"POL-4294967296", {}}, {"POL-99999999999", {}},
      {"POLX-100", {}}, {"pol-001", {}}, {"PRO-050", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(pexa::doc_number(c.id, "POL-"), c.number) << c.id;
}

TEST(DocNumber, IdsHaveAtLeastThreeDigitsAndAreNeverCut) {
  EXPECT_EQ(pexa::format_doc_id("POL", 1), "POL-001");
  EXPECT_EQ(pexa::format_doc_id("REC", 42), "REC-042");
  EXPECT_EQ(pexa::format_doc_id("PRO", 1234), "PRO-1234");
}

TEST(DocType, OnlyTwoToEightCapitalLetters) {
  for (const char* ok : {"POL", "PRO", "SPEC", "REC", "AB", "ABCDEFGH"})
    EXPECT_TRUE(pexa::is_valid_doc_type(ok)) << ok;
  for (const char* bad : {"", "A", "ABCDEFGHI", "pol", "P0L", "../X", "PO L", "POL-", "ÄB"})
    EXPECT_FALSE(pexa::is_valid_doc_type(bad)) << bad;
}

TEST(NextDocId, CountsWorkTreeDraftsColleaguesDraftsAndReleases) {
  test::TempDir tmp;
  auto repo = test::make_repo_with_files(tmp / "r", {{"README.md", "x\n"}});
  EXPECT_EQ(pexa::next_doc_id(pexa::RepositoryOnFirstUse(repo), "POL"), "POL-001");

  // Were POLX-100 or POL-12a read as POL numbers, the next POL id below would be 101 or 13 instead
  // of 11.
  test::commit_files(repo, {{"POL-009.md", doc("POL-009")},
                            {"sub/PRO-050.md", doc("PRO-050")},
                            {"POLX-100.md", doc("POLX-100")},
                            {"POL-12a.md", doc("POL-12a")}});
  // The branch alone reserves 10; no file carries that id.
  test::git(repo, "branch wip/POL-010");
  EXPECT_EQ(pexa::next_doc_id(pexa::RepositoryOnFirstUse(repo), "POL"), "POL-011");
  EXPECT_EQ(pexa::next_doc_id(pexa::RepositoryOnFirstUse(repo), "PRO"), "PRO-051");
  EXPECT_EQ(pexa::next_doc_id(pexa::RepositoryOnFirstUse(repo), "SPEC"), "SPEC-001");

  // A colleague's draft fetched from the company remote and a release whose file is not in this
  // work tree reserve their numbers; a tag outside "release/<id>/" does not.
  test::git(repo, "update-ref refs/remotes/origin/wip/POL-020 HEAD");
  EXPECT_EQ(pexa::next_doc_id(pexa::RepositoryOnFirstUse(repo), "POL"), "POL-021");
  // Only this tag has a version after the id; counting the other two would give 91 or 96 instead
  // of 71.
  test::git(repo, "tag release/PRO-070/1.0");
  test::git(repo, "tag release/PRO-090");
  test::git(repo, "tag PRO-095");
  EXPECT_EQ(pexa::next_doc_id(pexa::RepositoryOnFirstUse(repo), "PRO"), "PRO-071");

  // Gaps stay gaps; an id only in the work tree (not committed) counts too.
  test::write_file(repo / "POL-+500.md", doc("POL-+500"));
  EXPECT_EQ(pexa::next_doc_id(pexa::RepositoryOnFirstUse(repo), "POL"), "POL-501");
  test::write_file(repo / "POL-999.md", doc("POL-999"));
  EXPECT_EQ(pexa::next_doc_id(pexa::RepositoryOnFirstUse(repo), "POL"), "POL-1000");
}

TEST(NextDocId, RefusesUnsafeTypesAndTheLastNumber) {
  test::TempDir tmp;
  // One more than 4294967295 does not fit in 32 bits, so POL is used up, while PRO in the same
  // repository still starts at 1.
  auto repo = test::make_repo_with_files(tmp / "r", {{"POL-4294967295.md", doc("POL-4294967295")}});
  EXPECT_EQ(kind_of([&] { pexa::next_doc_id(pexa::RepositoryOnFirstUse(repo), "POL"); }),
            ErrorKind::InvalidPath);
  EXPECT_EQ(pexa::next_doc_id(pexa::RepositoryOnFirstUse(repo), "PRO"), "PRO-001");
  for (const char* bad : {"../X", "pol", "", "A/B"})
    EXPECT_EQ(kind_of([&] { pexa::next_doc_id(pexa::RepositoryOnFirstUse(repo), bad); }),
              ErrorKind::InvalidPath)
        << bad;
  // The type is valid here, so the missing repository decides the kind.
  EXPECT_EQ(kind_of([&] { pexa::next_doc_id(pexa::RepositoryOnFirstUse(tmp / "nowhere"), "POL"); }),
            ErrorKind::NotInGitRepo);
}
