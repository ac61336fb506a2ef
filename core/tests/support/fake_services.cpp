/*
 * Starts one Python child process that plays the accounts, git and GitLab services, and drives it
 * over HTTPS. The first get() spawns it, reads the ports it chose from a single line on its
 * stdout, and exports the accounts ports and CA file to the environment. After that, the methods
 * build URLs from those ports and send JSON to the child's "_test" endpoints through call_url,
 * which throws on failure. The child is shared by the whole test program, so state set by one test
 * stays until something resets it.
 */
#include "support/fake_services.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "support/test_paths.h"
#include "version_control/libgit2.h"

extern char** environ;

namespace pexa::test {
namespace {

// Read once, when the constructor builds the child's arguments.
bool g_fixed_gitlab_port = false;
pid_t g_child = -1;

// The next test program may bind the same fixed port the moment this one ends, and an orphaned
// child notices its closed input only later: the fakes are ended and waited for first.
void end_child() {
  // Zero or a negative pid would make kill() signal a whole process group or more.
  if (g_child <= 0) return;
  ::kill(g_child, SIGTERM);
  ::waitpid(g_child, nullptr, 0);
  g_child = -1;
}

// libcurl's write callback: it may run several times for one reply, hence the append, and
// returning anything but the full byte count would abort the transfer.
size_t collect(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

}  // namespace

// Must come before the first get(); later calls change nothing, as the child is already running.
void FakeServices::bind_fixed_gitlab_port() { g_fixed_gitlab_port = true; }

// The first call blocks until the child is ready. If the constructor throws, the static stays
// unset and the next call tries again.
FakeServices& FakeServices::get() {
  // Never destroyed: the child ends with the test program (end_child, or its closed input).
  static FakeServices* instance = new FakeServices();
  return *instance;
}

FakeServices::FakeServices() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pexa-fakes-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("cannot make the fakes' folder");
  dir_ = tmpl;
  ca_ = dir_ / "ca.pem";
  const std::string script = std::string(test_support_dir()) + "/fake_services.py";

  int in[2], out[2];
  // Close-on-exec keeps the child from inheriting the parent's ends; holding the write end of its
  // own stdin, it would not see that input close. The dup2 copies on 0 and 1 lose the flag and
  // survive the exec.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  std::vector<std::string> args = {"/usr/bin/python3", script, "--dir", dir_.string()};
  if (g_fixed_gitlab_port) args.insert(args.end(), {"--gitlab-hosted-port", "47444"});
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (rc != 0) throw std::runtime_error("cannot start fake_services.py");
  pid_ = pid;
  // Kept open, since closing it tells the child to end.
  stdin_fd_ = in[1];

  // Reads one byte at a time up to the newline. The parent's copy of the write end is closed by
  // now, so a child that dies early gives end of file and a short line instead of a hang.
  std::string line;
  char c;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(out[0]);
  // All five numbers must parse: "ready accounts=4001,4002 git=4003 gitlab=4004,4005" fills both
  // account ports, the git port and both GitLab ports.
  if (std::sscanf(line.c_str(), "ready accounts=%d,%d git=%d gitlab=%d,%d", &ports_[0], &ports_[1],
                  &git_port_, &gitlab_ports_[0], &gitlab_ports_[1]) != 5) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("fake_services.py did not get ready: " + line);
  }
  // Set after the ready check, because the failure branch above has already reaped its child.
  g_child = pid_;
  std::atexit(end_child);
  // Production comes first, then staging, for example "4001,4002".
  const std::string ports = std::to_string(ports_[0]) + "," + std::to_string(ports_[1]);
  ::setenv("PEXA_TEST_ACCOUNTS_PORTS", ports.c_str(), 1);
  ::setenv("PEXA_TEST_CA_FILE", ca_.c_str(), 1);
}

std::string FakeServices::prod_base() const { return "https://127.0.0.1:" + std::to_string(ports_[0]); }
std::string FakeServices::staging_base() const { return "https://127.0.0.1:" + std::to_string(ports_[1]); }
std::filesystem::path FakeServices::other_ca_file() const { return dir_ / "other-ca.pem"; }

// Adds the slash itself, so `relative` starts without one, as in "_test/git".
std::string FakeServices::git_url(std::string_view relative) const {
  return "https://127.0.0.1:" + std::to_string(git_port_) + "/" + std::string(relative);
}

