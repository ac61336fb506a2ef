#include "sync/restore_main.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "remote_fixture.h"
#include "signing/believed.h"
#include "support/http_git_server.h"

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
      fs::create_directories(dir / "srv");
      fs::rename(remote, dir / "srv" / "company.git");
      remote = dir / "srv" / "company.git";
      test::git(colleague, "remote set-url origin " + test::sh_quote(remote.string()));
      server = std::make_unique<test::HttpGitServer>(dir / "srv", "ann", kToken);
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

INSTANTIATE_TEST_SUITE_P(Remotes, RestoreMain, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Http" : "Folder"; });
