// Writes that move branches, tags, HEAD and work-tree files, generated from seeds, each killed at
// every step boundary in a child process: the next opening puts back exactly what was there
// before, and a write that runs to its end leaves what it wrote. The journal holds only what a
// write moves, so this also shows that nothing outside it needs putting back.
#include "version_control/checkpoint.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/crash_point.h"
#include "base/paths.h"
#include "support/git_fixture.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"
#include "version_control/reference_moves.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using test::git;

// Everything a write may move: references, HEAD, the index and every work-tree file's bytes.
std::string state(const fs::path& repo) {
  return git(repo, "for-each-ref --format='%(refname) %(objectname)'") + "\n" +
         git(repo, "symbolic-ref HEAD") + "\n" + git(repo, "ls-files --stage") + "\n" +
         test::run("cd " + test::sh_quote(repo.string()) +
                   " && find . -path ./.git -prune -o -type f -print | sort | xargs sha256sum");
}

using Step = std::function<void(git_repository*, git::Checkpoint&)>;

// A write of a few steps drawn from `seed`: moving, creating and deleting branches and tags, moving
// HEAD, and rewriting, creating and removing files that are committed, changed since, untracked
// or new.
std::vector<Step> generated_write(unsigned seed, const std::vector<git_oid>& commits) {
  std::mt19937 rng(seed);
  const std::vector<std::string> refs = {"refs/heads/main", "refs/heads/wip/POL-001",
                                         "refs/tags/release/POL-001/1.0", "refs/heads/wip/NEW-001",
                                         "refs/tags/release/NEW-001/1.0"};
  const std::vector<std::string> files = {"POL-001.md", "changed.md", "staged.md", "untracked.txt",
                                          "new/NEW-001.md"};
  std::vector<Step> steps;
  const int count = 2 + static_cast<int>(rng() % 6);
  for (int i = 0; i < count; ++i) {
    const std::string& ref = refs[rng() % refs.size()];
    const std::string& file = files[rng() % files.size()];
    const git_oid to = commits[rng() % commits.size()];
    const std::string text = "text " + std::to_string(seed) + "." + std::to_string(i) + "\n";
    switch (rng() % 6) {
      case 0:
      case 1:
        steps.push_back([ref, to](git_repository* r, git::Checkpoint&) {
          git::move_reference(r, ref, to, "test", "move");
        });
        break;
      case 2:
        steps.push_back(
            [ref](git_repository* r, git::Checkpoint&) { git::delete_reference_if_present(r, ref); });
        break;
      case 3:
        steps.push_back(
            [](git_repository* r, git::Checkpoint&) { git::set_head(r, "refs/heads/wip/POL-001", "head"); });
        break;
      default:
        steps.push_back(
            [file, text, remove = rng() % 4 == 0](git_repository* r, git::Checkpoint& checkpoint) {
              checkpoint.before_write(file);
              const fs::path workdir = git_repository_workdir(r);
              if (remove) {
                fs::remove(workdir / file);
              } else {
                write_worktree_file(workdir, file, text);
              }
              testing_hooks::crash_point();
            });
        break;
    }
  }
  return steps;
}

class CheckpointRecovery : public ::testing::Test {
 public:
  // A repository with two commits, a branch and an annotated tag besides "main", a file the object
  // store does not hold, one git does not track, and the index ahead of HEAD.
  void fresh() {
    dir_ = std::make_unique<test::TempDir>();
    repo_ = test::make_repo_with_files(
        *dir_ / "repo", {{"POL-001.md", "---\ndoc_id: POL-001\n---\nOne.\n"}, {"changed.md", "committed\n"}});
    test::commit_files(repo_, {{"POL-001.md", "---\ndoc_id: POL-001\n---\nTwo.\n"}});
    git(repo_, "branch wip/POL-001 HEAD~1");
    git(repo_, "tag -a -m released release/POL-001/1.0 HEAD~1");
    commits_ = {commit_of("HEAD~1"), commit_of("HEAD")};
    // The index knows the committed file's facts from a later instant (git's test of an unchanged
    // file then holds); the files written below are newer than their entries or racy.
    test::run("touch -d @1700000000 " + test::sh_quote((repo_ / "POL-001.md").string()));
    git(repo_, "update-index -q --refresh");
    test::write_file(repo_ / "changed.md", "changed since, not committed\n");
    test::write_file(repo_ / "untracked.txt", "mine\n");
    test::write_file(repo_ / "staged.md", "staged\n");
    git(repo_, "add staged.md");
  }

