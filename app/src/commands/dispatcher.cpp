// Placeholder until the dispatcher lands: every name is unknown.
#include "commands/dispatcher.h"

namespace pexa::cmd {

bool invoke_handler(std::string_view, Payload, Respond) { return false; }

std::string not_found_text(std::string_view name) {
  return "command " + std::string(name) + " not found";
}

}  // namespace pexa::cmd
