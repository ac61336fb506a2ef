// Running a command's file work on the blocking pool with the command's own failure for a job
// that fails in any other way (a thread that could not start, an unexpected exception).
#pragma once

#include <concepts>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/error.h"
#include "commands/binding.h"
#include "platform/runtime.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

// Runs `job`, passing on a core error or a rejection as it is and any other failure as
// `job_failure`.
template <class F>
auto passing_failures(ErrorKind job_failure, F&& job) -> decltype(job()) {
  try {
    return std::forward<F>(job)();
  } catch (const CoreError&) {
    throw;
  } catch (const Rejection&) {
    throw;
  } catch (...) {
    fail(job_failure, "pool job failed");
  }
}

template <class F>
auto on_pool(ErrorKind job_failure, F&& job) -> decltype(job()) {
  return passing_failures(job_failure,
                          [&]() -> decltype(job()) { return rt::blocking(std::forward<F>(job)); });
}

// A job started on the blocking pool that runs while its starter goes on. The starter waits for
// it with finish(), which fails as on_pool does, and at the latest when the job goes out of scope,
// so nothing a command starts runs on after its answer.
class PoolJob {
 public:
  PoolJob() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, PoolJob>>>
  explicit PoolJob(F&& job) {
    auto task = std::make_shared<std::packaged_task<void()>>(std::forward<F>(job));
    done_ = task->get_future();
    rt::spawn_blocking([task] { (*task)(); });
  }
  PoolJob(PoolJob&&) = default;
  PoolJob& operator=(PoolJob&& other) noexcept {
    wait();
    done_ = std::move(other.done_);
    return *this;
  }
  PoolJob(const PoolJob&) = delete;
  PoolJob& operator=(const PoolJob&) = delete;
  ~PoolJob() { wait(); }

  bool running() const { return done_.valid(); }
  void finish(ErrorKind job_failure) {
    passing_failures(job_failure, [this] {
      rt::detail::WaitScope wait;
      done_.get();
    });
  }

 private:
  void wait() noexcept {
    if (!done_.valid()) return;
    rt::detail::WaitScope wait;
    done_.wait();
  }
  std::future<void> done_;
};

// Runs a writer on the blocking pool and hands its answer back through the caller's own slot (an
// answer made inside the pool's task itself trips a false warning of the compiler).
inline Answer answer_on_pool(const std::function<Answer()>& job) {
  std::optional<Answer> answer;
  rt::blocking([&] { answer.emplace(job()); });
  return std::move(*answer);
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

// The same for a repository the command has opened.
inline std::unique_ptr<RepositoryWriteGuard> lock_for_writing(const OpenedRepository& repo) {
  if (rt::on_worker_thread()) {
    rt::detail::WaitScope wait;
    return std::make_unique<RepositoryWriteGuard>(repo);
  }
  return std::make_unique<RepositoryWriteGuard>(repo);
}

// The handler of a command that changes the repository named by its argument `key` (refs, index,
// work tree or files): it runs whole under that repository's write lock, so no two writers ever
// interleave on one work tree, wherever they run.
// The whole writer, its wait for the lock included, runs on the blocking pool: a writer never
// holds up the thread that called it (the main loop, or a worker of the runtime).
inline Handler writes(std::string key, Handler handler) {
  return [key = std::move(key), handler = std::move(handler)](const Args& a) -> Answer {
    return answer_on_pool([&]() -> Answer {
      std::unique_ptr<RepositoryWriteGuard> guard;
      if (RepositoryOnFirstUse* at = a.repository(key)) {
        // The lock of the call's own opening; none where no repository opens there, as below.
        std::optional<const OpenedRepository*> repo;
        try {
          repo = &at->get();
        } catch (const CoreError&) {
        }
        if (repo) guard = lock_for_writing(**repo);
      } else {
        guard = lock_for_writing(a.path(key));
      }
      return handler(a);
    });
  };
}

// The same for a writer that works on the repository opened once for the whole command (the
// opening the caller check made, if it made one): the lock comes from that opening and the
// handler is given it. Where no repository opens at `key`, the handler is given the path
// instead, so it fails on its own terms and in its own order.
template <class F>
requires std::invocable<const F&, const Args&, const OpenedRepository&> &&
    std::invocable<const F&, const Args&, const std::filesystem::path&>
        Handler writes(std::string key, F handler) {
  return [key = std::move(key), handler = std::move(handler)](const Args& a) -> Answer {
    return answer_on_pool([&]() -> Answer {
      const std::filesystem::path path = a.path(key);
      std::optional<RepositoryOnFirstUse> own;
      RepositoryOnFirstUse* at = a.repository(key);
      if (!at) at = &own.emplace(path);
      const OpenedRepository* repo = nullptr;
      try {
        repo = &at->get();
      } catch (const CoreError&) {
      }
      if (!repo) return handler(a, path);
      auto guard = lock_for_writing(*repo);
      return handler(a, *repo);
    });
  };
}

}  // namespace pexa::cmd
