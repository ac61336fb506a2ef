// pexa-crash-driver: a test-only program that runs lists of calls through the real dispatcher,
// each list in a new process, so a test can kill one in the middle of a writer and start another
// on the same repository. Never shipped or installed.
//
// Reads one request per line on stdin: {"home", "calls", "crash_at"}. HOME holds the settings
// folder ("config") and this computer's credential store as a file ("credentials.json"), so every
// process of one home signs with the same device key. CALLS is an array of {"name", "args",
// "armed"}; the armed call ends the process at its `crash_at`-th step boundary (0: never) and is
// followed by {"steps": N}, the boundaries it passed. Every answer is one line of the window's
// wire text, and {"end": STATUS} (128 + signal for a killed process) closes the request. Names
// starting with "_" are test steps the window has no command for: "_setup" (the device key into
// the settings; answers the key line), "_connect", "_attest", "_join" and "_offboard" (the
// trust-list writers behind the accounts service), and "_join_clone" (the join's company folder:
// reused when it is the company's clone, else cloned).
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "accounts/join.h"
#include "authoring/governance.h"
#include "base/crash_point.h"
#include "base/credential_store.h"
#include "commands/dispatcher.h"
#include "commands/identity_check.h"
#include "platform/host.h"
#include "shell/settings.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "support/attestation_signer.h"
#include "version_control/git.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace {

namespace fs = std::filesystem;
using Json = pexa::cmd::Json;

class DriverHost : public pexa::app::Host {
 public:
  explicit DriverHost(fs::path home) : home_(std::move(home)) {}
  fs::path config_dir() override { return home_ / "config"; }
  std::optional<fs::path> choose_folder() override { return std::nullopt; }
  std::optional<std::vector<fs::path>> choose_files() override { return std::nullopt; }
  std::optional<fs::path> save_file(const std::string&, const pexa::app::FileFilter&) override {
    return std::nullopt;
  }
  std::optional<std::string> open(const std::string&) override { return std::nullopt; }
  std::optional<std::string> reveal(const fs::path&) override { return std::nullopt; }
  void allow_folder(const fs::path&) override {}

 private:
  fs::path home_;
};

// The credential store as one JSON file, rewritten whole on every change.
class FileStore : public pexa::CredentialStore {
 public:
  explicit FileStore(fs::path file) : file_(std::move(file)) {
    std::ifstream in(file_);
    if (in) entries_ = Json::parse(std::string(std::istreambuf_iterator<char>(in), {}), nullptr, false);
    if (!entries_.is_object()) entries_ = Json::object();
  }
  std::optional<std::string> get(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    const std::string key = service + "\n" + account;
    if (!entries_.contains(key)) return std::nullopt;
    return entries_[key].get<std::string>();
  }
  void set(const std::string& service, const std::string& account, const std::string& secret) override {
    std::lock_guard lock(mutex_);
    entries_[service + "\n" + account] = secret;
    save();
  }
  void remove(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mutex_);
    entries_.erase(service + "\n" + account);
    save();
  }

 private:
  void save() {
    const fs::path temp = file_.string() + ".tmp";
    std::ofstream(temp) << entries_.dump();
    fs::rename(temp, file_);
  }
  fs::path file_;
  std::mutex mutex_;
  Json entries_;
};

pexa::cmd::Reply dispatch(const std::string& name, Json args) {
  auto promise = std::make_shared<std::promise<pexa::cmd::Reply>>();
  auto future = promise->get_future();
  if (!pexa::cmd::invoke_handler(name, pexa::cmd::Payload{std::move(args), false},
                                 [promise](pexa::cmd::Reply r) { promise->set_value(std::move(r)); }))
    return pexa::cmd::Reply::reject("no such command: " + name);
  return future.get();
}

