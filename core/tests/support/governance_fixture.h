// Trust-list and company-settings changes as an administrator's program makes them: a change of
// either file counts only when an administrator of the trust list before it signed its commit.
#pragma once

#include <git2.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "signing/keys.h"
#include "version_control/libgit2.h"

namespace pexa::test {

// Writes `files` into the work tree of `repo` and commits each changed one in its own commit with
// `message`, signed with `key` under the author `signer`; HEAD must have a commit. Answers HEAD.
std::string commit_signed(const std::filesystem::path& repo, const std::map<std::string, std::string>& files,
                          const std::string& message, std::string_view signer, const DeviceKey& key);

// A commit of `tree` on `parents` by `name` at `time`, written as stock git writes one and signed
// with `key` when one is given (no signature otherwise), without moving any reference. Answers its
// id. For histories built in process, where a work tree and git itself would be too slow.
git_oid write_tree_commit(git_repository* repo, const git_tree* tree, const std::vector<git_oid>& parents,
                          const std::string& message, const std::string& name, std::int64_t time,
                          const DeviceKey* key);

}  // namespace pexa::test
