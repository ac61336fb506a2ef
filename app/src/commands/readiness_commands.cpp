// Readiness against the compiled-in requirements of the standard. Read only.
#include "commands/binding.h"
#include "compliance/readiness.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_readiness_commands) {
  b.command("readiness", [](const Args& a) -> Answer {
    return Json(readiness(OpenedRepository(a.path("repoPath")), a.text("today"), a.text("locale")));
  });
}

}  // namespace pexa::cmd
