#include "sync/restore_main.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "remote_fixture.h"
#include "signing/believed.h"
#include "support/http_git_server.h"
#include "version_control/libgit2.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::error_of;

namespace {

// The company remote over a folder or over smart HTTP (git's own receiving side), where a
// colleague with push access replaced main by a history of another root merged over hers.
class RestoreMain : public test::CompanyRemote, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    CompanyRemote::SetUp();
    if (GetParam()) {
      server = serve_remote_over_http(kToken);
      connect(me, server->url("company.git"), "ann", kToken);
    }
    (void)sync(test::opened(me));
    believed_main = rev(me, "main");
  }

  // Mallory's push: a new root holding her as administrator, merged over the company's main.
  std::string push_other_root(const std::string& name) {
    const std::string company = rev(colleague, "main");
    test::git(colleague, "checkout -q --orphan other");
    Signer mallory{
        name, Role::Admin, "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOo3b1Zb8Q0m3yq2QkzN1m6QyXh0b1Zb8Q0m3yq2QkzN",
        {},   {},          {},
        {},   {}};
    test::commit_files(colleague, {{kSignersFile, signers_pretty({mallory})}}, "Root");
    test::git(colleague, "merge -q --allow-unrelated-histories -s ours -m Merge " + company);
    test::git(colleague, "push -q -f origin other:main");
    test::git(colleague, "checkout -q -f main");
    test::git(colleague, "branch -q -D other");
    return rev(remote, "main");
  }

  // An object written by stock git as it stands, unchecked.
  std::string literally(const std::string& type, const std::string& bytes) {
    test::write_file(dir / "object.bin", bytes);
    return test::git(colleague, "hash-object --literally -t " + type + " -w " +
                                    test::sh_quote((dir / "object.bin").string()));
  }

  void expect_strictly_whole(const fs::path& repo) {
    const test::RunResult fsck =
        test::run_status("git -C " + test::sh_quote(repo.string()) + " fsck --strict --no-dangling 2>&1");
    EXPECT_EQ(fsck.status, 0) << repo << "\n" << fsck.output;
  }

  static constexpr const char* kToken = "tok-restore";
  std::unique_ptr<test::HttpGitServer> server;
  std::string believed_main;
};

}  // namespace

// The administrator's one step puts the remote's main back to hers, signing nothing; a new clone
// made afterwards trusts her root again.
TEST_P(RestoreMain, PutsTheRemoteBackOnlyOverWhatSheSaw) {
  const std::string pushed = push_other_root("Mallory");
  SyncReport report = sync(test::opened(me));
  ASSERT_TRUE(report.main_refused);
  EXPECT_EQ(report.main_refused->reason, "other_root");
  EXPECT_EQ(rev(me, "refs/remotes/origin/main"), pushed);

  // Moved meanwhile: nothing is replaced, whatever she would put there.
  const std::string again = push_other_root("Mallory Two");
  EXPECT_EQ(error_of([&] { restore_company_main(test::opened(me)); }), ErrorKind::RemoteMainMoved);
  EXPECT_EQ(rev(remote, "main"), again);

  (void)sync(test::opened(me));
  const RestoredMain restored = restore_company_main(test::opened(me));
  EXPECT_EQ(restored.commit, believed_main);
  EXPECT_EQ(restored.replaced, again);
  EXPECT_EQ(rev(remote, "main"), believed_main);
  EXPECT_EQ(rev(me, "refs/remotes/origin/main"), believed_main);
  EXPECT_EQ(rev(me, "main"), believed_main);  // nothing new signed

  SyncReport after = sync(test::opened(me));
  EXPECT_FALSE(after.main_refused);
  test::git(dir.path(), "clone -q " + test::sh_quote(remote.string()) + " later");
  const believed::TrustOrigin later = believed::trust_origin(test::opened(dir / "later"));
  EXPECT_FALSE(later.nobody);
  EXPECT_EQ(later.root, believed::trust_origin(test::opened(me)).root);
  ASSERT_TRUE(later.root);
  EXPECT_EQ(later.root->name, "Me Admin");
}

