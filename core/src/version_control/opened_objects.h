// Commits, trees and references of an opened repository as small values, for code above this
// folder that hands them along: each owns its libgit2 object and keeps the handle to itself, so a
// holder asks it for ids and facts and gives it to this folder's functions, never to libgit2.
// The handle aliases of git.h stay this folder's working tools.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "version_control/handles.h"

struct git_commit;
struct git_tree;
struct git_reference;

namespace pexa {

class OpenedRepository;
namespace git {

// Frees what the values below own.
struct ObjectFree {
  void operator()(git_commit* commit) const noexcept;
  void operator()(git_tree* tree) const noexcept;
  void operator()(git_reference* reference) const noexcept;
};

// What a value below holds: its libgit2 object, freed with it and handed only to this folder.
template <class T>
class Owned {
 protected:
  explicit Owned(T* object) noexcept : object_(object) {}
  T* get() const noexcept { return object_.get(); }

 private:
  friend struct ObjectAccess;
  std::unique_ptr<T, ObjectFree> object_;
};

// This folder's way to the handles of the values below, for its functions that take them.
struct ObjectAccess {
  template <class T>
  static T* handle(const Owned<T>& value) noexcept {
    return value.object_.get();
  }
};

}  // namespace git

class OpenedTree : public git::Owned<git_tree> {
 public:
  // The tree `id`; "git_failed" with `what` when it does not read.
  static OpenedTree lookup(const OpenedRepository& repo, const git_oid& id, const char* what);

  git_oid id() const;

 private:
  friend class OpenedCommit;
  explicit OpenedTree(git_tree* tree) noexcept : Owned(tree) {}
};

class OpenedCommit : public git::Owned<git_commit> {
 public:
  // The commit `id`; "git_failed" with `what` when it does not read.
  static OpenedCommit lookup(const OpenedRepository& repo, const git_oid& id, const char* what);
  // The same, nullopt when it does not read.
  static std::optional<OpenedCommit> find(const OpenedRepository& repo, const git_oid& id);

  git_oid id() const;
  // Its tree; "git_failed" with `what` when it does not read.
  OpenedTree tree(const char* what) const;
  // The committer time, Unix seconds.
  std::int64_t time() const;
  // The whole message; "" when it has none.
  std::string message() const;
  // The author's name; "" when the commit names none.
  std::string author_name() const;
  std::vector<git_oid> parent_ids() const;

 private:
  friend class OpenedReference;
  explicit OpenedCommit(git_commit* commit) noexcept : Owned(commit) {}
};

class OpenedReference : public git::Owned<git_reference> {
 public:
  // The reference `name` (a full name, "HEAD" included); nullopt when it does not exist or read.
  static std::optional<OpenedReference> find(const OpenedRepository& repo, const std::string& name);

  // The full name.
  std::string name() const;
  bool is_symbolic() const;
  // The id a direct reference points to; nullopt for a symbolic one.
  std::optional<git_oid> target() const;
  // The commit it leads to, through symbolic references and tags; nullopt when it leads to none.
  std::optional<OpenedCommit> peeled_commit() const;

 private:
  explicit OpenedReference(git_reference* reference) noexcept : Owned(reference) {}
};

}  // namespace pexa
