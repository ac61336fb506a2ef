// What a draft changes against its released copy, as the reviewer reads it. Read only; needs no
// caller identity.
#include "authoring/review.h"
#include "base/error.h"
#include "commands/binding.h"
#include "commands/document_path.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_review_commands) {
  b.command("diff_document", [](const Args& a) -> Answer {
    // The document's checks answer before the repository's.
    const auto doc = document_in(a.path("repoPath"), a.path("docPath"));
    return Json(pexa::diff_against_released(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed), doc));
  });
  // What each side of a draft changed on two computers says, before one of them is kept.
  b.command("compare_draft_sides", [](const Args& a) -> Answer {
    return Json(pexa::compare_draft_sides(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed),
                                          a.text("docId")));
  });
}

}  // namespace pexa::cmd
