// Two reads of a large company repository against their least possible peer, each a median of
// paired runs (the two sides alternate, so a machine whose load drifts slows both alike):
// - verify_document of one release against one `ssh-keygen -Y verify` process on the same
//   record and signature;
// - the same verify_document and a core_version through the test bridge (pexa-test-bridge of this
//   build, one HTTP request each as the tests make them), so what the command path adds shows;
// - open_repository through the dispatcher, answer text included, against a single-thread libgit2
//   read of the same blobs.
// Usage: repository_bench [documents=10000] [pairs=15]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "authoring/create.h"
#include "authoring/release.h"
#include "commands/dispatcher.h"
#include "company_repo.h"
#include "credential_store.h"
#include "git.h"
#include "platform/host.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "signing/verify.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace git = pexa::git;
using Clock = std::chrono::steady_clock;

class BenchHost : public pexa::app::Host {
 public:
  fs::path config;
  fs::path config_dir() override { return config; }
  std::optional<fs::path> choose_folder() override { return std::nullopt; }
  std::optional<std::vector<fs::path>> choose_files() override { return std::nullopt; }
  std::optional<fs::path> save_file(const std::string&, const pexa::app::FileFilter&) override {
    return std::nullopt;
  }
  std::optional<std::string> open(const std::string&) override { return std::nullopt; }
  std::optional<std::string> reveal(const fs::path&) override { return std::nullopt; }
  void allow_folder(const fs::path&) override {}
};

void write(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

void run_or_throw(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

double seconds(const std::function<void()>& fn) {
  auto t0 = Clock::now();
  fn();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs `argv` with standard input from `input` and its output discarded; answers its exit status.
int spawn(const std::vector<std::string>& argv, const fs::path& input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The test bridge of this build, started on a free port with its own settings folder.
struct Bridge {
  pid_t pid = -1;
  int port = 0;
  std::string token;

  explicit Bridge(const fs::path& program, const fs::path& config) {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("XDG_", 0) != 0) env_text.emplace_back(*e);
    env_text.push_back("XDG_CONFIG_HOME=" + config.string());
    env_text.push_back("XDG_DATA_HOME=" + (config / "data").string());
    std::vector<char*> envp;
    for (std::string& v : env_text) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start " + path);
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    std::smatch m;
    if (!std::regex_search(line, m, std::regex(R"(127\.0\.0\.1:(\d+)/ token (\S+))")))
      throw std::runtime_error("the bridge said: " + line);
    port = std::stoi(m[1]);
    token = m[2];
  }
  ~Bridge() {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }

  // One call as its own request; throws unless the answer is a success.
  void call(const std::string& name, const std::string& body) const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) throw std::runtime_error("connect");
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const std::string request =
        "POST /invoke/" + name + " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Bridge-Token: " + token +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
      throw std::runtime_error("write");
    std::string answer;
    char buf[65536];
    std::size_t want = std::string::npos;
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
      answer.append(buf, static_cast<std::size_t>(n));
      const std::size_t head = answer.find("\r\n\r\n");
      if (want == std::string::npos && head != std::string::npos) {
        std::smatch m;
        const std::string headers = answer.substr(0, head);
        if (std::regex_search(headers, m, std::regex("Content-Length: (\\d+)", std::regex::icase)))
          want = head + 4 + std::stoul(m[1]);
      }
      if (want != std::string::npos && answer.size() >= want) break;
    }
    close(fd);
    if (answer.find("{\"ok\":") == std::string::npos) throw std::runtime_error(name + ": " + answer);
  }
};

struct RawWalk {
  size_t blobs = 0;
  size_t bytes = 0;
  git_repository* repo = nullptr;
};

int read_blob(const char*, const git_tree_entry* entry, void* payload) {
  auto* walk = static_cast<RawWalk*>(payload);
  if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
  std::string_view name = git_tree_entry_name(entry);
  if (name.size() < 3 || name.substr(name.size() - 3) != ".md") return 0;
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, walk->repo, git_tree_entry_id(entry)) == 0) {
    git::Blob blob(raw);
    walk->bytes += static_cast<size_t>(git_blob_rawsize(blob.get()));
    ++walk->blobs;
  }
  return 0;
}

// The least any reader of the released documents must do: open, walk the tip tree of "main" and
// read every Markdown blob, on one thread.
size_t raw_read(const fs::path& root) {
  git::Repository repo = git::discover_repository(root);
  git_object* tree_raw = nullptr;
  git::check(git_revparse_single(&tree_raw, repo.get(), "main^{tree}"), "tree");
  git::Object tree(tree_raw);
  RawWalk walk;
  walk.repo = repo.get();
  git::check(git_tree_walk(reinterpret_cast<git_tree*>(tree.get()), GIT_TREEWALK_PRE, read_blob, &walk),
             "walk");
  return walk.blobs;
}

void dispatch_verify(const pexa::cmd::Json& args) {
  std::promise<pexa::cmd::Reply> answer;
  pexa::cmd::invoke_handler("verify_document", pexa::cmd::Payload{args, false},
                            [&](pexa::cmd::Reply r) { answer.set_value(std::move(r)); });
  pexa::cmd::Reply reply = answer.get_future().get();
  if (reply.kind != pexa::cmd::Reply::Kind::Json) throw std::runtime_error("verify_document: " + reply.text);
  (void)pexa::cmd::wire_text(std::move(reply));
}

