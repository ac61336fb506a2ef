#include "platform/page_calls.h"

namespace pexa::cmd {

std::string wire_text(Reply r) {
  if (r.kind == Reply::Kind::Json && r.json_text) {
    // In place: a large answer (the document list) is not copied into a second buffer.
    std::string text = std::move(*r.json_text);
    text.insert(0, "{\"ok\":");
    text += '}';
    return text;
  }
  Json wrapper = Json::object();
  if (r.kind == Reply::Kind::Json)
    wrapper["ok"] = std::move(r.json);
  else
    wrapper["err"] = std::move(r.text);
  return wrapper.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parse_page_arguments(std::string_view text) {
  Json parsed = Json::parse(text, nullptr, false);
  if (parsed.is_discarded()) return Json::object();
  return parsed;
}

std::string not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

}  // namespace pexa::cmd

namespace pexa::app {
namespace {

// Function-local: the command layer installs from its own static initialisation, whose order
// against this file's is not defined.
CommandEntry& entry() {
  static CommandEntry installed;
  return installed;
}

}  // namespace

void install_command_entry(CommandEntry e) { entry() = std::move(e); }

bool invoke_page_command(std::string_view name, cmd::Payload payload, cmd::Respond respond) {
  return entry().invoke && entry().invoke(name, std::move(payload), std::move(respond));
}

bool page_commands_running() { return entry().running && entry().running(); }

}  // namespace pexa::app