  git_oid commit_of(const std::string& rev) const {
    git_oid id;
    EXPECT_EQ(git_oid_fromstr(&id, git(repo_, "rev-parse " + rev).c_str()), 0);
    return id;
  }

  // Runs `steps` under a checkpoint in a child killed at its `crash_at`-th step boundary (0:
  // never); answers whether it was killed. Unless `fail`, a child that gets through declares the
  // write done; else it throws at the end, and its own checkpoint puts everything back.
  bool write_in_child(const std::vector<Step>& steps, long crash_at, bool fail = false) const {
    const pid_t child = ::fork();
    if (child == 0) {
      int status = 0;
      try {
        git::Repository repo = git::open(repo_.string());
        testing_hooks::arm_crash_at(crash_at);
        git::Checkpoint checkpoint(repo.get());
        for (const Step& step : steps) step(repo.get(), checkpoint);
        if (fail) throw std::logic_error("the write fails at its end");
        checkpoint.done();
      } catch (const std::logic_error&) {
        status = fail ? 0 : 2;
      } catch (const std::exception& e) {
        std::fprintf(stderr, "the write failed: %s\n", e.what());
        status = 3;
      }
      testing_hooks::arm_crash_at(0);
      std::_Exit(status);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return true;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    return false;
  }

  // The next opening, as a writer's opening does it.
  bool recover() const {
    git::Repository repo = git::open(repo_.string());
    return git::Checkpoint::recover(repo.get());
  }

  std::unique_ptr<test::TempDir> dir_;
  fs::path repo_;
  std::vector<git_oid> commits_;
};

TEST_F(CheckpointRecovery, AGeneratedWriteKilledAtEveryStepIsPutBackWhole) {
  for (unsigned seed = 1; seed <= 12 && !HasFailure(); ++seed) {
    fresh();
    const std::vector<Step> steps = generated_write(seed, commits_);
    const std::string before = state(repo_);
    // Failing at its end, the write puts back in its own process what it found.
    ASSERT_FALSE(write_in_child(steps, 0, true));
    ASSERT_EQ(state(repo_), before) << "seed " << seed << ", failed at the end";
    long crash_at = 1;
    for (; write_in_child(steps, crash_at) && !HasFailure(); ++crash_at) {
      recover();
      ASSERT_EQ(state(repo_), before) << "seed " << seed << ", killed at step " << crash_at;
      ASSERT_FALSE(recover()) << "a second opening finds nothing more to put back";
    }
    EXPECT_GT(crash_at, 3) << "seed " << seed << " passed too few step boundaries";
    // Run to its end, the write stays, and the next opening leaves it.
    const std::string after = state(repo_);
    EXPECT_FALSE(recover());
    EXPECT_EQ(state(repo_), after) << "seed " << seed;
  }
}

// A journal an earlier version of the program left, which lists every branch and tag in its
// header, is still undone whole: each reference goes back and one made since goes.
TEST_F(CheckpointRecovery, AJournalListingEveryReferenceIsStillUndone) {
  fresh();
  const std::string before = state(repo_);
  const fs::path journal = repo_ / ".git" / "pexa-journal";
  fs::create_directories(journal);
  fs::copy_file(repo_ / ".git" / "index", journal / "index");
  nlohmann::json refs = nlohmann::json::object();
  for (const char* ref : {"refs/heads/main", "refs/heads/wip/POL-001", "refs/tags/release/POL-001/1.0"})
    refs[ref] = git(repo_, std::string("rev-parse ") + ref);
  const nlohmann::json header = {{"pid", static_cast<long>(::getpid())},
                                 {"start", ""},
                                 {"time", 1700000000LL},
                                 {"head", "refs/heads/main"},
                                 {"tree", git(repo_, "rev-parse HEAD^{tree}")},
                                 {"refs", refs},
                                 {"index", true}};
  test::write_file(journal / "log", header.dump() + "\n");
  git(repo_, "update-ref refs/heads/main HEAD~1");
  git(repo_, "branch wip/NEW-001 HEAD");
  git(repo_, "tag -d release/POL-001/1.0");
  ASSERT_NE(state(repo_), before);
  EXPECT_TRUE(recover());
  EXPECT_EQ(state(repo_), before);
}

}  // namespace
}  // namespace pexa
