// Where the audits, their corrective actions and the management reviews stand on a given day.
// Read only.
#include "commands/binding.h"
#include "compliance/audit.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_audit_commands) {
  b.command("audit_capa_status", [](const Args& a) -> Answer {
    return Json(audit_capa_status(OpenedRepository(a.path("repoPath")), a.text("today")));
  });

  b.command("management_review_status", [](const Args& a) -> Answer {
    return Json(management_review_status(OpenedRepository(a.path("repoPath")), a.text("today")));
  });
}

}  // namespace pexa::cmd
