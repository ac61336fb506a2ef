#include "sync/restore_main.h"

#include "base/error.h"
#include "signing/believed.h"
#include "version_control/git.h"
#include "version_control/network.h"
#include "version_control/objects.h"
#include "version_control/push_transfer.h"
#include "version_control/reference_moves.h"
#include "version_control/remote.h"

namespace pexa {

RestoredMain restore_company_main(const OpenedRepository& opened) {
  std::optional<Credential> credential = load_credential();
  if (!credential) fail(ErrorKind::NoRemote, "no stored credential");
  git_repository* repo = opened.handle();
  std::optional<Origin> origin = Origin::of(repo);
  if (!origin) fail(ErrorKind::NoRemote, "no remote origin");
  const std::optional<git_oid> mine = git::direct_commit(repo, "refs/heads/main");
  if (!mine) fail(ErrorKind::NotOnReleasedBranch, "no local main");
  const std::optional<git_oid> seen = git::direct_commit(repo, "refs/remotes/origin/main");
  if (!seen) fail(ErrorKind::RemoteMainMoved, "nothing of the remote's main fetched yet");
  // Only a main this computer believes goes out: never a line it trusts nothing on.
  std::shared_ptr<const believed::State> state = believed::released_state(opened);
  if (!state || !state->rooted || state->refused || !believed::trust_root(opened))
    fail(ErrorKind::NotATrustRoot, "this computer's main is not believed");
  if (!git::same_id(*mine, *seen)) {
    NetworkOperation network(opened);
    origin->replace_branch(repo, "refs/heads/main", *mine, *seen, *credential);
    RepositoryWriteGuard guard(opened);
    (void)git::try_move_reference(repo, "refs/remotes/origin/main", *mine, "restore the company's main");
  }
  return RestoredMain{git::oid_hex(*mine), git::oid_hex(*seen)};
}

}  // namespace pexa
