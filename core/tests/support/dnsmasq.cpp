/*
 * Runs a dnsmasq child process for as long as the object lives and learns about it from its log.
 * The constructor picks a port, spawns the server with its output sent to a file in the temporary
 * folder, and returns once that file shows the server is up. The same log later gives the query
 * count, and the destructor ends the child and reaps it.
 */
#include "support/dnsmasq.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/http_git_server.h"

extern char** environ;

namespace pexa::test {

Dnsmasq::Dnsmasq(const std::vector<std::string>& records) {
  port_ = closed_loopback_port();
  const std::string log = (dir_ / "log").string();
  std::vector<std::string> args = {"/usr/sbin/dnsmasq",
                                   "--no-daemon",
                                   "--no-resolv",
                                   "--no-hosts",
                                   "--bind-interfaces",
                                   "--listen-address=127.0.0.1",
                                   "--port=" + std::to_string(port_),
                                   "--local=/test/",
                                   "--log-queries",
                                   "--log-facility=-",
                                   "--conf-file=/dev/null",
                                   "--pid-file="};
  args.insert(args.end(), records.begin(), records.end());
  std::vector<char*> argv;
  // argv borrows the strings' buffers, so it is filled after `records` are appended; growing args
  // later would leave its pointers dangling.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Comes after the open, so stderr, where "--log-facility=-" writes, joins stdout in the log
  // file.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start dnsmasq");
  for (int i = 0; i < 100; ++i) {
    if (read_file(dir_ / "log").find("cleared cache") != std::string::npos) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // it tells its start only in its log
  }
  throw std::runtime_error("dnsmasq did not start: " + read_file(dir_ / "log"));
}

Dnsmasq::~Dnsmasq() {
  // kill() with -1 would signal every process it is allowed to reach.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string Dnsmasq::servers() const { return "127.0.0.1:" + std::to_string(port_); }

int Dnsmasq::queries() const {
  const std::string log = read_file(dir_ / "log");
  int n = 0;
  // Log lines with "query[TXT]" and "query[A]" for one name count as 2.
  for (std::size_t at = log.find("query["); at != std::string::npos; at = log.find("query[", at + 1)) ++n;
  return n;
}

std::string Dnsmasq::dig_txt(const std::string& name) const {
  // dig's own lookup is logged as well, so this call raises queries().
  return run_status("dig @127.0.0.1 -p " + std::to_string(port_) + " TXT " + sh_quote(name) + " +short")
      .output;
}

}  // namespace pexa::test
