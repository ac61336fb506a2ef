/*
 * Implements the tree, blob, commit and reference values by passing their raw handles to the
 * helpers in the git namespace. A static factory takes an OpenedRepository, gets a temporary
 * owning handle from a helper and releases it into the new value, whose ObjectFree later frees it.
 * From there callers move along the graph: a reference peels to a commit or a tree, a commit gives
 * its tree, and a tree gives entries, text or the id of an updated tree. Factories that return an
 * optional test the handle before releasing it, while those that return a plain value leave
 * failure to the helper.
 */
#include "version_control/opened_objects.h"

#include "version_control/branches.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/tree_changes.h"

namespace pexa {
namespace {

// Submodule entries have the type commit in libgit2, so Commit can also come back for a tree
// entry. Types without a case of their own become Other rather than an error.
git::ObjectKind kind_of(git_object_t type) {
  switch (type) {
    case GIT_OBJECT_COMMIT:
      return git::ObjectKind::Commit;
    case GIT_OBJECT_TREE:
      return git::ObjectKind::Tree;
    case GIT_OBJECT_BLOB:
      return git::ObjectKind::Blob;
    case GIT_OBJECT_TAG:
      return git::ObjectKind::Tag;
    default:
      return git::ObjectKind::Other;
  }
}

// The mode is cast by number with no check, so FileMode's values have to equal libgit2's.
// OpenedTree::updated casts the other way and rests on the same match.
git::TreeEntryFacts facts_of(const git_tree_entry* entry) {
  return {git::entry_id(entry), kind_of(git::entry_type(entry)),
          static_cast<git::FileMode>(git::entry_filemode(entry))};
}

// Every kind except Remote is looked up as a local branch, so a new BranchKind would silently
// count as local until it gets a case here.
git_branch_t branch_type(git::BranchKind kind) {
  return kind == git::BranchKind::Remote ? GIT_BRANCH_REMOTE : GIT_BRANCH_LOCAL;
}

}  // namespace

// The unique_ptr in Owned picks the overload by its pointer type and skips the call when it holds
// null. A new kind of owned object needs its own overload here.
void git::ObjectFree::operator()(git_blob* blob) const noexcept { git_blob_free(blob); }
void git::ObjectFree::operator()(git_commit* commit) const noexcept { git_commit_free(commit); }
void git::ObjectFree::operator()(git_tree* tree) const noexcept { git_tree_free(tree); }
void git::ObjectFree::operator()(git_reference* reference) const noexcept { git_reference_free(reference); }

OpenedTree OpenedTree::lookup(const OpenedRepository& repo, const git::Id& id, const char* what) {
  // release() empties the temporary handle as the new value takes the pointer. With get() instead,
  // both would free the same tree.
  return OpenedTree(git::lookup_tree(repo.handle(), id, what).release());
}

std::optional<OpenedTree> OpenedTree::find(const OpenedRepository& repo, const git::Id& id) {
  git::Tree tree = git::find_tree(repo.handle(), id);
  // Testing before release() keeps a null tree out of the value; the methods pass get() on without
  // testing it.
  if (!tree) return std::nullopt;
  return OpenedTree(tree.release());
}

git::Id OpenedTree::id() const { return git::tree_id(get()); }

std::optional<git::TreeEntryFacts> OpenedTree::entry(const std::string& path) const {
  // This entry is an owning handle, freed on return, so the facts are taken out of it first. In
  // top_entry the entry is a plain pointer that is not freed there.
  git::TreeEntry entry = git::find_entry(get(), path);
  if (!entry) return std::nullopt;
  return facts_of(entry.get());
}

std::optional<git::TreeEntryFacts> OpenedTree::top_entry(const std::string& name) const {
  const git_tree_entry* entry = git::top_entry(get(), name.c_str());
  if (!entry) return std::nullopt;
  return facts_of(entry);
}

std::optional<std::string> OpenedTree::file_text(std::string_view path) const {
  // The repository comes from the tree itself, so it must still be open when this is called;
  // updated() depends on it in the same way.
  return file_in_tree(git_tree_owner(get()), get(), path);
}

git::Id OpenedTree::updated(const std::vector<git::TreeUpdate>& updates, const char* what) const {
  std::vector<git_tree_update> raw;
  raw.reserve(updates.size());
  for (const git::TreeUpdate& u : updates) {
    // The zeroed struct matters for removals, which set only the action and the path. Removing
    // "a.txt" leaves id and filemode at zero, while an upsert of "b.txt" fills in both.
    git_tree_update one{};
    if (u.action == git::TreeUpdate::Action::Remove) {
      one.action = GIT_TREE_UPDATE_REMOVE;
    } else {
      one.action = GIT_TREE_UPDATE_UPSERT;
      one.id = u.blob;
      one.filemode = static_cast<git_filemode_t>(u.mode);
    }
    // Only a pointer into the caller's string is stored. It stays valid through the call below
    // because the loop goes by reference; looping over copies would leave it dangling.
    one.path = u.path.c_str();
    raw.push_back(one);
  }
  return git::updated_tree(git_tree_owner(get()), get(), raw, what);
}

OpenedBlob OpenedBlob::lookup(const OpenedRepository& repo, const git::Id& id, const char* what) {
  return OpenedBlob(git::lookup_blob(repo.handle(), id, what).release());
}

std::optional<OpenedBlob> OpenedBlob::find(const OpenedRepository& repo, const git::Id& id) {
  git::Blob blob = git::find_blob(repo.handle(), id);
  if (!blob) return std::nullopt;
  return OpenedBlob(blob.release());
}

std::string_view OpenedBlob::view() const { return git::blob_view(get()); }

OpenedCommit OpenedCommit::lookup(const OpenedRepository& repo, const git::Id& id, const char* what) {
  return OpenedCommit(git::lookup_commit(repo.handle(), id, what).release());
}

std::optional<OpenedCommit> OpenedCommit::find(const OpenedRepository& repo, const git::Id& id) {
  git::Commit commit = git::find_commit(repo.handle(), id);
  if (!commit) return std::nullopt;
  return OpenedCommit(commit.release());
}

git::Id OpenedCommit::id() const { return git::commit_id(get()); }

git::Id OpenedCommit::tree_id() const { return git::commit_tree_id(get()); }

std::size_t OpenedCommit::parent_count() const { return git_commit_parentcount(get()); }

std::optional<std::string> OpenedCommit::short_id() const { return git::short_id(get()); }

// The tree is owned apart from the commit, so it may be kept after the commit is gone.
OpenedTree OpenedCommit::tree(const char* what) const {
  return OpenedTree(git::commit_tree(get(), what).release());
}

std::optional<OpenedTree> OpenedCommit::find_tree() const {
  git::Tree tree = git::find_commit_tree(get());
  if (!tree) return std::nullopt;
  return OpenedTree(tree.release());
}

std::int64_t OpenedCommit::time() const { return git::commit_time(get()); }

std::string OpenedCommit::message() const { return git::commit_message_of(get()); }

std::string OpenedCommit::author_name() const {
  const git_signature* author = git::commit_author(get());
  // Both tests are needed, since building a std::string from a null pointer is undefined. A
  // missing author and an empty name both give ""; author_name_view tells them apart, with nullopt
  // for the first and an empty view for the second.
  return author && author->name ? author->name : "";
}

std::optional<std::string_view> OpenedCommit::author_name_view() const {
  const git_signature* author = git::commit_author(get());
  if (!author || !author->name) return std::nullopt;
  return std::string_view(author->name);
}

std::vector<git::Id> OpenedCommit::parent_ids() const {
  const std::vector<git_oid> parents = git::parent_ids(get());
  // Converts one id at a time and keeps the order; a root commit gives an empty vector.
  return std::vector<git::Id>(parents.begin(), parents.end());
}

std::optional<OpenedReference> OpenedReference::find(const OpenedRepository& repo, const std::string& name) {
  git::Reference reference = git::find_reference(repo.handle(), name.c_str());
  if (!reference) return std::nullopt;
  return OpenedReference(reference.release());
}

OpenedReference OpenedReference::lookup(const OpenedRepository& repo, const std::string& name,
                                        const char* what) {
  return OpenedReference(git::lookup_reference(repo.handle(), name.c_str(), what).release());
}

std::optional<OpenedReference> OpenedReference::branch(const OpenedRepository& repo, const std::string& name,
                                                       git::BranchKind kind) {
  git::Reference reference = find_branch(repo.handle(), name, branch_type(kind));
  if (!reference) return std::nullopt;
  return OpenedReference(reference.release());
}

std::optional<OpenedReference> OpenedReference::branch(const OpenedRepository& repo, const std::string& name,
                                                       git::BranchKind kind, const char* what) {
  git::Reference reference = git::lookup_branch(repo.handle(), name, branch_type(kind), what);
  if (!reference) return std::nullopt;
  return OpenedReference(reference.release());
}

std::optional<OpenedReference> OpenedReference::branch_if_readable(const OpenedRepository& repo,
                                                                   const std::string& name,
                                                                   git::BranchKind kind) {
  // Here nullopt may mean a missing branch or a failed read. Code that acts on a branch being
  // absent, such as creating it, is better served by the overload taking `what`.
  git::Reference reference = git::find_branch_any(repo.handle(), name.c_str(), branch_type(kind));
  if (!reference) return std::nullopt;
  return OpenedReference(reference.release());
}

std::optional<OpenedReference> OpenedReference::head(const OpenedRepository& repo) {
  git::Reference reference = git::find_head(repo.handle());
  if (!reference) return std::nullopt;
  return OpenedReference(reference.release());
}

OpenedReference OpenedReference::create_branch(const OpenedRepository& repo, const std::string& name,
                                               const OpenedCommit& target, bool force, const char* what) {
  return OpenedReference(
      git::create_branch(repo.handle(), name, git::ObjectAccess::handle(target), force, what).release());
}

std::string OpenedReference::name() const { return git::reference_name(get()); }

bool OpenedReference::is_symbolic() const { return git::is_symbolic(get()); }

bool OpenedReference::is_branch() const { return git::is_branch(get()); }

std::string OpenedReference::shorthand() const { return git::reference_shorthand(get()); }

// With HEAD pointing at refs/heads/main, target() is nullopt and symbolic_target() is
// "refs/heads/main"; the commit id comes from resolved() and then target().
std::optional<git::Id> OpenedReference::target() const {
  const git_oid* id = git::reference_target(get());
  if (!id) return std::nullopt;
  return git::Id(*id);
}

std::optional<std::string> OpenedReference::symbolic_target() const {
  const char* target = git::symbolic_target(get());
  if (!target) return std::nullopt;
  return std::string(target);
}

std::optional<OpenedReference> OpenedReference::resolved() const {
  git::Reference reference = git::find_resolved(get());
  if (!reference) return std::nullopt;
  return OpenedReference(reference.release());
}

std::optional<OpenedCommit> OpenedReference::peeled_commit() const {
  git::Commit commit = git::find_peeled_commit(get());
  if (!commit) return std::nullopt;
  return OpenedCommit(commit.release());
}

OpenedCommit OpenedReference::commit() const { return OpenedCommit(peel_commit(get()).release()); }

OpenedTree OpenedReference::tree(const char* what) const {
  return OpenedTree(git::peeled_tree(get(), what).release());
}

// Only the stored branch goes: this value still owns its handle and frees it when destroyed.
void OpenedReference::delete_branch(const char* what) { git::delete_branch(get(), what); }

void OpenedReference::remove_branch(const char* what) { git::remove_branch(get(), what); }

void describe_commit(RepoInfo& info, const OpenedCommit& commit) {
  // Passing the raw handle selects the other overload. The call cannot come back here, because
  // OpenedCommit's constructor is explicit.
  describe_commit(info, git::ObjectAccess::handle(commit));
}

}  // namespace pexa
