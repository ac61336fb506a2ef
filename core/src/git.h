// Thin RAII ownership of libgit2 objects and the one place libgit2 failures become CoreError.
// libgit2's last error is thread-local, so it is captured at the failing call, never later.
#pragma once

#include <git2.h>

#include <memory>
#include <string>

#include "error.h"

namespace pexa::git {

// Initialises libgit2 once per process (thread-safe). Every entry point that opens a
// repository calls it, so callers never have to.
void init();

// The message of libgit2's last error on this thread, or "" when none is set.
std::string last_error_message();

// Throws CoreError(kind) carrying `what` and libgit2's message when rc < 0.
inline void check(int rc, const char* what, ErrorKind kind = ErrorKind::GitFailed) {
  if (rc < 0) {
    std::string detail(what);
    std::string msg = last_error_message();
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

using Repository = std::unique_ptr<git_repository, Deleter<git_repository, git_repository_free>>;
using Reference = std::unique_ptr<git_reference, Deleter<git_reference, git_reference_free>>;
using Object = std::unique_ptr<git_object, Deleter<git_object, git_object_free>>;
using Commit = std::unique_ptr<git_commit, Deleter<git_commit, git_commit_free>>;
using Tree = std::unique_ptr<git_tree, Deleter<git_tree, git_tree_free>>;
using TreeEntry = std::unique_ptr<git_tree_entry, Deleter<git_tree_entry, git_tree_entry_free>>;
using Blob = std::unique_ptr<git_blob, Deleter<git_blob, git_blob_free>>;
using Tag = std::unique_ptr<git_tag, Deleter<git_tag, git_tag_free>>;
using Index = std::unique_ptr<git_index, Deleter<git_index, git_index_free>>;
using Signature = std::unique_ptr<git_signature, Deleter<git_signature, git_signature_free>>;
using Remote = std::unique_ptr<git_remote, Deleter<git_remote, git_remote_free>>;
using RevWalk = std::unique_ptr<git_revwalk, Deleter<git_revwalk, git_revwalk_free>>;
using Diff = std::unique_ptr<git_diff, Deleter<git_diff, git_diff_free>>;
using Patch = std::unique_ptr<git_patch, Deleter<git_patch, git_patch_free>>;
using BranchIterator =
    std::unique_ptr<git_branch_iterator, Deleter<git_branch_iterator, git_branch_iterator_free>>;
using ReferenceIterator =
    std::unique_ptr<git_reference_iterator, Deleter<git_reference_iterator, git_reference_iterator_free>>;
using Config = std::unique_ptr<git_config, Deleter<git_config, git_config_free>>;
using StatusList = std::unique_ptr<git_status_list, Deleter<git_status_list, git_status_list_free>>;
using Odb = std::unique_ptr<git_odb, Deleter<git_odb, git_odb_free>>;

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

// Opens the repository at exactly `path` (no upward search); "not_in_git_repo" when there is none.
Repository open(const std::string& path);

// Lower-case hex of an object id.
std::string oid_hex(const git_oid& oid);

}  // namespace pexa::git
