// The lifecycle commands of a document: create, save, release, new version, retirement, abandon,
// and the id preview. The table's caller check has established the signer (and, for a release,
// a role that may release) before these run; the signer's name becomes author and committer.
#include <any>
#include <optional>
#include <string>

#include "authoring/create.h"
#include "authoring/drafts.h"
#include "authoring/numbers.h"
#include "authoring/release.h"
#include "authoring/renumber.h"
#include "authoring/save.h"
#include "base/error.h"
#include "commands/binding.h"
#include "commands/document_path.h"
#include "commands/pool.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "store/document.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {
namespace {

const SignerView& signer(const Args& a) {
  const SignerView* me = a.caller<SignerView>();
  if (!me) throw Rejection(RejectionCode::NoIdentity);
  return *me;
}

}  // namespace

PEXA_COMMANDS(bind_authoring_commands) {
  b.record("RecordFacts", [](const Json& v) -> std::any { return record_facts_from_json(v); });

  b.command("next_doc_id",
            [](const Args& a) -> Answer { return Json(next_doc_id(RepositoryOnFirstUse(a.path("path")), a.text("docType"))); });

  // The writers below get the repository opened once for the whole command (or, where none opens,
  // the path, and fail as they always have).
  b.command("new_document", writes("path", [](const Args& a, const auto& repo) -> Answer {
              const SignerView& me = signer(a);
              return Json(create_document(RepositoryOnFirstUse(repo), a.text("docType"), a.text("title"), me.name,
                                          a.text("created"), a.opt_text("supersedes"), a.opt_text("template"),
                                          a.text("locale"), a.record<RecordFacts>("facts")));
            }));

  b.command("save_document", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              const SignerView& me = signer(a);
              save_document(RepositoryOnFirstUse(repo), draft_document_in(repo, a.path("docPath")), a.text("body"),
                            a.text_list("addresses"), a.opt_text("process"), a.record<RecordFacts>("facts"),
                            me.name);
              return Json(nullptr);
            }));

  b.command(
      "release_document", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
        const SignerView& me = signer(a);
        if (!role_authorizes_release(me.role)) fail(ErrorKind::CannotRelease, "the role may not release");
        return Json(release_document(RepositoryOnFirstUse(repo), draft_document_in(repo, a.path("docPath")), me.name, me.role,
                                     a.text("releasedOn"), a.integer("signedAt"), a.opt_text("changeNote")));
      }));

  b.command("start_new_version", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              const SignerView& me = signer(a);
              return Json(start_new_version(RepositoryOnFirstUse(repo), document_in(repo, a.path("docPath")), a.text("bump"),
                                            me.name, a.text("created")));
            }));

  b.command("retire_document", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              const SignerView& me = signer(a);
              return Json(retire_document(RepositoryOnFirstUse(repo), document_in(repo, a.path("docPath")), a.text("reason"),
                                          me.name, a.text("created")));
            }));

  b.command("abandon_draft", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              abandon_draft(RepositoryOnFirstUse(repo).get(), a.text("docId"));
              return Json(nullptr);
            }));

  // Only this computer's draft moves; the colleague's draft of the old number stays as it is.
  b.command("renumber_draft", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              const SignerView& me = signer(a);
              if (role_rank(me.role) < role_rank("author")) throw Rejection(RejectionCode::CannotEdit);
              const DeviceKey key = signing_key();
              return Json(renumber_draft(RepositoryOnFirstUse(repo).get(), a.text("docId"), me.name, key));
            }));
}

}  // namespace pexa::cmd
