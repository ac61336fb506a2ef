// The comment commands. Adding a comment is open to every reader; settling one changes what
// others see, so triage first establishes the caller here and wants an author or above.
#include <optional>
#include <string>

#include "authoring/comments.h"
#include "commands/binding.h"
#include "commands/caller.h"
#include "commands/pool.h"
#include "signing/registry.h"
#include "signing/roles.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {
PEXA_COMMANDS(bind_comment_commands) {
  b.command("list_comments", [](const Args& a) -> Answer {
    return list_json(list_comments(OpenedRepository(a.path("repoPath"))));
  });

  b.command("add_comment", writes("repoPath", [](const Args& a) -> Answer {
              return Json(add_comment(RepositoryOnFirstUse(a.path("repoPath")), a.text("docId"),
                                      a.text("kind"), a.text("text"), a.text("created")));
            }));

  b.command("triage_comment", writes("repoPath", [](const Args& a) -> Answer {
              const auto repo = a.path("repoPath");
              const Caller caller = check_caller(Check::Identity, repo);
              if (role_rank(caller.role) < rank(Role::Author)) throw Rejection(RejectionCode::CannotEdit);
              return Json(triage_comment(RepositoryOnFirstUse(repo), a.text("file"), a.text("status"),
                                         a.opt_text("note"), a.opt_text("resolutionRef"), a.text("today")));
            }));
}

}  // namespace pexa::cmd
