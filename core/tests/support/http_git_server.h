// A real smart-HTTP git server for tests: `git http-backend` behind HTTP Basic authentication on
// 127.0.0.1, run by Debian's python3 and stopped when the object goes. Every repository below the
// project root is served; pushes run the bare repositories' hooks as a hosted remote would.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "support/git_fixture.h"
#include "version_control/libgit2.h"

namespace pexa::test {

class HttpGitServer {
 public:
  // Serves `project_root`, accepting exactly `username` and `token`. Throws std::runtime_error when
  // the server does not start.
  HttpGitServer(const std::filesystem::path& project_root, std::string_view username, std::string_view token);
  // The same over HTTPS, presenting the certificate chain in `certificate` (PEM) with its `key`.
  HttpGitServer(const std::filesystem::path& project_root, std::string_view username, std::string_view token,
                const std::filesystem::path& certificate, const std::filesystem::path& key);
  ~HttpGitServer();
  HttpGitServer(const HttpGitServer&) = delete;
  HttpGitServer& operator=(const HttpGitServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>/<relative>" ("https://" when it speaks TLS).
  std::string url(std::string_view relative) const;
  // How many requests the server refused for their credentials so far.
  int refusals() const;
  // While set, pushes are refused with status 403 (a token without write access).
  void set_read_only(bool read_only);
  // Every Authorization header the server received, one per line.
  std::string authorizations() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

// A loopback port on which nothing listens (bound once and released).
int closed_loopback_port();

}  // namespace pexa::test
