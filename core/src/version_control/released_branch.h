// The released line of a company repository: the local branch "main" when it exists, else the local
// branch "master". Every reader of "as released" takes the tip of this one branch, so every writer
// of the released line writes only while this branch is checked out: a "master" kept beside "main"
// is no released line, and a change committed there would be saved where no reader looks.
#pragma once

#include <optional>
#include <string>

#include "version_control/handles.h"

namespace pexa {

class OpenedRepository;

// "main" when that local branch exists, else "master"; nullopt when neither does.
std::optional<std::string> find_released_branch(git::RepositoryRef repo);

// Whether HEAD is the released branch and that branch has a commit.
bool released_branch_checked_out(git::RepositoryRef repo);

// Nothing when the released branch is checked out and has a commit; "not_on_released_branch"
// otherwise: HEAD unborn or detached, another branch checked out ("master" while "main" exists
// among them), or no released branch at all.
void require_released_branch(const OpenedRepository& repo);

}  // namespace pexa
