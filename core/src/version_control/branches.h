// Branch facts every layer reads: where the released line lives, which branches are drafts
// ("wip/<id>" locally, "origin/wip/<id>" as left by synchronisation) and what a draft's document
// says on its branch. Reads only; on a repository the caller has opened.
#pragma once

#include <git2.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "version_control/git.h"
#include "version_control/handles.h"

namespace pexa {

// A draft branch: the document id taken from the branch name, and the whole short branch name.
struct DraftBranch {
  std::string doc_id;
  std::string branch;
  // The id the branch names, where the listing read it from the branch's own record as libgit2
  // would read the branch (a reference that names an object directly); else nothing.
  std::optional<git::Id> target = std::nullopt;
};

// A branch of the given type, or null when it does not exist; other failures throw "git_failed".
git::Reference find_branch(git_repository* repo, const std::string& name, git_branch_t type);
// The commit a reference leads to; "git_failed".
git::Commit peel_commit(git_reference* ref);
// The commit of a branch name read as a local branch (unless `local_first` is false), else as a
// remote-tracking one; null when neither exists.
git::Commit tip_of(git_repository* repo, const std::string& branch, bool local_first = true);

// "main" when that local branch exists, else "master"; "not_in_git_repo" when neither does.
std::string released_branch_name(git_repository* repo);
// The tip of "main", else of "master", else the commit HEAD resolves to; "git_failed".
git::Commit released_commit(git_repository* repo);

// Whether two different tips of one document's draft carry one draft on in two places: their
// histories meet off the released line (they share draft commits), or one holds a copy that a
// rebase made of the other's commit (same author, time and message). False for two drafts that
// only took the same number: they meet on the released line ("main", "master", here or as last
// fetched) or nowhere. A history that does not read counts as the same draft.
bool same_draft(git_repository* repo, const git_oid& a, const git_oid& b);

// Local branches "wip/<id>" in the library's order; "git_failed".
std::vector<DraftBranch> wip_branches(git_repository* repo);
// Remote-tracking branches "origin/wip/<id>"; the branch name is the whole "origin/wip/<id>".
std::vector<DraftBranch> remote_wip_branches(git_repository* repo);

// The UTF-8 text of "<id>.md" at the top of the tip tree of `branch` (local first, then
// remote-tracking). Absent on any failure, also when the id is not one safe path component.
std::optional<std::string> draft_content(git_repository* repo, std::string_view branch,
                                         std::string_view doc_id);
// The same at one commit.
std::optional<std::string> draft_content_at(git_repository* repo, const git_oid& commit,
                                            std::string_view doc_id);

}  // namespace pexa
