/*
 * Checks what is read back from release tags: one document's version history, the release events
 * of all documents, and a released version opened as a document. The history takes its details
 * from the head of the file in the tagged commit, while the activity needs the signed record in
 * the tag's message, so the tests vary the two separately. The fixture's helpers commit POL-001.md
 * and tag it, and the repository is opened afresh for each library call, once the tags are in
 * place.
 */
#include "authoring/history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

using pexa::test::error_of;

namespace fs = std::filesystem;
using test::git;

// The JSON record takes one line and the signature block follows it. Values are pasted in without
// escaping, so an id or version holding a quote or backslash would break the JSON.
std::string record(const std::string& id, const std::string& version, long long signed_at) {
  return "{\"schema\":2,\"doc_id\":\"" + id + "\",\"version\":\"" + version + "\",\"content_sha256\":\"" +
         std::string(64, '0') +
         "\",\"approver_name\":\"Anna\",\"approver_role\":\"approver\",\"signed_at\":" +
         std::to_string(signed_at) + "}\n-----BEGIN SSH SIGNATURE-----\nAAAA\n-----END SSH SIGNATURE-----\n";
}

class HistoryRepo : public ::testing::Test {
 protected:
  // The first commit gives HEAD something to point at, so tests can tag or look up history without
  // releasing first.
  void SetUp() override { test::make_repo_with_files(dir.path(), {{"README.md", "# Company\n"}}); }

  // Commits `content` as POL-001.md and tags it with an annotated tag carrying `message`.
  void release(const std::string& tag, const std::string& content, const std::string& message) {
    test::commit_files(dir.path(), {{"POL-001.md", content}}, "Release " + tag);
    annotate(tag, message);
  }
  // No target is given, so the tag lands on the current HEAD. Calling this without a commit before
  // it puts several tags on the same commit.
  void annotate(const std::string& tag, const std::string& message) {
    test::write_file(dir / "msg.txt", message);
    git(dir.path(), "tag -a --cleanup=verbatim -F " + test::sh_quote((dir / "msg.txt").string()) + " " +
                        test::sh_quote(tag));
  }
  std::vector<std::string> versions() {
    std::vector<std::string> out;
    for (const auto& e : version_history(OpenedRepository(dir.path(), ErrorKind::GitFailed), "POL-001"))
      out.push_back(e.version);
    return out;
  }

  test::TempDir dir;
};

// `fields` must be empty or end in a newline; otherwise the closing "---" would join the last
// field and the head would not end.
std::string head(const std::string& fields) {
  return "---\ndoc_id: POL-001\ntitle: Policy\n" + fields + "---\n# Body\n";
}

// A repository without release tags gives empty lists, not errors.
TEST_F(HistoryRepo, NeverReleasedIsEmpty) {
  EXPECT_TRUE(version_history(OpenedRepository(dir.path(), ErrorKind::GitFailed), "POL-001").empty());
  EXPECT_TRUE(release_activity(OpenedRepository(dir.path())).empty());
}

// 1.10 comes before 1.9 because the parts compare as numbers. All records carry the same signing
// time, so the order cannot come from there.
TEST_F(HistoryRepo, VersionsNewestFirstByNumber) {
  for (const char* v : {"1.0", "1.1", "1.9", "1.10"})
    release(std::string("release/POL-001/") + v,
            head("version: \"" + std::string(v) + "\"\nstatus: released\n"), record("POL-001", v, 100));
  EXPECT_EQ(versions(), (std::vector<std::string>{"1.10", "1.9", "1.1", "1.0"}));

  // Equal keys keep the tag listing's order; a version that is no number has key (0, 0).
  release("release/POL-001/1.00", head("status: released\n"), record("POL-001", "1.00", 100));
  release("release/POL-001/draft", head("status: released\n"), record("POL-001", "draft", 100));
  EXPECT_EQ(versions(), (std::vector<std::string>{"1.10", "1.9", "1.1", "1.0", "1.00", "draft"}));
}

