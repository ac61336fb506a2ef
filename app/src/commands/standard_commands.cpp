// Readiness against the compiled-in requirements and the explanation pages of the standard.
#include "commands/binding.h"
#include "compliance/knowledge/pages.h"
#include "compliance/readiness.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {

// The page passes the date as "today", so the readiness handler reads no clock itself.
PEXA_COMMANDS(bind_standard_commands) {
  b.command("readiness", [](const Args& a) -> Answer {
    return to_json(readiness(OpenedRepository(a.path("repoPath")), a.text("today"), a.text("locale")));
  });
  b.command("knowledge_overview", [](const Args& a) -> Answer {
    Json list = Json::array();
    // These two commands take no repository. With no clauses to list the answer is an empty array,
    // not null.
    for (const knowledge::ClauseInfo& info : knowledge::knowledge_overview(a.text("locale")))
      list.push_back(knowledge::to_json(info));
    return list;
  });
  b.command("knowledge_page", [](const Args& a) -> Answer {
    std::optional<knowledge::KnowledgePage> page = knowledge::knowledge_page(a.text("id"), a.text("locale"));
    // When no page comes back for the id and locale, the answer is JSON null, which callers must
    // handle.
    return page ? knowledge::to_json(*page) : Json(nullptr);
  });
}

}  // namespace pexa::cmd
