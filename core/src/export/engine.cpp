#include "export/engine.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/build_paths.h"
#include "base/error.h"
#include "base/process.h"

#ifndef PEXA_NODE_PROGRAM
#define PEXA_NODE_PROGRAM ""
#endif

extern char** environ;

namespace pexa {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// An export that takes longer is taken as a hung engine.
constexpr std::chrono::milliseconds kAnswerTimeout{120'000};
// How long an engine whose input was closed may take to leave on its own before it is killed.
constexpr std::chrono::milliseconds kLeaveGrace{1'000};
// Far above any real PDF of a document; a larger length is a broken frame.
constexpr std::uint32_t kMaxAnswerBytes = 512u << 20;
constexpr int kChannelBytes = 2 << 20;
// Answers up to this size leave their buffer for the next one.
constexpr std::size_t kKeptAnswerBytes = 16u << 20;
// Every proxy points at a closed loopback port, so a package download fails at once.
constexpr const char* kNoProxy = "http://127.0.0.1:9";
// The engine's private writable memory; an export that needs more fails instead of making the
// computer swap. Node reserves its address space up front, so only this limit lets it start.
constexpr rlim_t kEngineDataBytes = rlim_t{1536} << 20;
// The engine writes no file but its diagnostics.
constexpr rlim_t kEngineFileBytes = rlim_t{1} << 20;
// An engine left larger than this after an export is ended; the next export starts a fresh one.
constexpr std::uint64_t kRestartResidentBytes = std::uint64_t{400} << 20;

// Fonts for the characters the built-in set lacks (CJK, Thai, symbols and emoji), from Debian
// packages. Typst's fallback takes each character from the first font that has it.
constexpr const char* kFallbackFonts[] = {
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc",
    "/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc",
    "/usr/share/fonts/opentype/tlwg/Garuda.otf",
    "/usr/share/fonts/opentype/tlwg/Garuda-Bold.otf",
    "/usr/share/fonts/opentype/tlwg/Garuda-Oblique.otf",
    "/usr/share/fonts/opentype/tlwg/Garuda-BoldOblique.otf",
    "/usr/share/fonts/truetype/ancient-scripts/Symbola_hint.ttf",
};

std::atomic<int> g_starts{0};
#ifdef PEXA_TEST_BUILD
std::atomic<std::chrono::milliseconds::rep> g_answer_timeout_ms{kAnswerTimeout.count()};
std::chrono::milliseconds answer_timeout() { return std::chrono::milliseconds(g_answer_timeout_ms.load()); }
std::atomic<std::chrono::milliseconds::rep> g_leave_grace_ms{kLeaveGrace.count()};
std::chrono::milliseconds leave_grace() { return std::chrono::milliseconds(g_leave_grace_ms.load()); }
#else
constexpr std::chrono::milliseconds answer_timeout() { return kAnswerTimeout; }
constexpr std::chrono::milliseconds leave_grace() { return kLeaveGrace; }
#endif
std::mutex g_script_mutex;
fs::path g_script_override;

[[noreturn]] void export_failed(const std::string& detail, std::string_view cause = {}) {
  std::fprintf(stderr, "[pexa] export failed: %s\n", detail.c_str());
  std::fflush(stderr);
  fail(ErrorKind::ExportFailed, cause.empty() ? detail : std::string(cause) + ": " + detail);
}

fs::path engine_script() {
  {
    std::lock_guard lock(g_script_mutex);
    if (!g_script_override.empty()) return g_script_override;
  }
  std::error_code ec;
  const fs::path beside =
      fs::read_symlink("/proc/self/exe", ec).parent_path() / "export-engine" / "engine.js";
  if (!ec && fs::is_regular_file(beside, ec)) return beside;
  return fs::path(build_paths::source_dir()) / "export-engine" / "engine.js";
}

class Engine {
 public:
  pid_t pid = 0;
  int to_child = -1;    // our end of the child's standard input
  int from_child = -1;  // our end of the child's standard output
  fs::path folder;
  int status = 0;            // how the child ended, once reaped
  bool killed_here = false;  // ended by this process's signal, not on its own
  // The last answer's body. Kept for the next one, so its pages need not be mapped afresh each time.
  std::vector<unsigned char> answer;

  ~Engine() {
    end(false);
    if (to_child >= 0) ::close(to_child);
    if (from_child >= 0) ::close(from_child);
  }

  // Ends the child (gracefully: input closed, a grace second to leave on its own) and removes
  // its folder. Only the first call acts, so the pid is signalled only while it is still ours.
  void end(bool graceful) noexcept {
    std::lock_guard lock(end_mutex_);
    if (ended_) return;
    ended_ = true;
    if (pid > 0) {
      bool reaped = false;
      if (graceful) {
        if (to_child >= 0) ::shutdown(to_child, SHUT_WR);
        const auto until = Clock::now() + leave_grace();
        while (Clock::now() < until) {
          const pid_t r = ::waitpid(pid, &status, WNOHANG);
          if (r == pid || (r < 0 && errno == ECHILD)) {
            reaped = true;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      if (!reaped) {
        // A child that already ended keeps its own status; the kill is then a no-op.
        const bool ended_alone = ::waitpid(pid, &status, WNOHANG) == pid;
        if (!ended_alone) {
          killed_here = true;
          ::kill(pid, SIGKILL);
          while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
          }
        }
      }
    }
    if (!folder.empty()) {
      std::error_code ec;
      fs::remove_all(folder, ec);
    }
  }

 private:
  std::mutex end_mutex_;
  bool ended_ = false;
};

std::mutex g_request_mutex;  // one request at a time
std::mutex g_state_mutex;    // guards g_engine only; never held while waiting for the child
std::shared_ptr<Engine> g_engine;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

void write_text_file(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::shared_ptr<Engine> start_engine() {
  const std::string node = PEXA_NODE_PROGRAM;
  if (node.empty()) export_failed("engine start: node was not found at build time");
  const fs::path script = engine_script();

  auto engine = std::make_shared<Engine>();
  // The owner's number in the name lets a later start remove the folder once the owner is gone.
  std::string pattern =
      (fs::temp_directory_path() / ("pexa-engine-" + std::to_string(::getpid()) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) export_failed(errno_text("engine start: mkdtemp"));
  engine->folder = pattern;
  const fs::path fonts = engine->folder / "fonts";
  const fs::path fonts_conf = engine->folder / "fonts.conf";
  const fs::path fallback = engine->folder / "fallback-fonts";
  try {
    fs::create_directory(fonts);
    // Handed over by path: the folder holds links to exactly the fallback files, nothing else.
    fs::create_directory(fallback);
    for (const char* file : kFallbackFonts) {
      std::error_code ec;
      if (fs::is_regular_file(file, ec)) fs::create_symlink(file, fallback / fs::path(file).filename());
    }
    write_text_file(fonts_conf,
                    "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                    "<fontconfig><dir>" +
                        fonts.string() + "</dir><cachedir>" + (engine->folder / "cache").string() +
                        "</cachedir></fontconfig>\n");
  } catch (const std::exception& e) {
    export_failed(std::string("engine start: ") + e.what());
  }

  int in_pair[2];
  int out_pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in_pair) != 0)
    export_failed(errno_text("engine start: socketpair"));
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, out_pair) != 0) {
    ::close(in_pair[0]);
    ::close(in_pair[1]);
    export_failed(errno_text("engine start: socketpair"));
  }
  engine->to_child = in_pair[0];
  engine->from_child = out_pair[0];
  // Room for a whole request and answer of a usual document in the channels, so neither side
  // waits for the other to read in small steps (the kernel caps this at its own limit).
  for (int fd : {in_pair[0], out_pair[1]}) {
    const int size = kChannelBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  }
  // The child's ends need not stay open here.
  struct Closer {
    int a, b;
    ~Closer() {
      ::close(a);
      ::close(b);
    }
  } child_ends{in_pair[1], out_pair[1]};

  const std::string dir = engine->folder.string();
  const std::string root = (engine->folder / "root").string();  // never created
  std::vector<std::string> env = {
      "HOME=" + dir,
      "XDG_DATA_HOME=" + dir,
      "XDG_CACHE_HOME=" + dir,
      "XDG_CONFIG_HOME=" + dir,
      "FONTCONFIG_FILE=" + fonts_conf.string(),
      std::string("HTTP_PROXY=") + kNoProxy,
      std::string("HTTPS_PROXY=") + kNoProxy,
      std::string("ALL_PROXY=") + kNoProxy,
      std::string("http_proxy=") + kNoProxy,
      std::string("https_proxy=") + kNoProxy,
      std::string("all_proxy=") + kNoProxy,
  };
  std::vector<std::string> args = {node, script.string(), root, fallback.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pair[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pair[1], STDOUT_FILENO);
  // Never an unread pipe: a chatty engine must not block on a full one. The file, bounded by the
  // file-size limit, tells why an engine died (memory, stack).
  const std::string log = (engine->folder / "engine.log").string();
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling whatever this process ignores.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, node.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    errno = rc;
    export_failed(errno_text("engine start"));
  }
  engine->pid = pid;
  g_starts.fetch_add(1);
  // Set at once, while the child is still loading; it needs a fraction of this to start.
  const rlimit data{kEngineDataBytes, kEngineDataBytes};
  const rlimit file_size{kEngineFileBytes, kEngineFileBytes};
  if (::prlimit(pid, RLIMIT_DATA, &data, nullptr) != 0 ||
      ::prlimit(pid, RLIMIT_FSIZE, &file_size, nullptr) != 0) {
    const std::string why = errno_text("engine start: limits");
    engine->end(false);
    export_failed(why);
  }
  // A process that ends without stopping the engine still takes it and its folder along.
  static std::once_flag at_exit;
  std::call_once(at_exit, [] { std::atexit([] { stop_engine(); }); });
  return engine;
}

int remaining_ms(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// Waits until `fd` is ready for `events`; false at the deadline.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const int ms = remaining_ms(deadline);
    if (ms == 0) return false;
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, ms);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

// Why an exchange failed; empty while it goes well.
struct Exchange {
  std::string failure;
  bool timed_out = false;
};

bool send_all(int fd, const std::string& data, Clock::time_point deadline, Exchange& x) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (!wait_ready(fd, POLLOUT, deadline)) {
      x.failure = "no answer from the engine in time";
      x.timed_out = true;
      return false;
    }
    // A dead engine must not raise SIGPIPE in this process.
    const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      x.failure = errno_text("the engine closed its input");
      return false;
    }
  }
  return true;
}

