#include "base/process.h"

#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <limits>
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

}  // namespace pexa
