#include "sync/sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "authoring/drafts.h"
#include "authoring/history.h"
#include "remote_fixture.h"
#include "signing/believed.h"
#include "signing/commits.h"
#include "signing/verify.h"
#include "support/http_git_server.h"
#include "support/opened.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::error_of;
using test::git;

namespace {

class SyncTest : public test::CompanyRemote {
 protected:
  // The colleague's git, by this name also where the library's own git namespace is in view.
  static std::string git(const fs::path& repo, const std::string& args) { return test::git(repo, args); }
};

std::vector<std::string> names(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

}  // namespace

TEST_F(SyncTest, NoStoredCredentialIsNoRemoteBeforeAnyNetworkAccess) {
  git(me, "remote set-url origin " + test::sh_quote((dir / "nowhere.git").string()));
  store->remove(kAppIdentifier, kCredentialAccount);
  reset_credential_cache_for_tests();
  EXPECT_EQ(error_of([&] { sync(test::opened(me)); }), ErrorKind::NoRemote);
  store_credential({"ann", "tok", std::nullopt});
  git(me, "remote remove origin");
  EXPECT_EQ(error_of([&] { sync(test::opened(me)); }), ErrorKind::NoRemote);
  EXPECT_EQ(error_of([&] { sync(test::opened(dir / "not-a-repo")); }), ErrorKind::GitFailed);
}

TEST_F(SyncTest, FetchesBranchesAndReleaseTagsAndPrunesDeletedBranches) {
  git(colleague, "checkout -q -b wip/POL-002");
  test::commit_files(colleague, {{"POL-002.md", "draft\n"}});
  git(colleague, "push -q origin wip/POL-002");
  git(colleague, "tag -a -m note release/POL-009/1.0 main");
  git(colleague, "tag -a -m other other-tag main");
  git(colleague, "push -q origin release/POL-009/1.0 other-tag");

  SyncReport report = sync(test::opened(me));
  EXPECT_EQ(report, SyncReport{});
  EXPECT_TRUE(has_ref(me, "refs/remotes/origin/wip/POL-002"));
  EXPECT_TRUE(has_ref(me, "refs/tags/release/POL-009/1.0"));

  git(colleague, "push -q origin :wip/POL-002");
  git(colleague, "push -q origin :refs/tags/release/POL-009/1.0");
  sync(test::opened(me));
  EXPECT_FALSE(has_ref(me, "refs/remotes/origin/wip/POL-002"));
  EXPECT_TRUE(has_ref(me, "refs/tags/release/POL-009/1.0"));  // tags are never pruned
}

TEST_F(SyncTest, FastForwardsMainWithoutTouchingTheWorkTreeOfADraft) {
  git(me, "checkout -q -b wip/POL-003");
  test::write_file(me / "scratch.txt", "local edit\n");
  const std::string theirs =
      test::commit_files(colleague, {{"POL-001.md", "---\ndoc_id: POL-001\n---\nNew\n"}});
  git(colleague, "push -q origin main");

  SyncReport report = sync(test::opened(me));
  EXPECT_TRUE(report.main_fast_forwarded);
  EXPECT_FALSE(report.main_diverged);
  EXPECT_EQ(report.pushed, names({"wip/POL-003"}));
  EXPECT_EQ(rev(me, "main"), theirs);
  EXPECT_EQ(git(me, "symbolic-ref HEAD"), "refs/heads/wip/POL-003");
  EXPECT_EQ(test::read_file(me / "POL-001.md"), "---\ndoc_id: POL-001\n---\nBody\n");
  EXPECT_NE(git(me, "reflog -1 --format=%gs main").find("pexa: fast-forward main to the company remote"),
            std::string::npos);
}

TEST_F(SyncTest, FastForwardOnMainUpdatesTheWorkTree) {
  const std::string theirs =
      test::commit_files(colleague, {{"POL-001.md", "---\ndoc_id: POL-001\n---\nNew\n"}});
  git(colleague, "push -q origin main");
  EXPECT_TRUE(sync(test::opened(me)).main_fast_forwarded);
  EXPECT_EQ(rev(me, "HEAD"), theirs);
  EXPECT_EQ(test::read_file(me / "POL-001.md"), "---\ndoc_id: POL-001\n---\nNew\n");
  EXPECT_EQ(git(me, "status --porcelain"), "");
}

// The answer names the releases the released line took in, and only those: a trust-list change, a
// document edited without a release, a tag this computer already held, and a release tag whose
// commit does not change its document move main without naming any.
TEST_F(SyncTest, NamesTheReleasesMainTookInAndNoneForOtherChanges) {
  git(colleague, "config user.name Colleague");
  std::vector<Signer> list = read_signers(OpenedRepository(colleague));
  list.push_back({"Cy", Role::Reader, public_key_line(generate_key()), {}, {}, {}, {}, {}});
  test::commit_files(colleague, {{std::string(kSignersFile), signers_pretty(list)}});
  release(colleague, "POL-001", "1.0", rev(colleague, "main"));
  git(colleague, "push -q origin main release/POL-001/1.0");
  SyncReport report = sync(test::opened(me));
  EXPECT_TRUE(report.main_fast_forwarded);
  EXPECT_EQ(report.releases_taken_in, names({}));  // the tag arrived; its commit is a trust-list change

  test::commit_files(colleague, {{"POL-001.md", "---\ndoc_id: POL-001\n---\nSecond\n"}});
  release(colleague, "POL-001", "2.0", rev(colleague, "main"));
  test::commit_files(colleague, {{"POL-002.md", "---\ndoc_id: POL-002\n---\nNew\n"}});
  release(colleague, "POL-002", "1.0", rev(colleague, "main"));
  release(colleague, "POL-009", "1.0", rev(colleague, "main"));
  test::commit_files(colleague, {{"POL-003.md", "---\ndoc_id: POL-003\n---\nRetired\n"}});
  git(colleague, "tag release/POL-003/1.0 main");  // a lightweight tag records no release
  git(colleague, "push -q origin main --tags");
  report = sync(test::opened(me));
  EXPECT_TRUE(report.main_fast_forwarded);
  EXPECT_EQ(report.releases_taken_in, names({"release/POL-001/2.0", "release/POL-002/1.0"}));

  test::commit_files(colleague, {{"POL-002.md", "---\ndoc_id: POL-002\n---\nEdited by hand\n"}});
  git(colleague, "push -q origin main");
  report = sync(test::opened(me));
  EXPECT_TRUE(report.main_fast_forwarded);
  EXPECT_EQ(report.releases_taken_in, names({}));
  EXPECT_EQ(sync(test::opened(me)), SyncReport{});
}

namespace {

// Objects in the store, loose and packed, as `git count-objects -v` counts them.
long objects_in(const fs::path& repo) {
  long total = 0;
  std::istringstream in(test::git(repo, "count-objects -v"));
  std::string key;
  long value;
  while (in >> key >> value) {
    if (key == "count:" || key == "in-pack:") total += value;
  }
  return total;
}

}  // namespace

// A remote in a folder: the sync copies what git fetch from that folder would, no more, and many
// small syncs leave a bounded number of packs behind.
TEST_F(SyncTest, AFolderRemoteSendsOnlyWhatTheFetchNeedsAndKeepsThePacksFew) {
  std::map<std::string, std::string> many;
  for (int i = 1; i <= 40; ++i)
    many["PRO-" + std::to_string(100 + i) + ".md"] = "doc " + std::to_string(i) + "\n";
  many["sub/deep/SPEC-001.md"] = "spec\n";
  test::commit_files(colleague, many);
  git(colleague, "push -q origin main");
  sync(test::opened(me));
  git(dir.path(), "clone -q " + test::sh_quote(remote.string()) + " peer");
  const fs::path peer = dir / "peer";

  for (int round = 0; round < 16; ++round) {
    test::commit_files(colleague, {{round % 2 ? "PRO-107.md" : "sub/deep/SPEC-001.md",
                                    "change " + std::to_string(round) + "\n"}});
    git(colleague, "push -q origin main");
    const long mine = objects_in(me), theirs = objects_in(peer);
    ASSERT_TRUE(sync(test::opened(me)).main_fast_forwarded);
    git(peer, "fetch -q origin");
    EXPECT_LE(objects_in(me) - mine, objects_in(peer) - theirs) << "round " << round;
  }
  EXPECT_EQ(rev(me, "main"), rev(colleague, "main"));
  EXPECT_EQ(test::git_status(me, "fsck --no-dangling").status, 0);
  std::size_t packs = 0;
  for (const auto& e : fs::directory_iterator(me / ".git/objects/pack"))
    packs += e.path().extension() == ".pack";
  EXPECT_LE(packs, 13u);

  // The way back: a draft of this computer reaches the folder with its objects.
  git(me, "checkout -q -b wip/PRO-200");
  test::commit_files(me, {{"PRO-200.md", "mine\n"}});
  EXPECT_EQ(sync(test::opened(me)).pushed, std::vector<std::string>{"wip/PRO-200"});
  EXPECT_EQ(rev(remote, "wip/PRO-200"), rev(me, "wip/PRO-200"));
  EXPECT_EQ(test::git_status(remote, "fsck --no-dangling").status, 0);
}

// The checkout of a fast-forward visits only the paths that differ; what it leaves alone must be
// what a checkout of the whole tree leaves alone, and a blocker of a changed path must still stop it.
TEST_F(SyncTest, FastForwardWritesTheChangedPathsAndKeepsLocalWork) {
  test::commit_files(colleague, {{"POL-002.md", "two\n"}, {"docs/PRO-003.md", "three\n"}}, "Setup");
  git(colleague, "push -q origin main");
  sync(test::opened(me));
  test::write_file(me / "POL-002.md", "my unsaved edit\n");  // the remote leaves this file alone
  test::write_file(me / "notes/untracked.md", "mine\n");
  fs::remove(me / "docs/PRO-003.md");  // deleted here, unchanged there: stays deleted
  git(colleague, "rm -q POL-001.md");
  const std::string theirs = test::commit_files(
      colleague, {{"new/deep/REC-004.md", "four\n"}, {"notes/POL-005.md", "five\n"}}, "More");
  git(colleague, "push -q origin main");

  EXPECT_TRUE(sync(test::opened(me)).main_fast_forwarded);
  EXPECT_EQ(rev(me, "HEAD"), theirs);
  EXPECT_FALSE(fs::exists(me / "POL-001.md"));
  EXPECT_EQ(test::read_file(me / "new/deep/REC-004.md"), "four\n");
  EXPECT_EQ(test::read_file(me / "notes/POL-005.md"), "five\n");
  EXPECT_EQ(test::read_file(me / "notes/untracked.md"), "mine\n");
  EXPECT_EQ(test::read_file(me / "POL-002.md"), "my unsaved edit\n");
  EXPECT_EQ(git(me, "status --porcelain"), " M POL-002.md\n D docs/PRO-003.md\n?? notes/untracked.md");

  // An untracked file where the remote now puts a folder: nothing moves, nothing is written.
  const std::string before = rev(me, "main");
  test::write_file(me / "forms", "in the way\n");
  test::commit_files(colleague, {{"forms/FORM-006.md", "six\n"}, {"POL-007.md", "seven\n"}}, "Forms");
  git(colleague, "push -q origin main");
  EXPECT_EQ(error_of([&] { sync(test::opened(me)); }), ErrorKind::GitFailed);
  EXPECT_EQ(rev(me, "main"), before);
  EXPECT_EQ(test::read_file(me / "forms"), "in the way\n");
  EXPECT_FALSE(fs::exists(me / "POL-007.md"));
}

TEST_F(SyncTest, ConflictingLocalChangeLeavesMainWhereItWas) {
  const std::string before = rev(me, "main");
  test::commit_files(colleague, {{"POL-001.md", "---\ndoc_id: POL-001\n---\nNew\n"}});
  git(colleague, "push -q origin main");
  test::write_file(me / "POL-001.md", "my unsaved edit\n");
  EXPECT_EQ(error_of([&] { sync(test::opened(me)); }), ErrorKind::GitFailed);
  EXPECT_EQ(rev(me, "main"), before);
  EXPECT_EQ(test::read_file(me / "POL-001.md"), "my unsaved edit\n");
}

TEST_F(SyncTest, AFastForwardThatCannotMoveMainPutsTheWorkTreeBack) {
  const std::string before = rev(me, "main");
  test::commit_files(colleague,
                     {{"POL-001.md", "---\ndoc_id: POL-001\n---\nNew\n"}, {"PRO-001.md", "new\n"}});
  git(colleague, "push -q origin main");
  const std::string text = test::read_file(me / "POL-001.md");
  test::write_file(me / ".git/refs/heads/main.lock", "");
  EXPECT_EQ(error_of([&] { sync(test::opened(me)); }), ErrorKind::ForeignLock);
  fs::remove(me / ".git/refs/heads/main.lock");
  EXPECT_EQ(rev(me, "main"), before);
  EXPECT_EQ(test::read_file(me / "POL-001.md"), text);
  EXPECT_FALSE(fs::exists(me / "PRO-001.md"));
  EXPECT_EQ(git(me, "status --porcelain --untracked-files=all"), "");
}

TEST_F(SyncTest, CommentOnlyDivergenceIsMergedBySignedCommitAndPushed) {
  const std::string mine = test::commit_files(me, {{".pexa/comments/POL-001/c1.json", "{}"}}, "Comment");
  const std::string theirs = test::commit_files(colleague, {{"POL-002.md", "other\n"}}, "Other document");
  git(colleague, "push -q origin main");

  SyncReport report = sync(test::opened(me));
  EXPECT_TRUE(report.comments_merged);
  EXPECT_FALSE(report.main_diverged);
  EXPECT_FALSE(report.main_fast_forwarded);
  EXPECT_EQ(report.pushed, names({"main"}));
  EXPECT_EQ(git(me, "log -1 --format=%P main"), mine + " " + theirs);
  EXPECT_EQ(git(me, "log -1 --format=%s%n%an%n%ae main"),
            "Merge team comments\nMe Admin\n" PEXA_NOREPLY_EMAIL);
  auto verified = verify_commit(me, "main");
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_EQ(rev(remote, "main"), rev(me, "main"));
  EXPECT_EQ(test::read_file(me / "POL-002.md"), "other\n");
  EXPECT_EQ(git(me, "status --porcelain"), "");
}

// A divergence in which this side changed documents is merged as a comment-only one is, unless a
// file changed on both sides to different contents (named, nothing sent) or this side changed a
// governance file (kept apart as before); a folder that only looks like the comments is a document
// change like any other.
TEST_F(SyncTest, DivergenceIsMergedUnlessBothSidesChangedAFileOrThisSideGovernance) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> mine, theirs;
    bool merged;
    std::vector<std::string> collisions;
  };
  const std::string doc = "---\ndoc_id: POL-001\n---\n";
  const std::vector<Case> cases = {
      {"different documents",
       {{".pexa/comments/POL-001/c1.json", "{}"}, {"POL-001.md", doc + "mine\n"}},
       {{"POL-002.md", "other\n"}},
       true,
       {}},
      {"a lookalike comment folder",
       {{".pexa/comments-old/x.json", "{}"}},
       {{"POL-002.md", "other\n"}},
       true,
       {}},
      {"one document alike on both sides",
       {{"POL-001.md", doc + "same\n"}},
       {{"POL-001.md", doc + "same\n"}, {"POL-002.md", "other\n"}},
       true,
       {}},
      {"one document on both sides",
       {{"POL-001.md", doc + "mine\n"}, {"notes/a.txt", "mine\n"}},
       {{"POL-001.md", doc + "theirs\n"}, {"notes/a.txt", "theirs\n"}},
       false,
       {"POL-001", "notes/a.txt"}},
      {"the company settings here",
       {{".pexa-company.json", "{\"name\":\"Mine\"}\n"}},
       {{"POL-002.md", "other\n"}},
       false,
       {}},
      {"the trust list here", {{kSignersFile, "[]\n"}}, {{"POL-002.md", "other\n"}}, false, {}},
  };
  const std::string start = rev(me, "main");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    git(colleague, "reset -q --hard " + start);
    git(colleague, "push -q -f origin main");
    git(me, "reset -q --hard " + start);
    git(me, "fetch -q origin");
    const std::string mine = test::commit_files(me, c.mine, "Mine");
    const std::string theirs = test::commit_files(colleague, c.theirs, "Theirs");
    git(colleague, "push -q origin main");

    SyncReport report = sync(test::opened(me));
    EXPECT_EQ(report.main_merged, c.merged);
    EXPECT_FALSE(report.comments_merged);
    EXPECT_EQ(report.main_diverged, !c.merged);
    EXPECT_EQ(report.main_collisions, c.collisions);
    if (c.merged) {
      EXPECT_EQ(report.pushed, names({"main"}));
      EXPECT_EQ(git(me, "log -1 --format=%P main"), mine + " " + theirs);
      EXPECT_EQ(git(me, "log -1 --format=%s%n%an%n%ae main"),
                "Merge the company remote's released line\nMe Admin\n" PEXA_NOREPLY_EMAIL);
      auto verified = verify_commit(me, "main");
      EXPECT_EQ(verified.status, 0) << verified.output;
      EXPECT_EQ(rev(remote, "main"), rev(me, "main"));
      EXPECT_EQ(test::read_file(me / "POL-002.md"), "other\n");
      EXPECT_EQ(git(me, "rev-parse main:" + std::string(kSignersFile)),
                git(me, "rev-parse " + theirs + ":" + std::string(kSignersFile)));
    } else {
      EXPECT_TRUE(report.pushed.empty());
      EXPECT_TRUE(report.rejected.empty());
      EXPECT_EQ(rev(me, "main"), mine);
      EXPECT_EQ(rev(remote, "main"), theirs);
    }
    EXPECT_EQ(git(me, "status --porcelain"), "");
  }
}

