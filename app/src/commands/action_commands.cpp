// The action items of the records (what was decided, who does it, by when), as one list. Read
// only.
#include "authoring/actions.h"
#include "base/error.h"
#include "commands/binding.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_action_commands) {
  b.command("list_actions", [](const Args& a) -> Answer {
    return list_json(list_actions(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed)));
  });
}

}  // namespace pexa::cmd