std::string open_repository_text(const fs::path& root) {
  std::promise<pexa::cmd::Reply> answer;
  pexa::cmd::Json args = {{"path", root.string()}};
  pexa::cmd::invoke_handler("open_repository", pexa::cmd::Payload{args, false},
                            [&](pexa::cmd::Reply r) { answer.set_value(std::move(r)); });
  pexa::cmd::Reply reply = answer.get_future().get();
  if (reply.kind != pexa::cmd::Reply::Kind::Json) throw std::runtime_error("open_repository: " + reply.text);
  return pexa::cmd::wire_text(std::move(reply));
}

}  // namespace

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 15;
  const fs::path work = fs::temp_directory_path() / ("pexa-repository-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  const fs::path root = work / "company";
  BenchHost host;
  host.config = work / "config";
  pexa::app::set_host(&host);
  pexa::set_credential_store(pexa::make_memory_credential_store());

  // A generated company whose one released document is ours, signed with this run's device key;
  // Ada is in the first trust list, which is believed as it stands.
  pexa::bench::write_company_repo(root, documents);
  pexa::Signer me;
  me.name = "Ada";
  me.role = "approver";
  me.public_key = pexa::device_public_key();
  write(root / pexa::kSignersFile, pexa::signers_pretty({me}));
  run_or_throw("git -C '" + root.string() +
               "' -c user.name=Bench -c user.email=bench@example.com commit -qa --amend --no-edit");
  const auto created = pexa::create_document(root, "POL", "Bench policy", "Ada", "2026-03-01", std::nullopt,
                                             std::nullopt, "en", std::nullopt);
  pexa::release_document(root, created.path, "Ada", "approver", "2026-03-02", 1772409600, std::nullopt);
  if (pexa::verify_document(created.path).status != pexa::VerificationStatus::Verified)
    throw std::runtime_error("the release does not verify");

  // The same record and signature for ssh-keygen, with the signer as its only allowed signer.
  auto release = pexa::release_tag_payload(root, created.doc_id);
  const std::string& message = release->message;
  const size_t cut = message.find('\n');
  write(work / "record", message.substr(0, cut));
  write(work / "record.sig", message.substr(cut + 1));
  write(work / "allowed", "ada " + me.public_key + "\n");
  const std::vector<std::string> keygen = {
      "ssh-keygen", "-Y", "verify",          "-f", (work / "allowed").string(),   "-I",
      "ada",        "-n", "pexa.release.v1", "-s", (work / "record.sig").string()};
  if (spawn(keygen, work / "record") != 0) throw std::runtime_error("ssh-keygen does not verify the record");

  const Bridge bridge(fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pexa-test-bridge",
                      work / "bridge-config");
  pexa::cmd::Json verify_args = pexa::cmd::Json::object();
  verify_args["path"] = fs::absolute(created.path).string();
  const std::string verify_body = verify_args.dump();
  std::vector<double> verify_s, keygen_s, open_s, raw_s, bridge_verify_s, bridge_version_s, dispatch_verify_s;
  size_t answer_bytes = 0;
  for (int i = 0; i < pairs + 1; ++i) {
    // The order turns each round, so no side always runs just after ssh-keygen's start-up.
    double v = 0, k = 0, bv = 0, bc = 0, dv = 0;
    const std::function<void()> steps[] = {
        [&] { v = seconds([&] { pexa::verify_document(created.path); }); },
        [&] { k = seconds([&] { spawn(keygen, work / "record"); }); },
        [&] { bv = seconds([&] { bridge.call("verify_document", verify_body); }); },
        [&] { bc = seconds([&] { bridge.call("core_version", "{}"); }); },
        [&] { dv = seconds([&] { dispatch_verify(verify_args); }); },
    };
    for (int s = 0; s < 5; ++s) steps[(s + i) % 5]();
    double o = seconds([&] { answer_bytes = open_repository_text(root).size(); });
    double r = seconds([&] {
      if (raw_read(root) < static_cast<size_t>(documents)) throw std::runtime_error("raw read found too few");
    });
    if (i == 0) continue;  // warm-up
    verify_s.push_back(v);
    keygen_s.push_back(k);
    bridge_verify_s.push_back(bv);
    bridge_version_s.push_back(bc);
    dispatch_verify_s.push_back(dv);
    open_s.push_back(o);
    raw_s.push_back(r);
  }
  const double mv = median(verify_s), mk = median(keygen_s), mo = median(open_s), mr = median(raw_s);
  std::printf("documents %d, %d pairs (medians)\n", documents, pairs);
  std::printf("verify_document      %8.2f ms   ssh-keygen -Y verify %8.2f ms   ratio %.2f (goal <= 0.5)\n",
              1000 * mv, 1000 * mk, mv / mk);
  const double mbv = median(bridge_verify_s), mbc = median(bridge_version_s);
  std::printf("verify_document through the test bridge %8.2f ms   ratio to ssh-keygen %.2f (goal <= 0.6)\n",
              1000 * mbv, mbv / mk);
  std::printf("core_version through the test bridge    %8.2f ms\n", 1000 * mbc);
  std::printf("verify_document through the dispatcher  %8.2f ms (in process)\n",
              1000 * median(dispatch_verify_s));
  std::printf(
      "open_repository      %8.2f ms   raw libgit2 read     %8.2f ms   ratio %.2f (goal <= 1.3)  answer %zu "
      "bytes\n",
      1000 * mo, 1000 * mr, mo / mr, answer_bytes);
  pexa::app::set_host(nullptr);
  fs::remove_all(work);
  return 0;
}