// Replaces nothing locally: root and credentials live in the child, reached through the git port.
void FakeServices::set_git(const std::filesystem::path& root, std::string_view username,
                           std::string_view token) {
  json::Json j = json::Json::object();
  j["root"] = root.string();
  j["username"] = std::string(username);
  j["token"] = std::string(token);
  call_url(git_url("_test/git"), "POST", json::compact(j));
}

std::vector<std::string> FakeServices::git_requests() {
  const json::Json answer = json::Json::parse(call_url(git_url("_test/git"), "GET", ""));
  return answer["requests"].get<std::vector<std::string>>();
}

// Posts just this one key, to the same endpoint as set_git.
void FakeServices::before_next_upload_pack(const std::string& shell_command) {
  json::Json j = json::Json::object();
  j["before_upload_pack"] = shell_command;
  call_url(git_url("_test/git"), "POST", json::compact(j));
}

void FakeServices::set_git_reachable(bool reachable) {
  call_url(git_url("_test/git"), "POST", reachable ? R"({"down":false})" : R"({"down":true})");
}

// Unlike git_url, `path` must bring its own leading slash.
std::string FakeServices::call(bool prod, std::string_view method, std::string_view path,
                               const std::string& body) {
  return call_url((prod ? prod_base() : staging_base()) + std::string(path), method, body);
}

// Any status other than 200 throws, even another success code such as 204, so callers can parse
// the reply without checking it.
std::string FakeServices::call_url(const std::string& url, std::string_view method, const std::string& body) {
  CURL* curl = curl_easy_init();
  if (!curl) throw std::runtime_error("curl");
  // libcurl needs a terminated string, which a string_view does not promise.
  const std::string verb(method);
  std::string reply;
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca_.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  if (verb != "GET") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    // libcurl does not copy the body, so `body` has to outlive the perform call below. The
    // explicit size also makes an empty body valid.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  const CURLcode rc = curl_easy_perform(curl);
  // Stays 0 when no response arrived.
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  // Checked after the cleanup, so the handle and header list are freed on failure too.
  if (rc != CURLE_OK || status != 200) throw std::runtime_error("fake services: " + url + " failed");
  return reply;
}

// Covers both accounts services and both GitLab ones; nothing is sent to the git port.
void FakeServices::reset() {
  call(true, "POST", "/_test/reset", "{}");
  call(false, "POST", "/_test/reset", "{}");
  for (bool hosted : {true, false}) call_url("https://" + gitlab_host(hosted) + "/_test/reset", "POST", "{}");
}

std::string FakeServices::gitlab_host(bool hosted) const {
  return "127.0.0.1:" + std::to_string(gitlab_port(hosted));
}

// Project "group/docs" gives a path ending in "/group/docs.git".
std::string FakeServices::gitlab_remote(std::string_view project, bool hosted) const {
  return "https://" + gitlab_host(hosted) + "/" + std::string(project) + ".git";
}

json::Json FakeServices::gitlab_requests(bool hosted) {
  return json::Json::parse(call_url("https://" + gitlab_host(hosted) + "/_test/requests", "GET", ""));
}

json::Json FakeServices::gitlab_state(bool hosted) {
  return json::Json::parse(call_url("https://" + gitlab_host(hosted) + "/_test/state", "GET", ""));
}

void FakeServices::gitlab_seed(const json::Json& state, bool hosted) {
  call_url("https://" + gitlab_host(hosted) + "/_test/seed", "POST", json::compact(state));
}

void FakeServices::gitlab_fault(const json::Json& fault, bool hosted) {
  call_url("https://" + gitlab_host(hosted) + "/_test/fault", "POST", json::compact(fault));
}

json::Json FakeServices::requests(bool prod) {
  return json::Json::parse(call(prod, "GET", "/_test/requests", ""));
}

// A code that is not a string, such as null, becomes "".
std::string FakeServices::last_code(bool prod) {
  json::Json j = json::Json::parse(call(prod, "GET", "/_test/last-code", ""));
  return j["code"].is_string() ? j["code"].get<std::string>() : "";
}

void FakeServices::seed(const json::Json& state, bool prod) {
  call(prod, "POST", "/_test/seed", json::compact(state));
}

void FakeServices::fault(const json::Json& fault, bool prod) {
  call(prod, "POST", "/_test/fault", json::compact(fault));
}

}  // namespace pexa::test
