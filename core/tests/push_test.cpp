#include <gtest/gtest.h>

#include <string>

#include "remote_fixture.h"
#include "support/http_git_server.h"
#include "sync/sync.h"
#include "version_control/git.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::error_of;

namespace {

std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

class PushTest : public test::CompanyRemote {
 protected:
  PushResult push_me(const std::vector<VerifiedDraftHead>& heads = {}) {
    return push(OpenedRepository(me), *load_credential(), heads);
  }
  std::string branch(const std::string& name, const std::string& file, const std::string& from = "main") {
    test::git(me, "checkout -q -b " + name + " " + from);
    std::string id = test::commit_files(me, {{file, name + "\n"}}, "Draft " + name);
    test::git(me, "checkout -q main");
    return id;
  }
};

}  // namespace

TEST_F(PushTest, EmptyRemoteGetsEverythingMainFirst) {
  const fs::path empty = dir / "empty.git";
  test::run("git init -q --bare -b main " + test::sh_quote(empty.string()));
  test::git(me, "remote set-url origin " + test::sh_quote(empty.string()));
  branch("wip/POL-002", "POL-002.md");
  test::git(me, "tag -a -m r release/POL-001/1.0 main");
  ::testing::internal::CaptureStderr();
  PushResult result = push_me();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.pushed, names({"main", "wip/POL-002", "release/POL-001/1.0"}));
  EXPECT_TRUE(result.rejected.empty());
  EXPECT_EQ(err,
            "[pexa] sync: pushing 3 ref(s): [\"refs/heads/main\", \"refs/heads/wip/POL-002\", "
            "\"refs/tags/release/POL-001/1.0\"]\n");
  EXPECT_EQ(rev(empty, "main"), rev(me, "main"));
  EXPECT_EQ(rev(empty, "release/POL-001/1.0"), rev(me, "release/POL-001/1.0"));
}

TEST_F(PushTest, RulesTable) {
  // On the remote already: a draft at the same tip, a draft that will be rewritten, a release tag.
  branch("wip/SAME", "SAME.md");
  branch("wip/REWRITTEN", "REWRITTEN.md");
  test::git(me, "tag -a -m theirs release/POL-001/1.0 main");
  test::git(me, "push -q origin wip/SAME wip/REWRITTEN release/POL-001/1.0");
  // Local changes: main moves ahead, the draft is rewritten, the tag is replaced, new drafts appear.
  test::commit_files(me, {{"POL-001.md", "ahead\n"}});
  test::git(me, "branch -D wip/REWRITTEN");
  branch("wip/REWRITTEN", "OTHER.md", "main~1");
  test::git(me, "tag -f -a -m mine release/POL-001/1.0 main");
  const std::string released = branch("wip/REL", "REL.md");
  test::git(me, "branch wip/TWIN wip/REL");  // same tip, another document: its draft is not released
  branch("wip/NEW", "NEW.md");
  test::git(me, "tag -a -m new release/POL-002/1.0 main");
  test::git(me, "tag -a -m x other/tag main");

  PushResult result = push_me({{"REL", released}});
  EXPECT_EQ(result.pushed, names({"main", "wip/NEW", "wip/TWIN", "release/POL-002/1.0"}));
  EXPECT_EQ(result.rejected, names({"wip/REWRITTEN"}));
  EXPECT_FALSE(has_ref(remote, "refs/heads/wip/REL"));
  EXPECT_FALSE(has_ref(remote, "refs/tags/other/tag"));
  EXPECT_NE(rev(remote, "release/POL-001/1.0"), rev(me, "release/POL-001/1.0"));
}

TEST_F(PushTest, NothingToSendWritesNothing) {
  ::testing::internal::CaptureStderr();
  PushResult result = push_me();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(result.pushed.empty());
  EXPECT_TRUE(result.rejected.empty());
}

TEST_F(PushTest, MissingOriginIsGitFailed) {
  test::git(me, "remote remove origin");
  EXPECT_EQ(error_of([&] { push_me(); }), ErrorKind::GitFailed);
}

TEST_F(PushTest, DeletingARemoteDraft) {
  branch("wip/POL-007", "POL-007.md");
  test::git(me, "push -q origin wip/POL-007");
  test::git(me, "fetch -q origin");
  ASSERT_TRUE(has_ref(me, "refs/remotes/origin/wip/POL-007"));
  delete_remote_draft(test::opened(me), "POL-007");
  EXPECT_FALSE(has_ref(remote, "refs/heads/wip/POL-007"));
  EXPECT_FALSE(has_ref(me, "refs/remotes/origin/wip/POL-007"));
  EXPECT_TRUE(has_ref(me, "refs/heads/wip/POL-007"));
}

TEST_F(PushTest, DeletingARemoteDraftRefusesBeforeAnyNetworkAccess) {
  for (const char* id : {"", "..", ".hidden", "a/b", "x:y", "POL 1"})
    EXPECT_EQ(error_of([&] { delete_remote_draft(test::opened(me), id); }), ErrorKind::InvalidPath) << id;
  test::git(me, "remote set-url origin " + test::sh_quote((dir / "nowhere.git").string()));
  store->remove(kAppIdentifier, kCredentialAccount);
  reset_credential_cache_for_tests();
  EXPECT_EQ(error_of([&] { delete_remote_draft(test::opened(me), "POL-007"); }), ErrorKind::NoRemote);
  store_credential({"ann", "tok", std::nullopt});
  test::git(me, "remote remove origin");
  EXPECT_EQ(error_of([&] { delete_remote_draft(test::opened(me), "POL-007"); }), ErrorKind::NoRemote);
}

// The local transport runs no hooks; a hosted remote's refusals need a real server.
TEST_F(PushTest, RefusalsOfTheServerAreReportedPerReference) {
  fs::create_directories(dir / "srv");
  fs::rename(remote, dir / "srv" / "company.git");
  remote = dir / "srv" / "company.git";
  test::write_file(remote / "hooks" / "update",
                   "#!/bin/sh\ncase \"$1\" in refs/heads/main|refs/heads/wip/BLOCKED) echo protected >&2; "
                   "exit 1;; esac\nexit 0\n");
  fs::permissions(remote / "hooks" / "update", fs::perms::owner_all);
  test::HttpGitServer server(dir / "srv", "ann", "tok-99");
  connect(me, server.url("company.git"), "ann", "tok-99");
  test::commit_files(me, {{"POL-001.md", "ahead\n"}});
  branch("wip/BLOCKED", "B.md");
  branch("wip/FINE", "F.md");

  ::testing::internal::CaptureStderr();
  PushResult result = push_me();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(result.pushed, names({"wip/FINE"}));
  EXPECT_EQ(result.rejected, names({"main", "wip/BLOCKED"}));
  // Refused by the server's own rule, with its text: not a change made on another computer.
  ASSERT_EQ(result.refused_by_server.size(), 2u);
  EXPECT_EQ(result.refused_by_server[0].ref, "main");
  EXPECT_EQ(result.refused_by_server[1].ref, "wip/BLOCKED");
  for (const PushRefusal& r : result.refused_by_server)
    EXPECT_NE(r.message.find("hook declined"), std::string::npos) << r.message;
  EXPECT_TRUE(has_ref(remote, "refs/heads/wip/FINE"));
  EXPECT_EQ(err.find("tok-99"), std::string::npos);

  // A token without write access fails the push as a whole.
  server.set_read_only(true);
  branch("wip/LATER", "L.md");
  EXPECT_EQ(error_of([&] { push_me(); }), ErrorKind::RemotePushFailed);
}