// A test step that is no window command; its failures answer as the dispatcher's would.
pexa::cmd::Reply test_step(const std::string& name, const Json& a) {
  try {
    if (name == "_setup") {
      const std::string key = pexa::device_public_key();
      if (pexa::app::update_config([&](pexa::app::AppConfig& c) { c.device_public_key = key; }))
        return pexa::cmd::Reply::reject("settings not written");
      return pexa::cmd::Reply::ok(key);
    }
    if (name == "_join_clone") {
      const fs::path destination = a.at("destination").get<std::string>();
      const std::string url = a.at("url").get<std::string>();
      if (!pexa::accounts::company_folder_reusable(destination, url)) {
        fs::create_directories(destination.parent_path());
        pexa::clone_company_repo(url, a.at("username").get<std::string>(), a.at("token").get<std::string>(),
                                 destination);
      }
      return pexa::cmd::Reply::ok(nullptr);
    }
    const fs::path repo = a.at("repo").get<std::string>();
    const std::string email = a.value("email", std::string());
    if (name == "_connect") {
      pexa::connect(repo, a.at("url").get<std::string>(), a.at("username").get<std::string>(),
                    a.at("token").get<std::string>());
      return pexa::cmd::Reply::ok(nullptr);
    }
    const std::string key_line = pexa::device_public_key();
    const pexa::IdentityAttestation attestation =
        pexa::test::attest(pexa::test::claims_json(a.value("company", std::string()), email, key_line));
    if (name == "_attest")
      return pexa::cmd::Reply::ok(
          pexa::governance::attest_my_identity(pexa::RepositoryOnFirstUse(repo), email, attestation));
    if (name == "_join")
      return pexa::cmd::Reply::ok(pexa::governance::join_company_trust_list(
          pexa::RepositoryOnFirstUse(repo), a.at("name").get<std::string>(), a.at("role").get<std::string>(),
          email, attestation, a.at("date").get<std::string>()));
    if (name == "_offboard")
      return pexa::cmd::Reply::ok(pexa::governance::offboard_member(pexa::RepositoryOnFirstUse(repo), email,
                                                                    a.at("name").get<std::string>(),
                                                                    a.at("date").get<std::string>(), false));
    return pexa::cmd::Reply::reject("no such step: " + name);
  } catch (const pexa::CoreError& e) {
    return pexa::cmd::Reply::reject(std::string(pexa::error_code(e.kind())));
  } catch (const std::exception& e) {
    return pexa::cmd::Reply::reject(e.what());
  }
}

// One request in a child of its own, which may die at the armed step: the answers go to stdout
// as they come, and the parent adds how the child ended.
void serve(const Json& request) {
  const fs::path home = request.at("home").get<std::string>();
  const Json& calls = request.at("calls");
  const long crash_at = request.value("crash_at", 0L);
  std::cout.flush();
  const pid_t child = ::fork();
  if (child == 0) {
    fs::create_directories(home / "config");
    pexa::app::set_host(new DriverHost(home));
    pexa::set_credential_store(std::make_shared<FileStore>(home / "credentials.json"));
    pexa::cmd::install_identity_checker();
    for (const Json& call : calls) {
      const std::string name = call.at("name").get<std::string>();
      const Json args = call.value("args", Json::object());
      const bool armed = call.value("armed", false);
      if (armed) pexa::testing_hooks::arm_crash_at(crash_at);
      pexa::cmd::Reply reply = name.rfind('_', 0) == 0 ? test_step(name, args) : dispatch(name, args);
      const long steps = pexa::testing_hooks::crash_points_passed();
      if (armed) pexa::testing_hooks::arm_crash_at(0);
      std::cout << pexa::cmd::wire_text(std::move(reply)) << "\n";
      if (armed) std::cout << Json{{"steps", steps}}.dump() << "\n";
      std::cout.flush();
    }
    std::_Exit(0);
  }
  int status = 0;
  while (child > 0 && ::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  Json end = Json::object();
  end["end"] = child < 0 ? -1 : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
  std::cout << end.dump() << std::endl;
}

}  // namespace

// The parent never runs a call itself, so it holds no threads when it forks. It starts libgit2
// (which reads the certificate authorities) once, for every child to inherit.
int main() {
  pexa::git::init();
  for (std::string line; std::getline(std::cin, line);) {
    const Json request = Json::parse(line, nullptr, false);
    if (!request.is_object()) {
      std::cout << Json{{"end", -1}}.dump() << std::endl;
      continue;
    }
    serve(request);
  }
  return 0;
}