// A document deleted on both sides collides with nothing: the lines merge.
TEST_F(SyncTest, ADocumentGoneOnBothSidesStillMerges) {
  git(me, "rm -q POL-001.md");
  const std::string mine = test::commit_files(me, {{"POL-003.md", "mine\n"}}, "Mine");
  git(colleague, "rm -q POL-001.md");
  const std::string theirs = test::commit_files(colleague, {{"POL-002.md", "other\n"}}, "Theirs");
  git(colleague, "push -q origin main");
  const SyncReport report = sync(test::opened(me));
  EXPECT_TRUE(report.main_merged);
  EXPECT_TRUE(report.main_collisions.empty());
  EXPECT_EQ(git(me, "log -1 --format=%P main"), mine + " " + theirs);
  EXPECT_EQ(git(me, "ls-tree --name-only main"), ".pexa-signers.json\nPOL-002.md\nPOL-003.md");
  EXPECT_EQ(rev(remote, "main"), rev(me, "main"));
}

TEST_F(SyncTest, DeviceOutsideTheTrustListDoesNotMerge) {
  test::commit_files(me, {{".pexa/comments/POL-001/c1.json", "{}"}});
  test::commit_files(colleague, {{"POL-002.md", "other\n"}});
  git(colleague, "push -q origin main");
  store->remove(kAppIdentifier, kDeviceKeyAccount);
  reset_device_key_cache_for_tests();
  SyncReport report = sync(test::opened(me));
  EXPECT_TRUE(report.main_diverged);
  EXPECT_FALSE(report.comments_merged);
}

