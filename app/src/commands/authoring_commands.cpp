// The lifecycle commands of a document: create, save, new version, retirement, abandon and
// renumbering a draft. The table's caller check has established the signer before these run; the
// signer's name becomes author and committer.
#include <any>
#include <optional>
#include <string>

#include "authoring/create.h"
#include "authoring/drafts.h"
#include "authoring/renumber.h"
#include "authoring/save.h"
#include "base/error.h"
#include "base/text.h"
#include "commands/binding.h"
#include "commands/document_path.h"
#include "commands/identity_check.h"
#include "commands/pool.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "signing/roles.h"
#include "store/document.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_authoring_commands) {
  b.record("RecordFacts", [](const Json& v) -> std::any { return record_facts_from_json(v); });

  // The writers below get the repository opened once for the whole command (or, where none opens,
  // the path, and fail as they always have).
  b.command(
      "new_document", writes("path", [](const Args& a, const auto& repo) -> Answer {
        const SignerView& me = checked_signer(a);
        return Json(create_document(RepositoryOnFirstUse(repo), a.text("docType"), a.text("title"), me.name,
                                    a.text("created"), a.opt_text("supersedes"), a.opt_text("template"),
                                    a.text("locale"), a.record<RecordFacts>("facts")));
      }));

  b.command(
      "save_document", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
        const SignerView& me = checked_signer(a);
        return Json(save_document(RepositoryOnFirstUse(repo), draft_document_in(repo, a.path("docPath")),
                                  a.text("body"), a.text_list("addresses"), a.opt_text("process"),
                                  a.record<RecordFacts>("facts"), me.name, a.opt_text("baseCommit")));
      }));

  b.command("start_new_version", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              const SignerView& me = checked_signer(a);
              return Json(start_new_version(RepositoryOnFirstUse(repo), document_in(repo, a.path("docPath")),
                                            a.text("bump"), me.name, a.text("created")));
            }));

  b.command("retire_document", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              const SignerView& me = checked_signer(a);
              // A blank reason is the person's to mend, whatever else is wrong with the request.
              if (trim_white_space(a.text("reason")).empty()) fail(ErrorKind::RetireReasonRequired);
              return Json(retire_document(RepositoryOnFirstUse(repo), document_in(repo, a.path("docPath")),
                                          a.text("reason"), me.name, a.text("created")));
            }));

  b.command("abandon_draft", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              abandon_draft(RepositoryOnFirstUse(repo).get(), a.text("docId"));
              return Json(nullptr);
            }));

  // Only this computer's draft moves; the colleague's draft of the old number stays as it is.
  b.command("renumber_draft", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              const SignerView& me = checked_signer(a);
              if (role_rank(me.role) < rank(Role::Author)) throw Rejection(RejectionCode::CannotEdit);
              const DeviceKey key = signing_key();
              return Json(renumber_draft(RepositoryOnFirstUse(repo).get(), a.text("docId"), me.name, key));
            }));
}

}  // namespace pexa::cmd
