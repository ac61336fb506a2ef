// Git's lock files outside a checkpoint. A fetch, a push or the packing of references takes a
// "<name>.lock" beside each reference it moves (and libgit2 writes "pack_git2_*" files while it
// receives a pack); a process killed meanwhile leaves them, and git then refuses every later write
// of those names. Before such an operation a note in the repository's journal names the git folder
// it writes (this repository's own, or a folder remote's), the names it will lock and its start;
// the next opening removes what a dead note's operation left there and nothing else. A lock file
// no note explains belongs to another program (stock git takes the same names and never this
// program's lock): it is waited for briefly, then answered "foreign_lock" with its name and age.
#pragma once

struct git_repository;

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace pexa::git {

// How long an operation waits for a lock file it did not take before "foreign_lock".
inline constexpr std::chrono::milliseconds kForeignLockWait{2000};

class LockNote {
 public:
  // Notes in `journal_repo`'s journal, flushed to disk, that this process is about to lock
  // `names` (relative to `git_folder`, without ".lock": "refs/remotes/origin/main",
  // "packed-refs") and to write packs into `git_folder`'s pack folder. Throws when the note
  // cannot be written; the operation then takes no lock.
  LockNote(git_repository* journal_repo, const std::filesystem::path& git_folder,
           const std::vector<std::string>& names);
  // The operation ended, and with it every lock it took: the note goes.
  ~LockNote();
  LockNote(const LockNote&) = delete;
  LockNote& operator=(const LockNote&) = delete;

 private:
  std::filesystem::path file_;
};

// Whether `repo`'s journal holds a note (one folder listing).
bool has_lock_notes(git_repository* repo) noexcept;
// Removes the lock files and pack leftovers that the operations of `repo`'s notes whose process
// has ended left behind, logging each removal, and those notes. The caller holds the repository's
// write lock across processes. Never throws; what cannot be removed now is tried again next time.
void clear_dead_locks(git_repository* repo) noexcept;

// "foreign_lock" naming `lock_file` and its age.
CoreError foreign_lock_error(const std::filesystem::path& lock_file);
[[noreturn]] void fail_foreign_lock(const std::filesystem::path& lock_file);
// Runs `attempt` again while it answers GIT_ELOCKED, for kForeignLockWait at most; answers its
// last code.
int retry_while_locked(const std::function<int()>& attempt);
// The lock file a libgit2 message names ("failed to lock file '<path>.lock' for writing").
std::optional<std::filesystem::path> lock_file_named(std::string_view message);

#ifdef PEXA_TEST_BUILD
// Test builds only: another wait for a foreign lock.
void set_foreign_lock_wait_for_tests(std::chrono::milliseconds wait);
#endif

}  // namespace pexa::git