// The first release's head says version 1.5 while its tag says 2.0, and the entry shows 2.0: the
// tag name wins. That head has no status line either, yet the entry counts as released. The second
// one takes its status, date and reason from the retired head.
TEST_F(HistoryRepo, EntriesComeFromTheTagNameAndTheReleasedHead) {
  release(
      "release/POL-001/2.0",
      head("version: \"1.5\"\napproved_at: \"2024-03-01\"\napproved_by: Anna\nchange_note: Clearer roles\n"),
      record("POL-001", "2.0", 100));
  release("release/POL-001/3.0",
          head("status: retired\nretired_on: \"2024-06-01\"\nretired_reason: No longer needed\n"),
          record("POL-001", "3.0", 200));
  auto h = version_history(OpenedRepository(dir.path(), ErrorKind::GitFailed), "POL-001");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(h[0], (VersionEntry{"3.0", DocStatus::Retired, std::nullopt, std::nullopt, "2024-06-01",
                                "No longer needed", std::nullopt}));
  EXPECT_EQ(h[1], (VersionEntry{"2.0", DocStatus::Released, "2024-03-01", "Anna", std::nullopt, std::nullopt,
                                "Clearer roles"}));
  nlohmann::ordered_json j = h[1];
  EXPECT_EQ(
      j.dump(),
      "{\"version\":\"2.0\",\"status\":\"released\",\"approved_at\":\"2024-03-01\",\"approved_by\":\"Anna\","
      "\"retired_on\":null,\"retired_reason\":null,\"change_note\":\"Clearer roles\"}");
}

// Tag 1.1 sits on a commit where the file has moved into docs, so the history leaves it out, but
// its record keeps it in the activity. Tag 0.9 is the reverse: HEAD~1 is the commit of release
// 1.0, which has the file, but a lightweight tag carries no record.
TEST_F(HistoryRepo, TagsWithoutTheTopLevelFileAreLeftOutOfTheHistoryButNotTheActivity) {
  release("release/POL-001/1.0", head("status: released\n"), record("POL-001", "1.0", 300));
  git(dir.path(), "rm -q POL-001.md");
  test::commit_files(dir.path(), {{"docs/POL-001.md", head("")}}, "Move");
  annotate("release/POL-001/1.1", record("POL-001", "1.1", 400));
  // A lightweight tag has no record but its commit holds the file.
  git(dir.path(), "tag release/POL-001/0.9 HEAD~1");
  // Another document whose id is a prefix-lookalike.
  annotate("release/POL-0010/1.0", record("POL-0010", "1.0", 350));

  EXPECT_EQ(versions(), (std::vector<std::string>{"1.0", "0.9"}));
  auto activity = release_activity(OpenedRepository(dir.path()));
  EXPECT_EQ(activity, (std::vector<ReleaseEvent>{
                          {"POL-001", "1.1", 400}, {"POL-0010", "1.0", 350}, {"POL-001", "1.0", 300}}));
}

// Newest signing time first. POL-001 and REC-003 share a time and keep the tag listing's order,
// and a negative time simply sorts last. POL-009 would lead with its later time, but its tag name
// has no version part. The messages that are no record or lack its fields are skipped without an
// error, as is the tag outside release/.
TEST_F(HistoryRepo, ActivityOrderedBySigningTime) {
  release("release/POL-001/1.0", head(""), record("POL-001", "1.0", 1700000000));
  annotate("release/PRO-002/1.0", record("PRO-002", "1.0", 1700000500));
  annotate("release/REC-003/1.0", record("REC-003", "1.0", 1700000000));
  annotate("release/SPEC-004/1.0/extra", record("SPEC-004", "1.0/extra", -5));
  annotate("release/POL-009", record("POL-009", "1.0", 1800000000));
  annotate("release/POL-008/1.0", "not a record\n");
  annotate("release/POL-007/1.0", "{\"schema\":2,\"signed_at\":5}\n");
  git(dir.path(), "tag other/POL-006/1.0 -a -m x");

  auto activity = release_activity(OpenedRepository(dir.path()));
  EXPECT_EQ(activity, (std::vector<ReleaseEvent>{{"PRO-002", "1.0", 1700000500},
                                                 {"POL-001", "1.0", 1700000000},
                                                 {"REC-003", "1.0", 1700000000},
                                                 {"SPEC-004", "1.0/extra", -5}}));
  nlohmann::ordered_json j = activity[0];
  EXPECT_EQ(j.dump(), "{\"doc_id\":\"PRO-002\",\"version\":\"1.0\",\"signed_at\":1700000500}");
}

