/*
 * Runs the document search, history, release and diff commands through the command layer against a
 * throwaway repository. The fixture builds it before each test: one policy file and an annotated
 * tag whose message is a JSON release record. Replies with data go through `ok`, which flags a
 * rejection and hands back the JSON. The first test pins the answers' shapes, the second the bare
 * codes that come back on failure.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "fake_host.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"

namespace {

namespace fs = std::filesystem;
using pexa::cmd::Json;
using pexa::cmd::Reply;
using pexa::testing::call;

const char* kReleased =
    "---\ndoc_id: POL-001\ntitle: Quality policy\nversion: \"1.0\"\nstatus: released\naddresses: "
    "[\"5.2\"]\n---\n"
    "# Policy\n\nWe manage risk.\n";

class HistoryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = pexa::test::make_repo_with_files(tmp_ / "company", {{"POL-001.md", kReleased}});
    pexa::test::write_file(
        tmp_ / "msg.txt",
        "{\"schema\":2,\"doc_id\":\"POL-001\",\"version\":\"1.0\",\"content_sha256\":\"" +
            std::string(64, 'a') +
            "\",\"approver_name\":\"A\",\"approver_role\":\"approver\",\"signed_at\":42}\n");
    // With verbatim cleanup git stores the message file unchanged, so the tag carries the record
    // just as written.
    pexa::test::git(repo_, "tag -a --cleanup=verbatim -F " +
                               pexa::test::sh_quote((tmp_ / "msg.txt").string()) + " release/POL-001/1.0");
  }
  Json ok(const Reply& r) {
    EXPECT_EQ(r.kind, Reply::Kind::Json) << r.text();
    return r.json;
  }
  pexa::test::TempDir tmp_;
  fs::path repo_;
};

TEST_F(HistoryCommands, AnswerTheirRecordsAsJson) {
  // The query is upper case and the policy has "risk": the match ignores case.
  Json hits = ok(call("search_documents", {{"repoPath", repo_.string()}, {"query", "RISK"}}));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["snippets"], Json::array({"We manage risk."}));

  Json history = ok(call("version_history", {{"repoPath", repo_.string()}, {"docId", "POL-001"}}));
  EXPECT_EQ(history.dump(),
            "[{\"version\":\"1.0\",\"status\":\"released\",\"approved_at\":null,\"approved_by\":null,"
            "\"retired_on\":null,\"retired_reason\":null,\"change_note\":null}]");

  Json doc = ok(call("open_released_version",
                     {{"repoPath", repo_.string()}, {"docId", "POL-001"}, {"version", "1.0"}}));
  EXPECT_EQ(doc["repo"]["branch"], "release/POL-001/1.0");
  EXPECT_EQ(doc["file_name"], "POL-001.md");

  Json activity = ok(call("release_activity", {{"repoPath", repo_.string()}}));
  EXPECT_EQ(activity.dump(), "[{\"doc_id\":\"POL-001\",\"version\":\"1.0\",\"signed_at\":42}]");

  // The edit is not committed, so the added line can come only from the file on disk.
  pexa::test::write_file(repo_ / "POL-001.md", std::string(kReleased) + "More.\n");
  Json diff =
      ok(call("diff_document", {{"repoPath", repo_.string()}, {"docPath", (repo_ / "POL-001.md").string()}}));
  EXPECT_EQ(diff["body"].back(), (Json{{"kind", "add"}, {"text", "More."}}));
  EXPECT_EQ(diff["clauses_added"], Json::array());
  EXPECT_TRUE(diff["retires"].is_null());
}

TEST_F(HistoryCommands, FailuresAreBareCodes) {
  Reply r =
      call("open_released_version", {{"repoPath", repo_.string()}, {"docId", "POL-001"}, {"version", "9.9"}});
  EXPECT_EQ(r.kind, Reply::Kind::Rejection);
  EXPECT_EQ(r.text(), "not_released");
  // This file exists, but it lies beside the repository and not in it.
  r = call("diff_document", {{"repoPath", repo_.string()}, {"docPath", (tmp_ / "msg.txt").string()}});
  EXPECT_EQ(r.text(), "invalid_path");
  // A blank query finds nothing and is answered before the missing repository can matter.
  EXPECT_EQ(call("search_documents", {{"repoPath", "/nonexistent"}, {"query", "  "}}).json, Json::array());
}

}  // namespace
