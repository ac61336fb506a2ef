// What a synchronisation moves between colleagues and the company remote, over a folder and over
// smart HTTP: histories whose commits share trees arrive whole on both sides (git fsck judges),
// and a remote that lacks an object its references reach moves no reference here.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

#include "remote_fixture.h"
#include "support/http_git_server.h"
#include "sync/sync.h"
#include "version_control/libgit2.h"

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
      server = serve_remote_over_http(kToken);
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
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Http" : "Folder";
                         });

TEST_P(Transfer, AChangeWithAnEmptyCommitOnTopArrivesWhole) {
  const std::string tip = change_then_empty_commit(colleague);
  git(colleague, "push -q origin main");
  const SyncReport report = sync(test::opened(me));
  EXPECT_TRUE(report.main_fast_forwarded);
  EXPECT_EQ(rev(me, "main"), tip);
  EXPECT_EQ(test::read_file(me / ".pexa-company.json"), "{\"name\":\"Changed\"}\n");
  EXPECT_NO_THROW(sync(test::opened(me)));
  expect_whole(me);
  expect_whole(remote);
}

TEST_P(Transfer, AnAcceptancePushedByTheProgramReachesAThirdColleagueWhole) {
  test::commit_files(colleague, {{".pexa-company.json", "{\"name\":\"Changed\"}\n"}}, "Settings");
  git(colleague, "push -q origin main");
  ASSERT_TRUE(sync(test::opened(me)).main_fast_forwarded);
  git(me, "commit -q --allow-empty -m Accept");  // the acceptance keeps its parent's tree
  EXPECT_EQ(sync(test::opened(me)).pushed, std::vector<std::string>{"main"});
  expect_whole(remote);

  const SyncReport report = sync(test::opened(third));
  EXPECT_TRUE(report.main_fast_forwarded);
  EXPECT_EQ(rev(third, "main"), rev(me, "main"));
  EXPECT_NO_THROW(sync(test::opened(third)));
  expect_whole(third);
}

TEST_P(Transfer, AnUnsentCommentMeetingTheAcceptanceIsMergedAndPushedWhole) {
  test::commit_files(third, {{".pexa/comments/POL-001/c1.json", "{\"text\":\"mine\"}\n"}}, "Comment");
  const std::string accepted = change_then_empty_commit(colleague);
  git(colleague, "push -q origin main");

  const SyncReport report = sync(test::opened(third));
  EXPECT_TRUE(report.comments_merged);
  EXPECT_EQ(report.pushed, std::vector<std::string>{"main"});
  expect_whole(remote);
  EXPECT_EQ(git(third, "rev-parse main^2"), accepted);
  EXPECT_EQ(test::git_status(dir.path(), "clone -q " + sh_quote(remote.string()) + " fresh").status, 0);

  EXPECT_TRUE(sync(test::opened(me)).main_fast_forwarded);
  EXPECT_EQ(rev(me, "main"), rev(third, "main"));
  EXPECT_NO_THROW(sync(test::opened(third)));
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

  const ErrorKind kind = error_of([&] { (void)sync(test::opened(me)); });
  if (!GetParam()) {
    EXPECT_EQ(kind, ErrorKind::RemoteDamaged);
  }
  EXPECT_NE(kind, ErrorKind::GitFailed);
  EXPECT_EQ(rev(me, "main"), before);
  EXPECT_EQ(rev(me, "refs/remotes/origin/main"), tracking);
  expect_whole(me);
}

// A company with many release tags: the tags this computer lacks arrive beside a fast-forward,
// first many at once, then a few, and one the remote names with another object stays as it was.
TEST_P(Transfer, ManyReleaseTagsArriveAndOneReplacedOnTheRemoteStays) {
  const std::string tags =
      "for i in $(seq 1 120); do git -c user.name=T -c user.email=t@example.com tag -a -m r "
      "release/DOC-$i/1.0 main; done";
  test::run("cd " + sh_quote(colleague.string()) + " && " + tags + " && git push -q origin --tags");
  EXPECT_EQ(sync(test::opened(me)).tag_conflicts, std::vector<TagConflict>{});
  EXPECT_EQ(git(me, "for-each-ref refs/tags/release"), git(remote, "for-each-ref refs/tags/release"));

  const std::string signed_tag = rev(me, "refs/tags/release/DOC-7/1.0");
  const std::string tip = test::commit_files(colleague, {{"POL-001.md", "---\ndoc_id: POL-001\n---\nNew\n"}});
  git(colleague, "tag -f -a -m forged release/DOC-7/1.0 main");
  for (const char* tag : {"release/NEW-1/1.0", "release/NEW-2/1.0"})
    git(colleague, "tag -a -m r " + std::string(tag) + " main");
  git(colleague, "push -q -f origin main --tags");
  const SyncReport report = sync(test::opened(me));
  EXPECT_TRUE(report.main_fast_forwarded);
  EXPECT_EQ(rev(me, "main"), tip);
  EXPECT_EQ(report.tag_conflicts, (std::vector<TagConflict>{{"release/DOC-7/1.0", signed_tag,
                                                             rev(remote, "refs/tags/release/DOC-7/1.0")}}));
  EXPECT_EQ(rev(me, "refs/tags/release/DOC-7/1.0"), signed_tag);
  for (const char* tag : {"refs/tags/release/NEW-1/1.0", "refs/tags/release/NEW-2/1.0"})
    EXPECT_EQ(rev(me, tag), rev(remote, tag)) << tag;
  EXPECT_EQ(git(me, "for-each-ref refs/pexa"), "");
  expect_whole(me);
}

