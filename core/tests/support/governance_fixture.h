// Trust-list and company-settings changes as an administrator's program makes them: a change of
// either file counts only when an administrator of the trust list before it signed its commit.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "signing/keys.h"

namespace pexa::test {

// Writes `files` into the work tree of `repo` and commits each changed one in its own commit with
// `message`, signed with `key` under the author `signer`; HEAD must have a commit. Answers HEAD.
std::string commit_signed(const std::filesystem::path& repo, const std::map<std::string, std::string>& files,
                          const std::string& message, std::string_view signer, const DeviceKey& key);

}  // namespace pexa::test