// Only this device's own trust-list commits are made again on the remote's line (here one that
// changes nothing there, so main takes the remote's): one that adds someone else, is not signed
// here, or lowers the role below what the believed list holds keeps "main" diverged where it was.
TEST_F(SyncTest, OnlyThisDevicesOwnTrustListCommitsFollowTheRemote) {
  struct Case {
    const char* what;
    std::function<std::string(std::vector<Signer>&)> change;  // the file's new text
    bool signed_here;
    bool reconciled;
  };
  const std::vector<Case> cases = {
      {"own, written anew", [](std::vector<Signer>& l) { return signers_pretty(l) + "\n"; }, true, true},
      {"not signed", [](std::vector<Signer>& l) { return signers_pretty(l) + "\n"; }, false, false},
      {"another entry",
       [](std::vector<Signer>& l) {
         l.push_back({"Cy", Role::Reader, public_key_line(generate_key()), {}, {}, {}, {}, {}});
         return signers_pretty(l);
       },
       true, false},
      {"own role lowered by hand",
       [](std::vector<Signer>& l) {
         l[0].role = Role::Approver;
         return signers_pretty(l);
       },
       true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<Signer> list = read_signers(OpenedRepository(me));
    test::write_file(me / kSignersFile, c.change(list));
    if (c.signed_here)
      commit_file_if_changed(OpenedRepository(me, ErrorKind::GitFailed), kSignersFile,
                             "Set up signer Me Admin", "Me Admin", device_key());
    else
      git(me, "commit -q -am Signers");
    const std::string mine = rev(me, "main");
    const std::string theirs =
        test::commit_files(colleague, {{"POL-00" + std::to_string(2 + n++) + ".md", "other\n"}});
    git(colleague, "push -q origin main");
    SyncReport report = sync(test::opened(me));
    EXPECT_EQ(report.main_diverged, !c.reconciled);
    EXPECT_EQ(report.main_fast_forwarded, c.reconciled);
    EXPECT_EQ(rev(me, "main"), c.reconciled ? theirs : mine);
    EXPECT_EQ(rev(remote, "main"), theirs);
    EXPECT_EQ(git(me, "status --porcelain"), "");
    git(me, "reset -q --hard origin/main");
  }
  EXPECT_EQ(test::git_status(me, "fsck --strict").status, 0);
}

// A draft someone deleted on the remote is not sent back by the next synchronisation of the
// computer that still holds it, nor by any later one, until the person sends it again; discarding
// it here takes the hold with it.
TEST_F(SyncTest, ADraftDeletedOnTheRemoteIsHeldUntilThePersonSendsItAgain) {
  git(me, "checkout -q -b wip/POL-001");
  test::commit_files(me, {{"POL-001.md", "---\ndoc_id: POL-001\n---\nv1\n"}});
  git(me, "checkout -q -b wip/POL-002 main");
  test::commit_files(me, {{"POL-002.md", "---\ndoc_id: POL-002\n---\nv1\n"}});
  git(me, "checkout -q main");
  EXPECT_EQ(sync(test::opened(me)).pushed, names({"wip/POL-001", "wip/POL-002"}));
  git(colleague, "fetch -q");
  git(colleague, "push -q origin :wip/POL-001 :wip/POL-002");

  for (int round = 0; round < 2; ++round) {
    const SyncReport report = sync(test::opened(me));
    EXPECT_EQ(report.pushed, std::vector<std::string>{}) << round;
    EXPECT_EQ(report.rejected, names({"wip/POL-001", "wip/POL-002"})) << round;
    ASSERT_EQ(report.refused_drafts.size(), 2u) << round;
    EXPECT_EQ(report.refused_drafts[0].kind, RefusalKind::DeletedOnRemote) << round;
    EXPECT_FALSE(has_ref(remote, "refs/heads/wip/POL-001")) << round;
    EXPECT_TRUE(has_ref(me, "refs/heads/wip/POL-001")) << round;
  }
  send_draft_again(test::opened(me), "POL-001");
  abandon_draft(test::opened(me), "POL-002");
  EXPECT_FALSE(has_ref(me, "refs/pexa/deleted-on-remote/wip/POL-002"));
  SyncReport report = sync(test::opened(me));
  EXPECT_EQ(report.pushed, names({"wip/POL-001"}));
  EXPECT_EQ(report.rejected, std::vector<std::string>{});
  EXPECT_TRUE(has_ref(remote, "refs/heads/wip/POL-001"));
  EXPECT_FALSE(has_ref(remote, "refs/heads/wip/POL-002"));
  EXPECT_FALSE(has_ref(me, "refs/pexa/deleted-on-remote/wip/POL-001"));
  EXPECT_EQ(error_of([&] { send_draft_again(test::opened(me), "POL-404"); }), ErrorKind::NotADraft);
}

TEST_F(SyncTest, ReleasedDraftsAreCleanedUpLocallyAndOnTheRemote) {
  git(me, "checkout -q -b wip/POL-001");
  const std::string head = test::commit_files(me, {{"POL-001.md", "---\ndoc_id: POL-001\n---\nv1\n"}});
  git(me, "checkout -q -b wip/POL-004 main");
  const std::string other = test::commit_files(me, {{"POL-004.md", "draft\n"}});
  git(me, "checkout -q main");
  git(me, "push -q origin wip/POL-001 wip/POL-004");
  // The releaser's tag records POL-001's head; one that names POL-001's head for another document,
  // and one signed by a key nobody trusts, release nothing.
  git(me, "fetch -q");
  release(me, "POL-001", "1.0", head);
  release(me, "POL-004", "1.0", head);
  DeviceKey stranger = generate_key();
  release(me, "POL-005", "1.0", other, &stranger);
  git(me, "push -q origin --tags");

  SyncReport report = sync(test::opened(me));
  EXPECT_EQ(report.cleaned, names({"wip/POL-001"}));
  EXPECT_FALSE(has_ref(me, "refs/heads/wip/POL-001"));
  EXPECT_FALSE(has_ref(me, "refs/remotes/origin/wip/POL-001"));
  EXPECT_FALSE(has_ref(remote, "refs/heads/wip/POL-001"));
  EXPECT_TRUE(has_ref(remote, "refs/heads/wip/POL-004"));
  EXPECT_TRUE(has_ref(me, "refs/heads/wip/POL-004"));
}

// A released draft that is checked out makes way for the released line; uncommitted work on it keeps
// it here, unsent, while its copy leaves the remote either way.
TEST_F(SyncTest, CheckedOutReleasedDraftMakesWayForMainUnlessWorkIsUncommitted) {
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "with an uncommitted edit" : "clean");
    const std::string id = edited ? "POL-003" : "POL-002";
    const std::string branch = "wip/" + id;
    git(me, "checkout -q -b " + branch + " main");
    const std::string head = test::commit_files(me, {{id + ".md", "v1\n"}}, "Create " + id);
    git(me, "push -q origin " + branch);
    release(me, id, "1.0", head);
    if (edited) test::write_file(me / (id + ".md"), "unsaved\n");
    SyncReport report = sync(test::opened(me));
    EXPECT_EQ(report.cleaned, std::vector<std::string>{branch});
    EXPECT_EQ(has_ref(me, "refs/heads/" + branch), edited);
    EXPECT_EQ(git(me, "symbolic-ref --short HEAD"), edited ? branch : "main");
    EXPECT_EQ(fs::exists(me / (id + ".md")), edited);
    if (edited) {
      EXPECT_EQ(test::read_file(me / (id + ".md")), "unsaved\n");
    }
    EXPECT_FALSE(has_ref(remote, "refs/heads/" + branch));
    // The released branch is never pushed again; the new tag is.
    EXPECT_EQ(report.pushed, std::vector<std::string>{"release/" + id + "/1.0"});
    EXPECT_TRUE(report.rejected.empty());
  }
}