// --- Names on the remote's main that cannot be checked out here ---------------------------------

class BadNameOnRemote : public test::CompanyRemote {
 protected:
  struct Entry {
    std::string mode, name, id;
  };

  // A tree object written as it stands, names unchecked, as another program could write one.
  std::string raw_tree(std::vector<Entry> entries) {
    auto key = [](const Entry& e) { return e.mode == "40000" ? e.name + "/" : e.name; };
    std::sort(entries.begin(), entries.end(),
              [&](const Entry& a, const Entry& b) { return key(a) < key(b); });
    std::string bytes;
    for (const Entry& e : entries) {
      bytes += e.mode + " " + e.name + std::string(1, '\0');
      for (std::size_t i = 0; i < e.id.size(); i += 2)
        bytes += static_cast<char>(std::stoi(e.id.substr(i, 2), nullptr, 16));
    }
    test::write_file(dir / "tree.bin", bytes);
    return git(remote, "hash-object --literally -t tree -w " + sh_quote((dir / "tree.bin").string()));
  }

  // A commit on the remote's main with the entries of the first main's tree and `extra`.
  std::string commit_on_remote(const std::vector<Entry>& extra, const std::string& message) {
    if (good_entries.empty()) {
      for (const std::string& line : split_lines(git(remote, "ls-tree main"))) {
        const std::size_t tab = line.find('\t');
        std::istringstream head(line.substr(0, tab));
        Entry e;
        std::string type;
        head >> e.mode >> type >> e.id;
        if (e.mode == "040000") e.mode = "40000";
        e.name = line.substr(tab + 1);
        good_entries.push_back(e);
      }
    }
    std::vector<Entry> entries = good_entries;
    entries.insert(entries.end(), extra.begin(), extra.end());
    const std::string commit =
        git(remote, "commit-tree " + raw_tree(entries) + " -p main -m " + sh_quote(message));
    git(remote, "update-ref refs/heads/main " + commit);
    return commit;
  }

  static std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  std::vector<Entry> good_entries;
};

TEST_F(BadNameOnRemote, LeavesMainAsItWasNamesThePathAndTakesTheMendedMain) {
  const std::string blob = git(remote, "rev-parse main:POL-001.md");
  const std::string inner = raw_tree({{"100644", "escape.md", blob}});
  // Names git's object checks refuse are refused as they arrive; the others when main would move.
  struct Case {
    const char* what;
    Entry entry;
    std::string shown;
    std::string reason = "unsafe_path";
  } cases[] = {
      {"not UTF-8", {"100644", "BAD-\xff\xfe.md", blob}, "BAD-\xEF\xBF\xBD\xEF\xBF\xBD.md"},
      {"a parent folder", {"40000", "..", inner}, "..", "object_check"},
      {"this folder", {"40000", ".", inner}, ".", "object_check"},
      {"a path in one name", {"100644", "BAD/../../escape.md", blob}, "BAD/../../escape.md", "object_check"},
      {"the git folder", {"40000", ".GIT", inner}, ".GIT", "object_check"},
      {"longer than a name may be",
       {"100644", "BAD-" + std::string(296, 'n') + ".md", blob},
       "BAD-" + std::string(296, 'n') + ".md"},
      {"a symbolic link", {"120000", "BAD-link.md", blob}, "BAD-link.md"},
      {"a submodule", {"160000", "BAD-sub", git(remote, "rev-parse main")}, "BAD-sub"},
  };
  git(me, "checkout -q -b wip/POL-009");
  test::commit_files(me, {{"POL-009.md", "---\ndoc_id: POL-009\n---\nMine\n"}});
  git(me, "checkout -q main");
  const std::string content = test::read_file(me / "POL-001.md");
  bool first = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = rev(me, "main");
    const std::string good = rev(remote, "main");
    const std::string bad = commit_on_remote({c.entry}, "Bad name");
    SyncReport report = sync(test::opened(me));
    EXPECT_EQ(rev(me, "main"), before);
    EXPECT_EQ(test::read_file(me / "POL-001.md"), content);
    ASSERT_TRUE(report.main_refused);
    EXPECT_EQ(report.main_refused->path, c.shown);
    EXPECT_EQ(report.main_refused->commit, bad);
    EXPECT_EQ(report.main_refused->author, git(remote, "log -1 --format=%an " + bad));
    EXPECT_EQ(report.main_refused->reason, c.reason);
    EXPECT_FALSE(report.main_diverged);
    // The rest of the synchronisation still runs.
    if (first) {
      EXPECT_EQ(report.pushed, std::vector<std::string>{"wip/POL-009"});
    }
    first = false;

    // An administrator mends the remote: the next main without the name is taken. A commit git's
    // checks refuse is mended by replacing it, since a line over it would still bring it.
    if (c.reason == "object_check") git(remote, "update-ref refs/heads/main " + good);
    const std::string mended = commit_on_remote({}, "Mend");
    report = sync(test::opened(me));
    EXPECT_FALSE(report.main_refused);
    EXPECT_TRUE(report.main_fast_forwarded);
    EXPECT_EQ(rev(me, "main"), mended);
    EXPECT_EQ(test::git_status(me, "status --porcelain").output, "");
  }
  nlohmann::ordered_json answer;
  SyncReport shown;
  shown.main_refused = RefusedMain{"a", "abc", "Bea", "unsafe_path", std::nullopt};
  answer = shown;
  EXPECT_NE(
      answer.dump().find(
          R"("refused_drafts":[],"tag_conflicts":[],"main_refused":{"path":"a","commit":"abc","author":"Bea","reason":"unsafe_path","detail":null})"),
      std::string::npos)
      << answer.dump();
}

