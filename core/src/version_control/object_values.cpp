#include "version_control/object_values.h"

#include "version_control/branches.h"
#include "version_control/git.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/reference_moves.h"

namespace pexa {

std::optional<OpenedReference> find_branch(const OpenedRepository& repo, const std::string& name,
                                           git::BranchKind kind) {
  return OpenedReference::branch(repo, name, kind);
}

std::optional<OpenedCommit> tip_of(const OpenedRepository& repo, const std::string& branch,
                                   bool local_first) {
  git::Commit commit = tip_of(repo.handle(), branch, local_first);
  if (!commit) return std::nullopt;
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
  const std::optional<git_oid> id = reference_id(repo.handle(), name.c_str());
  if (!id) return std::nullopt;
  return Id(*id);
}

Id write_blob(const OpenedRepository& repo, std::string_view bytes, const char* what) {
  return write_blob(repo.handle(), bytes, what);
}

void create_release_tag(const OpenedRepository& repo, const std::string& name, const Id& commit,
                        const std::string& tagger_name, const char* tagger_email,
                        const std::string& message) {
  Signature tagger = signature_now(tagger_name, tagger_email, "tagger");
  Object target = lookup_object(repo.handle(), commit, GIT_OBJECT_COMMIT, "release commit");
  create_tag(repo.handle(), name, target.get(), tagger.get(), message, "create release tag");
}

std::optional<Id> merge_base(const OpenedRepository& repo, const Id& a, const Id& b) {
  git_oid base{};
  if (merge_base(base, repo.handle(), a, b) != 0) return std::nullopt;
  return Id(base);
}

std::vector<Id> commits_not_in(const OpenedRepository& repo, const Id& tip, const Id& hidden) {
  const std::vector<git_oid> ids = commits_not_in(repo.handle(), tip, hidden);
  return std::vector<Id>(ids.begin(), ids.end());
}

void for_each_text_diff_line(std::string_view old_text, std::string_view new_text, const char* what,
                             const std::function<void(const TextDiffLine&)>& line) {
  for_each_diff_line(old_text, new_text, what, [&](const git_diff_line& raw) {
    TextDiffLine one;
    if (raw.origin == GIT_DIFF_LINE_ADDITION)
      one.kind = TextDiffLine::Kind::Addition;
    else if (raw.origin == GIT_DIFF_LINE_DELETION)
      one.kind = TextDiffLine::Kind::Deletion;
    one.content = std::string_view(raw.content, raw.content_len);
    line(one);
  });
}

}  // namespace git
}  // namespace pexa