bool recv_exact(int fd, char* out, std::size_t size, Clock::time_point deadline, Exchange& x) {
  std::size_t got = 0;
  while (got < size) {
    if (!wait_ready(fd, POLLIN, deadline)) {
      x.failure = "no answer from the engine in time";
      x.timed_out = true;
      return false;
    }
    const ssize_t n = ::recv(fd, out + got, size - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      x.failure = "the engine ended without an answer";
      return false;
    } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
      x.failure = errno_text("reading the engine's answer");
      return false;
    }
  }
  return true;
}

void put_u32(std::string& out, std::size_t n) {
  const auto v = static_cast<std::uint32_t>(n);
  const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                         static_cast<char>(v)};
  out.append(bytes, 4);
}

std::uint32_t get_u32(const unsigned char* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

// A frame: its length, then the head's length, the JSON head naming the parts' sizes, and the
// markup and the files' bytes as they are.
std::string request_frame(std::string_view markup, const std::vector<ExportFile>& files) {
  nlohmann::json list = nlohmann::json::array();
  std::size_t data = markup.size();
  for (const ExportFile& f : files) {
    list.push_back({{"path", f.path}, {"size", f.bytes.size()}});
    data += f.bytes.size();
  }
  const nlohmann::json head = {{"markup", markup.size()}, {"files", std::move(list)}};
  const std::string text = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::size_t body = 4 + text.size() + data;
  if (body > std::numeric_limits<std::uint32_t>::max())
    export_failed("the document and its files are too large to export");
  std::string frame;
  frame.reserve(4 + body);
  put_u32(frame, body);
  put_u32(frame, text.size());
  frame += text;
  frame += markup;
  for (const ExportFile& f : files)
    frame.append(reinterpret_cast<const char*>(f.bytes.data()), f.bytes.size());
  return frame;
}

// Reads the answer's body (head length, head, data) into `engine.answer`; false with `x.failure` set.
bool exchange(Engine& engine, const std::string& frame, Exchange& x) {
  const auto deadline = Clock::now() + answer_timeout();
  if (!send_all(engine.to_child, frame, deadline, x)) return false;
  unsigned char head[4];
  if (!recv_exact(engine.from_child, reinterpret_cast<char*>(head), 4, deadline, x)) return false;
  const std::uint32_t length = get_u32(head);
  if (length > kMaxAnswerBytes) {
    x.failure = "the engine's answer is too long (" + std::to_string(length) + " bytes)";
    return false;
  }
  // An unusually large answer is not kept for the life of the engine.
  if (engine.answer.capacity() > kKeptAnswerBytes && length <= kKeptAnswerBytes)
    std::vector<unsigned char>().swap(engine.answer);
  engine.answer.resize(length);
  return recv_exact(engine.from_child, reinterpret_cast<char*>(engine.answer.data()), length, deadline, x);
}

void discard_engine(const std::shared_ptr<Engine>& engine, bool graceful = false) {
  {
    std::lock_guard lock(g_state_mutex);
    if (g_engine == engine) g_engine.reset();
  }
  engine->end(graceful);
}

// The start of what the engine wrote to standard error.
std::string engine_log(const Engine& engine) {
  std::ifstream in(engine.folder / "engine.log", std::ios::binary);
  std::string text(64 * 1024, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return text;
}

// Why an engine died without an answer, from its last words and how it ended; empty when unknown.
std::string_view death_cause(const std::string& log, const Engine& engine) {
  const int status = engine.status;
  for (const char* sign : {"memory allocation of", "out of memory", "Out of memory", "Allocation failed"})
    if (log.find(sign) != std::string::npos) return kExportCauseMemory;
  for (const char* sign : {"overflowed its stack", "Maximum call stack"})
    if (log.find(sign) != std::string::npos) return kExportCauseNesting;
  // Only the system ends an engine this way on its own: it ran out of memory.
  if (!engine.killed_here && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return kExportCauseMemory;
  return {};
}

// The engine's own limits on nesting, met by a document no page could show anyway.
std::string_view message_cause(const std::vector<std::string>& messages) {
  for (const std::string& m : messages)
    if (m.find("maximum") != std::string::npos && m.find("depth exceeded") != std::string::npos)
      return kExportCauseNesting;
  return {};
}

std::uint64_t resident_bytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/statm");
  std::uint64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return 0;
  return resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
}

// An engine that an export left large is ended, so the idle program returns to its usual size.
void shrink(const std::shared_ptr<Engine>& engine) {
  if (resident_bytes(engine->pid) > kRestartResidentBytes) discard_engine(engine, true);
}

}  // namespace

std::string join_diagnostics(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& m : messages) {
    if (!out.empty()) out += "; ";
    out += m;
  }
  return out;
}

