// Cold start to the first command answer: the application (its real start-up, window, web view and
// embedded interface, with an empty home: the first screen) against cold_start_peer, a minimal
// WebKitGTK 4.1 window that loads a page and does one script-message round trip. Each run is a new
// process with a new empty home; the two alternate. The time is from just before the process is
// started to when the first answer is handed back (the clock is read inside the child). Needs a
// display:
//
//   xvfb-run -a cold_start_bench [pairs]   (11 by default)
//
// Prints both medians and their ratio. Not part of scripts/test.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "commands/dispatcher.h"
#include "startup.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

using namespace pexa::bench;

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

// The child: the application's own start-up; the page's first command ("app_locale") answers as
// always, then the clock is printed and the process ends.
int run_application(char* self) {
  static pexa::cmd::Handler original;
  original = pexa::cmd::replace_handler_for_testing("app_locale", [](const pexa::cmd::Args& a) {
    pexa::cmd::Answer answer = original(a);
    std::printf("%lld\n", now_ns());
    std::fflush(stdout);
    _exit(0);
    return answer;
  });
  char* argv[] = {self, nullptr};
  return pexa::app::run(1, argv);
}

// Starts `program` with a new empty home and answers the milliseconds to its first answer (-1 when
// it printed none).
double one_start(const std::vector<std::string>& program) {
  char home_template[] = "/tmp/pexa-cold-XXXXXX";
  const char* home = mkdtemp(home_template);
  if (!home) return -1;
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("HOME=", 0) == 0 || v.rfind("XDG_", 0) == 0) continue;
    env_text.push_back(v);
  }
  env_text.push_back(std::string("HOME=") + home);
  std::vector<char*> envp;
  for (std::string& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::vector<char*> argv;
  for (const std::string& a : program) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int out[2];
  if (pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const long long started = now_ns();
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char buf[64];
  for (ssize_t n; rc == 0 && (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<std::size_t>(n));
  close(out[0]);
  if (rc == 0) waitpid(pid, nullptr, 0);
  std::error_code ec;
  fs::remove_all(home, ec);
  if (text.empty()) return -1;
  return static_cast<double>(std::strtoll(text.c_str(), nullptr, 10) - started) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--application") == 0) return run_application(argv[0]);
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
    std::fprintf(stderr, "cold_start_bench needs a display (run it under xvfb-run -a)\n");
    return 2;
  }
  const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  const std::string peer = (self.parent_path() / "cold_start_peer").string();

  // One start of each first, not counted: it brings the libraries into the page cache.
  one_start({self.string(), "--application"});
  one_start({peer});
  std::vector<double> ours, theirs;
  for (int i = 0; i < pairs; ++i) {
    const double a = one_start({self.string(), "--application"});
    const double b = one_start({peer});
    if (a < 0 || b < 0) {
      std::fprintf(stderr, "a start gave no answer (application %.1f, peer %.1f)\n", a, b);
      return 1;
    }
    ours.push_back(a);
    theirs.push_back(b);
    std::printf("pair %2d: application %7.1f ms, peer %7.1f ms\n", i + 1, a, b);
  }
  const double m_ours = median(ours), m_theirs = median(theirs);
  std::printf("median: application %.1f ms, peer %.1f ms, ratio %.2f\n", m_ours, m_theirs, m_ours / m_theirs);
  return 0;
}
