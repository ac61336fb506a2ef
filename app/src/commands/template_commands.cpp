// The starter-template list of the new-document dialog.
#include "commands/binding.h"
#include "store/template/template.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_template_commands) {
  b.command("list_templates",
            [](const Args& a) -> Answer { return list_json(templates::list_templates(a.text("locale"))); });
}

}  // namespace pexa::cmd
