// Releasing a draft: it runs after the table's release check, whose signer record names the
// releaser and carries the role that may release.
#include "authoring/release.h"
#include "base/error.h"
#include "commands/binding.h"
#include "commands/document_path.h"
#include "commands/identity_check.h"
#include "commands/pool.h"
#include "signing/registry.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_release_commands) {
  b.command("release_document", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              // The table's release check has judged this signer's role.
              const SignerView& me = checked_signer(a);
              return Json(release_document(
                  RepositoryOnFirstUse(repo), draft_document_in(repo, a.path("docPath")), me.name, me.role,
                  a.text("releasedOn"), a.integer("signedAt"), a.opt_text("changeNote")));
            }));
}

}  // namespace pexa::cmd
