/*
 * Counts step boundaries in one process-wide counter and kills the process once the count reaches
 * the armed number.
 */
#include "base/crash_point.h"

#ifdef PEXA_TEST_BUILD
#include <signal.h>
#include <unistd.h>

#include <atomic>

namespace pexa::testing_hooks {
namespace {

std::atomic<long> g_armed{0};
std::atomic<long> g_passed{0};

}  // namespace

void crash_point() noexcept {
  // fetch_add returns the old count, so after arm_crash_at(1) the next call gets 0 + 1 = 1 and
  // matches.
  const long passed = g_passed.fetch_add(1, std::memory_order_relaxed) + 1;
  const long armed = g_armed.load(std::memory_order_relaxed);
  if (armed > 0 && passed == armed) {
    ::kill(::getpid(), SIGKILL);
    ::_exit(137);
  }
}

void arm_crash_at(long step) noexcept {
  g_passed.store(0);
  g_armed.store(step);
}

long crash_points_passed() noexcept { return g_passed.load(); }

}  // namespace pexa::testing_hooks
#endif
