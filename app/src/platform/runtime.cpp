#include "platform/runtime.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

namespace pexa::rt {
namespace {

using namespace std::chrono_literals;

thread_local bool t_worker = false;
thread_local bool t_blocking = false;

// Idle threads beyond what is needed end after this long without work.
constexpr auto kIdleExit = 10s;
// A bound on blocking threads, far above any real demand, so a runaway cannot exhaust the process.
constexpr int kMaxBlockingThreads = 512;

void run_guarded(std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
  }
}

class WorkerPool {
 public:
  explicit WorkerPool(int target) : target_(target) {}

  void push(std::function<void()> task) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // An idle thread per queued task is woken; beyond that, a new thread up to the target.
    if (idle_ >= static_cast<int>(queue_.size())) {
      cv_.notify_one();
    } else if (threads_ - parked_ < target_) {
      start_locked();
    }
  }

  void park() {
    std::lock_guard lock(mutex_);
    ++parked_;
    if (static_cast<int>(queue_.size()) > idle_ && threads_ - parked_ < target_) start_locked();
  }

  void unpark() {
    std::lock_guard lock(mutex_);
    --parked_;
  }

 private:
  void start_locked() {
    ++threads_;
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    t_worker = true;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_guarded(task);
        lock.lock();
        continue;
      }
      ++idle_;
      bool woke = cv_.wait_for(lock, kIdleExit, [this] { return !queue_.empty(); });
      --idle_;
      // Stand-ins started while others waited end once the waiting workers are back.
      if (!woke && threads_ - parked_ > target_) {
        --threads_;
        return;
      }
    }
  }

  const int target_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int threads_ = 0;
  int idle_ = 0;
  int parked_ = 0;
};

class BlockingPool {
 public:
  void push(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    if (idle_ >= static_cast<int>(queue_.size())) {
      cv_.notify_one();
    } else if (threads_ < kMaxBlockingThreads) {
      ++threads_;
      std::thread([this] { loop(); }).detach();
    }
  }

 private:
  void loop() {
    t_blocking = true;
    std::unique_lock lock(mutex_);
    for (;;) {
      if (!queue_.empty()) {
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        run_guarded(job);
        lock.lock();
        continue;
      }
      ++idle_;
      bool woke = cv_.wait_for(lock, kIdleExit, [this] { return !queue_.empty(); });
      --idle_;
      if (!woke) {
        --threads_;
        return;
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  int threads_ = 0;
  int idle_ = 0;
};

// Created once and never destroyed: detached pool threads may still be running while the
// process exits.
WorkerPool& workers() {
  static WorkerPool* pool =
      new WorkerPool(std::max(2, static_cast<int>(std::thread::hardware_concurrency())));
  return *pool;
}

BlockingPool& blockers() {
  static BlockingPool* pool = new BlockingPool();
  return *pool;
}

}  // namespace

void spawn(std::function<void()> task) { workers().push(std::move(task)); }

void spawn_blocking(std::function<void()> job) { blockers().push(std::move(job)); }

bool on_worker_thread() noexcept { return t_worker; }
bool on_blocking_thread() noexcept { return t_blocking; }

namespace detail {
WaitScope::WaitScope() : parked_(t_worker) {
  if (parked_) workers().park();
}
WaitScope::~WaitScope() {
  if (parked_) workers().unpark();
}
}  // namespace detail

}  // namespace pexa::rt