// --- Over a real smart-HTTP server -----------------------------------------------------------

// A colleague with push access replaces a release tag on the remote: this computer keeps the tag
// its release was signed into, says so, and the release stays verified and listed.
TEST_F(SyncTest, AReleaseTagReplacedOnTheRemoteIsKeptAsItWasSigned) {
  const std::string text = verifiable_release(me);
  sync(test::opened(me));
  ASSERT_TRUE(has_ref(remote, "refs/tags/release/POL-001/1.0"));
  const std::string signed_tag = rev(me, "refs/tags/release/POL-001/1.0");
  ASSERT_EQ(test::verify_file(me / "POL-001.md").status, VerificationStatus::Verified);

  const fs::path message = dir / "forged-message";
  struct Case {
    const char* what;
    std::string replace;  // git's arguments in the colleague's clone
  };
  std::string altered = text;
  altered.replace(altered.find("Me Admin"), 8, "Mallory!");
  test::write_file(message, altered);
  test::write_file(dir / "blob", "not a tag\n");
  const std::vector<Case> cases = {
      {"an unsigned tag", "tag -f -a -m forged release/POL-001/1.0 main"},
      {"a blob",
       "tag -f release/POL-001/1.0 $(git hash-object -w " + test::sh_quote((dir / "blob").string()) + ")"},
      {"an altered record",
       "tag -f -a --cleanup=verbatim -F " + test::sh_quote(message.string()) + " release/POL-001/1.0 main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    git(colleague, c.replace);
    git(colleague, "push -q -f origin refs/tags/release/POL-001/1.0");
    const std::string forged = rev(remote, "refs/tags/release/POL-001/1.0");
    const SyncReport report = sync(test::opened(me));
    EXPECT_EQ(report.tag_conflicts, (std::vector<TagConflict>{{"release/POL-001/1.0", signed_tag, forged}}));
    EXPECT_EQ(rev(me, "refs/tags/release/POL-001/1.0"), signed_tag);
    EXPECT_EQ(test::verify_file(me / "POL-001.md").status, VerificationStatus::Verified);
    const std::vector<ReleaseEvent> activity = release_activity(OpenedRepository(me));
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_EQ(activity[0].version, "1.0");
  }
  nlohmann::ordered_json j = sync(test::opened(me));
  EXPECT_EQ(j["tag_conflicts"].dump(),
            nlohmann::ordered_json::array({{{"tag", "release/POL-001/1.0"},
                                            {"local_target", signed_tag},
                                            {"remote_target", rev(remote, "refs/tags/release/POL-001/1.0")}}})
                .dump());
  // Keys only ever join the answer behind the ones older callers read.
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  const auto drafts = std::find(keys.begin(), keys.end(), "refused_drafts");
  ASSERT_NE(drafts, keys.end());
  ASSERT_NE(std::next(drafts), keys.end());
  EXPECT_EQ(*std::next(drafts), "tag_conflicts");
}

class HttpSyncTest : public SyncTest {
 protected:
  void SetUp() override {
    SyncTest::SetUp();
    fs::create_directories(dir / "srv");
    fs::rename(remote, dir / "srv" / "company.git");
    remote = dir / "srv" / "company.git";
    git(colleague, "remote set-url origin " + test::sh_quote(remote.string()));
    server = std::make_unique<test::HttpGitServer>(dir / "srv", "ann", kToken);
    connect(me, server->url("company.git"), "ann", kToken);
  }
  static constexpr const char* kToken = "tok-51c0ffee";
  std::unique_ptr<test::HttpGitServer> server;
};

TEST_F(HttpSyncTest, RightTokenSyncsAndPushesWithoutTheTokenShowingAnywhere) {
  test::commit_files(colleague, {{"POL-001.md", "new\n"}});
  git(colleague, "push -q origin main");
  git(me, "checkout -q -b wip/POL-002");
  test::commit_files(me, {{"POL-002.md", "draft\n"}});
  ::testing::internal::CaptureStderr();
  SyncReport report = sync(test::opened(me));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(report.main_fast_forwarded);
  EXPECT_EQ(report.pushed, names({"wip/POL-002"}));
  EXPECT_TRUE(has_ref(remote, "refs/heads/wip/POL-002"));
  EXPECT_NE(err.find("[pexa] sync: pushing 1 ref(s): [\"refs/heads/wip/POL-002\"]"), std::string::npos)
      << err;
  EXPECT_EQ(err.find(kToken), std::string::npos);
  EXPECT_EQ(test::read_file(me / ".git" / "config").find(kToken), std::string::npos);
}

TEST_F(HttpSyncTest, AReleaseTagReplacedOnTheRemoteIsKeptOverTheNetworkToo) {
  verifiable_release(me);
  sync(test::opened(me));
  const std::string signed_tag = rev(me, "refs/tags/release/POL-001/1.0");
  git(colleague, "tag -f -a -m forged release/POL-001/1.0 main");
  git(colleague, "tag -a -m new release/POL-002/1.0 main");
  git(colleague, "push -q -f origin refs/tags/release/POL-001/1.0 refs/tags/release/POL-002/1.0");
  const SyncReport report = sync(test::opened(me));
  EXPECT_EQ(report.tag_conflicts, (std::vector<TagConflict>{{"release/POL-001/1.0", signed_tag,
                                                             rev(remote, "refs/tags/release/POL-001/1.0")}}));
  EXPECT_EQ(rev(me, "refs/tags/release/POL-001/1.0"), signed_tag);
  EXPECT_EQ(rev(me, "refs/tags/release/POL-002/1.0"), rev(remote, "refs/tags/release/POL-002/1.0"));
  EXPECT_EQ(git(me, "for-each-ref refs/pexa"), "");
  EXPECT_EQ(test::verify_file(me / "POL-001.md").status, VerificationStatus::Verified);
}

// A sync hears the remote's references once: the fetch's advertisement serves its download and the
// push, so a fast-forward with nothing to send costs the refused probe, one advertisement and one
// pack.
TEST_F(HttpSyncTest, AFastForwardAsksTheRemoteForItsReferencesOnce) {
  test::commit_files(colleague, {{"POL-001.md", "---\ndoc_id: POL-001\n---\nNew\n"}});
  git(colleague, "push -q origin main");
  auto requests = [&] {
    const std::string lines = server->authorizations();
    return std::count(lines.begin(), lines.end(), '\n');
  };
  const auto before = requests();
  const SyncReport report = sync(test::opened(me));
  EXPECT_TRUE(report.main_fast_forwarded);
  EXPECT_EQ(report.pushed, names({}));
  EXPECT_EQ(requests() - before, 3);
}

// Right after a clone the first sync fetches nothing: what the clone heard serves its push, so
// sending a new commit costs the refused probe, one advertisement and one pack; when the remote
// moved meanwhile, the push fails and the remote keeps what it has.
TEST_F(HttpSyncTest, TheFirstSyncAfterACloneOnlyPushesAgainstWhatTheCloneHeard) {
  auto requests = [&] {
    const std::string lines = server->authorizations();
    return std::count(lines.begin(), lines.end(), '\n');
  };
  const fs::path joined = dir / "joined";
  const std::map<std::string, git::Id> heard =
      clone_company_repo(server->url("company.git"), "ann", kToken, joined);
  EXPECT_EQ(heard.count("refs/heads/main"), 1u);
  const std::string mine = test::commit_files(joined, {{"POL-009.md", "new\n"}});
  const auto before = requests();
  EXPECT_EQ(sync(test::opened(joined), &heard).pushed, names({"main"}));
  EXPECT_EQ(requests() - before, 3);
  EXPECT_EQ(rev(remote, "main"), mine);

  test::commit_files(joined, {{"POL-010.md", "newer\n"}});
  test::commit_files(colleague, {{"POL-011.md", "theirs\n"}});
  git(colleague, "pull -q --rebase origin main");
  git(colleague, "push -q origin main");
  const std::string theirs = rev(remote, "main");
  EXPECT_EQ(error_of([&] { sync(test::opened(joined), &heard); }), ErrorKind::RemotePushFailed);
  EXPECT_EQ(rev(remote, "main"), theirs);
}

// Beside many release tags both sides hold (one of them on a commit off main), a push sends what
// changed alone: main and the new release. The remote's tags stay as they were and everything
// the remote now holds is whole.
TEST_F(HttpSyncTest, APushBesideManyUnchangedTagsSendsOnlyWhatChanged) {
  git(colleague, "checkout -q -b side");
  test::commit_files(colleague, {{"SIDE-001.md", "side\n"}});
  git(colleague, "tag -a -m side release/SIDE-001/1.0");
  git(colleague, "checkout -q main");
  for (int i = 1; i <= 150; ++i) git(colleague, "tag -a -m r release/DOC-" + std::to_string(i) + "/1.0 main");
  git(colleague, "push -q origin --tags");
  sync(test::opened(me));
  const std::string tags_before = git(remote, "for-each-ref refs/tags");
  test::commit_files(me, {{"POL-001.md", "---\ndoc_id: POL-001\n---\nRevised\n"}});
  verifiable_release(me);
  ::testing::internal::CaptureStderr();
  const SyncReport report = sync(test::opened(me));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(report.pushed, names({"main", "release/POL-001/1.0"}));
  EXPECT_NE(
      err.find("[pexa] sync: pushing 2 ref(s): [\"refs/heads/main\", \"refs/tags/release/POL-001/1.0\"]"),
      std::string::npos)
      << err;
  EXPECT_EQ(rev(remote, "main"), rev(me, "main"));
  EXPECT_EQ(rev(remote, "refs/tags/release/POL-001/1.0"), rev(me, "refs/tags/release/POL-001/1.0"));
  std::string tags_after = git(remote, "for-each-ref refs/tags");
  const std::string added = git(remote, "for-each-ref refs/tags/release/POL-001");
  tags_after.erase(tags_after.find(added), added.size() + 1);
  EXPECT_EQ(tags_after, tags_before);
  EXPECT_EQ(git(remote, "fsck --strict --no-dangling 2>&1"), "");
}

TEST_F(HttpSyncTest, WrongTokenIsRemoteAuthAfterOneAnswer) {
  store_credential({"ann", "wrong", credential_origin(server->url("company.git"))});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(error_of([&] { sync(test::opened(me)); }), ErrorKind::RemoteAuth);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pexa] remote fetch failed: code=Auth"), std::string::npos) << err;
  EXPECT_EQ(server->refusals(), 2);
}

