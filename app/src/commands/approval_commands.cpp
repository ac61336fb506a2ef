// The approval commands. approve_document runs after the table's identity check, whose signer
// record names and ranks the approver; the approval status needs no identity.
#include <optional>
#include <string>

#include "authoring/approve.h"
#include "base/error.h"
#include "commands/binding.h"
#include "commands/document_path.h"
#include "commands/pool.h"
#include "shell/settings.h"
#include "signing/approvals.h"
#include "signing/registry.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_approval_commands) {
  b.command("approve_document", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              const SignerView* me = a.caller<SignerView>();
              if (!me) throw Rejection(RejectionCode::NoIdentity);
              approve_document(RepositoryOnFirstUse(repo), draft_document_in(repo, a.path("docPath")),
                               me->name, me->role, a.integer("signedAt"));
              return Json(nullptr);
            }));

  b.command("approval_status", [](const Args& a) -> Answer {
    // The settings file's key only marks the caller's own rows; without one nothing is "mine".
    const std::optional<std::string> key = app::read_config().device_public_key;
    const std::filesystem::path doc_path = document_in(a.path("repoPath"), a.path("docPath"));
    return Json(approval_status(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed), doc_path, key));
  });
}

}  // namespace pexa::cmd