TEST_F(HistoryRepo, OpenReleasedVersion) {
  release("release/POL-001/1.0", head("version: \"1.0\"\nstatus: released\n"), record("POL-001", "1.0", 1));
  test::commit_files(dir.path(), {{"POL-001.md", head("version: \"1.1\"\nstatus: released\n")}});
  // ^{commit} steps from the annotated tag to its commit; without it rev-parse would give the id
  // of the tag object.
  std::string short_id = git(dir.path(), "rev-parse --short release/POL-001/1.0^{commit}");

  Document d =
      released_version_document(OpenedRepository(dir.path(), ErrorKind::GitFailed), "POL-001", "1.0");
  // The work tree already holds 1.1, so 1.0 here shows that the content comes from the tagged
  // commit. The tag's name fills the branch field.
  EXPECT_EQ(d.meta.version, "1.0");
  EXPECT_EQ(d.file_name, "POL-001.md");
  EXPECT_EQ(d.repo.branch, "release/POL-001/1.0");
  EXPECT_EQ(d.repo.short_commit, short_id);
  EXPECT_EQ(d.repo.changed_at,
            std::stoll(git(dir.path(), "log -1 --format=%at release/POL-001/1.0^{commit}")));
  EXPECT_NE(d.body_html.find("<h1>Body</h1>"), std::string::npos);

  EXPECT_EQ(error_of([&] {
              released_version_document(OpenedRepository(dir.path(), ErrorKind::GitFailed), "POL-001", "2.0");
            }),
            ErrorKind::NotReleased);
  // A version with parent steps in it gets the same answer as one that was never released,
  // although the branch main exists.
  EXPECT_EQ(error_of([&] {
              released_version_document(OpenedRepository(dir.path(), ErrorKind::GitFailed), "POL-001",
                                        "../../heads/main");
            }),
            ErrorKind::NotReleased);
  // This tag exists and has a record, but its commit holds no POL-002.md, so there is no document
  // to open.
  annotate("release/POL-002/1.0", record("POL-002", "1.0", 1));
  EXPECT_EQ(error_of([&] {
              released_version_document(OpenedRepository(dir.path(), ErrorKind::GitFailed), "POL-002", "1.0");
            }),
            ErrorKind::NotReleased);

  // Outside a repository, the error kind is the one handed to OpenedRepository.
  test::TempDir outside;
  EXPECT_EQ(error_of([&] {
              released_version_document(OpenedRepository(outside.path(), ErrorKind::GitFailed), "POL-001",
                                        "1.0");
            }),
            ErrorKind::GitFailed);
  EXPECT_EQ(
      error_of([&] { version_history(OpenedRepository(outside.path(), ErrorKind::GitFailed), "POL-001"); }),
      ErrorKind::GitFailed);
}

TEST_F(HistoryRepo, InvalidUtf8InAReleasedFileIsReplaced) {
  // \xe9 on its own is not valid UTF-8. That one byte becomes one U+FFFD, both in the history
  // entry and in the opened document.
  release("release/POL-001/1.0", head("change_note: \"caf\xe9\"\n"), record("POL-001", "1.0", 1));
  auto h = version_history(OpenedRepository(dir.path(), ErrorKind::GitFailed), "POL-001");
  ASSERT_EQ(h.size(), 1u);
  // The bytes are replaced before the head is read, so the head still reads.
  EXPECT_EQ(h[0].change_note, "caf\uFFFD");
  Document d =
      released_version_document(OpenedRepository(dir.path(), ErrorKind::GitFailed), "POL-001", "1.0");
  EXPECT_EQ(d.meta.change_note, "caf\uFFFD");
}

}  // namespace
}  // namespace pexa
