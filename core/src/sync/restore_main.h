// Putting the company remote's main back to this computer's believed main, in one push that
// replaces it only while the remote still holds what this computer last fetched from it.
#pragma once

#include <optional>
#include <string>

#include "base/json_fields.h"
#include "version_control/git.h"
#include "version_control/handles.h"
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

// What the remote named as its main when the last sync's intake checks refused it, or nullopt
// when that sync took the remote's main in (or judged it by history alone): the remote-tracking
// reference never moves onto refused objects, so this is the one record of what the administrator
// saw there. Kept as the id alone, in "pexa-refused-main" of the git folder; nothing of the
// refused objects stays. The sync writes it under the write lock; "git_failed" when it cannot.
void note_refused_main(const OpenedRepository& repo, const std::optional<git::Id>& advertised);
// The record note_refused_main left; nullopt when there is none or it does not read as an id.
std::optional<git::Id> refused_main_seen(const OpenedRepository& repo);

// Replaces "main" on "origin" with this computer's "main" when the remote still holds what this
// computer's last sync saw of it: the main the intake checks refused (refused_main_seen) when
// there is one, else what it fetched ("refs/remotes/origin/main"); signs nothing, and clears the
// record of a refused main once the remote holds this computer's. The caller
// checks that an administrator asks. "no_remote"; "not_on_released_branch" without a local main;
// "remote_main_moved" when the remote's main is no longer what was fetched (nothing fetched yet
// and no refused main counts as moved); "remote_forbids_replace" when the remote refuses to replace its main;
// "not_a_trust_root" when this computer's main lies outside its trust root, or it believes nobody;
// "remote_auth", "remote_unreachable", "remote_push_failed", "git_failed".
RestoredMain restore_company_main(const OpenedRepository& repo);

}  // namespace pexa
