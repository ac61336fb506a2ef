// Owning handles of libgit2's objects, for this folder's functions and the repository a command
// opens (opened_repository.h). Only the names of libgit2's types are needed here: their definitions
// are in version_control/libgit2.h (<git2.h>), which only this folder includes.
#pragma once

#include <memory>

struct git_blob;
struct git_branch_iterator;
struct git_commit;
struct git_config;
struct git_diff;
struct git_index;
struct git_object;
struct git_odb;
struct git_oid;
struct git_patch;
struct git_reference;
struct git_reference_iterator;
struct git_remote;
struct git_repository;
struct git_revwalk;
struct git_signature;
struct git_status_list;
struct git_tag;
struct git_tree;
struct git_tree_entry;

namespace pexa::git {

// Frees what a libgit2 handle holds (version_control/git.cpp); a plain call, so the owning handles
// below need no more of libgit2 than the names of its types.
struct Free {
  void operator()(git_repository* p) const noexcept;
  void operator()(git_reference* p) const noexcept;
  void operator()(git_object* p) const noexcept;
  void operator()(git_commit* p) const noexcept;
  void operator()(git_tree* p) const noexcept;
  void operator()(git_tree_entry* p) const noexcept;
  void operator()(git_blob* p) const noexcept;
  void operator()(git_tag* p) const noexcept;
  void operator()(git_index* p) const noexcept;
  void operator()(git_signature* p) const noexcept;
  void operator()(git_remote* p) const noexcept;
  void operator()(git_revwalk* p) const noexcept;
  void operator()(git_diff* p) const noexcept;
  void operator()(git_patch* p) const noexcept;
  void operator()(git_branch_iterator* p) const noexcept;
  void operator()(git_reference_iterator* p) const noexcept;
  void operator()(git_config* p) const noexcept;
  void operator()(git_status_list* p) const noexcept;
  void operator()(git_odb* p) const noexcept;
};

using Repository = std::unique_ptr<git_repository, Free>;
using Reference = std::unique_ptr<git_reference, Free>;
using Object = std::unique_ptr<git_object, Free>;
using Commit = std::unique_ptr<git_commit, Free>;
using Tree = std::unique_ptr<git_tree, Free>;
using TreeEntry = std::unique_ptr<git_tree_entry, Free>;
using Blob = std::unique_ptr<git_blob, Free>;
using Tag = std::unique_ptr<git_tag, Free>;
using Index = std::unique_ptr<git_index, Free>;
using Signature = std::unique_ptr<git_signature, Free>;
using Remote = std::unique_ptr<git_remote, Free>;
using RevWalk = std::unique_ptr<git_revwalk, Free>;
using Diff = std::unique_ptr<git_diff, Free>;
using Patch = std::unique_ptr<git_patch, Free>;
using BranchIterator = std::unique_ptr<git_branch_iterator, Free>;
using ReferenceIterator = std::unique_ptr<git_reference_iterator, Free>;
using Config = std::unique_ptr<git_config, Free>;
using StatusList = std::unique_ptr<git_status_list, Free>;
using Odb = std::unique_ptr<git_odb, Free>;

}  // namespace pexa::git