TEST_F(HttpSyncTest, CredentialIsNeverSentToAnotherOrigin) {
  // Same server under another name: another origin, so the callback answers nothing.
  git(me, "remote set-url origin " +
              test::sh_quote("http://localhost:" + std::to_string(server->port()) + "/company.git"));
  EXPECT_EQ(error_of([&] { sync(test::opened(me)); }), ErrorKind::RemoteAuth);
  EXPECT_EQ(server->authorizations().find("Basic"), std::string::npos) << server->authorizations();
}

// Over the network too, a draft the colleague carried further comes forward and one released from
// the colleague's approval goes, here and on the remote, whatever the prune of the fetch removed.
TEST_F(HttpSyncTest, DraftsAreBroughtForwardAndCleanedOverTheNetworkToo) {
  for (const char* id : {"POL-002", "POL-003"}) {
    git(me, std::string("checkout -q -b wip/") + id + " main");
    test::commit_files(me, {{std::string(id) + ".md", "v1\n"}}, std::string("Create ") + id);
    git(me, "checkout -q main");
  }
  ASSERT_EQ(sync(test::opened(me)).pushed, names({"wip/POL-002", "wip/POL-003"}));
  git(colleague, "fetch -q origin");
  git(colleague, "checkout -q -b wip/POL-002 origin/wip/POL-002");
  test::commit_files(colleague, {{"POL-002-ok.md", "ok\n"}}, "Approve POL-002");
  git(colleague, "push -q origin wip/POL-002");
  git(colleague, "checkout -q -b wip/POL-003 origin/wip/POL-003");
  const std::string approved = test::commit_files(colleague, {{"POL-003-ok.md", "ok\n"}}, "Approve POL-003");
  git(colleague, "checkout -q main");
  test::commit_files(colleague, {{"POL-003.md", "released\n"}}, "Release POL-003 v1.0");
  release(colleague, "POL-003", "1.0", approved);
  git(colleague, "push -q origin main release/POL-003/1.0 :wip/POL-003");

  const SyncReport report = sync(test::opened(me));
  EXPECT_EQ(report.brought_forward, names({"wip/POL-002"}));
  EXPECT_EQ(report.cleaned, names({"wip/POL-003"}));
  EXPECT_TRUE(report.pushed.empty());
  EXPECT_TRUE(report.rejected.empty());
  EXPECT_EQ(rev(me, "wip/POL-002"), rev(remote, "wip/POL-002"));
  EXPECT_FALSE(has_ref(me, "refs/heads/wip/POL-003"));
  EXPECT_FALSE(has_ref(remote, "refs/heads/wip/POL-003"));
  EXPECT_EQ(test::git_status(me, "fsck --no-dangling").status, 0);
}

