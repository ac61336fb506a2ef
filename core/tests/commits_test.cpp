/*
 * Creates signed commits through the library and lets the git command line judge them, from the
 * signature and object checks to the exact bytes. The fixture makes a repository, a fresh key and
 * an allowed signers file for that key. A test then changes files, calls one of the commit
 * functions and reads the result back through the git helpers. The remaining cases cover calls
 * that must leave the history alone: unchanged content, a branch without commits and refused
 * paths.
 */
#include "signing/commits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"
#include "signing/keys.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::sh_quote;

namespace {

using pexa::test::error_of;

class CommitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = test::make_repo_with_files(dir / "repo", {{"README.md", "hello\n"}});
    key = generate_key();
    allowed = dir / "allowed_signers";
    test::write_file(allowed, std::string(PEXA_NOREPLY_EMAIL) + " " + public_key_line(key) + "\n");
  }

  // git as a colleague runs it: no personal configuration, SSH signatures judged by the allowed list.
  test::RunResult git(const std::string& args) {
    // System and global settings are switched off so that the machine's own configuration cannot
    // change a result. Error output is merged in because verify-commit reports there, and the
    // message is searched later.
    return test::run_status("cd " + sh_quote(repo.string()) +
                            " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c gpg.format=ssh -c "
                            "gpg.ssh.allowedSignersFile=" +
                            sh_quote(allowed.string()) + " " + args + " 2>&1");
  }
  // Strips the final line feeds so that results compare with plain strings. A check that depends
  // on the last byte therefore has to go another way.
  std::string git_ok(const std::string& args) {
    auto r = git(args);
    EXPECT_EQ(r.status, 0) << args << "\n" << r.output;
    while (!r.output.empty() && r.output.back() == '\n') r.output.pop_back();
    return r.output;
  }
  // A zero exit is not enough in either check: the text must also name a good signature in the
  // "git" namespace, and fsck can print warnings and still succeed, so its output is searched too.
  void expect_verified_and_clean(const std::string& rev = "HEAD") {
    auto v = git("verify-commit " + rev);
    EXPECT_EQ(v.status, 0) << v.output;
    EXPECT_NE(v.output.find("Good \"git\" signature"), std::string::npos) << v.output;
    auto f = git("fsck --strict --no-dangling");
    EXPECT_EQ(f.status, 0) << f.output;
    EXPECT_EQ(f.output.find("warning"), std::string::npos) << f.output;
  }

  test::TempDir dir;
  fs::path repo, allowed;
  DeviceKey key;
};

}  // namespace

TEST_F(CommitsTest, CommitFileIfChangedWritesAVerifiedCommitOnce) {
  test::write_file(repo / "notes" / "a.txt", "one\n");
  std::string before = git_ok("rev-parse HEAD");
  // The repository is opened from the subfolder, yet the path is still counted from the root of
  // the work tree.
  commit_file_if_changed(OpenedRepository(repo / "notes", ErrorKind::GitFailed), "notes/a.txt",
                         "Add asset a.txt", "Ann Example", key);
  std::string after = git_ok("rev-parse HEAD");
  ASSERT_NE(after, before);
  expect_verified_and_clean();
  EXPECT_EQ(git_ok("rev-parse HEAD^"), before);
  EXPECT_EQ(git_ok("log -1 --format=%an%n%ae%n%cn%n%ce"),
            "Ann Example\n" PEXA_NOREPLY_EMAIL "\nAnn Example\n" PEXA_NOREPLY_EMAIL);
  std::string raw = git_ok("cat-file commit HEAD");
  // The 17 characters are two line feeds and the 15 of the subject: a blank line must separate
  // headers and message. git_ok has cut the final line feed, so the next check reads the last byte
  // through od.
  EXPECT_EQ(raw.substr(raw.size() - 17), "\n\nAdd asset a.txt");
  EXPECT_EQ(git_ok("cat-file commit HEAD | tail -c 1 | od -An -c | tr -d ' '"), "\\n");
  EXPECT_EQ(git_ok("reflog -1 --format=%gs main"), "Add asset a.txt");

  // Same content again: nothing to commit.
  commit_file_if_changed(OpenedRepository(repo, ErrorKind::GitFailed), "notes/a.txt", "Add asset a.txt",
                         "Ann Example", key);
  EXPECT_EQ(git_ok("rev-parse HEAD"), after);
}

