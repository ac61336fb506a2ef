// Whether a process that left something behind (a temporary file, a private folder) still runs,
// so start-up removes only what ended processes left.
#pragma once

namespace pexa {

// True while `pid` names a process that runs: not one that ended, not one that ended and waits
// for its parent to collect it, and not a thread of some other process that reuses the number.
bool process_runs(long long pid) noexcept;

}  // namespace pexa
