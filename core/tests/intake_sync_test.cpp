// What a colleague with push access can hand the company with stock git and nothing else:
// objects `git fsck --strict` refuses, and a document far larger than any may be. Each reference
// that brings one is refused by name, over a folder remote and over smart HTTP, in a sync and in a
// clone; nothing of it stays in this computer's object store, and the rest still travels.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "remote_fixture.h"
#include "support/http_git_server.h"
#include "support/test_paths.h"
#include "sync/sync.h"
#include "version_control/libgit2.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::git;
using test::sh_quote;

constexpr const char* kToken = "tok-51c3";

class Intake : public test::CompanyRemote, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    CompanyRemote::SetUp();
    if (GetParam()) {
      server = serve_remote_over_http(kToken);
      // The colleague pushes with plain git through the same server.
      git(colleague, "remote set-url origin " + sh_quote("http://ann:" + std::string(kToken) + "@127.0.0.1:" +
                                                         std::to_string(server->port()) + "/company.git"));
    }
    url = server ? server->url("company.git") : remote.string();
    connect(me, url, "ann", kToken);
  }

  struct Entry {
    std::string mode, name, id;
  };

  // A tree written by stock git as it stands, in the order given, names unchecked.
  std::string raw_tree(const std::vector<Entry>& entries) {
    std::string bytes;
    for (const Entry& e : entries) {
      bytes += e.mode + " " + e.name + std::string(1, '\0');
      for (std::size_t i = 0; i < e.id.size(); i += 2)
        bytes += static_cast<char>(std::stoi(e.id.substr(i, 2), nullptr, 16));
    }
    return literally("tree", bytes);
  }

  std::string literally(const std::string& type, const std::string& bytes) {
    test::write_file(dir / "object.bin", bytes);
    return git(colleague,
               "hash-object --literally -t " + type + " -w " + sh_quote((dir / "object.bin").string()));
  }

  // A commit on the colleague's main with `tree`, written by `git commit-tree`.
  std::string commit_of(const std::string& tree, const std::string& message = "Change") {
    return git(colleague, "commit-tree " + tree + " -p main -m " + sh_quote(message));
  }

  void push(const std::string& object, const std::string& ref) {
    git(colleague, "push -q origin " + object + ":" + ref);
  }

  // The files of `repo`'s object folder, so a test can see that nothing of a refusal stayed.
  std::uintmax_t object_bytes(const fs::path& repo) {
    std::uintmax_t total = 0;
    for (const auto& e : fs::recursive_directory_iterator(repo / ".git" / "objects"))
      if (e.is_regular_file()) total += e.file_size();
    return total;
  }

  void expect_strictly_whole(const fs::path& repo) {
    const test::RunResult fsck =
        test::run_status("git -C " + sh_quote(repo.string()) + " fsck --strict --no-dangling 2>&1");
    EXPECT_EQ(fsck.status, 0) << repo << "\n" << fsck.output;
  }

  bool holds(const fs::path& repo, const std::string& object) {
    return test::git_status(repo, "cat-file -e " + object).status == 0;
  }

  std::unique_ptr<test::HttpGitServer> server;
  std::string url;
};

INSTANTIATE_TEST_SUITE_P(OverFolderAndHttp, Intake, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Http" : "Folder";
                         });

