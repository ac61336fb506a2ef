// The async runtime: one process-wide worker pool that runs the tasks of asynchronous commands,
// and a blocking pool for their long blocking steps (dialogs waiting for a person, file, git
// and credential-store work). The blocking pool grows with demand, and a worker that waits for
// a blocking job is replaced while it waits, so jobs that block never starve other tasks.
#pragma once

#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace pexa::rt {

// Starts `task` on the worker pool and returns at once. An exception escaping the task is
// dropped (tasks answer their own failures).
void spawn(std::function<void()> task);

// Starts `job` on the blocking pool and returns at once.
void spawn_blocking(std::function<void()> job);

// True on a thread of the worker pool or of the blocking pool.
bool on_worker_thread() noexcept;
bool on_blocking_thread() noexcept;

namespace detail {
// Marks the calling worker as waiting, so the pool may start a stand-in for the wait.
class WaitScope {
 public:
  WaitScope();
  ~WaitScope();
  WaitScope(const WaitScope&) = delete;
  WaitScope& operator=(const WaitScope&) = delete;

 private:
  bool parked_;
};
}  // namespace detail

// Runs `job` on the blocking pool and waits for its result; rethrows what the job threw. Called
// from a blocking-pool thread, the job runs in place. Never call it on the GTK main thread for a
// job that needs the main loop (a dialog): the loop would be blocked.
template <class F>
auto blocking(F&& job) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (on_blocking_thread()) return std::forward<F>(job)();
  auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(job));
  std::future<R> result = task->get_future();
  spawn_blocking([task] { (*task)(); });
  detail::WaitScope wait;
  return result.get();
}

}  // namespace pexa::rt