TEST_F(HttpSyncTest, ClosedPortIsUnreachable) {
  const std::string url = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/company.git";
  connect(me, url, "ann", kToken);
  EXPECT_EQ(error_of([&] { sync(test::opened(me)); }), ErrorKind::RemoteUnreachable);
}

TEST_F(HttpSyncTest, FailedCleanupPushLeavesRemoteDraftsAndStillAnswers) {
  git(colleague, "checkout -q -b wip/POL-001");
  const std::string head = test::commit_files(colleague, {{"POL-001.md", "v1\n"}});
  git(colleague, "push -q origin wip/POL-001");
  git(colleague, "checkout -q main");
  release(colleague, "POL-001", "1.0", head);
  git(colleague, "push -q origin release/POL-001/1.0");
  server->set_read_only(true);
  ::testing::internal::CaptureStderr();
  SyncReport report;
  EXPECT_NO_THROW(report = sync(test::opened(me)));
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pexa] sync: released-draft cleanup push failed: "), std::string::npos) << err;
  EXPECT_TRUE(report.cleaned.empty());
  EXPECT_TRUE(has_ref(me, "refs/remotes/origin/wip/POL-001"));
  EXPECT_TRUE(has_ref(remote, "refs/heads/wip/POL-001"));
}

// A colleague's push that would bring a line outside this clone's trust root, a merge none of
// whose sides saw the other, or a commit dated more than a day ahead leaves main where it was and
// is shown with the governance changes; an ordinary push still fast-forwards.
TEST_F(SyncTest, MainDoesNotMoveOntoAnotherRootAnUnseenMergeOrACommitFromTheFuture) {
  const std::string dated_ahead = "@" + std::to_string(std::time(nullptr) + 7 * 24 * 60 * 60) + " +0000";
  auto git_dated = [&](const std::string& date, const std::string& args) {
    test::run("cd " + test::sh_quote(colleague.string()) +
              " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=C "
              "GIT_AUTHOR_EMAIL=c@example.com"
              " GIT_COMMITTER_NAME=C GIT_COMMITTER_EMAIL=c@example.com GIT_COMMITTER_DATE=" +
              test::sh_quote(date) + " git -c commit.gpgsign=false " + args);
  };
  auto trust_list_plus = [&](const std::string& name) {
    std::vector<Signer> list = signers_from_text(test::read_file(colleague / kSignersFile));
    // Each row's lists are new content: no row's objects are left over from another's.
    list.push_back(Signer{name,
                          Role::Admin,
                          "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHh2rY1d0g6hQ3bYkqgJbXH1sE8v8m2H0l5t3Q9fW" +
                              std::string(1, name[0]) + "QA",
                          {},
                          {},
                          {},
                          {},
                          {}});
    return signers_pretty(list);
  };
  struct Push {
    const char* what;
    std::function<void()> push;
    const char* kind;  // what governance_changes then says, "" when main moves
    const char* reason = "";
    const char* refused = "main";  // the commit named in main_refused, as the remote names it
    std::function<std::optional<std::string>(const std::string&)> detail = [](const std::string&) {
      return std::optional<std::string>();
    };
  };
  const auto root_named = [](const std::string& commit) {
    return std::optional<std::string>("root commit " + commit);
  };
  const std::string start = rev(colleague, "main");
  const std::vector<Push> pushes = {
      {"a new root",
       [&] {
         git(colleague, "checkout -q --orphan other");
         test::commit_files(colleague, {{kSignersFile, trust_list_plus("Eve")}}, "Root");
         git(colleague, "push -q -f origin other:main");
         git(colleague, "checkout -q -f main");
         git(colleague, "branch -q -D other");
       },
       "other_root", "other_root", "main", root_named},
      {"a fast-forward merge whose first parent is a new root",
       [&] {
         const std::string hers = rev(colleague, "main");
         git(colleague, "checkout -q --orphan other");
         test::commit_files(colleague, {{kSignersFile, trust_list_plus("Mallory")}}, "Root");
         git(colleague, "merge -q --allow-unrelated-histories -s ours -m Merge " + hers);
         git(colleague, "push -q -f origin other:main");
         git(colleague, "checkout -q -f main");
         git(colleague, "branch -q -D other");
       },
       "other_root", "other_root", "main^1", root_named},
      {"a commit dated 2100",
       [&] {
         test::write_file(colleague / "POL-003.md", "far ahead\n");
         git(colleague, "add -A");
         git_dated("@4102444800 +0000", "commit -q -m Ahead");  // 2100-01-01
         git(colleague, "push -q origin main");
       },
       "dated_ahead", "dated_ahead", "main",
       [](const std::string&) { return std::optional<std::string>("dated 2100-01-01"); }},
      {"a merge of two changed trust lists",
       [&] {
         git(colleague, "checkout -q -b side");
         test::commit_files(colleague, {{kSignersFile, trust_list_plus("Ivy")}}, "Side");
         git(colleague, "checkout -q main");
         test::commit_files(colleague, {{kSignersFile, trust_list_plus("Mal")}}, "Main");
         git(colleague, "merge -q --no-commit -s ours side");
         test::commit_files(colleague, {{kSignersFile, trust_list_plus("Kim")}}, "Merge");
         git(colleague, "branch -q -D side");
         git(colleague, "push -q origin main");
       },
       "merge", "unseen_merge", "main",
       [](const std::string& c) { return std::optional<std::string>("merge commit " + c); }},
      {"a commit dated a week ahead",
       [&] {
         test::write_file(colleague / "POL-002.md", "later\n");
         git(colleague, "add -A");
         git_dated(dated_ahead, "commit -q -m Later");
         git(colleague, "push -q origin main");
       },
       "dated_ahead", "dated_ahead", "main",
       [&](const std::string&) {
         return std::optional<std::string>("dated " +
                                           utc_date_of_epoch(std::time(nullptr) + 7 * 24 * 60 * 60));
       }},
      {"an ordinary document",
       [&] {
         test::commit_files(colleague, {{"POL-002.md", "other\n"}});
         git(colleague, "push -q origin main");
       },
       ""},
  };
  for (const Push& p : pushes) {
    SCOPED_TRACE(p.what);
    git(colleague, "reset -q --hard " + start);
    git(colleague, "push -q -f origin main");
    git(me, "reset -q --hard " + start);
    (void)sync(test::opened(me));
    ASSERT_EQ(rev(me, "main"), start);

    p.push();
    const std::string pushed = rev(remote, "main");
    SyncReport report = sync(test::opened(me));
    const bool moves = std::string(p.kind).empty();
    EXPECT_EQ(report.main_fast_forwarded, moves);
    EXPECT_FALSE(report.main_diverged);
    EXPECT_EQ(rev(me, "main"), moves ? pushed : start);
    ASSERT_EQ(report.main_refused.has_value(), !moves);
    if (!moves) {
      EXPECT_EQ(report.main_refused->reason, p.reason);
      EXPECT_EQ(report.main_refused->commit, git(remote, "rev-parse " + std::string(p.refused)));
      EXPECT_EQ(report.main_refused->detail, p.detail(report.main_refused->commit));
    }
    // Nothing of the refused line goes back out, nor does this computer's main go anywhere.
    EXPECT_EQ(rev(remote, "main"), pushed);
    const believed::Report changes = believed::report(OpenedRepository(me, ErrorKind::GitFailed));
    if (moves) {
      EXPECT_TRUE(changes.changes.empty());
    } else {
      ASSERT_FALSE(changes.changes.empty());
      EXPECT_EQ(believed::to_text(changes.changes.back().what.at(0).kind), p.kind);
    }
  }
}

