#include "base/process.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>

namespace pexa {

bool process_runs(long long pid) noexcept {
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (pid == ::getpid()) return true;
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  // kill() also answers for a process that ended but was not collected yet, and for any thread
  // of another process: the state and the thread group tell them apart.
  try {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    if (!status) return true;  // no process file system: trust kill()
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("State:", 0) == 0) {
        const std::size_t at = line.find_first_not_of(" \t", 6);
        if (at != std::string::npos && (line[at] == 'Z' || line[at] == 'X')) return false;
      } else if (line.rfind("Tgid:", 0) == 0) {
        return std::stoll(line.substr(5)) == pid;
      }
    }
    return true;
  } catch (...) {
    return true;
  }
}

std::optional<std::string> process_start_time(long long pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  if (!file) return std::nullopt;
  const std::string stat{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  // The command name in parentheses may hold spaces and parentheses itself.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return field;
  }
  return std::nullopt;
}

bool process_runs(long long pid, std::string_view start) noexcept {
  try {
    const std::optional<std::string> now = process_start_time(pid);
    return now && *now == start && process_runs(pid);
  } catch (...) {
    return false;
  }
}

}  // namespace pexa
