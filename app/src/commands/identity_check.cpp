/*
 * Resolves which signer a call comes from. The device key from the settings is looked up with
 * my_signer, and a missing key or entry ends in NoIdentity. Once installed, the checker passes the
 * record found on as the Caller, and handlers get it back through checked_signer.
 */
#include "commands/identity_check.h"

#include <optional>
#include <string>

#include "commands/binding.h"
#include "commands/caller.h"
#include "shell/settings.h"
#include "signing/device_key.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

SignerView require_identity(const std::filesystem::path& repo) {
  RepositoryOnFirstUse at(repo);
  return require_identity(at);
}

SignerView require_identity(RepositoryOnFirstUse& at) {
  app::AppConfig config = app::read_config();
  if (!config.device_public_key) throw Rejection(RejectionCode::NoIdentity);
  std::optional<SignerView> me = my_signer(at, *config.device_public_key);
  if (!me) throw Rejection(RejectionCode::NoIdentity);
  return *me;
}

const SignerView& checked_signer(const Args& a) {
  const SignerView* me = a.caller<SignerView>();
  if (!me) throw Rejection(RejectionCode::NoIdentity);
  return *me;
}

void install_identity_checker() {
  // The key the identity was set up with is the one every signed write must still sign with.
  set_expected_device_key([] { return app::read_config().device_public_key; });
  set_repository_identity_checker([](RepositoryOnFirstUse& at) {
    SignerView me = require_identity(at);
    // A copy, so the record moved in beside it keeps its own role, which release_document reads
    // again.
    RoleWord role = me.role;
    return Caller{std::move(role), std::move(me)};
  });
}

}  // namespace pexa::cmd
