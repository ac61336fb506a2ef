// Whether a process that left something behind (a temporary file, a private folder) still runs,
// so start-up removes only what ended processes left.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pexa {

// True while `pid` names a process that runs: not one that ended, not one that ended and waits
// for its parent to collect it, and not a thread of some other process that reuses the number.
bool process_runs(long long pid) noexcept;

// The start time of `pid` in clock ticks since boot, which tells a process from a later one that
// got the same number; empty when no such process exists.
std::optional<std::string> process_start_time(long long pid);
// True while the process that recorded `start` as its start time still runs.
bool process_runs(long long pid, std::string_view start) noexcept;

}  // namespace pexa
