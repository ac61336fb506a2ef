// Spreading work over threads: every item runs once, on a thread the caller can keep results for.
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace pexa {
namespace {

TEST(ParallelForWorkers, RunsEveryItemOnceAndNamesAThreadInRange) {
  struct Case {
    std::size_t n, workers;
  } cases[] = {{0, 4}, {1, 1}, {7, 1}, {5, 8}, {1000, 3}, {1000, parallel_workers(1000, 1)}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> runs(c.n);
    std::atomic<bool> out_of_range{false};
    parallel_for_workers(c.n, c.workers, [&](std::size_t worker, std::size_t i) {
      if (worker >= c.workers) out_of_range = true;
      ++runs[i];
    });
    EXPECT_FALSE(out_of_range) << c.n << " items on " << c.workers;
    for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(runs[i], 1) << "item " << i << " of " << c.n;
  }
}

TEST(ParallelForWorkers, PassesOnTheFirstFailure) {
  EXPECT_THROW(parallel_for_workers(10000, 4,
                                    [](std::size_t, std::size_t i) {
                                      if (i == 50) throw std::runtime_error("item 50");
                                    }),
               std::runtime_error);
}

// Items handed over while the producer goes on: each consumed once, on a thread in range and never
// on more threads than items; a failure on either side comes out of the call.
TEST(ParallelForStream, ConsumesEveryHandedItemOnce) {
  struct Case {
    std::size_t n, workers;
  } cases[] = {{0, 4}, {1, 8}, {3, 8}, {7, 1}, {2000, 3}, {2000, parallel_workers(SIZE_MAX, 1)}};
  for (const Case& c : cases) {
    std::vector<std::atomic<int>> runs(c.n);
    std::atomic<std::size_t> highest_worker{0};
    std::mutex seen_lock;
    std::set<std::thread::id> threads;
    parallel_for_stream<std::size_t>(
        c.workers,
        [&](auto& hand) {
          for (std::size_t i = 0; i < c.n; ++i) hand(std::size_t{i});
        },
        [&](std::size_t worker, std::size_t i) {
          std::size_t seen = highest_worker.load();
          while (worker > seen && !highest_worker.compare_exchange_weak(seen, worker)) {
          }
          {
            std::lock_guard<std::mutex> hold(seen_lock);
            threads.insert(std::this_thread::get_id());
          }
          ++runs[i];
        });
    EXPECT_LT(highest_worker.load(), std::max<std::size_t>(1, c.workers)) << c.n << " items on " << c.workers;
    EXPECT_LE(threads.size(), std::max<std::size_t>(1, c.n)) << c.n << " items on " << c.workers;
    for (std::size_t i = 0; i < c.n; ++i) EXPECT_EQ(runs[i], 1) << "item " << i << " of " << c.n;
  }
}

TEST(ParallelForStream, PassesOnAFailureOfEitherSide) {
  auto hand_all = [](auto& hand) {
    for (int i = 0; i < 10000; ++i) hand(int{i});
  };
  EXPECT_THROW(parallel_for_stream<int>(4, hand_all,
                                        [](std::size_t, int i) {
                                          if (i == 50) throw std::runtime_error("item 50");
                                        }),
               std::runtime_error);
  std::atomic<int> consumed{0};
  EXPECT_THROW(parallel_for_stream<int>(
                   4,
                   [](auto& hand) {
                     for (int i = 0; i < 100; ++i) hand(int{i});
                     throw std::runtime_error("listing failed");
                   },
                   [&](std::size_t, int) { ++consumed; }),
               std::runtime_error);
  EXPECT_LE(consumed.load(), 100);
}

TEST(ParallelWorkers, ShortListsStayOnTheCallingThread) {
  EXPECT_EQ(parallel_workers(0), 1u);
  EXPECT_EQ(parallel_workers(31, 32), 1u);
  EXPECT_EQ(parallel_workers(1, 1), 1u);
  EXPECT_LE(parallel_workers(1000000, 1), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace pexa
