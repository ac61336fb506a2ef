/*
 * Runs other programs for the benchmarks and times them, with small file helpers beside. Shell
 * commands go through system or popen; programs that read their standard input from a file go
 * through posix_spawn, where the caller prepares the file actions, start launches the process and
 * exit_status reaps it. A failed command usually becomes a runtime_error, so that it ends the
 * benchmark instead of counting as a time.
 */
#include "bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace pexa::bench {
namespace {

namespace fs = std::filesystem;

// Starts `argv` with the file actions given; throws when it cannot start.
pid_t start(const std::vector<std::string>& argv, posix_spawn_file_actions_t& actions) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  // The program is looked up in PATH, so a bare "git" works, and it inherits this environment with
  // whatever setenv put there. Failure comes as the return value and is passed on as -1 for the
  // callers to test.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  // Released whether or not the start worked, so callers must not use the actions afterwards.
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

int exit_status(pid_t pid) {
  int status = 0;
  // A signal can interrupt the wait, so EINTR means wait again. A child ended by a signal has no
  // exit code and gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_pipe(FILE* pipe) {
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  return out;
}

}  // namespace

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string out_of(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  if (!pipe) throw std::runtime_error("cannot run " + command);
  return read_pipe(pipe.get());
}

std::string line_of(const std::string& command) {
  std::string out = out_of(command);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

std::string out_of_checked(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::string out = read_pipe(pipe);
  // Closed by hand because the result carries the command's exit status, which the unique_ptr in
  // out_of drops.
  if (pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  return out;
}

std::size_t spawn_reading(const std::vector<std::string>& argv, const fs::path& input, bool quiet) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  if (quiet) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const pid_t pid = start(argv, actions);
  // The parent's copy of the write end must go before reading, or the loop below would never see
  // the end of the output.
  close(out[1]);
  if (pid < 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + argv[0]);
  }
  std::vector<char> buf(1 << 20);
  std::size_t total = 0;
  for (ssize_t n; (n = ::read(out[0], buf.data(), buf.size())) > 0;) total += static_cast<std::size_t>(n);
  close(out[0]);
  // Waited for only once the pipe is drained: a child with more output than the pipe holds would
  // block on writing and never exit.
  if (exit_status(pid) != 0) throw std::runtime_error(argv[0] + " failed");
  return total;
}

int spawn_quietly(const std::vector<std::string>& argv, const fs::path& input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const pid_t pid = start(argv, actions);
  return pid < 0 ? -1 : exit_status(pid);
}

void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_file(const fs::path& file) {
  // A file that cannot be opened reads as an empty string, without an error.
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double seconds(const std::function<void()>& fn) {
  const auto t0 = std::chrono::steady_clock::now();
  fn();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // Needs at least one value. Four values give index 2, the third smallest; five give index 2 as
  // well, the true middle.
  return values[values.size() / 2];
}

std::string loadavg() {
  std::istringstream in(read_file("/proc/loadavg"));
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace pexa::bench
