// The test bridge as a process: started with few file descriptors, it must keep answering
// however many connections its clients open one after another and leave open.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "support/git_fixture.h"
#include "support/test_paths.h"
#include "version_control/libgit2.h"

namespace {

namespace fs = std::filesystem;

class Bridge {
 public:
  explicit Bridge(const fs::path& home, rlim_t descriptors) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::close(out[1]);
      rlimit limit{descriptors, descriptors};
      ::setrlimit(RLIMIT_NOFILE, &limit);
      ::setenv("HOME", home.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
      const std::string exe = std::string(pexa::test::build_dir()) + "/pexa-test-bridge";
      ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* in = ::fdopen(out[0], "r");
    char line[512] = {};
    if (in && std::fgets(line, sizeof line, in)) std::sscanf(line, "listening http://127.0.0.1:%d/", &port_);
    if (in) std::fclose(in);
  }
  ~Bridge() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// Sends one request on a new connection and answers the status line; the socket stays open,
// as an idle keep-alive client would leave it.
std::string request_and_keep(int port, std::vector<int>& sockets) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return "no socket";
  sockets.push_back(fd);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return "no connection";
  const std::string req = "GET /opened HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd, req.data(), req.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(req.size())) return "not sent";
  std::string got;
  char buf[512];
  // No limit on the wait: a bridge out of descriptors leaves the connection unanswered, and the
  // suite's time limit ends the test.
  while (got.find("\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return "no answer";
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got.substr(0, got.find("\r\n"));
}

TEST(TestBridge, ManySequentialConnectionsDoNotExhaustDescriptors) {
  pexa::test::TempDir home;
  Bridge bridge(home.path(), 64);
  ASSERT_GT(bridge.port(), 0);
  std::vector<int> sockets;
  for (int i = 0; i < 200; ++i) {
    // Without the token the answer is "forbidden"; what counts is that there is one.
    ASSERT_EQ(request_and_keep(bridge.port(), sockets), "HTTP/1.1 403 Forbidden") << "request " << i;
  }
  for (int fd : sockets) ::close(fd);
}

}  // namespace
