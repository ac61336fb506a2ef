// The number a new document of a type would get, shown before it is created. Read only.
#include "authoring/numbers.h"
#include "commands/binding.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_numbering_commands) {
  b.command("next_doc_id", [](const Args& a) -> Answer {
    return Json(next_doc_id(RepositoryOnFirstUse(a.path("path")), a.text("docType")));
  });
}

}  // namespace pexa::cmd
