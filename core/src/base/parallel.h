// Spreading independent per-item work over the cores, for the scans and the search.
#pragma once

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace pexa {

// The extra threads of a parallel_for give way to the window's own threads: a search on every core
// must not hold back the next frame or key. On an otherwise idle machine they run as fast.
inline void give_way_to_the_interface() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), std::min(nice + 10, 19));
}

// How many threads parallel_for spreads n items over: one per core, but lists shorter than
// `min_per_worker` items per extra thread stay on the calling thread, where threads would cost
// more than they save.
inline std::size_t parallel_workers(std::size_t n, std::size_t min_per_worker = 32) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return std::max<std::size_t>(1, std::min<std::size_t>(cores, n / std::max<std::size_t>(1, min_per_worker)));
}

// Runs fn(worker, i) for every i in [0, n) on at most `workers` threads, telling each call which of
// them runs it (the calling thread is 0), so that every thread can keep what it makes apart from
// the others without locks. The first exception thrown by fn stops the remaining work and is
// passed on.
template <class Fn>
void parallel_for_workers(std::size_t n, std::size_t workers, Fn&& fn) {
  if (workers <= 1) {
    for (std::size_t i = 0; i < n; ++i) fn(std::size_t{0}, i);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr first_error;
  auto work = [&](std::size_t worker) {
    try {
      for (std::size_t i; !failed && (i = next.fetch_add(1, std::memory_order_relaxed)) < n;) fn(worker, i);
    } catch (...) {
      if (!failed.exchange(true)) first_error = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  try {
    for (std::size_t t = 1; t < workers; ++t)
      threads.emplace_back([&work, t] {
        give_way_to_the_interface();
        work(t);
      });
  } catch (const std::system_error&) {
    // Fewer threads than hoped: the calling thread takes up whatever is left.
  }
  work(0);
  for (auto& t : threads) t.join();
  if (first_error) std::rethrow_exception(first_error);
}

// Runs fn(i) for every i in [0, n) on parallel_workers(n, min_per_worker) threads.
template <class Fn>
void parallel_for(std::size_t n, Fn&& fn, std::size_t min_per_worker = 32) {
  parallel_for_workers(n, parallel_workers(n, min_per_worker), [&fn](std::size_t, std::size_t i) { fn(i); });
}

// Runs consume(worker, item) for every item that produce(hand) hands over with hand(item), while
// produce goes on: the calling thread produces, then consumes with the others until every item is
// done. The extra threads start as items arrive, the k-th with the (k+1)-th item, so n items never
// take more than n threads (up to `workers`), as parallel_for_workers's callers size them. The
// first exception thrown by either side stops the remaining work (items handed over after it are
// dropped) and is passed on.
template <class Item, class Produce, class Consume>
void parallel_for_stream(std::size_t workers, Produce&& produce, Consume&& consume) {
  std::mutex lock;
  std::condition_variable arrived;
  std::deque<Item> ready;
  bool done = false;
  bool failed = false;
  std::exception_ptr first_error;
  auto fail = [&](std::exception_ptr error) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (failed) return;
      failed = true;
      first_error = std::move(error);
    }
    arrived.notify_all();
  };
  auto take = [&]() -> std::optional<Item> {
    std::unique_lock<std::mutex> hold(lock);
    arrived.wait(hold, [&] { return failed || done || !ready.empty(); });
    if (failed || ready.empty()) return std::nullopt;
    std::optional<Item> item(std::move(ready.front()));
    ready.pop_front();
    return item;
  };
  auto work = [&](std::size_t worker) {
    try {
      while (std::optional<Item> item = take()) consume(worker, *item);
    } catch (...) {
      fail(std::current_exception());
    }
  };
  std::vector<std::thread> threads;
  std::size_t handed = 0;
  bool spawning = workers > 1;
  auto hand = [&](Item&& item) {
    {
      std::lock_guard<std::mutex> hold(lock);
      if (failed) return;
      ready.push_back(std::move(item));
    }
    ++handed;
    arrived.notify_one();
    if (spawning && threads.size() + 1 < std::min(workers, handed)) {
      try {
        const std::size_t t = threads.size() + 1;
        threads.emplace_back([&work, t] {
          give_way_to_the_interface();
          work(t);
        });
      } catch (const std::system_error&) {
        // Fewer threads than hoped: the others take up the rest.
        spawning = false;
      }
    }
  };
  try {
    produce(hand);
  } catch (...) {
    fail(std::current_exception());
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  arrived.notify_all();
  work(0);
  for (auto& t : threads) t.join();
  if (first_error) std::rethrow_exception(first_error);
}

// Hands the memory that the heaps of finished worker threads hold free back to the system. glibc
// gives a thread heap's pages back only from its top, so thousands of results made on workers and
// freed later by the caller leave those heaps resident, and every large scan adds to them.
inline void release_free_memory() { malloc_trim(0); }

}  // namespace pexa