// libgit2 reads no tree holding an empty name; the intake's own reading of the bytes names it, and
// the rest of the synchronisation goes on.
TEST_F(BadNameOnRemote, ATreeWithAnEmptyNameIsRefusedByNameAndMovesNothing) {
  const std::string before = rev(me, "main");
  const std::string bad =
      commit_on_remote({{"100644", "", git(remote, "rev-parse main:POL-001.md")}}, "Empty name");
  const SyncReport report = sync(test::opened(me));
  ASSERT_TRUE(report.main_refused);
  EXPECT_EQ(report.main_refused->reason, "object_check");
  EXPECT_EQ(report.main_refused->commit, bad);
  ASSERT_EQ(report.refused_incoming.size(), 1u);
  EXPECT_EQ(report.refused_incoming[0].ref, "main");
  EXPECT_EQ(report.refused_incoming[0].check, "empty_name");
  EXPECT_EQ(report.refused_incoming[0].object, git(remote, "rev-parse " + bad + "^{tree}"));
  EXPECT_EQ(rev(me, "main"), before);
  EXPECT_EQ(rev(me, "refs/remotes/origin/main"), before);
  EXPECT_EQ(test::git_status(me, "fsck --strict --no-dangling 2>&1").status, 0);
}

// --- Git's lock files -------------------------------------------------------------------------

class LockOfAnotherProgram : public test::CompanyRemote {};

// A lock another program holds is its own: the sync refuses naming it and leaves the lock and
// what it guards as they are, and works once the lock is gone.
TEST_F(LockOfAnotherProgram, IsRefusedByNameAndNeverOverwritten) {
  test::run("cd " + sh_quote(me.string()) +
            " && for i in $(seq 1 70); do git update-ref refs/tags/t$i HEAD; done");
  int round = 0;
  for (const char* held : {".git/packed-refs.lock", ".git/refs/remotes/origin/main.lock"}) {
    SCOPED_TRACE(held);
    test::commit_files(colleague,
                       {{"POL-001.md", "---\ndoc_id: POL-001\n---\n" + std::to_string(++round) + "\n"}});
    git(colleague, "push -q origin main");
    const std::string before = rev(me, "refs/remotes/origin/main");
    const std::string packed = test::read_file(me / ".git/packed-refs");
    test::write_file(me / held, "another program's\n");
    EXPECT_EQ(error_of([&] { (void)sync(test::opened(me)); }), ErrorKind::ForeignLock);
    EXPECT_EQ(test::read_file(me / held), "another program's\n");
    EXPECT_EQ(test::read_file(me / ".git/packed-refs"), packed);
    if (std::string(held).find("packed") == std::string::npos) {
      EXPECT_EQ(rev(me, "refs/remotes/origin/main"), before);
    }
    fs::remove(me / held);
  }
  EXPECT_TRUE(sync(test::opened(me)).main_fast_forwarded);
  EXPECT_NE(test::read_file(me / ".git/packed-refs").find("refs/tags/t70"), std::string::npos);
  EXPECT_EQ(test::git_status(me, "fsck --no-dangling").status, 0);
}

}  // namespace
}  // namespace pexa
