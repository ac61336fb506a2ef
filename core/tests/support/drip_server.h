// A remote that answers, but one byte at a time with a pause after each (a failing link, a
// throttled proxy): every connection is accepted and sent the start of an HTTP answer byte by
// byte, slowly enough that the stall limit never passes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/silent_server.h"

namespace pexa::test {

class DripServer {
 public:
  explicit DripServer(std::chrono::milliseconds pause) : pause_(pause) {
    fd_ = listen_on_loopback(port_);
    thread_ = std::thread([this] { serve(); });
  }
  ~DripServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  DripServer(const DripServer&) = delete;
  DripServer& operator=(const DripServer&) = delete;
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/company.git"; }

 private:
  void serve() {
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/x-git-upload-pack-advertisement\r\n" +
        std::string(4096, ' ');
    std::vector<std::pair<int, std::size_t>> clients;  // socket, bytes sent
    auto next = std::chrono::steady_clock::now();
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) clients.push_back({::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC), 0});
      if (std::chrono::steady_clock::now() < next) continue;
      next += pause_;
      for (auto& [client, sent] : clients)
        if (client >= 0 && sent < answer.size())
          sent += std::max<ssize_t>(0, ::send(client, &answer[sent], 1, MSG_NOSIGNAL));
    }
    for (auto& [client, sent] : clients)
      if (client >= 0) ::close(client);
  }

  int fd_ = -1;
  int port_ = 0;
  std::chrono::milliseconds pause_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pexa::test
