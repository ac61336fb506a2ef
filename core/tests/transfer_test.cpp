// What a synchronisation moves between colleagues and the company remote, over a folder and over
// smart HTTP: histories whose commits share trees arrive whole on both sides (git fsck judges),
// and a remote that lacks an object its references reach moves no reference here.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "remote_fixture.h"
#include "support/http_git_server.h"
#include "version_control/remote/sync.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::git;
using test::sh_quote;

constexpr const char* kToken = "tok-7e1a";

// Each case runs once with the remote as a folder and once behind a smart-HTTP server.
class Transfer : public test::CompanyRemote, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    CompanyRemote::SetUp();
    if (GetParam()) {
      fs::create_directories(dir / "srv");
      fs::rename(remote, dir / "srv" / "company.git");
      remote = dir / "srv" / "company.git";
      git(colleague, "remote set-url origin " + sh_quote(remote.string()));
      server = std::make_unique<test::HttpGitServer>(dir / "srv", "ann", kToken);
    }
    url = server ? server->url("company.git") : remote.string();
    connect(me, url, "ann", kToken);
    git(dir.path(), "clone -q " + sh_quote(remote.string()) + " third");
    third = dir / "third";
    git(third, "remote set-url origin " + sh_quote(url));
  }

  // A colleague's change with an empty commit on top, as an acceptance of settings is one.
  std::string change_then_empty_commit(const fs::path& repo) {
    test::commit_files(repo, {{".pexa-company.json", "{\"name\":\"Changed\"}\n"}}, "Settings");
    git(repo, "commit -q --allow-empty -m Accept");
    return rev(repo, "HEAD");
  }

  void expect_whole(const fs::path& repo) {
    const test::RunResult fsck = test::git_status(repo, "fsck --no-dangling 2>&1");
    EXPECT_EQ(fsck.status, 0) << repo << "\n" << fsck.output;
  }

  std::unique_ptr<test::HttpGitServer> server;
  std::string url;
  fs::path third;
};

INSTANTIATE_TEST_SUITE_P(OverFolderAndHttp, Transfer, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Http" : "Folder"; });

TEST_P(Transfer, AChangeWithAnEmptyCommitOnTopArrivesWhole) {
  const std::string tip = change_then_empty_commit(colleague);
  git(colleague, "push -q origin main");
  const SyncReport report = sync(me);
  EXPECT_TRUE(report.main_fast_forwarded);
  EXPECT_EQ(rev(me, "main"), tip);
  EXPECT_EQ(test::read_file(me / ".pexa-company.json"), "{\"name\":\"Changed\"}\n");
  EXPECT_NO_THROW(sync(me));
  expect_whole(me);
  expect_whole(remote);
}

TEST_P(Transfer, AnAcceptancePushedByTheProgramReachesAThirdColleagueWhole) {
  test::commit_files(colleague, {{".pexa-company.json", "{\"name\":\"Changed\"}\n"}}, "Settings");
  git(colleague, "push -q origin main");
  ASSERT_TRUE(sync(me).main_fast_forwarded);
  git(me, "commit -q --allow-empty -m Accept");  // the acceptance keeps its parent's tree
  EXPECT_EQ(sync(me).pushed, std::vector<std::string>{"main"});
  expect_whole(remote);

  const SyncReport report = sync(third);
  EXPECT_TRUE(report.main_fast_forwarded);
  EXPECT_EQ(rev(third, "main"), rev(me, "main"));
  EXPECT_NO_THROW(sync(third));
  expect_whole(third);
}

TEST_P(Transfer, AnUnsentCommentMeetingTheAcceptanceIsMergedAndPushedWhole) {
  test::commit_files(third, {{".pexa/comments/POL-001/c1.json", "{\"text\":\"mine\"}\n"}}, "Comment");
  const std::string accepted = change_then_empty_commit(colleague);
  git(colleague, "push -q origin main");

  const SyncReport report = sync(third);
  EXPECT_TRUE(report.comments_merged);
  EXPECT_EQ(report.pushed, std::vector<std::string>{"main"});
  expect_whole(remote);
  EXPECT_EQ(git(third, "rev-parse main^2"), accepted);
  EXPECT_EQ(test::git_status(dir.path(), "clone -q " + sh_quote(remote.string()) + " fresh").status, 0);

  EXPECT_TRUE(sync(me).main_fast_forwarded);
  EXPECT_EQ(rev(me, "main"), rev(third, "main"));
  EXPECT_NO_THROW(sync(third));
  for (const fs::path& repo : {me, third, remote, dir / "fresh"}) expect_whole(repo);
}

TEST_P(Transfer, ARemoteLackingAnObjectMovesNoReference) {
  const std::string before = rev(me, "main");
  const std::string tracking = rev(me, "refs/remotes/origin/main");
  test::commit_files(colleague, {{"POL-002.md", "---\ndoc_id: POL-002\n---\nLost\n"}});
  git(colleague, "push -q origin main");
  // The push left its objects loose in the remote; the new document's content goes.
  const std::string blob = git(remote, "rev-parse main:POL-002.md");
  fs::remove(remote / "objects" / blob.substr(0, 2) / blob.substr(2));

  const ErrorKind kind = error_of([&] { (void)sync(me); });
  if (!GetParam()) {
    EXPECT_EQ(kind, ErrorKind::RemoteDamaged);
  }
  EXPECT_NE(kind, ErrorKind::GitFailed);
  EXPECT_EQ(rev(me, "main"), before);
  EXPECT_EQ(rev(me, "refs/remotes/origin/main"), tracking);
  expect_whole(me);
}

}  // namespace
}  // namespace pexa