TEST_P(Intake, EachReferenceBringingAnObjectGitRefusesIsRefusedByNameAndTheRestTravels) {
  const std::string blob = git(colleague, "rev-parse main:POL-001.md");
  const std::string signers = git(colleague, "rev-parse main:.pexa-signers.json");
  const std::string other = literally("blob", "other\n");
  const std::string inner = raw_tree({{"100644", "config", blob}});
  const std::vector<Entry> good = {{"100644", ".pexa-signers.json", signers}, {"100644", "POL-001.md", blob}};
  auto with = [&](std::vector<Entry> entries, const Entry& extra) {
    entries.push_back(extra);
    return entries;
  };
  struct Case {
    std::string ref;    // on the remote
    std::string local;  // as the answer names it
    std::string object;
    std::string check;
  };
  std::vector<Case> cases;
  {
    const std::string tree = raw_tree(with(good, {"100644", "POL-001.md", other}));
    cases.push_back({"refs/heads/wip/POL-101", "wip/POL-101", tree, "duplicate_entries"});
    push(commit_of(tree), cases.back().ref);
  }
  {
    const std::string tree = raw_tree(with(good, {"40000", ".git", inner}));
    cases.push_back({"refs/heads/wip/POL-102", "wip/POL-102", tree, "has_dotgit"});
    push(commit_of(tree), cases.back().ref);
  }
  {
    const std::string commit = literally(
        "commit", "tree " + git(colleague, "rev-parse main^{tree}") + "\nparent " + rev(colleague, "main") +
                      "\nauthor Eve <eve@example.com 1700000000 +0000\n"
                      "committer Eve <eve@example.com> 1700000000 +0000\n\nMine\n");
    cases.push_back({"refs/heads/wip/POL-103", "wip/POL-103", commit, "bad_email"});
    push(commit, cases.back().ref);
  }
  {
    const std::string folder = raw_tree({{"100644", "a.md", blob}, {"40000", "..", inner}});
    const std::string tree = raw_tree(with(good, {"40000", "docs", folder}));
    cases.push_back({"refs/heads/wip/POL-104", "wip/POL-104", folder, "has_dotdot"});
    push(commit_of(tree), cases.back().ref);
  }
  {
    const std::string tag =
        literally("tag", "object " + rev(colleague, "main") +
                             "\ntype commit\ntag release/POL-105/1.0\ntagger Eve 1700000000 "
                             "+0000\n\nrecord\n");
    cases.push_back({"refs/tags/release/POL-105/1.0", "release/POL-105/1.0", tag, "missing_email"});
    push(tag, cases.back().ref);
  }
  // Beside them, ordinary work of the same colleague.
  git(colleague, "checkout -q -b wip/POL-200");
  test::commit_files(colleague, {{"POL-200.md", "---\ndoc_id: POL-200\n---\nDraft\n"}});
  git(colleague, "push -q origin wip/POL-200");
  git(colleague, "checkout -q main");
  test::commit_files(colleague, {{"POL-001.md", "---\ndoc_id: POL-001\n---\nBody 2\n"}});
  git(colleague, "push -q origin main");

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const SyncReport report = sync(test::opened(me));
    ASSERT_EQ(report.refused_incoming.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(cases[i].local);
      const RefusedIncoming& r = report.refused_incoming[i];
      EXPECT_EQ(r.ref, cases[i].local);
      EXPECT_EQ(r.check, cases[i].check);
      EXPECT_EQ(r.object, cases[i].object);
      EXPECT_FALSE(r.size);
      EXPECT_FALSE(has_ref(me, cases[i].ref.rfind("refs/heads/", 0) == 0
                                   ? "refs/remotes/origin/" + cases[i].ref.substr(11)
                                   : cases[i].ref));
      EXPECT_FALSE(holds(me, cases[i].object));
    }
    EXPECT_EQ(report.refused_incoming[2].commit, cases[2].object);
    EXPECT_FALSE(report.main_refused);
    EXPECT_EQ(rev(me, "main"), rev(colleague, "main"));
    EXPECT_EQ(rev(me, "refs/remotes/origin/wip/POL-200"), rev(colleague, "wip/POL-200"));
    expect_strictly_whole(me);
  }
  nlohmann::ordered_json answer = sync(test::opened(me));
  EXPECT_NE(answer.dump().find(R"("behind":[],"refused_incoming":[{"ref":"wip/POL-101","commit":")"),
            std::string::npos)
      << answer.dump();
}

