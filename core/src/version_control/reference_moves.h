// The references a synchronisation reads and moves: HEAD's branch, the direct tips of branches and
// remote-tracking branches, forced moves with their reflog text, deletions whose failure changes
// nothing worth answering, and the names of the local branches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "version_control/git.h"

namespace pexa::git {

// The short name of the branch HEAD points to (also when it is unborn); nullopt when HEAD is
// detached, names no branch or does not read.
std::optional<std::string> head_branch_name(git_repository* repo);
// The object the direct reference `name` points to; nullopt when it is missing or symbolic.
std::optional<git_oid> direct_target(git_repository* repo, const std::string& name);
// direct_target, when that object is a commit of the object store.
std::optional<git_oid> direct_commit(git_repository* repo, const std::string& name);
// Whether `name` exists, as git_reference_lookup finds it (a packed name read as reference_id reads it).
bool reference_exists(git_repository* repo, const std::string& name);

// git_reference_create(..., force) of `name` to `id` with `reflog` as the reflog text, answering
// libgit2's code. libgit2 1.5 reads and compares every packed reference for a name clash before
// it writes one; a name whose loose file exists clashes with nothing, so it is replaced through a
// transaction instead, which takes the same lock and writes the same reflog without that check.
int replace_reference(git_repository* repo, const std::string& name, const git_oid& id, const char* reflog);

// Points `name` at `id`, creating or replacing it, with `reflog` as the reflog text. Throws
// "git_failed" with `what`.
void move_reference(git_repository* repo, const std::string& name, const git_oid& id, const char* reflog,
                    const char* what);
// The same where a failure is left to the next synchronisation; answers whether it moved.
bool try_move_reference(git_repository* repo, const std::string& name, const git_oid& id, const char* reflog);
// Deletes `name` when it exists; a failure leaves it.
void delete_reference_if_present(git_repository* repo, const std::string& name);

// The short names of the local branches, in the library's order; "git_failed" ("list branches",
// "branch name").
std::vector<std::string> local_branch_names(git_repository* repo);

}  // namespace pexa::git
