// The repository a command works on, opened once by the command and handed down: the libgit2
// handle, the work-tree root and the released branch, and the repository's write lock. Two
// openings of one repository (through any path into it) share the same lock, so every command
// that changes refs, index, work tree or files holds it for its whole operation and no two of them
// ever interleave on one checked-out work tree. The lock also covers other processes: it holds an
// advisory lock on a file in the common git folder for the same span.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.h"
#include "version_control/handles.h"
#include "version_control/owned.h"

namespace pexa {

class OpenedRepository {
 public:
  // Finds the repository holding `path` (searching upward) and opens it; any failure is
  // `on_failure`.
  explicit OpenedRepository(const std::filesystem::path& path,
                            ErrorKind on_failure = ErrorKind::NotInGitRepo);
  // Adopts a repository the caller has just created or found, as it stands: what a writer left
  // half-done is left to the caller's own write transaction, which undoes it before it writes.
  explicit OpenedRepository(git::Repository repo);

  OpenedRepository(OpenedRepository&&) noexcept = default;
  OpenedRepository& operator=(OpenedRepository&&) noexcept = default;
  // Closes the repository, and gives memory back that an operation on it asked to give back.
  ~OpenedRepository();

  git::RepositoryRef handle() const noexcept { return repo_.get(); }
  // The work-tree root without a trailing separator; "not_in_git_repo" for a bare repository.
  const std::filesystem::path& root() const;
  // "main" when that local branch exists, else "master"; "not_in_git_repo" when neither does.
  // Read from the refs on every call, so a command that creates the line sees it.
  std::string released_branch() const;

  // The write lock of this repository, shared by every opening of it.
  std::mutex& write_lock() const noexcept { return *lock_; }
  // The file other processes' writers lock, inside the common git folder.
  const std::filesystem::path& write_lock_file() const noexcept { return lock_file_; }

 private:
  git::Repository repo_;
  std::filesystem::path root_;
  bool bare_ = false;
  std::shared_ptr<std::mutex> lock_;
  std::filesystem::path lock_file_;
};

// The repository of a writer, opened where the writer first needs it and kept from then on. A
// writer's path form opens it at that step with the failure that step has always answered, so the
// order of its checks stays as it was; a command that opened the repository already hands its
// opening in, and nothing is opened again.
class RepositoryOnFirstUse {
 public:
  explicit RepositoryOnFirstUse(const std::filesystem::path& path) : path_(&path) {}
  explicit RepositoryOnFirstUse(const OpenedRepository& opened) : opened_(&opened) {}
  RepositoryOnFirstUse(const RepositoryOnFirstUse&) = delete;
  RepositoryOnFirstUse& operator=(const RepositoryOnFirstUse&) = delete;

  // The opened repository; opening it here fails with `on_failure`. The opening is kept, so a
  // writer handed a temporary still opens once.
  const OpenedRepository& get(ErrorKind on_failure = ErrorKind::NotInGitRepo) const;

 private:
  const std::filesystem::path* path_ = nullptr;
  const OpenedRepository* opened_ = nullptr;
  mutable std::optional<OpenedRepository> own_;
};

// The write lock of the repository holding `path`, held from construction to destruction; holds
// nothing when no repository is found there (the command then fails on its own terms). A writer of
// this process is waited for as long as it takes; a writer of another process only for a short
// while, after which the guard fails with "repository_busy" before anything changed.
class RepositoryWriteGuard {
 public:
  explicit RepositoryWriteGuard(const std::filesystem::path& path);
  explicit RepositoryWriteGuard(const OpenedRepository& repo);
  ~RepositoryWriteGuard();
  RepositoryWriteGuard(const RepositoryWriteGuard&) = delete;
  RepositoryWriteGuard& operator=(const RepositoryWriteGuard&) = delete;
  bool holds() const noexcept { return lock_.owns_lock(); }

 private:
  void lock_across_processes(const std::filesystem::path& lock_file);

  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> lock_;
  int file_ = -1;
};

// How long a writer waits for another process's writer before "repository_busy".
inline constexpr std::chrono::milliseconds kRepositoryBusyWait{1500};

#ifdef PEXA_TEST_BUILD
// Test builds only: a shorter or longer wait for another process's writer.
void set_repository_busy_wait_for_tests(std::chrono::milliseconds wait);
#endif

}  // namespace pexa