TEST_P(Intake, AMainGitRefusesIsNamedWithItsReasonAndTheDraftsStillTravel) {
  const std::string before = rev(me, "main");
  const std::string bad = literally(
      "commit", "tree " + git(colleague, "rev-parse main^{tree}") + "\nparent " + rev(colleague, "main") +
                    "\nauthor Mallory <m@example.com> 1700000000 +0000\n"
                    "committer Mallory <m@example.com> 01700000000 +0000\n\nMine\n");
  push(bad, "refs/heads/main");
  git(me, "checkout -q -b wip/POL-009");
  test::commit_files(me, {{"POL-009.md", "---\ndoc_id: POL-009\n---\nMine\n"}});
  git(me, "checkout -q main");

  const SyncReport report = sync(test::opened(me));
  ASSERT_TRUE(report.main_refused);
  EXPECT_EQ(report.main_refused->reason, "object_check");
  EXPECT_EQ(report.main_refused->commit, bad);
  EXPECT_EQ(report.main_refused->author, "Mallory");
  ASSERT_TRUE(report.main_refused->detail);
  EXPECT_NE(report.main_refused->detail->find("zero_padded_date"), std::string::npos);
  EXPECT_FALSE(report.main_fast_forwarded);
  EXPECT_EQ(rev(me, "main"), before);
  EXPECT_EQ(rev(me, "refs/remotes/origin/main"), before);
  EXPECT_NE(std::find(report.pushed.begin(), report.pushed.end(), "wip/POL-009"), report.pushed.end());
  expect_strictly_whole(me);
}

// A colleague's draft holding a document that inflates far past what a document may be, packed
// small by git.
TEST_P(Intake, ADraftLargerThanADocumentMayBeIsRefusedWithItsSizeAndNothingOfItStays) {
  const std::uintmax_t size = 30 * 1024 * 1024;
  git(colleague, "checkout -q -b wip/POL-300");
  test::run("head -c " + std::to_string(size) + " /dev/zero > " +
            sh_quote((colleague / "POL-300.md").string()));
  git(colleague, "add POL-300.md");
  git(colleague, "commit -q -m Huge");
  const std::string huge = git(colleague, "rev-parse HEAD:POL-300.md");
  const std::string tip = rev(colleague, "HEAD");
  git(colleague, "push -q origin wip/POL-300");
  git(colleague, "checkout -q main");
  test::commit_files(colleague, {{"POL-002.md", "---\ndoc_id: POL-002\n---\nNew\n"}});
  git(colleague, "push -q origin main");

  const std::uintmax_t before = object_bytes(me);
  const SyncReport report = sync(test::opened(me));
  ASSERT_EQ(report.refused_incoming.size(), 1u);
  EXPECT_EQ(report.refused_incoming[0].ref, "wip/POL-300");
  EXPECT_EQ(report.refused_incoming[0].check, "too_large");
  EXPECT_EQ(report.refused_incoming[0].object, huge);
  EXPECT_EQ(report.refused_incoming[0].commit, tip);
  EXPECT_EQ(report.refused_incoming[0].size, std::optional<std::uint64_t>(size));
  EXPECT_TRUE(report.main_fast_forwarded);
  EXPECT_EQ(rev(me, "main"), rev(colleague, "main"));
  EXPECT_FALSE(has_ref(me, "refs/remotes/origin/wip/POL-300"));
  EXPECT_FALSE(holds(me, huge));
  EXPECT_LT(object_bytes(me), before + 64 * 1024);
  expect_strictly_whole(me);
}

// Only what this computer lacks is judged: an object it already holds loose, however it got
// there, stops the walk, here a tree git refuses that a new draft's commit names.
TEST_P(Intake, AnObjectThisComputerHoldsLooseIsNotJudgedAgain) {
  const std::string blob = git(colleague, "rev-parse main:POL-001.md");
  const std::string tree = raw_tree({{"100644", "POL-001.md", blob}, {"100644", "POL-001.md", blob}});
  ASSERT_EQ(git(me, "hash-object --literally -t tree -w " + sh_quote((dir / "object.bin").string())), tree);
  const std::string held = git(colleague, "commit-tree " + tree + " -m Held");
  push(held, "refs/heads/wip/POL-110");
  // Beside it, a draft bringing the same kind of tree new: that one is judged and refused.
  const std::string fresh = raw_tree({{"100644", "POL-002.md", blob}, {"100644", "POL-002.md", blob}});
  push(commit_of(fresh), "refs/heads/wip/POL-111");

  const SyncReport report = sync(test::opened(me));
  ASSERT_EQ(report.refused_incoming.size(), 1u);
  EXPECT_EQ(report.refused_incoming[0].ref, "wip/POL-111");
  EXPECT_EQ(report.refused_incoming[0].object, fresh);
  EXPECT_EQ(report.refused_incoming[0].check, "duplicate_entries");
  EXPECT_EQ(rev(me, "refs/remotes/origin/wip/POL-110"), held);
}

