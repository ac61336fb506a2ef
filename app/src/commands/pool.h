// Running a command's file work on the blocking pool with the command's own failure for a job
// that fails in any other way (a thread that could not start, an unexpected exception).
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

#include "commands/binding.h"
#include "error.h"
#include "opened_repository.h"
#include "platform/runtime.h"

namespace pexa::cmd {

template <class F>
auto on_pool(ErrorKind job_failure, F&& job) -> decltype(job()) {
  try {
    return rt::blocking(std::forward<F>(job));
  } catch (const CoreError&) {
    throw;
  } catch (const Rejection&) {
    throw;
  } catch (...) {
    fail(job_failure, "pool job failed");
  }
}

// Holds the write lock of the repository holding `repo` until the answer goes. A worker of the
// runtime that waits for it counts as waiting, so other tasks are not starved meanwhile.
inline std::unique_ptr<RepositoryWriteGuard> lock_for_writing(const std::filesystem::path& repo) {
  if (rt::on_worker_thread()) {
    rt::detail::WaitScope wait;
    return std::make_unique<RepositoryWriteGuard>(repo);
  }
  return std::make_unique<RepositoryWriteGuard>(repo);
}

// The handler of a command that changes the repository named by its argument `key` (refs, index,
// work tree or files): it runs whole under that repository's write lock, so no two writers ever
// interleave on one work tree, wherever they run.
inline Handler writes(std::string key, Handler handler) {
  return [key = std::move(key), handler = std::move(handler)](const Args& a) -> Answer {
    auto guard = lock_for_writing(a.path(key));
    return handler(a);
  };
}

}  // namespace pexa::cmd
