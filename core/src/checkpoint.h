// All-or-nothing for operations that change a repository in several steps. A checkpoint notes
// the branches, tags and HEAD, the index file and, as the operation goes, every work-tree path it
// checks out or writes; unless the operation declares itself done, the checkpoint puts all of
// them back as they were when it goes out of scope, so a failure half-way leaves no trace.
#pragma once

#include <git2.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "git.h"

namespace pexa::git {

class Checkpoint {
 public:
  explicit Checkpoint(git_repository* repo);
  ~Checkpoint();
  Checkpoint(const Checkpoint&) = delete;
  Checkpoint& operator=(const Checkpoint&) = delete;

  // Checks `tree` out with `strategy`, noting every path the checkout changes.
  void checkout(const git_tree* tree, unsigned strategy);
  // Notes the paths of a checkout of `tree` made elsewhere, called after it succeeded and before
  // HEAD moves: every path in which HEAD's tree and `tree` differ.
  void checked_out(const git_tree* tree);
  // Notes the state of a work-tree file (relative, "/"-separated) before the operation writes it.
  // Call it before each write; a path that is no regular file now (a folder, say) is left alone.
  void before_write(std::string_view relative);
  // The operation succeeded: nothing is put back.
  void done() noexcept { done_ = true; }

 private:
  void restore() noexcept;
  std::set<std::string> paths_from_head(const git_tree* tree) const;

  git_repository* repo_;
  bool done_ = false;
  std::map<std::string, git_oid> refs_;  // refs/heads/* and refs/tags/*
  std::optional<std::string> head_symbolic_;
  std::optional<git_oid> head_detached_;
  std::optional<git_oid> head_tree_;
  std::optional<std::string> index_bytes_;  // absent: there was no index file
  std::set<std::string> checked_out_;
  std::map<std::string, std::optional<std::string>> files_;  // absent: the file did not exist
};

}  // namespace pexa::git
