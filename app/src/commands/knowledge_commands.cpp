// The explanation pages of the standard: the clause overview and one page.
#include "commands/binding.h"
#include "knowledge/pages.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_knowledge_commands) {
  b.command("knowledge_overview", [](const Args& a) -> Answer {
    return list_json(knowledge::knowledge_overview(a.text("locale")));
  });
  b.command("knowledge_page", [](const Args& a) -> Answer {
    std::optional<knowledge::KnowledgePage> page = knowledge::knowledge_page(a.text("id"), a.text("locale"));
    return page ? Json(*page) : Json(nullptr);
  });
}

}  // namespace pexa::cmd
