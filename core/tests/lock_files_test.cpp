// Git's lock files left behind by a killed synchronisation, over a folder and over smart HTTP: what
// this program's own dead operation left is removed at the next opening and the sync goes on
// without hand work; a lock of stock git, which the journal does not explain, is named with its age
// and left alone.
#include "version_control/lock_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "remote_fixture.h"
#include "support/http_git_server.h"
#include "sync/sync.h"
#include "version_control/checkpoint.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::git;
using test::sh_quote;

constexpr const char* kToken = "tok-7e1a";

class LeftLocks : public test::CompanyRemote, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    CompanyRemote::SetUp();
    if (GetParam()) {
      server = serve_remote_over_http(kToken);
    }
    connect(me, server ? server->url("company.git") : remote.string(), "ann", kToken);
    git::set_foreign_lock_wait_for_tests(std::chrono::milliseconds(200));
  }
  void TearDown() override {
    git::set_foreign_lock_wait_for_tests(git::kForeignLockWait);
    CompanyRemote::TearDown();
  }

  // What a sync of this program killed while it held the locks of `names` in `git_folder` leaves:
  // the journal's note, written before any lock is taken, then the lock files as git's lock
  // protocol creates them, then the kill.
  void killed_holding(const fs::path& git_folder, const std::vector<std::string>& names,
                      const std::vector<std::string>& pack_leftovers = {}) {
    OpenedRepository opened = test::opened(me);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      git::LockNote note(opened.handle(), git_folder, names);
      for (const std::string& name : names) {
        const int fd = ::open((git_folder / (name + ".lock")).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) ::_exit(3);
        (void)!::write(fd, "0123", 4);  // cut off half-way through the new value
      }
      for (const std::string& file : pack_leftovers) {
        const int fd =
            ::open((git_folder / "objects/pack" / file).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
        if (fd < 0) ::_exit(3);
        (void)!::write(fd, "PACK", 4);
      }
      ::raise(SIGKILL);
      ::_exit(4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }

  // A lock stock git takes on `ref` of `repo` and leaves when it is killed in the middle of an update.
  void stock_git_killed_holding(const fs::path& repo, const std::string& ref) {
    const std::string id = git(repo, "rev-parse " + sh_quote(ref));
    const std::string fifo = (dir / "update-ref-input").string();
    test::run("cd " + sh_quote(repo.string()) + " && rm -f " + sh_quote(fifo) + " && mkfifo " +
              sh_quote(fifo) + " && { git update-ref --stdin <" + sh_quote(fifo) +
              " >/dev/null & P=$!; exec 3>" + sh_quote(fifo) + "; printf 'start\\nupdate " + ref + " " + id +
              "\\nprepare\\n' >&3; sleep 0.5; kill -9 $P; wait $P; exec 3>&-; true; }");
  }

  void expect_whole(const fs::path& repo) {
    const test::RunResult fsck = test::git_status(repo, "fsck --strict --no-dangling 2>&1");
    EXPECT_EQ(fsck.status, 0) << repo << "\n" << fsck.output;
  }

  std::unique_ptr<test::HttpGitServer> server;
};

INSTANTIATE_TEST_SUITE_P(OverFolderAndHttp, LeftLocks, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Http" : "Folder";
                         });

TEST_P(LeftLocks, WhatAKilledSyncLeftIsRemovedAndTheNextSyncSucceeds) {
  // Enough loose references that the sync packs them, under the packed file's lock.
  test::run("cd " + sh_quote(me.string()) +
            " && for i in $(seq 1 70); do git update-ref refs/tags/t$i HEAD; done");
  // A draft of this computer already on the remote, so its branch there has a lock file to leave.
  git(me, "checkout -q -b wip/POL-002");
  test::commit_files(me, {{"POL-002.md", "---\ndoc_id: POL-002\n---\nDraft\n"}}, "Draft");
  git(me, "push -q " + sh_quote(remote.string()) + " wip/POL-002");
  git(me, "checkout -q main");

  struct Case {
    const char* name;
    bool in_remote;
    std::vector<std::string> locks;
    std::vector<std::string> packs;
    bool mine_on_main = false;  // this computer's main moves ahead instead of the colleague's
  };
  const std::vector<Case> cases = {
      {"tracking branch", false, {"refs/remotes/origin/main"}, {}},
      {"packed references", false, {"packed-refs"}, {}},
      {"pack being received", false, {}, {"pack_git2_Xq3v9A", "pack_git2_Xq3v9A.idx.lock"}},
      {"draft branch in the company folder", true, {"refs/heads/wip/POL-002"}, {"pack_git2_r7Tb2c"}},
      {"main in the company folder", true, {"refs/heads/main"}, {}, true},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Over HTTP the company's folder is the server's own business.
    if (c.in_remote && server) continue;
    ++round;
    const std::string file = "PRO-00" + std::to_string(round) + ".md";
    if (c.mine_on_main) {
      test::commit_files(me, {{file, "mine\n"}}, "Mine");
    } else {
      git(colleague, "pull -q --ff-only origin main");
      test::commit_files(colleague, {{file, "theirs\n"}}, "Theirs");
      git(colleague, "push -q origin main");
    }
    const fs::path folder = c.in_remote ? remote : me / ".git";
    killed_holding(folder, c.locks, c.packs);

    // Work of this computer that must reach the remote past the left locks.
    git(me, "checkout -q wip/POL-002");
    test::commit_files(me,
                       {{"POL-002.md", "---\ndoc_id: POL-002\n---\nDraft " + std::to_string(round) + "\n"}});
    git(me, "checkout -q main");

    const SyncReport report = sync(test::opened(me));
    for (const std::string& lock : c.locks) EXPECT_FALSE(fs::exists(folder / (lock + ".lock"))) << lock;
    for (const std::string& pack : c.packs) EXPECT_FALSE(fs::exists(folder / "objects/pack" / pack)) << pack;
    EXPECT_EQ(report.main_fast_forwarded, !c.mine_on_main);
    EXPECT_EQ(rev(me, "main"), rev(remote, "main"));
    EXPECT_TRUE(report.rejected.empty()) << report.rejected.front();
    EXPECT_TRUE(report.refused_drafts.empty());
    EXPECT_EQ(git(remote, "rev-parse wip/POL-002"), rev(me, "wip/POL-002"));
    expect_whole(me);
    expect_whole(remote);
  }
  // Nothing of the journal's notes is left once their locks are gone.
  for (const fs::directory_entry& e : fs::directory_iterator(me / ".git/pexa-journal"))
    EXPECT_NE(e.path().filename().string().rfind("locks-", 0), 0u) << e.path();
}

