// Offboarding (accounts/offboard.h): an administrator ends a member's access; a deactivated
// member's computer drops its local company access. This side hands in the service's request, the
// blocking pool and the settings file.
#include <filesystem>
#include <optional>
#include <string>

#include "account_commands/service.h"
#include "account_commands/steps.h"
#include "accounts/offboard.h"
#include "accounts/session.h"
#include "commands/binding.h"
#include "platform/host.h"
#include "shell/settings.h"
#include "version_control/opened_repository.h"

namespace pexa::accounts {
namespace {

namespace fs = std::filesystem;
using cmd::Answer;
using cmd::Args;
using cmd::Json;
using cmd::Rejection;

}  // namespace

PEXA_COMMANDS(bind_offboard_commands) {
  b.command("offboard_account", [](const Args& a) -> Answer {
    const OpenedRepository repo(a.path("repoPath"), ErrorKind::GitFailed);
    // The base and the session are settled before offboard_member starts, so a base that is not
    // allowed or a missing session rejects before any of its steps has run.
    const ResolvedApi api = resolve_api(repo);
    const AccountSession session = require_session();
    PoolSteps steps;
    const OffboardRequest request{a.opt_text("accountId"), a.text("email"), a.text("name"),
                                  a.text("effective"), a.boolean("forCause")};
    // offboard_member supplies the account id to the callback. A refusal by the service leaves the
    // callback as an exception, not as a result. The callback holds api and session by reference
    // and must not outlive this call.
    offboard_member(
        repo, request,
        [&](const std::string& id) {
          expect_success(send("POST", api.base, "/v1/companies/members/" + path_segment(id) + "/deactivate",
                              session.token, std::nullopt));
        },
        steps);
    return Json(nullptr);
  });

  b.command("offboard_wipe", [](const Args& a) -> Answer {
    PoolSteps steps;
    // The settings are read when this is called, not when it is created; no stored path gives
    // nullopt.
    const auto remembered = []() -> std::optional<fs::path> {
      const std::optional<std::string> repo_path = app::read_config().repo_path;
      if (!repo_path) return std::nullopt;
      return fs::path(*repo_path);
    };
    try {
      wipe_company_access(a.path("repoPath"), remembered, app::host().data_dir() / "companies", steps);
    } catch (const FolderFailure& f) {
      // Only a folder failure is turned into a rejection with its own text; other exceptions pass
      // through unchanged.
      throw Rejection(f.what());
    }
    (void)app::update_config([](app::AppConfig& config) {
      // Reached only when the wipe returned normally. After a failure the settings still name the
      // repository and its credential state.
      config.repo_path.reset();
      config.remote_credential_set = false;
      config.remote_username.reset();
    });
    return Json(nullptr);
  });
}

}  // namespace pexa::accounts
