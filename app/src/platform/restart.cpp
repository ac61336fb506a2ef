/*
 * Swaps the running process for a new program image by exec. Steps to run beforehand collect in a
 * list under one mutex, which also guards the stored program path. restart_into does not wait for
 * running commands itself; a caller that needs that goes through when_commands_settled first.
 */
#include "platform/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <glib.h>
#include <linux/close_range.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/page_calls.h"

namespace pexa::app {
namespace {

std::mutex g_lock;
std::vector<std::function<void()>> g_steps;
std::filesystem::path g_program;

// Every descriptor above 2 closes on exec, so the new program inherits only the standard three.
void close_on_exec_above_stderr() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Reached when close_range fails, for instance on a kernel without that flag. The entries "."
  // and ".." turn into 0 through atoi, so the test for fd > 2 skips them too.
  if (DIR* d = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(d);
    while (dirent* e = ::readdir(d)) {
      const int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    ::closedir(d);
  }
}

}  // namespace

void when_commands_settled(std::function<void()> then) {
  // The heap copy belongs to the timer: GLib calls the deleter below once the source is removed,
  // after `then` has run.
  auto* pending = new std::function<void()>(std::move(then));
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 50,
      [](gpointer data) -> gboolean {
        if (page_commands_running()) return G_SOURCE_CONTINUE;
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void add_before_restart(std::function<void()> step) {
  std::lock_guard lock(g_lock);
  g_steps.push_back(std::move(step));
}

void set_program_path(std::filesystem::path program) {
  std::lock_guard lock(g_lock);
  g_program = std::move(program);
}

const std::filesystem::path& program_path() {
  std::lock_guard lock(g_lock);
  return g_program;
}

std::string restart_into(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::function<void()>> steps;
  {
    std::lock_guard lock(g_lock);
    // Copied so that the steps run without the lock; a step that calls add_before_restart would
    // otherwise deadlock. The list is kept, so another attempt runs the steps again.
    steps = g_steps;
  }
  for (auto& step : steps) {
    try {
      step();
    } catch (...) {
      // A step that fails must not keep the new program from starting.
    }
  }
  std::vector<char*> argv;
  // The pointers lead into `args`, which must stay unchanged until the exec.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  close_on_exec_above_stderr();
  ::execv(program.c_str(), argv.data());
  return std::string("cannot start ") + program.string() + ": " + std::strerror(errno);
}

}  // namespace pexa::app
