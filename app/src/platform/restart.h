// Replacing the running program with its installed file after an update: the steps that must
// end first (the export engine registers its stop here), then an exec of the program at the
// path resolved at start-up, with the same arguments and no descriptor but 0-2 inherited.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pexa::app {

// Calls `then` on the main loop once no asynchronous command is running any more, so a sync or
// a save that writes to a repository has answered before the program is replaced.
void when_commands_settled(std::function<void()> then);

// Registers a step that runs, in registration order, just before the program is replaced.
void add_before_restart(std::function<void()> step);

// The program's own file, resolved through links when the process started (set once by run()).
void set_program_path(std::filesystem::path program);
const std::filesystem::path& program_path();

// Runs the registered steps, then execs `program` with `args` (args[0] included). Answers the
// error text only when the exec failed.
std::string restart_into(const std::filesystem::path& program, const std::vector<std::string>& args);

}  // namespace pexa::app
