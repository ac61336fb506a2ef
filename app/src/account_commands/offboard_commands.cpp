// Offboarding: an administrator ends a member's access; a deactivated member's computer drops its
// local company access.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "account_commands/join.h"
#include "account_commands/service.h"
#include "accounts/session.h"
#include "authoring/governance.h"
#include "base/error.h"
#include "commands/binding.h"
#include "commands/pool.h"
#include "company/company.h"
#include "platform/host.h"
#include "shell/settings.h"
#include "signing/believed.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace pexa::accounts {
namespace {

namespace fs = std::filesystem;
using cmd::Answer;
using cmd::Args;
using cmd::Json;
using cmd::Rejection;

// Whether the wipe may delete `repo`: the remembered repository, a work-tree root lying directly in
// the data folder's "companies", bound to the accounts service. Anything else keeps its files.
bool wipe_may_delete(const fs::path& repo, const app::AppConfig& config) {
  std::error_code ec;
  if (!config.repo_path) return false;
  const fs::path resolved = fs::canonical(repo, ec);
  if (ec) return false;
  const fs::path remembered = fs::canonical(*config.repo_path, ec);
  if (ec || resolved != remembered) return false;
  const fs::path companies = fs::canonical(app::host().data_dir() / "companies", ec);
  if (ec || resolved.parent_path() != companies) return false;
  if (!is_work_tree_root(resolved)) return false;
  try {
    return read_company_released(OpenedRepository(resolved, ErrorKind::GitFailed)).accounts.has_value();
  } catch (const CoreError&) {
    return false;
  }
}

}  // namespace

PEXA_COMMANDS(bind_offboard_commands) {
  b.command("offboard_account", [](const Args& a) -> Answer {
    const fs::path repo = a.path("repoPath");
    const ResolvedApi api = resolve_api(repo);
    const AccountSession session = require_session();
    if (const std::optional<std::string> id = a.opt_text("accountId")) {
      expect_success(send("POST", api.base, "/v1/companies/members/" + path_segment(*id) + "/deactivate",
                          session.token, std::nullopt));
    }
    cmd::on_pool_locked(repo, [&] {
      return governance::offboard_member(repo, a.text("email"), a.text("name"), a.text("effective"),
                                         a.boolean("forCause"));
    });
    return Json(nullptr);
  });

  b.command("offboard_wipe", [](const Args& a) -> Answer {
    const fs::path repo = a.path("repoPath");
    delete_session();
    try {
      cmd::on_pool_locked(repo, [&] {
        disconnect(repo);
        return true;
      });
    } catch (...) {
      // Nothing to disconnect: the wipe goes on.
    }
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(repo, ec))) throw Rejection(std::strerror(ENOENT));
    if (wipe_may_delete(repo, app::read_config())) {
      // remove_all deletes links as links and never follows one out of the folder.
      fs::remove_all(repo, ec);
      if (ec) throw Rejection(ec.message());
    }
    (void)app::update_config([](app::AppConfig& config) {
      config.repo_path.reset();
      config.remote_credential_set = false;
      config.remote_username.reset();
    });
    return Json(nullptr);
  });
}

}  // namespace pexa::accounts
