// A remote that accepts and never answers (a captive portal, a hung server): a listening loopback
// socket that is never accepted, so the kernel completes every connection and nothing is said.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace pexa::test {

// A socket listening on a free loopback port, which it writes to `port`.
inline int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Unbound, listen() would take a port on every interface instead.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot bind a loopback socket");
  ::listen(fd, 64);
  socklen_t size = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
  port = ntohs(addr.sin_port);
  return fd;
}

class SilentServer {
 public:
  SilentServer() { fd_ = listen_on_loopback(port_); }
  ~SilentServer() { ::close(fd_); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/company.git"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace pexa::test
