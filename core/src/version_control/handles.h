// The libgit2 types by name only, for headers that hand a repository or an object id along
// without reaching into libgit2 (and without pulling in git.h's `git` namespace).
#pragma once

struct git_repository;
struct git_oid;
