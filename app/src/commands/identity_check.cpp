#include "commands/identity_check.h"

#include <optional>
#include <string>

#include "commands/binding.h"
#include "commands/caller.h"
#include "shell/settings.h"

namespace pexa::cmd {

SignerView require_identity(const std::filesystem::path& repo) {
  app::AppConfig config = app::read_config();
  if (!config.device_public_key) throw Rejection("no_identity");
  std::optional<SignerView> me = my_signer(repo, *config.device_public_key);
  if (!me) throw Rejection("no_identity");
  return *me;
}

void install_identity_checker() {
  set_identity_checker([](const std::filesystem::path& repo) {
    SignerView me = require_identity(repo);
    std::string role = me.role;
    return Caller{std::move(role), std::move(me)};
  });
}

}  // namespace pexa::cmd