TEST_F(CommitsTest, SameHeaderLayoutAsStockGitByteForByte) {
  fs::path key_file = dir / "id";
  test::write_file(key_file, private_key_text(key));
  // OpenSSH refuses a private key file that others can read, so the rights are narrowed before git
  // signs with it.
  fs::permissions(key_file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  std::string tree_hex = git_ok("rev-parse HEAD^{tree}"), parent_hex = git_ok("rev-parse HEAD");
  // Date, names, tree, parent and message are all fixed, so stock git and the library are given
  // the same commit to write.
  std::string theirs =
      test::run("cd " + sh_quote(repo.string()) +
                " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME='Ann Example'"
                " GIT_AUTHOR_EMAIL=" PEXA_NOREPLY_EMAIL
                " GIT_AUTHOR_DATE='1700000000 +0130'"
                " GIT_COMMITTER_NAME='Ann Example' GIT_COMMITTER_EMAIL=" PEXA_NOREPLY_EMAIL
                " GIT_COMMITTER_DATE='1700000000 +0130' git -c gpg.format=ssh -c user.signingKey=" +
                sh_quote(key_file.string()) + " commit-tree -S " + tree_hex + " -p " + parent_hex +
                " -m 'Create POL-001 (Quality policy)'");

  const OpenedRepository r(repo);
  git_oid tree_id, parent_id;
  git_oid_fromstr(&tree_id, tree_hex.c_str());
  git_oid_fromstr(&parent_id, parent_hex.c_str());
  git_tree* t = nullptr;
  git_commit* p = nullptr;
  // These stop the test if an id names no object, before the library is asked to build on it.
  ASSERT_EQ(git_tree_lookup(&t, r.handle(), &tree_id), 0);
  ASSERT_EQ(git_commit_lookup(&p, r.handle(), &parent_id), 0);
  git::Tree tree(t);
  git::Commit parent(p);
  // The offset is in minutes: +0130 is 60 + 30 = 90.
  const git::When when{1700000000, 90};
  // The message carries its own line feed because commit-tree ends a -m text with one. The branch
  // "ours" makes the result reachable by name for the checks below.
  git_oid ours = write_signed_commit(r, "refs/heads/ours", tree_id, {parent_id},
                                     "Create POL-001 (Quality policy)\n", "Ann Example", key, &when);
  // A commit id is the hash of the whole object, signature header included, so equal ids mean
  // equal bytes. On a mismatch both objects are printed.
  EXPECT_EQ(git::oid_hex(ours), theirs) << git_ok("cat-file commit ours") << "\n---\n"
                                        << git_ok("cat-file commit " + theirs);
  expect_verified_and_clean("ours");
}

TEST_F(CommitsTest, NothingHappensOnAnUnbornBranch) {
  fs::path empty = dir / "empty";
  test::run("git init -q -b main " + sh_quote(empty.string()));
  test::write_file(empty / "a.md", "x");
  // The new repository has a branch name but no commit yet. The call must return quietly and must
  // not create a first commit, so HEAD still resolves to nothing afterwards.
  EXPECT_NO_THROW(
      commit_file_if_changed(OpenedRepository(empty, ErrorKind::GitFailed), "a.md", "Add a", "Ann", key));
  EXPECT_NE(test::run_status("git -C " + sh_quote(empty.string()) + " rev-parse -q --verify HEAD").status, 0);
}

TEST_F(CommitsTest, HostileSignerNamesAndMessagesStillMakeOneLineCommits) {
  struct Case {
    std::string name, expected_name;
  } cases[] = {
      {"Eve <eve@example.org>\nSigned-off-by: Mallory", "Eve eve@example.org Signed-off-by: Mallory"},
      {" <>\r\n ", "pexa"},
      {"", "pexa"},
  };
  int n = 0;
  for (const auto& c : cases) {
    test::write_file(repo / ("f" + std::to_string(n) + ".txt"), std::to_string(n));
    // Each round commits a new file, because unchanged content would make no commit. The counter
    // goes up here, after the file has been written under the same number.
    commit_file_if_changed(OpenedRepository(repo, ErrorKind::GitFailed), "f" + std::to_string(n++) + ".txt",
                           "Comment on POL-001\n\nApproved-by: nobody\n", c.name, key);
    EXPECT_EQ(git_ok("log -1 '--format=%an|%cn'"), c.expected_name + "|" + c.expected_name);
    // The two line feeds become two spaces and the last one is dropped. With no blank line left,
    // git finds no trailer in the text.
    EXPECT_EQ(git_ok("log -1 --format=%B"), "Comment on POL-001  Approved-by: nobody");
    EXPECT_EQ(git_ok("log -1 '--format=%(trailers)'"), "");
    expect_verified_and_clean();
  }
}

TEST_F(CommitsTest, CommitIndexOnHeadCommitsStagedWorkOnTheCheckedOutBranch) {
  git_ok("checkout -q -b wip/POL-001");
  test::write_file(repo / "POL-001.md", "draft\n");
  git_ok("add POL-001.md");
  std::string parent = git_ok("rev-parse HEAD");
  const OpenedRepository r(repo);
  // Takes what stock git has staged and moves only the checked-out branch: the draft gains a
  // commit whose parent is the old tip, and main stays where it was.
  git_oid id = commit_index_on_head(r, "Update POL-001\n", "Ann", key);
  EXPECT_EQ(git_ok("rev-parse wip/POL-001"), git::oid_hex(id));
  EXPECT_EQ(git_ok("rev-parse wip/POL-001^"), parent);
  EXPECT_EQ(git_ok("rev-parse main"), parent);
  EXPECT_EQ(git_ok("status --porcelain"), "");
  expect_verified_and_clean();
}

TEST_F(CommitsTest, RefusesPathsOutsideTheWorkTreeAndMissingRepositories) {
  test::TempDir outside;
  fs::create_directory_symlink(outside.path(), repo / "linked");
  test::write_file(outside.path() / "x.txt", "x");
  // One path climbs out, one enters git's own folder, and one looks harmless but leads out through
  // the link made above.
  for (const char* rel : {"../x.txt", ".git/config", "linked/x.txt"}) {
    EXPECT_EQ(error_of([&] {
                commit_file_if_changed(OpenedRepository(repo, ErrorKind::GitFailed), rel, "m", "Ann", key);
              }),
              ErrorKind::InvalidPath)
        << rel;
  }
  // The file exists but its folder belongs to no repository, so the error is the kind handed to
  // OpenedRepository.
  EXPECT_EQ(error_of([&] {
              commit_file_if_changed(OpenedRepository(outside.path(), ErrorKind::GitFailed), "x.txt", "m",
                                     "Ann", key);
            }),
            ErrorKind::GitFailed);
}
