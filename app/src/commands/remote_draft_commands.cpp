// Drafts that exist only on the company remote: opening one read-only, adopting it as a local
// draft, keeping one of two versions of a draft changed on both sides, and deleting a colleague's
// draft there.
#include <filesystem>
#include <string>

#include "authoring/drafts.h"
#include "base/error.h"
#include "base/paths.h"
#include "commands/binding.h"
#include "commands/identity_check.h"
#include "commands/pool.h"
#include "platform/runtime.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "signing/roles.h"
#include "sync/sync.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {
namespace {

namespace fs = std::filesystem;

}  // namespace

PEXA_COMMANDS(bind_remote_draft_commands) {
  b.command("open_remote_draft", [](const Args& a) -> Answer {
    return Json(
        remote_draft_document(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed), a.text("docId")));
  });

  b.command("adopt_remote_draft", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              return Json(
                  adopt_remote_draft(RepositoryOnFirstUse(repo).get(ErrorKind::GitFailed), a.text("docId")));
            }));

  b.command("keep_remote_version", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              const SignerView& me = checked_signer(a);
              return Json(keep_remote_version(RepositoryOnFirstUse(repo).get(ErrorKind::GitFailed),
                                              a.text("docId"), me.name, signing_key()));
            }));

  b.command("keep_local_version", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              const SignerView& me = checked_signer(a);
              return Json(keep_local_version(RepositoryOnFirstUse(repo).get(ErrorKind::GitFailed),
                                             a.text("docId"), me.name, signing_key()));
            }));

  // The deletion on the remote runs without the write lock; only its local step takes it.
  b.command("discard_remote_draft", [](const Args& a) -> Answer {
    const fs::path repo = a.path("repoPath");
    const std::string doc_id = a.text("docId");
    // Deleting work on the company remote deletes it for everyone: only the person whose draft it
    // is, or an administrator, may.
    const SignerView caller = require_identity(repo);
    if (role_rank(caller.role) < rank(Role::Author)) throw Rejection(RejectionCode::CannotEdit);
    if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, "unsafe document id");
    if (caller.role != Role::Admin &&
        !owns_remote_draft(OpenedRepository(repo, ErrorKind::GitFailed), doc_id, caller))
      throw Rejection(RejectionCode::NotDraftOwner);
    try {
      rt::blocking([&] { delete_remote_draft(OpenedRepository(repo, ErrorKind::GitFailed), doc_id); });
    } catch (const CoreError&) {
      throw;
    } catch (...) {
      fail(ErrorKind::RemoteUnreachable, "pool job failed");
    }
    return Json(nullptr);
  });

  b.command("send_draft_again", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
              send_draft_again(RepositoryOnFirstUse(repo).get(ErrorKind::GitFailed), a.text("docId"));
              return Json(nullptr);
            }));
}

}  // namespace pexa::cmd
