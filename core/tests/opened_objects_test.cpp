/*
 * Compares the library's view of commits, trees, blobs and references with what the git command
 * says of the same repository. Each test builds a small repository with git, opens it once and
 * looks its objects up through that opened repository. Ids are mostly compared as hex text, the
 * form git prints. The tests also hold the two ways of asking apart: a find answers a missing
 * object with an empty optional, a lookup throws GitFailed.
 */
#include "version_control/opened_objects.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/errors.h"
#include "support/git_fixture.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

std::string hex(const git_oid& id) { return git::oid_hex(id); }

// Every fact a value answers is what git itself says of the same object.
TEST(OpenedObjects, AnswerWhatGitSays) {
  test::TempDir tmp;
  const auto repo = test::make_repo_with_files(tmp / "r", {{"a.md", "one\n"}});
  test::commit_files(repo, {{"a.md", "two\n"}}, "Second");
  // -a makes a tag object of its own, so the tag's reference names that object and not the commit.
  test::git(repo, "tag -a v1 -m Tagged");
  test::git(repo, "symbolic-ref refs/heads/alias refs/heads/main");
  const OpenedRepository opened(repo);

  const git_oid head = *git::parse_id(test::git(repo, "rev-parse HEAD"));
  const OpenedCommit commit = OpenedCommit::lookup(opened, head, "head");
  EXPECT_EQ(hex(commit.id()), test::git(repo, "rev-parse HEAD"));
  EXPECT_EQ(hex(commit.tree("tree").id()), test::git(repo, "rev-parse HEAD^{tree}"));
  // %ct is the committer's time in seconds since the epoch, not the author's.
  EXPECT_EQ(std::to_string(commit.time()), test::git(repo, "log -1 --format=%ct"));
  // The stored message ends in a newline that the captured output lacks, so one is added before
  // comparing.
  EXPECT_EQ(commit.message(), test::git(repo, "log -1 --format=%B") + "\n");
  EXPECT_EQ(commit.author_name(), test::git(repo, "log -1 --format=%an"));
  const std::vector<git::Id> parents = commit.parent_ids();
  ASSERT_EQ(parents.size(), 1u);
  EXPECT_EQ(hex(parents[0]), test::git(repo, "rev-parse HEAD~1"));
  EXPECT_EQ(hex(OpenedTree::lookup(opened, commit.tree("tree").id(), "tree").id()),
            test::git(repo, "rev-parse HEAD^{tree}"));

  const std::optional<OpenedReference> main = OpenedReference::find(opened, "refs/heads/main");
  ASSERT_TRUE(main);
  EXPECT_EQ(main->name(), "refs/heads/main");
  EXPECT_FALSE(main->is_symbolic());
  ASSERT_TRUE(main->target());
  EXPECT_EQ(hex(*main->target()), hex(head));

  // A symbolic reference has no target of its own, a tag leads through to its commit.
  const std::optional<OpenedReference> alias = OpenedReference::find(opened, "refs/heads/alias");
  ASSERT_TRUE(alias);
  EXPECT_TRUE(alias->is_symbolic());
  EXPECT_FALSE(alias->target());
  // The three names reach the commit in different ways: alias through refs/heads/main, v1 through
  // its tag object, HEAD through the branch checked out.
  for (const char* name : {"refs/heads/alias", "refs/tags/v1", "HEAD"}) {
    const std::optional<OpenedCommit> peeled = OpenedReference::find(opened, name)->peeled_commit();
    ASSERT_TRUE(peeled) << name;
    EXPECT_EQ(hex(peeled->id()), hex(head)) << name;
  }
}

TEST(OpenedObjects, MissingObjectsAreAbsentOrFail) {
  test::TempDir tmp;
  const auto repo = test::make_repo_with_files(tmp / "r", {{"a.md", "one\n"}});
  const OpenedRepository opened(repo);
  // Forty ones are a well-formed id, so parse_id succeeds, but no object in this repository has
  // it.
  const git_oid nothing = *git::parse_id(std::string(40, '1'));
  EXPECT_FALSE(OpenedCommit::find(opened, nothing));
  EXPECT_EQ(test::error_of([&] { OpenedCommit::lookup(opened, nothing, "commit"); }), ErrorKind::GitFailed);
  EXPECT_EQ(test::error_of([&] { OpenedTree::lookup(opened, nothing, "tree"); }), ErrorKind::GitFailed);
  EXPECT_FALSE(OpenedReference::find(opened, "refs/heads/none"));
  // An id of another kind of object is no commit.
  const git_oid tree = *git::parse_id(test::git(repo, "rev-parse HEAD^{tree}"));
  EXPECT_FALSE(OpenedCommit::find(opened, tree));
}

