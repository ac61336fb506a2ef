// The company's shared repository credential at the accounts service, as administrators store,
// remove and read it.
#include <optional>

#include "account_commands/service.h"
#include "account_commands/shared_credential.h"
#include "accounts/session.h"
#include "commands/binding.h"

namespace pexa::accounts {
namespace {

using cmd::Answer;
using cmd::Args;
using cmd::Json;

}  // namespace

PEXA_COMMANDS(bind_shared_credential_commands) {
  b.command("store_shared_credential", [](const Args& a) -> Answer {
    // A credential entered by hand has no provider facts, so nullopt keeps those keys out of the
    // request. Trimming, the trial against the remote and the local connection all happen inside
    // put_shared_credential.
    put_shared_credential(a.path("repoPath"), a.text("url"), a.text("username"), a.text("secret"),
                          std::nullopt);
    return Json(nullptr);
  });

  b.command("remove_shared_credential", [](const Args& a) -> Answer {
    const ResolvedApi api = resolve_api(a.path("repoPath"));
    const AccountSession session = require_session();
    // Removes the credential at the service only. This command does not touch the repository's own
    // connection or the settings file on this computer.
    expect_success(send("DELETE", api.base, "/v1/companies/repo-credential", session.token, std::nullopt));
    return Json(nullptr);
  });

  b.command("shared_credential_status",
            [](const Args& a) -> Answer { return Json(shared_credential_status(a.path("repoPath"))); });
}

}  // namespace pexa::accounts
