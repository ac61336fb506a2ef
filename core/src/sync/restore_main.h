// Putting the company remote's main back to this computer's believed main, in one push that
// replaces it only while the remote still holds what this computer last fetched from it.
#pragma once

#include <string>

#include "base/json_fields.h"
#include "version_control/opened_repository.h"

namespace pexa {

// The remote's main as the restore left it (`commit`, this computer's main) and what it replaced.
struct RestoredMain {
  std::string commit;
  std::string replaced;
  bool operator==(const RestoredMain&) const = default;
};
constexpr auto describe(json::Type<RestoredMain>) {
  using R = RestoredMain;
  return json::record<R>("RestoredMain", json::field("commit", &R::commit),
                         json::field("replaced", &R::replaced));
}

// Replaces "main" on "origin" with this computer's "main" when the remote still holds what this
// computer's last sync fetched of it ("refs/remotes/origin/main"); signs nothing. The caller
// checks that an administrator asks. "no_remote"; "not_on_released_branch" without a local main;
// "remote_main_moved" when the remote's main is no longer what was fetched (nothing fetched yet
// counts as moved); "remote_forbids_replace" when the remote refuses to replace its main;
// "not_a_trust_root" when this computer's main lies outside its trust root, or it believes nobody;
// "remote_auth", "remote_unreachable", "remote_push_failed", "git_failed".
RestoredMain restore_company_main(const OpenedRepository& repo);

}  // namespace pexa
