// Looking back: the released versions of a document, the versions of its draft set aside when
// one of two was kept, and every release of the repository. All read only and need no caller
// identity.
#include "authoring/history.h"
#include "base/error.h"
#include "commands/binding.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_history_commands) {
  b.command("version_history", [](const Args& a) -> Answer {
    return Json(
        pexa::version_history(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed), a.text("docId")));
  });

  b.command("set_aside_versions", [](const Args& a) -> Answer {
    return Json(pexa::set_aside_versions(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed),
                                         a.text("docId")));
  });

  b.command("release_activity", [](const Args& a) -> Answer {
    return Json(pexa::release_activity(OpenedRepository(a.path("repoPath"))));
  });
}

}  // namespace pexa::cmd
