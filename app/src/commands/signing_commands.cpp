// The identity commands: the caller's own entry, the released trust list, setting up this
// device's identity, changing a signer's role, and the trust-list and settings changes no
// administrator signed (listing, accepting, confirming a joined member's invited role). The caller checks of
// the command table run before these handlers (set_signer_role: an identity whose role is exactly "admin").
#include <optional>
#include <string>

#include "authoring/governance.h"
#include "commands/binding.h"
#include "commands/pool.h"
#include "platform/runtime.h"
#include "shell/settings.h"
#include "signing/believed.h"
#include "signing/registry.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_signing_commands) {
  b.command("my_identity", [](const Args& a) -> Answer {
    app::AppConfig config = app::read_config();
    if (!config.device_public_key) return Json(nullptr);
    const std::filesystem::path repo = a.path("repoPath");
    RepositoryOnFirstUse at(repo);
    std::optional<SignerView> me = my_signer(at, *config.device_public_key);
    return me ? Json(*me) : Json(nullptr);
  });

  b.command("list_signers", [](const Args& a) -> Answer {
    Json list = Json::array();
    for (const SignerView& v : list_signers(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed)))
      list.push_back(Json(v));
    return list;
  });

  b.command("setup_identity", writes("repoPath", [](const Args& a) -> Answer {
              SignerView view =
                  governance::setup_identity(RepositoryOnFirstUse(a.path("repoPath")), a.text("name"));
              // The entry is committed already; a settings file that cannot be written is not reported,
              // and the next set-up (which finds the key listed) writes it again.
              (void)app::update_config([&](app::AppConfig& c) { c.device_public_key = view.public_key; });
              return Json(view);
            }));

  b.command("set_signer_role", writes("repoPath", [](const Args& a) -> Answer {
              governance::set_signer_role(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed),
                                          a.text("publicKey"), a.text("role"));
              return Json(nullptr);
            }));

  b.command("governance_changes", [](const Args& a) -> Answer {
    return Json(believed::report(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed)));
  });

  b.command("accept_governance_changes", writes("repoPath", [](const Args& a) -> Answer {
              return Json(governance::accept_governance_changes(
                  OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed)));
            }));

  // Pinning writes only the trust-root record in the git folder, under the believed state's lock.
  b.command("pin_trust_root", [](const Args& a) -> Answer {
    const std::filesystem::path repo = a.path("repoPath");
    const std::string commit = a.text("commit");
    return Json(rt::blocking(
        [&] { return believed::pin_trust_root(OpenedRepository(repo, ErrorKind::GitFailed), commit); }));
  });

  b.command("confirm_signer_role", writes("repoPath", [](const Args& a) -> Answer {
              return Json(governance::confirm_signer_role(
                  OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed), a.text("publicKey")));
            }));
}

}  // namespace pexa::cmd
