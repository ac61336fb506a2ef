// The repository a command works on, opened once by the command and handed down: the libgit2
// handle, the work-tree root and the released branch, and the repository's write lock. Two
// openings of one repository (through any path into it) share the same lock, so every command
// that changes refs, index, work tree or files holds it for its whole operation and no two of them
// ever interleave on one checked-out work tree.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "error.h"
#include "git.h"

namespace pexa {

class OpenedRepository {
 public:
  // Finds the repository holding `path` (searching upward) and opens it; any failure is
  // `on_failure`.
  explicit OpenedRepository(const std::filesystem::path& path,
                            ErrorKind on_failure = ErrorKind::NotInGitRepo);

  OpenedRepository(OpenedRepository&&) noexcept = default;
  OpenedRepository& operator=(OpenedRepository&&) noexcept = default;

  git_repository* handle() const noexcept { return repo_.get(); }
  // The work-tree root without a trailing separator; "not_in_git_repo" for a bare repository.
  const std::filesystem::path& root() const;
  // "main" when that local branch exists, else "master"; "not_in_git_repo" when neither does.
  // Read from the refs on every call, so a command that creates the line sees it.
  std::string released_branch() const;

  // The write lock of this repository, shared by every opening of it.
  std::mutex& write_lock() const noexcept { return *lock_; }

 private:
  git::Repository repo_;
  std::filesystem::path root_;
  bool bare_ = false;
  std::shared_ptr<std::mutex> lock_;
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

  // The opened repository; opening it here fails with `on_failure`.
  const OpenedRepository& get(ErrorKind on_failure = ErrorKind::NotInGitRepo);

 private:
  const std::filesystem::path* path_ = nullptr;
  const OpenedRepository* opened_ = nullptr;
  std::optional<OpenedRepository> own_;
};

// The write lock of the repository holding `path`, held from construction to destruction; holds
// nothing when no repository is found there (the command then fails on its own terms).
class RepositoryWriteGuard {
 public:
  explicit RepositoryWriteGuard(const std::filesystem::path& path);
  explicit RepositoryWriteGuard(const OpenedRepository& repo);
  RepositoryWriteGuard(const RepositoryWriteGuard&) = delete;
  RepositoryWriteGuard& operator=(const RepositoryWriteGuard&) = delete;
  bool holds() const noexcept { return lock_.owns_lock(); }

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> lock_;
};

}  // namespace pexa
