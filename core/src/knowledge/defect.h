// Compiled-in content that does not read is a defect of the build, never a user-facing error.
#pragma once

#include <string_view>

namespace pexa::knowledge {

// Writes "[pexa] " and the message to standard error and stops the program.
[[noreturn]] void defect(std::string_view message);

}  // namespace pexa::knowledge
