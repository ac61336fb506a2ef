// What differs between two trees, and the work tree moved from one to the other without touching
// anything else: the checkout of a synchronisation, which never overwrites uncommitted work.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "version_control/git.h"
#include "version_control/opened_objects.h"

namespace pexa::git {

// One path in which two trees differ; a path is absent where the library names none.
struct TreeChange {
  enum class Kind { Added, Deleted, Modified, Other };
  Kind kind = Kind::Other;
  std::optional<std::string> old_path;
  std::optional<std::string> new_path;
};
// The changes from `from` to `to` (no rename detection); "git_failed" ("diff").
std::vector<TreeChange> tree_changes(git_repository* repo, const git_tree* from, const git_tree* to);
inline std::vector<TreeChange> tree_changes(git_repository* repo, const OpenedTree& from,
                                            const OpenedTree& to) {
  return tree_changes(repo, ObjectAccess::handle(from), ObjectAccess::handle(to));
}

// Moves the work tree from HEAD's tree `from` to `to` with the safe strategy, limited to the paths
// that differ; "git_failed" (nothing changed) when an uncommitted change stands in the way.
void checkout_safely(git_repository* repo, git_tree* from, git_tree* to);
inline void checkout_safely(git_repository* repo, const OpenedTree& from, const OpenedTree& to) {
  checkout_safely(repo, ObjectAccess::handle(from), ObjectAccess::handle(to));
}

// Changes of tracked files, staged or not; untracked files are left to the safe checkout.
bool has_uncommitted_changes(git_repository* repo);

// The id of the commit's tree.
git_oid commit_tree_id(const git_commit* commit);

}  // namespace pexa::git
