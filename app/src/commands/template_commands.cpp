// The starter-template list of the new-document dialog.
#include "commands/binding.h"
#include "store/template/template.h"

namespace pexa::cmd {

PEXA_COMMANDS(bind_template_commands) {
  b.command("list_templates", [](const Args& a) -> Answer {
    Json list = Json::array();
    for (const templates::TemplateInfo& info : templates::list_templates(a.text("locale"))) {
      list.push_back(templates::to_json(info));
    }
    return list;
  });
}

}  // namespace pexa::cmd
