// The restart waits for running commands: a sync against a remote that answers slowly holds it
// until the sync has answered, and the repository is left without lock files.
#include "platform/restart.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>

#include "base/credential_store.h"
#include "commands/dispatcher.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/remote.h"

namespace pexa::app {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using pexa::test::make_repo_with_files;
using pexa::test::TempDir;

// A git remote on loopback that answers every request after `seconds`, with 404.
class SlowRemote {
 public:
  // Returns once the port is known: the server binds to port 0, so the system picks a free one,
  // and the child prints it on its standard output, which is the pipe.
  explicit SlowRemote(int seconds) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      const std::string script =
          "import http.server,sys,time\n"
          "class H(http.server.BaseHTTPRequestHandler):\n"
          "  def do_GET(self):\n"
          // A server that answers only after `seconds`.
          "    time.sleep(" +
          std::to_string(seconds) +
          ")\n"
          "    self.send_error(404)\n"
          "  def log_message(self,*a): pass\n"
          "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),H)\n"
          "print(s.server_address[1],flush=True)\n"
          "s.serve_forever()\n";
      ::execlp("python3", "python3", "-c", script.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // The port is printed after the server has bound its socket, so the remote is reachable once
    // this is read. With the parent's write end closed, a child that exits without printing gives
    // end of file instead of a hang, and `std::stoi` throws.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::stoi(line);
  }
  // Waiting after the signal reaps the child, so no zombie process is left behind.
  ~SlowRemote() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/company.git"; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

std::vector<std::string> lock_files(const fs::path& git_dir) {
  std::vector<std::string> found;
  for (auto& e : fs::recursive_directory_iterator(git_dir))
    if (e.path().extension() == ".lock") found.push_back(e.path().string());
  return found;
}

TEST(Restart, WaitsUntilARunningSyncHasAnswered) {
  set_credential_store(make_memory_credential_store());
  TempDir dir;
  const fs::path repo =
      make_repo_with_files(dir / "company", {{"POL-001.md", "---\ndoc_id: POL-001\n---\nBody\n"}});
  SlowRemote remote(2);
  connect(repo, remote.url(), "ann", "tok");

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::atomic<bool> answered{false};
  // Taken before the sync starts, so the remote's two-second delay lies wholly inside the measured
  // span.
  const auto start = Clock::now();
  cmd::Payload payload;
  payload.json = {{"repoPath", repo.string()}};
  ASSERT_TRUE(cmd::invoke_handler("sync_now", std::move(payload), [&](cmd::Reply r) {
    // The remote's 404 makes the sync fail, so a rejection is the expected answer.
    EXPECT_EQ(r.kind, cmd::Reply::Kind::Rejection);
    answered = true;
  }));
  EXPECT_TRUE(cmd::async_commands_running());
  bool answered_before_settled = false;
  Clock::duration waited{};
  // Registered while the sync still runs. The callback records whether the reply had already come,
  // then ends the loop below.
  when_commands_settled([&] {
    answered_before_settled = answered.load();
    waited = Clock::now() - start;
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);

  EXPECT_TRUE(answered_before_settled);
  EXPECT_GE(waited, std::chrono::seconds(2));
  EXPECT_FALSE(cmd::async_commands_running());
  EXPECT_EQ(lock_files(repo / ".git"), std::vector<std::string>{});
}

TEST(Restart, SettlesAtOnceWhenNothingRuns) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  bool settled = false;
  // The callback has to come from the running loop: `g_main_loop_run` marks the loop as running
  // again, so a quit issued before it would be lost and the test would hang.
  when_commands_settled([&] {
    settled = true;
    g_main_loop_quit(loop);
  });
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_TRUE(settled);
}

}  // namespace
}  // namespace pexa::app
