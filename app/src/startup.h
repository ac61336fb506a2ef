// The program's start: the options, the desktop services, the context, the one window per
// settings folder (a second launch hands over to the running window), and the event loop.
#pragma once

#include <filesystem>
#include <string>

namespace pexa::app {
// Runs the application; returns the process exit status.
int run(int argc, char** argv);

// Removes what ended runs of the program left: settings temporary files, export engine folders and
// the private folders of clones made while joining a company (in `data_dir`'s "companies") of
// processes that no longer run, and the staging folder of an install that was cut short.
void remove_leftovers_of_ended_runs(const std::filesystem::path& config_dir,
                                    const std::filesystem::path& data_dir);

// The desktop application id of the program using the settings folder `config_dir`: programs with
// one settings folder share it (and so one window), programs with different ones never meet.
std::string application_id(const std::filesystem::path& config_dir);
}  // namespace pexa::app
