#include "version_control/opened_objects.h"

#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace pexa {

void git::ObjectFree::operator()(git_commit* commit) const noexcept { git_commit_free(commit); }
void git::ObjectFree::operator()(git_tree* tree) const noexcept { git_tree_free(tree); }
void git::ObjectFree::operator()(git_reference* reference) const noexcept { git_reference_free(reference); }

OpenedTree OpenedTree::lookup(const OpenedRepository& repo, const git_oid& id, const char* what) {
  return OpenedTree(git::lookup_tree(repo.handle(), id, what).release());
}

git_oid OpenedTree::id() const { return git::tree_id(get()); }

OpenedCommit OpenedCommit::lookup(const OpenedRepository& repo, const git_oid& id, const char* what) {
  return OpenedCommit(git::lookup_commit(repo.handle(), id, what).release());
}

std::optional<OpenedCommit> OpenedCommit::find(const OpenedRepository& repo, const git_oid& id) {
  git::Commit commit = git::find_commit(repo.handle(), id);
  if (!commit) return std::nullopt;
  return OpenedCommit(commit.release());
}

git_oid OpenedCommit::id() const { return git::commit_id(get()); }

OpenedTree OpenedCommit::tree(const char* what) const {
  return OpenedTree(git::commit_tree(get(), what).release());
}

std::int64_t OpenedCommit::time() const { return git::commit_time(get()); }

std::string OpenedCommit::message() const { return git::commit_message_of(get()); }

std::string OpenedCommit::author_name() const {
  const git_signature* author = git::commit_author(get());
  return author && author->name ? author->name : "";
}

std::vector<git_oid> OpenedCommit::parent_ids() const { return git::parent_ids(get()); }

std::optional<OpenedReference> OpenedReference::find(const OpenedRepository& repo, const std::string& name) {
  git::Reference reference = git::find_reference(repo.handle(), name.c_str());
  if (!reference) return std::nullopt;
  return OpenedReference(reference.release());
}

std::string OpenedReference::name() const { return git::reference_name(get()); }

bool OpenedReference::is_symbolic() const { return git::is_symbolic(get()); }

std::optional<git_oid> OpenedReference::target() const {
  const git_oid* id = git::reference_target(get());
  if (!id) return std::nullopt;
  return *id;
}

std::optional<OpenedCommit> OpenedReference::peeled_commit() const {
  git::Commit commit = git::find_peeled_commit(get());
  if (!commit) return std::nullopt;
  return OpenedCommit(commit.release());
}

}  // namespace pexa
