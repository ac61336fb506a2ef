// The loopback fakes of fake_services.py, started once per test program and shared by its tests:
// the accounts service's production and staging listeners over HTTPS with a throwaway CA. Starting
// them sets PEXA_TEST_ACCOUNTS_PORTS and PEXA_TEST_CA_FILE, which test builds read on each use.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_util.h"
#include "version_control/libgit2.h"

namespace pexa::test {

class FakeServices {
 public:
  // The running fakes (started on first use; a start failure throws std::runtime_error).
  static FakeServices& get();

  int prod_port() const { return ports_[0]; }
  int staging_port() const { return ports_[1]; }
  // "https://127.0.0.1:<port>", the service bases a test build allows.
  std::string prod_base() const;
  std::string staging_base() const;
  const std::filesystem::path& ca_file() const { return ca_; }
  // A CA that signed nothing: trusting it instead makes every certificate untrusted.
  std::filesystem::path other_ca_file() const;

  // The git role: "https://127.0.0.1:<port>/<relative>" serves the repositories below `root`
  // to exactly `username` and `token` (set anew at any time).
  int git_port() const { return git_port_; }
  std::string git_url(std::string_view relative) const;
  // Unreachable, every connection to the git role closes unanswered until it is reachable again.
  void set_git_reachable(bool reachable);
  void set_git(const std::filesystem::path& root, std::string_view username, std::string_view token);
  // The authenticated requests of the git role since set_git ("POST /company.git/git-upload-pack").
  std::vector<std::string> git_requests();
  // Runs `shell_command` once, before the git role answers the next upload-pack request.
  void before_next_upload_pack(const std::string& shell_command);

  // The GitLab role: the hosted instance (hosted true) and the self-managed one. The hosted one
  // listens on 47444, the test build's hosted host, only in a program that asked for it before
  // the fakes started (bind_fixed_gitlab_port); its tests hold the CTest lock "gitlab_fixed_ports".
  static void bind_fixed_gitlab_port();
  int gitlab_port(bool hosted) const { return gitlab_ports_[hosted ? 0 : 1]; }
  // "127.0.0.1:<port>", the host as it stands in a remote URL.
  std::string gitlab_host(bool hosted = false) const;
  // "https://<host>/<project path>.git"
  std::string gitlab_remote(std::string_view project, bool hosted = false) const;
  json::Json gitlab_requests(bool hosted = false);
  json::Json gitlab_state(bool hosted = false);
  void gitlab_seed(const json::Json& state, bool hosted = false);
  void gitlab_fault(const json::Json& fault, bool hosted = false);

  // Each call addresses one listener: prod (true) or staging (false).
  void reset();  // every listener of every role but git
  json::Json requests(bool prod = true);
  std::string last_code(bool prod = true);
  void seed(const json::Json& state, bool prod = true);
  void fault(const json::Json& fault, bool prod = true);

  FakeServices(const FakeServices&) = delete;
  FakeServices& operator=(const FakeServices&) = delete;

 private:
  FakeServices();
  std::string call(bool prod, std::string_view method, std::string_view path, const std::string& body);
  std::string call_url(const std::string& url, std::string_view method, const std::string& body);

  std::filesystem::path dir_, ca_;
  int ports_[2] = {0, 0};
  int git_port_ = 0;
  int gitlab_ports_[2] = {0, 0};
  int stdin_fd_ = -1;
  int pid_ = -1;
};

}  // namespace pexa::test