// A colleague creates the same number on a folder remote between this sync's fetch and its push:
// the draft is named as a number taken, not as one changed here and elsewhere.
TEST_F(SyncTest, ANumberTakenOnTheRemoteDuringTheSyncIsNamedAsSuch) {
  git(me, "checkout -q -b wip/POL-005");
  test::commit_files(me, {{"POL-005.md", "---\ndoc_id: POL-005\ntitle: Mine\n---\nMine\n"}}, "Mine");
  git(me, "checkout -q main");
  git(colleague, "checkout -q -b wip/POL-005");
  test::commit_files(colleague, {{"POL-005.md", "---\ndoc_id: POL-005\ntitle: Theirs\n---\nTheirs\n"}},
                     "Theirs");
  const SyncReport report =
      sync(test::opened(me), nullptr, [&] { git(colleague, "push -q origin wip/POL-005"); });
  EXPECT_EQ(report.rejected, names({"wip/POL-005"}));
  ASSERT_EQ(report.refused_drafts.size(), 1u);
  EXPECT_EQ(report.refused_drafts[0].kind, RefusalKind::NumberTaken);
  EXPECT_TRUE(report.push_refused.empty());
  EXPECT_EQ(rev(remote, "wip/POL-005"), rev(colleague, "wip/POL-005"));
}

// A released line that took in another root here (a stock git merge of an unrelated history) is
// never sent: the company's line takes in no other history, whoever merged it.
TEST_F(SyncTest, MainThatBringsInAnotherRootIsNotPushed) {
  const std::string start = rev(me, "main");
  git(me, "checkout -q --orphan other");
  test::commit_files(me, {{"OTHER.md", "other\n"}}, "Root");
  git(me, "checkout -q main");
  git(me, "merge -q --allow-unrelated-histories --no-edit other");
  git(me, "branch -q -D other");
  const std::string merged = rev(me, "main");

  SyncReport report = sync(test::opened(me));
  EXPECT_EQ(report.rejected, names({"main"}));
  EXPECT_TRUE(report.pushed.empty());
  EXPECT_EQ(rev(remote, "main"), start);
  EXPECT_EQ(rev(me, "main"), merged);
}
