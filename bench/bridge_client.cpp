/*
 * Starts the bridge as a child process and talks to it over loopback HTTP. The constructor waits
 * for the one line in which the child states its port and token; call then opens a new connection
 * for each request and sends that token with it, and the destructor ends the child. The process
 * id, port and token are set once at the start and only read afterwards, so calls share no
 * connection or buffer.
 */
#include "bridge_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <stdexcept>
#include <string_view>
#include <vector>

extern char** environ;

namespace pexa::bench {

namespace fs = std::filesystem;

fs::path bridge_program() {
  // Two steps up from the running program: /b/bench/company_bench gives /b/pexa-test-bridge.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pexa-test-bridge";
}

Bridge::Bridge(const fs::path& config) {
  int out[2];
  if (pipe(out) != 0) throw std::runtime_error("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The child gets this environment without its XDG_ variables, so that the user's own folders
  // cannot reach it; the settings and data homes are then added, both under `config`.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e)
    if (std::string_view(*e).rfind("XDG_", 0) != 0) env_text.emplace_back(*e);
  env_text.push_back("XDG_CONFIG_HOME=" + config.string());
  env_text.push_back("XDG_DATA_HOME=" + (config / "data").string());
  // These pointers lead into the strings of env_text, so they are taken only after its last
  // push_back, which could move the strings.
  std::vector<char*> envp;
  for (std::string& v : env_text) envp.push_back(v.data());
  envp.push_back(nullptr);
  std::string path = bridge_program().string();
  char* argv[] = {path.data(), nullptr};
  const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (rc != 0) {
    close(out[0]);
    throw std::runtime_error("cannot start " + path);
  }
  std::string line;
  // Read byte by byte up to the line end, which also holds the constructor back until the bridge
  // has announced itself. A child that exits silently leaves the line empty, and the match below
  // then throws.
  char c = 0;
  while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  std::smatch m;
  if (!std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+)/ token (\S+))")))
    throw std::runtime_error("the bridge said: " + line);
  port_ = std::stoi(m[1]);
  token_ = m[2];
}

Bridge::~Bridge() {
  kill(pid_, SIGTERM);
  // Reaps the child so that no zombie stays behind; this blocks until the bridge has ended.
  waitpid(pid_, nullptr, 0);
}

namespace {

// The value of the Content-Length header in `headers`, or npos.
std::size_t content_length(std::string_view headers) {
  constexpr std::string_view kName = "content-length:";
  for (std::size_t at = 0; at < headers.size();) {
    std::size_t end = headers.find("\r\n", at);
    // The caller cuts the headers before the blank line, so the last one has no line end of its
    // own.
    if (end == std::string_view::npos) end = headers.size();
    std::string_view line = headers.substr(at, end - at);
    if (line.size() > kName.size()) {
      // Header names are compared without regard to case, as HTTP defines them. The size test
      // above keeps line[i] in range.
      bool same = true;
      for (std::size_t i = 0; i < kName.size() && same; ++i)
        same = static_cast<char>(std::tolower(static_cast<unsigned char>(line[i]))) == kName[i];
      if (same) return std::strtoul(std::string(line.substr(kName.size())).c_str(), nullptr, 10);
    }
    at = end + 2;
  }
  return std::string::npos;
}

}  // namespace

std::string Bridge::call(const std::string& name, const std::string& body) const {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port_));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    close(fd);
    throw std::runtime_error("connect");
  }
  const int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const std::string request =
      "POST /invoke/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Bridge-Token: " + token_ +
      "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
      body;
  // Headers and body go out in one write, and a partial write counts as a failure.
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) {
    close(fd);
    throw std::runtime_error("write");
  }
  std::string answer;
  std::size_t head = std::string::npos, want = std::string::npos;
  std::vector<char> buf(1 << 20);
  for (ssize_t n; (n = ::read(fd, buf.data(), buf.size())) > 0;) {
    answer.append(buf.data(), static_cast<std::size_t>(n));
    if (head == std::string::npos && (head = answer.find("\r\n\r\n")) != std::string::npos) {
      const std::size_t length = content_length(std::string_view(answer).substr(0, head));
      if (length != std::string::npos) {
        // The 4 is the blank line's "\r\n\r\n": headers ending at 120 with a length of 300 make
        // the whole answer 424 bytes.
        want = head + 4 + length;
        answer.reserve(want);
      }
    }
    // The request does not ask the server to close the connection, so the stated length ends the
    // reading. Without that header it goes on until the server closes.
    if (want != std::string::npos && answer.size() >= want) break;
  }
  close(fd);
  if (head == std::string::npos) throw std::runtime_error(name + ": no answer");
  answer.erase(0, head + 4);
  // A success starts with these six characters and is returned with that wrapper still on; for
  // anything else the error quotes at most 200 characters.
  if (answer.compare(0, 6, "{\"ok\":") != 0) throw std::runtime_error(name + ": " + answer.substr(0, 200));
  return answer;
}

long Bridge::resident_kib() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  // Reached when the status file cannot be read or has no VmRSS line, as once the process has
  // ended.
  return -1;
}

}  // namespace pexa::bench
