// Offboarding: an administrator ends a member's access (the account at the accounts service and
// the member's entry in the trust list); a deactivated member's computer drops its local company
// access. The program hands in the service's request, the threads the blocking steps run on and
// what its settings file remembers.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "accounts/join.h"

namespace pexa::accounts {

struct OffboardRequest {
  std::optional<std::string> account_id;  // the member's account at the service, when it has one
  std::string email;
  std::string name;
  std::string effective;
  bool for_cause = false;
};

// Deactivates the account through `deactivate` (when it has one), then records the end of the
// member's access in the trust list of `repo`, under its write lock. Callers check the
// administrator role themselves.
void offboard_member(const OpenedRepository& repo, const OffboardRequest& request,
                     const std::function<void(const std::string& account_id)>& deactivate, Steps& steps);

// Drops this computer's access to the company in `folder`: the account session goes, the remote is
// disconnected (nothing to disconnect is no failure) and the folder is deleted when it is the
// repository the settings remember (asked of `remembered` once disconnected), a work-tree root
// lying directly in `companies`, bound to the accounts service; anything else keeps its files.
// FolderFailure when `folder` does not exist or cannot be deleted. The folder is named by its path,
// not handed in opened: what goes is the folder itself, and one that holds no repository (any more)
// is still answered as a folder.
void wipe_company_access(const std::filesystem::path& folder,
                         const std::function<std::optional<std::filesystem::path>()>& remembered,
                         const std::filesystem::path& companies, Steps& steps);

}  // namespace pexa::accounts