std::optional<std::string_view> export_failure_cause(const CoreError& error) {
  if (error.kind() != ErrorKind::ExportFailed) return std::nullopt;
  for (std::string_view cause :
       {kExportCauseMemory, kExportCauseTime, kExportCauseNesting, kExportCauseAsset}) {
    const std::string& d = error.detail();
    if (d.size() > cause.size() && d.compare(0, cause.size(), cause) == 0 && d[cause.size()] == ':')
      return cause;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> compile_pdf(std::string_view markup, const std::vector<ExportFile>& files,
                                      std::vector<std::string>* missing) {
  if (missing) missing->clear();
  const std::string frame = request_frame(markup, files);
  std::lock_guard request(g_request_mutex);
  std::shared_ptr<Engine> engine;
  {
    std::lock_guard lock(g_state_mutex);
    if (!g_engine) g_engine = start_engine();
    engine = g_engine;
  }
  Exchange x;
  exchange(*engine, frame, x);
  if (!x.failure.empty()) {
    const std::string log = engine_log(*engine);  // before its folder goes
    // A dying engine gets its moment to end, so its own status tells how it ended.
    discard_engine(engine, !x.timed_out);
    export_failed(x.failure, x.timed_out ? kExportCauseTime : death_cause(log, *engine));
  }
  // The head must lie inside the body, and a PDF's declared size must be exactly the rest.
  const std::vector<unsigned char>& body = engine->answer;
  nlohmann::json answer;
  std::size_t data_at = body.size();
  if (body.size() >= 4) {
    const std::uint32_t head_length = get_u32(body.data());
    if (head_length <= body.size() - 4) {
      data_at = 4 + head_length;
      answer = nlohmann::json::parse(body.begin() + 4, body.begin() + static_cast<std::ptrdiff_t>(data_at),
                                     nullptr, false);
    }
  }
  const std::size_t data_size = body.size() - data_at;
  if (answer.is_object() && answer.contains("pdf") && answer["pdf"].is_number_unsigned() &&
      answer["pdf"].get<std::uint64_t>() == data_size && data_size > 0) {
    std::vector<std::uint8_t> pdf;
    try {
      pdf = stamp_creator(std::span<const std::uint8_t>(body).subspan(data_at));
    } catch (const CoreError& e) {
      export_failed(e.detail());
    }
    if (missing && answer.contains("missing") && answer["missing"].is_array()) {
      for (const auto& c : answer["missing"])
        if (c.is_string()) missing->push_back(c.get<std::string>());
    }
    shrink(engine);
    return pdf;
  } else if (answer.is_object() && answer.contains("errors") && answer["errors"].is_array() &&
             data_size == 0) {
    std::vector<std::string> messages;
    for (const auto& e : answer["errors"])
      messages.push_back(e.is_string() ? e.get<std::string>() : e.dump());
    shrink(engine);
    export_failed(join_diagnostics(messages), message_cause(messages));
  }
  discard_engine(engine);
  export_failed("the engine's answer is not a valid frame");
}

void stop_engine() noexcept {
  std::shared_ptr<Engine> engine;
  {
    std::lock_guard lock(g_state_mutex);
    engine.swap(g_engine);
  }
  if (engine) engine->end(true);
}

#ifdef PEXA_TEST_BUILD
int engine_starts_for_tests() noexcept { return g_starts.load(); }
pid_t engine_pid_for_tests() noexcept {
  std::lock_guard lock(g_state_mutex);
  return g_engine ? g_engine->pid : 0;
}
void set_engine_script_for_tests(const fs::path& script) {
  std::lock_guard lock(g_script_mutex);
  g_script_override = script;
}
void set_engine_deadline_for_tests(std::chrono::milliseconds deadline) {
  g_answer_timeout_ms.store(deadline.count() > 0 ? deadline.count() : kAnswerTimeout.count());
}
void set_engine_grace_for_tests(std::chrono::milliseconds grace) {
  g_leave_grace_ms.store(grace.count() > 0 ? grace.count() : kLeaveGrace.count());
}
#endif

void remove_dead_engine_folders(const fs::path& temp) noexcept {
  constexpr std::string_view prefix = "pexa-engine-";
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(temp, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    const std::string rest = name.substr(prefix.size());
    const std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string::npos || dash > 18 || rest.find_first_not_of("0123456789") != dash)
      continue;
    // Only our own folders, and never through a link: the temporary folder is shared.
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (process_runs(std::stoll(rest.substr(0, dash)))) continue;
    std::error_code removed;
    fs::remove_all(entry.path(), removed);
  }
}

}  // namespace pexa
