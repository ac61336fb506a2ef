// What a draft changes against its released copy, as the reviewer reads it. Read only; needs no
// caller identity.
#include "authoring/review.h"
#include "commands/binding.h"
#include "commands/document_path.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_review_commands) {
  b.command("diff_document", [](const Args& a) -> Answer {
    return Json(
        pexa::diff_against_released(a.path("repoPath"), document_in(a.path("repoPath"), a.path("docPath"))));
  });
}

}  // namespace pexa::cmd