// A path reaches into folders, a top-level name does not, and an update writes exactly the tree git
// would make of the same changes.
TEST(OpenedObjects, TreeEntriesAndUpdates) {
  test::TempDir tmp;
  const auto repo = test::make_repo_with_files(tmp / "r", {{"a.md", "one\n"}, {"docs/b.md", "two\n"}});
  const OpenedRepository opened(repo);
  const OpenedTree tree =
      OpenedCommit::lookup(opened, *git::parse_id(test::git(repo, "rev-parse HEAD")), "head").tree("tree");

  const std::optional<git::TreeEntryFacts> nested = tree.entry("docs/b.md");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->kind, git::ObjectKind::Blob);
  EXPECT_EQ(nested->id.hex(), test::git(repo, "rev-parse HEAD:docs/b.md"));
  ASSERT_TRUE(tree.entry("docs"));
  EXPECT_EQ(tree.entry("docs")->kind, git::ObjectKind::Tree);
  EXPECT_FALSE(tree.entry("docs/none.md"));
  // top_entry matches names within this one tree, and a name in a git tree holds no slash.
  EXPECT_FALSE(tree.top_entry("docs/b.md"));
  ASSERT_TRUE(tree.top_entry("a.md"));
  EXPECT_EQ(OpenedBlob::lookup(opened, tree.top_entry("a.md")->id, "blob").view(), "one\n");
  EXPECT_EQ(tree.file_text("docs/b.md"), "two\n");
  // docs is an entry, but a folder has no text, so the answer is empty rather than a failure.
  EXPECT_FALSE(tree.file_text("docs"));

  // The update names new content only by its id, so the blob is written first.
  const git::Id blob = git::write_blob(opened, "three\n", "blob");
  const git::Id updated =
      tree.updated({git::TreeUpdate::remove("a.md"), git::TreeUpdate::upsert("docs/c.md", blob)}, "update");
  // git repeats both changes in its index, where --cached and --cacheinfo leave the work tree
  // alone; 100644 is the mode of an ordinary file. write-tree then stores the index as a tree. An
  // id is a hash of the content, so equal ids mean the same names, modes and blobs, with docs/b.md
  // still beside docs/c.md.
  test::git(repo, "rm -q --cached a.md");
  test::git(repo, "update-index --add --cacheinfo 100644," + blob.hex() + ",docs/c.md");
  EXPECT_EQ(updated.hex(), test::git(repo, "write-tree"));
}

// A branch is looked up as the kind asked for; a missing one is absent, not a failure.
TEST(OpenedObjects, BranchesByKind) {
  test::TempDir tmp;
  const auto repo = test::make_repo_with_files(tmp / "r", {{"a.md", "one\n"}});
  // Writes the remote-tracking reference directly, so the test needs no remote and no fetch.
  test::git(repo, "update-ref refs/remotes/origin/wip/POL-001 HEAD");
  const OpenedRepository opened(repo);
  EXPECT_TRUE(find_branch(opened, "main", git::BranchKind::Local));
  EXPECT_FALSE(find_branch(opened, "main", git::BranchKind::Remote));
  const std::optional<OpenedReference> remote =
      find_branch(opened, "origin/wip/POL-001", git::BranchKind::Remote);
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->name(), "refs/remotes/origin/wip/POL-001");
  EXPECT_EQ(remote->commit().id().hex(), test::git(repo, "rev-parse HEAD"));
  EXPECT_FALSE(find_branch(opened, "origin/wip/POL-001", git::BranchKind::Local));
  // tip_of is given no kind: the short name alone leads to the remote-tracking branch.
  EXPECT_EQ(tip_of(opened, "origin/wip/POL-001")->id().hex(), test::git(repo, "rev-parse HEAD"));
  EXPECT_FALSE(tip_of(opened, "none"));
}

}  // namespace
}  // namespace pexa
