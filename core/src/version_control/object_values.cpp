/*
 * Passes calls made with an opened repository on to the same-named functions that work on libgit2
 * handles, and turns what they return into owned value types. The usual path is to take
 * repo.handle(), call the git_repository overload and wrap the result: ids are copied into Id, and
 * commits are released from their handle and adopted by an OpenedCommit. The parameter types alone
 * pick the overload, so passing `repo` where repo.handle() stands would make such a function call
 * itself.
 */
#include "version_control/object_values.h"

#include "version_control/branches.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/merge.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/reference_moves.h"
#include "version_control/reference_range.h"

namespace pexa {

std::optional<OpenedReference> find_branch(const OpenedRepository& repo, const std::string& name,
                                           git::BranchKind kind) {
  return OpenedReference::branch(repo, name, kind);
}

std::optional<OpenedCommit> tip_of(const OpenedRepository& repo, const std::string& branch,
                                   bool local_first) {
  git::Commit commit = tip_of(repo.handle(), branch, local_first);
  if (!commit) return std::nullopt;
  // release() gives the pointer up without freeing it, so the OpenedCommit is its one owner from
  // here.
  return git::ObjectAccess::adopt<OpenedCommit>(commit.release());
}

OpenedCommit released_commit(const OpenedRepository& repo) {
  return git::ObjectAccess::adopt<OpenedCommit>(released_commit(repo.handle()).release());
}

std::optional<OpenedTree> released_tip_tree(const OpenedRepository& repo) {
  const std::optional<git_oid> id = released_tip_tree_id(repo.handle());
  if (!id) return std::nullopt;
  return OpenedTree::find(repo, *id);
}

namespace git {

std::optional<Id> direct_target(const OpenedRepository& repo, const std::string& name) {
  const std::optional<git_oid> id = direct_target(repo.handle(), name);
  if (!id) return std::nullopt;
  return Id(*id);
}

std::optional<Id> reference_id(const OpenedRepository& repo, const std::string& name) {
  return reference_id(repo.handle(), name.c_str());
}

Id write_blob(const OpenedRepository& repo, std::string_view bytes, const char* what) {
  return write_blob(repo.handle(), bytes, what);
}

void create_release_tag(const OpenedRepository& repo, const std::string& name, const Id& commit,
                        const std::string& tagger_name, const char* tagger_email,
                        const std::string& message) {
  // The tagger and the commit are settled before create_tag runs, so an unusable name or an id
  // that is no commit fails before the tag's reference is touched.
  Signature tagger = signature_now(tagger_name, tagger_email, "tagger");
  Object target = lookup_object(repo.handle(), commit, GIT_OBJECT_COMMIT, "release commit");
  create_tag(repo.handle(), name, target.get(), tagger.get(), message, "create release tag");
}

std::optional<Id> merge_base(const OpenedRepository& repo, const Id& a, const Id& b) {
  git_oid base{};
  // A missing common ancestor and a failed search both give a nonzero code, and so the same
  // nullopt.
  if (merge_base(base, repo.handle(), a, b) != 0) return std::nullopt;
  return Id(base);
}

std::vector<Id> commits_not_in(const OpenedRepository& repo, const Id& tip, const Id& hidden) {
  return commits_not_in(repo.handle(), tip, hidden);
}

void for_each_text_diff_line(std::string_view old_text, std::string_view new_text, const char* what,
                             const std::function<void(const TextDiffLine&)>& line) {
  for_each_diff_line(old_text, new_text, what, [&](const git_diff_line& raw) {
    TextDiffLine one;
    // Other origins, such as libgit2's markers for a missing final line break, keep the default
    // Context.
    if (raw.origin == GIT_DIFF_LINE_ADDITION)
      one.kind = TextDiffLine::Kind::Addition;
    else if (raw.origin == GIT_DIFF_LINE_DELETION)
      one.kind = TextDiffLine::Kind::Deletion;
    one.content = std::string_view(raw.content, raw.content_len);
    line(one);
  });
}

std::optional<Id> direct_commit(const OpenedRepository& repo, const std::string& name) {
  const std::optional<git_oid> id = direct_commit(repo.handle(), name);
  if (!id) return std::nullopt;
  return Id(*id);
}

bool is_descendant(const OpenedRepository& repo, const Id& commit, const Id& ancestor, const char* what) {
  const int rc = descendant_of(repo.handle(), commit, ancestor);
  // The negative code of an unreadable history has to be thrown here, or the comparison below
  // would turn it into a plain no, as it does in descends_from.
  check(rc, what);
  return rc == 1;
}

bool descends_from(const OpenedRepository& repo, const Id& commit, const Id& ancestor) {
  return descendant_of(repo.handle(), commit, ancestor) == 1;
}

std::optional<Id> revision_commit(const OpenedRepository& repo, const std::string& spec) {
  Object object = find_revision(repo.handle(), spec.c_str());
  // Peeling takes an annotated tag to its commit; a spec that names a tree or a blob ends as
  // nullopt.
  Commit commit = object ? find_peeled_commit(object.get()) : nullptr;
  if (!commit) return std::nullopt;
  return Id(commit_id(commit.get()));
}

std::optional<Id> leading_id(std::string_view text) {
  // substr alone would quietly give a shorter piece. Text after the digits is ignored, so an id
  // followed by a line break still reads.
  if (text.size() < Id::kHexLength) return std::nullopt;
  return Id::from_hex(text.substr(0, Id::kHexLength));
}

std::optional<Id> merged_tree(const OpenedRepository& repo, const OpenedCommit& ours,
                              const OpenedCommit& theirs) {
  const std::optional<git_oid> tree =
      merged_tree(repo.handle(), ObjectAccess::handle(ours), ObjectAccess::handle(theirs));
  if (!tree) return std::nullopt;
  return Id(*tree);
}

Id write_signed_merge(const OpenedRepository& repo, const std::string& name, const char* email,
                      const std::string& message, const OpenedTree& tree,
                      const std::vector<const OpenedCommit*>& parents,
                      const std::function<std::string(const std::string&)>& sign) {
  Signature who = signature_now(name, email, "signature");
  std::vector<const git_commit*> handles;
  handles.reserve(parents.size());
  // The handles are borrowed from `parents`, whose commits must live through the call, and they
  // keep its order.
  for (const OpenedCommit* parent : parents) handles.push_back(ObjectAccess::handle(*parent));
  return write_signed_merge(repo.handle(), who.get(), message, ObjectAccess::handle(tree), handles, sign);
}

std::optional<std::vector<std::string>> reference_names_in_folder(const OpenedRepository& repo,
                                                                  const std::string& folder) {
  std::optional<std::vector<DirectReference>> refs = references_in_folder_of(repo.handle(), folder);
  if (!refs) return std::nullopt;
  std::vector<std::string> names;
  names.reserve(refs->size());
  // The names can be moved out because `refs` is dropped on return.
  for (DirectReference& ref : *refs) names.push_back(std::move(ref.name));
  return names;
}

}  // namespace git
}  // namespace pexa
