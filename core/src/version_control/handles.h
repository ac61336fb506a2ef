// The libgit2 object id by name only, for headers that hand an id along without reaching into
// libgit2 (and without pulling in git.h's `git` namespace). A repository is handed along opened
// (version_control/opened_repository.h), never by its libgit2 handle.
#pragma once

struct git_oid;
