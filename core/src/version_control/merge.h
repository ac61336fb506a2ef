// The in-memory merge of two commits and the signed commit that records it, written to the object
// store without moving any reference: the caller moves the work tree first, then the branch.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "version_control/commit_writer.h"
#include "version_control/git.h"

namespace pexa::git {

// The tree of the merge of `ours` and `theirs` (libgit2's default merge, in memory); nullopt when
// it has conflicts. "git_failed" ("merge", "write merged tree").
std::optional<git_oid> merged_tree(git_repository* repo, const git_commit* ours, const git_commit* theirs);

// Writes a commit of `tree` with `parents`, author and committer `who`, message `message`, signed
// by `sign` in the header "gpgsig"; no reference moves. "git_failed" ("merge commit text",
// "signed merge commit"), or what `sign` throws.
git_oid write_signed_merge(git_repository* repo, const git_signature* who, const std::string& message,
                           const git_tree* tree, const std::vector<const git_commit*>& parents,
                           const CommitSigner& sign);

}  // namespace pexa::git
