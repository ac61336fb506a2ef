// Looking back: the released versions of a document and every release of the repository. Both
// read only and need no caller identity.
#include "authoring/history.h"
#include "commands/binding.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_history_commands) {
  b.command("version_history", [](const Args& a) -> Answer {
    return Json(pexa::version_history(a.path("repoPath"), a.text("docId")));
  });

  b.command("release_activity",
            [](const Args& a) -> Answer { return Json(pexa::release_activity(a.path("repoPath"))); });
}

}  // namespace pexa::cmd
