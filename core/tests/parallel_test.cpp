// Spreading work over threads: every item runs once, on a thread the caller can keep results for.
#include "base/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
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

TEST(ParallelWorkers, ShortListsStayOnTheCallingThread) {
  EXPECT_EQ(parallel_workers(0), 1u);
  EXPECT_EQ(parallel_workers(31, 32), 1u);
  EXPECT_EQ(parallel_workers(1, 1), 1u);
  EXPECT_LE(parallel_workers(1000000, 1), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace pexa
