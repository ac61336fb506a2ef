// libgit2 itself, for this folder only: <git2.h>, the one place libgit2's failures become CoreError,
// and the wrappers' declarations that take libgit2's own enumerations and structures. Code above
// version_control never includes it (the build's libgit2 check): it holds the value types of
// handles.h and opened_objects.h and asks this folder's public headers for everything else.
#pragma once

#include <git2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "version_control/git.h"
#include "version_control/lock_files.h"

namespace pexa::git {

// Throws CoreError(kind) carrying `what` and libgit2's message when rc < 0.
inline void check(int rc, const char* what, ErrorKind kind = ErrorKind::GitFailed) {
  if (rc < 0) {
    std::string detail(what);
    std::string msg = last_error_message();
    // A lock file this program's write lock does not explain is another program's.
    if (rc == GIT_ELOCKED)
      if (std::optional<std::filesystem::path> file = lock_file_named(msg)) throw foreign_lock_error(*file);
    if (!msg.empty()) detail += ": " + msg;
    throw CoreError(kind, std::move(detail));
  }
}

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept {
    if (p) Free(p);
  }
};

// A git_buf that frees itself.
struct Buf {
  git_buf buf = GIT_BUF_INIT;
  Buf() = default;
  Buf(const Buf&) = delete;
  Buf& operator=(const Buf&) = delete;
  ~Buf() { git_buf_dispose(&buf); }
  git_buf* operator&() { return &buf; }
  std::string str() const { return buf.ptr ? std::string(buf.ptr, buf.size) : std::string(); }
};

// Deletes the local branch `branch` (not the checked-out one) with its reflog and its
// "branch.<name>.remote" and ".merge" settings. git_branch_delete does the same through a
// regular-expression walk of the whole configuration, where libgit2 1.5 leaks memory on every
// entry that does not match; this takes the leak-free calls.
void delete_branch(git_reference* branch, const char* what);

// ---- Declarations in libgit2's enumerations and structures (see objects.h for the rest) ---------

// The object `id` as the given type (GIT_OBJECT_COMMIT …).
Object lookup_object(git_repository* repo, const git_oid& id, git_object_t type, const char* what);
git_object_t entry_type(const git_tree_entry* entry);
git_filemode_t entry_filemode(const git_tree_entry* entry);

// The tree made from `base` by `updates`.
git_oid updated_tree(git_repository* repo, const git_tree* base, const std::vector<git_tree_update>& updates,
                     const char* what);

// The branch; null when it does not exist, libgit2's other failures throw.
Reference lookup_branch(git_repository* repo, const std::string& name, git_branch_t type, const char* what);
// The branch; null on any failure.
Reference find_branch_any(git_repository* repo, const char* name, git_branch_t type);

// Calls `line` for every line of every hunk of the difference between two texts (libgit2's default
// options: three lines of context), in order. The difference fails with `what`, a hunk with "hunk",
// a line with "hunk line".
void for_each_diff_line(std::string_view old_text, std::string_view new_text, const char* what,
                        const std::function<void(const git_diff_line&)>& line);

}  // namespace pexa::git

namespace pexa {

// A branch of the given type, or null when it does not exist; other failures throw "git_failed".
git::Reference find_branch(git_repository* repo, const std::string& name, git_branch_t type);

}  // namespace pexa