TEST_P(Intake, AClonePassesOverARefusedDraftAndRefusesAMainGitRefusesLeavingNoFolder) {
  git(colleague, "checkout -q -b wip/POL-300");
  test::run("head -c 30000000 /dev/zero > " + sh_quote((colleague / "POL-300.md").string()));
  git(colleague, "add POL-300.md");
  git(colleague, "commit -q -m Huge");
  const std::string huge = git(colleague, "rev-parse HEAD:POL-300.md");
  git(colleague, "push -q origin wip/POL-300");
  git(colleague, "checkout -q main");

  const fs::path joined = dir / "joined";
  clone_company_repo(url, "ann", kToken, joined);
  EXPECT_EQ(rev(joined, "main"), rev(colleague, "main"));
  EXPECT_FALSE(has_ref(joined, "refs/remotes/origin/wip/POL-300"));
  EXPECT_FALSE(holds(joined, huge));
  expect_strictly_whole(joined);

  const std::string bad = literally(
      "commit", "tree " + git(colleague, "rev-parse main^{tree}") + "\nparent " + rev(colleague, "main") +
                    "\nauthor Mallory <m@example.com> 1700000000 +0000\n\nMine\n");
  push(bad, "refs/heads/main");
  const fs::path second = dir / "second";
  EXPECT_EQ(error_of([&] { clone_company_repo(url, "ann", kToken, second); }), ErrorKind::RemoteDamaged);
  EXPECT_FALSE(fs::exists(second));
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().rfind(".pexa-clone-", 0), std::string::npos) << e.path();
}

// A receive that fails halfway (here the remote lacks an object its new main reaches) leaves
// nothing of what arrived in the object folder, so the next `git fsck --strict` stays clean.
TEST_P(Intake, AReceiveThatFailsLeavesNothingInTheObjectFolder) {
  test::commit_files(colleague, {{"POL-002.md", "---\ndoc_id: POL-002\n---\nLost\n"}});
  git(colleague, "push -q origin main");
  const std::string blob = git(remote, "rev-parse main:POL-002.md");
  fs::remove(remote / "objects" / blob.substr(0, 2) / blob.substr(2));
  auto files = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(me / ".git" / "objects"))
      out.insert(e.path().string());
    return out;
  };
  const std::set<std::string> before = files();
  EXPECT_NE(error_of([&] { (void)sync(test::opened(me)); }), ErrorKind::GitFailed);
  EXPECT_EQ(files(), before);
  expect_strictly_whole(me);
}

// A draft on the remote whose blob is longer than its pack entry says: refused or failed, the
// receive leaves nothing in the object folder, and the rest of a later sync is not held up.
TEST_P(Intake, AnObjectLongerThanItsHeaderSaysLeavesNothingBehind) {
  const std::string blob = test::run(
      "/usr/bin/python3 " + sh_quote((fs::path(test::fixtures_dir()) / "pack" / "long_object.py").string()) +
      " " + sh_quote((remote / "objects" / "pack").string()));
  const std::string tree =
      git(remote, "mktree <<EOF\n100644 blob " + blob.substr(0, 40) + "\tPOL-400.md\nEOF");
  git(remote, "update-ref refs/heads/wip/POL-400 " + git(remote, "commit-tree " + tree + " -p main -m Long"));
  auto files = [&] {
    std::set<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(me / ".git" / "objects"))
      out.insert(e.path().string());
    return out;
  };
  const std::set<std::string> before = files();
  try {
    const SyncReport report = sync(test::opened(me));
    ASSERT_EQ(report.refused_incoming.size(), 1u);
    EXPECT_EQ(report.refused_incoming[0].ref, "wip/POL-400");
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::RemoteDamaged) << e.detail();
  }
  EXPECT_FALSE(has_ref(me, "refs/remotes/origin/wip/POL-400"));
  EXPECT_EQ(files(), before);
  expect_strictly_whole(me);
}

}  // namespace
}  // namespace pexa
