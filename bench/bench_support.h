// What every benchmark program needs beside the program's own calls: shell commands and their
// output, small files, timing and medians, the machine's load, and a host for the dispatcher.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pexa::bench {

// `path` in single quotes for a shell command line (benchmark folders hold no quote).
std::string quoted(const std::filesystem::path& path);
// Runs `command` through the shell; throws when it fails.
void sh(const std::string& command);
// What `command` writes to its standard output; throws only when it cannot start.
std::string out_of(const std::string& command);
// The same without its trailing line ends (an id, a count).
std::string line_of(const std::string& command);
// The same as out_of, and throws when the command fails.
std::string out_of_checked(const std::string& command);

// Runs `argv` with standard input from `input` and reads all it writes, as a caller of it would;
// answers the number of bytes read; throws when it cannot start or fails. Its errors are shown
// unless `quiet`.
std::size_t spawn_reading(const std::vector<std::string>& argv, const std::filesystem::path& input,
                          bool quiet = false);
// Runs `argv` with standard input from `input`, all output discarded; answers its exit status
// (-1 when it could not start or did not exit).
int spawn_quietly(const std::vector<std::string>& argv, const std::filesystem::path& input);

void write_file(const std::filesystem::path& file, const std::string& text);
std::string read_file(const std::filesystem::path& file);

// The wall time `fn` takes, in seconds.
double seconds(const std::function<void()>& fn);
// The middle value (the upper one of an even count).
double median(std::vector<double> values);
// The three load averages of /proc/loadavg, as "1.00 0.50 0.25".
std::string loadavg();

}  // namespace pexa::bench