// The locks of an operation whose process still runs are its own, however the next opening finds
// them; once that process is gone they go.
TEST_P(LeftLocks, TheLocksOfARunningOperationAreLeftAloneUntilItsProcessEnds) {
  const fs::path lock = me / ".git/refs/remotes/origin/main.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  OpenedRepository opened = test::opened(me);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    git::LockNote note(opened.handle(), me / ".git", {"refs/remotes/origin/main"});
    const int fd = ::open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    (void)!::write(ready[1], fd >= 0 ? "y" : "n", 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  ::close(ready[0]);
  ::close(ready[1]);
  { OpenedRepository again = test::opened(me); }
  EXPECT_TRUE(fs::exists(lock));
  ::kill(child, SIGKILL);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  { OpenedRepository again = test::opened(me); }
  EXPECT_FALSE(fs::exists(lock));
  EXPECT_NO_THROW((void)sync(test::opened(me)));
}

TEST_P(LeftLocks, ALockOfStockGitIsNamedWithItsAgeAndLeftAlone) {
  struct Case {
    const char* name;
    bool in_remote;
    std::string ref;
  };
  const std::vector<Case> cases = {
      {"tracking branch here", false, "refs/remotes/origin/main"},
      {"main in the company folder", true, "refs/heads/main"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.in_remote && server) continue;
    ++round;
    const fs::path repo = c.in_remote ? remote : me;
    const fs::path lock = (c.in_remote ? remote : me / ".git") / (c.ref + ".lock");
    if (c.in_remote) {
      test::commit_files(me, {{"PRO-10" + std::to_string(round) + ".md", "mine\n"}}, "Mine");
    } else {
      test::commit_files(colleague, {{"PRO-20" + std::to_string(round) + ".md", "theirs\n"}}, "Theirs");
      git(colleague, "push -q origin main");
    }
    stock_git_killed_holding(repo, c.ref);
    ASSERT_TRUE(fs::exists(lock));
    const std::string before = test::read_file(lock);
    try {
      (void)sync(test::opened(me));
      ADD_FAILURE() << "the sync went past another program's lock";
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::ForeignLock);
      EXPECT_NE(e.shown().find(c.ref + ".lock, "), std::string::npos) << e.shown();
      EXPECT_NE(e.shown().find(" s"), std::string::npos) << e.shown();
      EXPECT_EQ(e.reply_text(), "foreign_lock:" + e.shown());
    }
    ASSERT_TRUE(fs::exists(lock));
    EXPECT_EQ(test::read_file(lock), before);
    // Once the other program's lock is gone, the sync goes through.
    fs::remove(lock);
    const SyncReport report = sync(test::opened(me));
    EXPECT_TRUE(report.rejected.empty());
    EXPECT_EQ(rev(remote, "main"), rev(me, "main"));
    expect_whole(me);
    expect_whole(remote);
  }
}

// A writer killed half-way leaves the locks of what it moves, which the next opening removes with
// the rest of its journal; a lock of another file, or the program's own write lock, stays.
TEST(KilledWriter, LeavesOnlyTheLocksOfWhatItMovesToBeRemoved) {
  test::TempDir dir;
  const fs::path repo = test::make_repo_with_files(dir / "company", {{"POL-001.md", "Body\n"}});
  { OpenedRepository first = test::opened(repo); }  // the write lock's file exists from now on
  const std::vector<std::string> moved = {"refs/heads/main.lock", "HEAD.lock", "index.lock",
                                          "packed-refs.lock"};
  const std::vector<std::string> kept = {"config.lock", "pexa-write.lock"};
  {
    OpenedRepository opened = test::opened(repo);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      git::Checkpoint checkpoint(opened.handle());
      for (const std::string& name : moved)
        (void)::close(::open((repo / ".git" / name).c_str(), O_WRONLY | O_CREAT, 0644));
      (void)::close(::open((repo / ".git/config.lock").c_str(), O_WRONLY | O_CREAT, 0644));
      (void)::utimes((repo / ".git/pexa-write.lock").c_str(), nullptr);
      ::raise(SIGKILL);
      ::_exit(4);
    }
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  }
  { OpenedRepository next = test::opened(repo); }
  for (const std::string& name : moved) EXPECT_FALSE(fs::exists(repo / ".git" / name)) << name;
  for (const std::string& name : kept) EXPECT_TRUE(fs::exists(repo / ".git" / name)) << name;
}

}  // namespace
}  // namespace pexa
