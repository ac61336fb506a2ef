// Commits, trees and references of an opened repository as small values, for code above this
// folder that hands them along: each owns its libgit2 object and keeps the handle to itself, so a
// holder asks it for ids and facts and gives it to this folder's functions, never to libgit2.
// The handle aliases of git.h stay this folder's working tools.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "version_control/handles.h"

struct git_blob;
struct git_commit;
struct git_tree;
struct git_reference;

namespace pexa {

class OpenedRepository;
struct RepoInfo;
namespace git {

// Frees what the values below own.
struct ObjectFree {
  void operator()(git_blob* blob) const noexcept;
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
  // The value owning `object`, which this folder has just read.
  template <class Value, class T>
  static Value adopt(T* object) noexcept {
    return Value(object);
  }
};

// What an object of the object store is.
enum class ObjectKind { Commit, Tree, Blob, Tag, Other };

// One entry of a tree: the object it names and what that object is.
struct TreeEntryFacts {
  Id id;
  ObjectKind kind = ObjectKind::Other;
  FileMode mode = FileMode::Unreadable;
};

}  // namespace git

class OpenedTree : public git::Owned<git_tree> {
 public:
  // The tree `id`; "git_failed" with `what` when it does not read.
  static OpenedTree lookup(const OpenedRepository& repo, const git::Id& id, const char* what);
  // The same, nullopt when it does not read.
  static std::optional<OpenedTree> find(const OpenedRepository& repo, const git::Id& id);

  git::Id id() const;
  // The entry at `path` ("/"-separated, below the tree); nullopt when there is none.
  std::optional<git::TreeEntryFacts> entry(const std::string& path) const;
  // The top-level entry `name` (no path: a "/" in it finds nothing); nullopt when there is none.
  std::optional<git::TreeEntryFacts> top_entry(const std::string& name) const;
  // The UTF-8 text of `path` (relative, "/"-separated) in the tree; nullopt on any failure.
  std::optional<std::string> file_text(std::string_view path) const;
  // Writes the tree made from this one by `updates` and answers its id; "git_failed" with `what`.
  git::Id updated(const std::vector<git::TreeUpdate>& updates, const char* what) const;

 private:
  friend class OpenedCommit;
  friend class OpenedReference;
  friend struct git::ObjectAccess;
  explicit OpenedTree(git_tree* tree) noexcept : Owned(tree) {}
};

// A blob read whole; a blob larger than a document file or an asset may be is never read.
class OpenedBlob : public git::Owned<git_blob> {
 public:
  // The blob `id`; "git_failed" with `what` when it does not read or is too large.
  static OpenedBlob lookup(const OpenedRepository& repo, const git::Id& id, const char* what);
  // The same, nullopt when it does not read or is too large.
  static std::optional<OpenedBlob> find(const OpenedRepository& repo, const git::Id& id);

  // The bytes in place, valid while the blob is held.
  std::string_view view() const;
  std::string bytes() const { return std::string(view()); }

 private:
  friend struct git::ObjectAccess;
  explicit OpenedBlob(git_blob* blob) noexcept : Owned(blob) {}
};

class OpenedCommit : public git::Owned<git_commit> {
 public:
  // The commit `id`; "git_failed" with `what` when it does not read.
  static OpenedCommit lookup(const OpenedRepository& repo, const git::Id& id, const char* what);
  // The same, nullopt when it does not read.
  static std::optional<OpenedCommit> find(const OpenedRepository& repo, const git::Id& id);

  git::Id id() const;
  // The id of its tree, read from the commit without looking the tree up.
  git::Id tree_id() const;
  std::size_t parent_count() const;
  // The abbreviated id git shows; nullopt when it cannot be computed.
  std::optional<std::string> short_id() const;
  // Its tree; "git_failed" with `what` when it does not read.
  OpenedTree tree(const char* what) const;
  // The same, nullopt when it does not read.
  std::optional<OpenedTree> find_tree() const;
  // The committer time, Unix seconds.
  std::int64_t time() const;
  // The whole message; "" when it has none.
  std::string message() const;
  // The author's name; "" when the commit names none.
  std::string author_name() const;
  // The author's name as the commit holds it, valid while the commit is held; nullopt when the
  // commit names no author or no name (an empty name is a name).
  std::optional<std::string_view> author_name_view() const;
  std::vector<git::Id> parent_ids() const;

 private:
  friend class OpenedReference;
  friend struct git::ObjectAccess;
  explicit OpenedCommit(git_commit* commit) noexcept : Owned(commit) {}
};

class OpenedReference : public git::Owned<git_reference> {
 public:
  // The reference `name` (a full name, "HEAD" included); nullopt when it does not exist or read.
  static std::optional<OpenedReference> find(const OpenedRepository& repo, const std::string& name);
  // The same, "git_failed" with `what` when it does not exist or read.
  static OpenedReference lookup(const OpenedRepository& repo, const std::string& name, const char* what);
  // The branch `name` of that kind; nullopt when it does not exist (or the name is no valid branch
  // name), "git_failed" on other failures.
  static std::optional<OpenedReference> branch(const OpenedRepository& repo, const std::string& name,
                                               git::BranchKind kind);
  // The same where only a missing branch is nullopt, other failures "git_failed" with `what`.
  static std::optional<OpenedReference> branch(const OpenedRepository& repo, const std::string& name,
                                               git::BranchKind kind, const char* what);
  // The same, nullopt on any failure.
  static std::optional<OpenedReference> branch_if_readable(const OpenedRepository& repo,
                                                           const std::string& name, git::BranchKind kind);
  // The reference HEAD resolves to; nullopt when HEAD is unborn or does not resolve.
  static std::optional<OpenedReference> head(const OpenedRepository& repo);
  // Creates the local branch `name` at `target` (moving an existing one only when `force`).
  static OpenedReference create_branch(const OpenedRepository& repo, const std::string& name,
                                       const OpenedCommit& target, bool force, const char* what);

  // The full name.
  std::string name() const;
  bool is_symbolic() const;
  // Whether it is a local branch ("refs/heads/...").
  bool is_branch() const;
  // The name git shows for it ("main" for "refs/heads/main").
  std::string shorthand() const;
  // The id a direct reference points to; nullopt for a symbolic one.
  std::optional<git::Id> target() const;
  // The full name a symbolic reference points to; nullopt for a direct one.
  std::optional<std::string> symbolic_target() const;
  // The direct reference this one ends at; nullopt on any failure.
  std::optional<OpenedReference> resolved() const;
  // The commit it leads to, through symbolic references and tags; nullopt when it leads to none.
  std::optional<OpenedCommit> peeled_commit() const;
  // The same, "git_failed" ("branch tip") when it leads to none.
  OpenedCommit commit() const;
  // The tree it leads to; "git_failed" with `what`.
  OpenedTree tree(const char* what) const;

  // Deletes this local branch (not the checked-out one) with its reflog and its settings, the
  // leak-free way of git::delete_branch.
  void delete_branch(const char* what);
  // Deletes this branch with libgit2's own deletion (settings and reflog included).
  void remove_branch(const char* what);

 private:
  friend struct git::ObjectAccess;
  explicit OpenedReference(git_reference* reference) noexcept : Owned(reference) {}
};

// Fills `info`'s commit facts (short id, author, time) from `commit`.
void describe_commit(RepoInfo& info, const OpenedCommit& commit);

}  // namespace pexa