// A remote that forbids replacing main answers with its own code and keeps its main.
TEST_P(RestoreMain, ARemoteThatDeniesNonFastForwardsAnswersSo) {
  const std::string pushed = push_other_root("Mallory");
  (void)sync(test::opened(me));
  test::git(remote, "config receive.denyNonFastForwards true");
  EXPECT_EQ(error_of([&] { restore_company_main(test::opened(me)); }), ErrorKind::RemoteForbidsReplace);
  EXPECT_EQ(rev(remote, "main"), pushed);
  EXPECT_EQ(rev(me, "refs/remotes/origin/main"), pushed);
}

// Whatever the sync refused of the remote's main, by its objects (the remote-tracking reference
// stays where it was, nothing of them is kept here) or by its history (the reference moves), the
// one step puts the remote back over exactly what the refusal named, and only over that.
TEST_P(RestoreMain, PutsBackAMainRefusedForItsObjectsOrItsHistory) {
  struct Case {
    const char* reason;
    const char* author;  // the whole author line after "author "
    const char* committed;
    bool tracking_moves;
  };
  const Case cases[] = {
      {"object_check", "Mallory <m@example.com 1700000000 +0000", "1700000000", false},
      {"object_check", "Mallory <m@example.com> 01700000000 +0000", "1700000000", false},
      {"dated_ahead", "Mallory <m@example.com> 4102444800 +0000", "4102444800", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reason) + ": " + c.author);
    test::git(colleague, "fetch -q origin");
    const std::string base = rev(remote, "main");
    ASSERT_EQ(base, believed_main);
    const std::string tree = test::git(colleague, "rev-parse " + base + "^{tree}");
    const std::string pushed =
        literally("commit", "tree " + tree + "\nparent " + base + "\nauthor " + c.author +
                                "\ncommitter Mallory <m@example.com> " + c.committed + " +0000\n\nMine\n");
    test::git(colleague, "push -q -f origin " + pushed + ":refs/heads/main");

    SyncReport report = sync(test::opened(me));
    ASSERT_TRUE(report.main_refused);
    EXPECT_EQ(report.main_refused->reason, c.reason);
    EXPECT_EQ(rev(me, "refs/remotes/origin/main"), c.tracking_moves ? pushed : base);
    EXPECT_EQ(refused_main_seen(test::opened(me)).has_value(), !c.tracking_moves);
    if (!c.tracking_moves) {
      EXPECT_NE(test::git_status(me, "cat-file -e " + pushed).status, 0);
    }

    // Moved again meanwhile, by a well-formed commit on top: nothing is replaced.
    const std::string again = test::git(colleague, "commit-tree " + tree + " -p " + pushed + " -m Again");
    test::git(colleague, "push -q origin " + again + ":refs/heads/main");
    EXPECT_EQ(error_of([&] { restore_company_main(test::opened(me)); }), ErrorKind::RemoteMainMoved);
    EXPECT_EQ(rev(remote, "main"), again);
    if (!c.tracking_moves) {
      EXPECT_NE(test::git_status(me, "cat-file -e " + again).status, 0);
    }

    report = sync(test::opened(me));
    ASSERT_TRUE(report.main_refused);
    EXPECT_EQ(report.main_refused->reason, c.reason);
    const RestoredMain restored = restore_company_main(test::opened(me));
    EXPECT_EQ(restored.commit, believed_main);
    EXPECT_EQ(restored.replaced, again);
    EXPECT_EQ(rev(remote, "main"), believed_main);
    EXPECT_EQ(rev(me, "refs/remotes/origin/main"), believed_main);
    EXPECT_EQ(rev(me, "main"), believed_main);
    EXPECT_FALSE(refused_main_seen(test::opened(me)));

    const SyncReport after = sync(test::opened(me));
    EXPECT_FALSE(after.main_refused);
    EXPECT_FALSE(after.main_diverged);
    EXPECT_TRUE(after.refused_incoming.empty());
    EXPECT_EQ(rev(me, "main"), believed_main);
    expect_strictly_whole(me);
    // What the colleague pushed is named by nothing on the remote now; its own housekeeping drops it.
    test::git(remote, "reflog expire --expire=now --all");
    test::git(remote, "gc -q --prune=now");
    expect_strictly_whole(remote);
  }
}

INSTANTIATE_TEST_SUITE_P(Remotes, RestoreMain, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Http" : "Folder"; });
