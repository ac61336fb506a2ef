// Whether a tree can be checked out on this computer as it stands: every name writable here, none
// leading out of the work tree or into the git folder.
#pragma once

#include <optional>
#include <string>

#include "version_control/git.h"

namespace pexa {

// The first path of the tree `tree_id` that cannot be checked out safely here (not UTF-8, empty,
// "." or "..", ".git" in any case, a "/" inside a name, longer than a name may be, a symbolic
// link or a submodule, a tree that does not read); nullopt when there is none.
std::optional<std::string> unsafe_checkout_path(git_repository* repo, const git_oid& tree_id);

}  // namespace pexa
