// Test builds only: a count of the step boundaries inside the writers (every libgit2 call, every
// work-tree write, every step a write transaction notes) that can end the process at a chosen step with
// SIGKILL, so tests can stop an operation at any instant and check what the next start makes of it.
#pragma once

namespace pexa::testing_hooks {

#ifdef PEXA_TEST_BUILD
// Counts one step; at the armed step the process ends at once, as a power cut or `kill -9` would.
void crash_point() noexcept;
// From now on, ends the process at the `step`-th step boundary (1 is the next one); 0 disarms.
// Counting restarts at every call.
void arm_crash_at(long step) noexcept;
// Step boundaries passed since the last arm_crash_at.
long crash_points_passed() noexcept;
#else
inline void crash_point() noexcept {}
#endif

}  // namespace pexa::testing_hooks
