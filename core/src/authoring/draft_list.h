// The list of open drafts: every local "wip/" branch and every "origin/wip/" branch without a local
// twin, leaving out drafts whose tip a verified release record names as its draft head (unless it is
// the checked-out branch). Reads only.
#pragma once

#include <filesystem>
#include <vector>

#include "authoring/drafts.h"

namespace pexa {

class OpenedRepository;

// Sorted by doc_id byte by byte (stably). "git_failed" when the repository cannot be opened or its
// branches listed; failures of reading the release tags and of discover.
std::vector<DraftSummary> list_drafts(const std::filesystem::path& path);
// The same on the repository a command opened; `path` is the location the command was given.
std::vector<DraftSummary> list_drafts(const OpenedRepository& repo, const std::filesystem::path& path);

}  // namespace pexa
