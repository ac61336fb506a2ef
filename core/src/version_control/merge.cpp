/*
 * Merges two commits into a tree, then turns a tree into a signed commit: libgit2 renders the
 * unsigned text, the callback signs it, and libgit2 stores both as one object.
 */
#include "version_control/merge.h"

#include "version_control/libgit2.h"

namespace pexa::git {

std::optional<git_oid> merged_tree(git_repository* repo, const git_commit* ours, const git_commit* theirs) {
  git_index* raw_index = nullptr;
  check(git_merge_commits(&raw_index, repo, ours, theirs, nullptr), "merge");
  Index index(raw_index);
  // A conflicted index cannot be written as a tree, so this test has to come before the write.
  if (git_index_has_conflicts(index.get())) return std::nullopt;
  git_oid tree_id;
  // The merge's index is in memory and belongs to no repository, so the one to write into is
  // named.
  check(git_index_write_tree_to(&tree_id, index.get(), repo), "write merged tree");
  return tree_id;
}

git_oid write_signed_merge(git_repository* repo, const git_signature* who, const std::string& message,
                           const git_tree* tree, const std::vector<const git_commit*>& parents,
                           const CommitSigner& sign) {
  Buf text;
  std::vector<const git_commit*> parent_list = parents;
  check(git_commit_create_buffer(&text, repo, who, who, nullptr, message.c_str(), tree, parent_list.size(),
                                 parent_list.data()),
        "merge commit text");
  // The signature covers exactly these bytes; the same string must reach the final call unchanged,
  // or verification fails.
  const std::string commit_text = text.str();
  std::string signature = sign(commit_text);
  // libgit2 ends the header field with its own line feed.
  if (!signature.empty() && signature.back() == '\n') signature.pop_back();
  git_oid id;
  check(git_commit_create_with_signature(&id, repo, commit_text.c_str(), signature.c_str(), "gpgsig"),
        "signed merge commit");
  return id;
}

}  // namespace pexa::git
