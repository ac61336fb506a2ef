// Every writer killed at a spread of instants: a program runs it through the dispatcher and dies at
// the n-th step (a SIGKILL from inside, as a power cut or `kill -9` would end it), then a new
// program opens the repository. The writer is then either complete or absent, every draft opens,
// saves and releases, the work tree holds nothing it wrote, and `git fsck` is clean.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/credential_store.h"
#include "commands/binding.h"
#include "company/company.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "support/http_git_server.h"
#include "support/test_paths.h"
#include "version_control/libgit2.h"

namespace {

namespace fs = std::filesystem;
namespace test = pexa::test;
using Json = pexa::cmd::Json;

constexpr const char* kToken = "glpat-crash-test-token";
constexpr int kPointsPerWriter = 10;
constexpr int kLanes = 3;  // writers killed side by side

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Makes `to` a copy of `from` as `cp -a` would (modes, modification times, links), without the
// three processes that would take: every run of a writer starts from one.
void replace_with_copy(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  std::vector<std::pair<fs::path, fs::file_time_type>> times;  // folders after what they hold
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it)
    if (!it->is_symlink()) times.emplace_back(to / fs::relative(it->path(), from), it->last_write_time());
  times.emplace_back(to, fs::last_write_time(from));
  for (auto at = times.rbegin(); at != times.rend(); ++at) fs::last_write_time(at->first, at->second);
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

struct DriverRun {
  int signal = 0;  // the signal that ended the driver's process, 0 when it exited
  std::vector<Json> answers;
  long steps = -1;
};

// What a power cut right after a program's answer leaves on a strict file system: onto the copy
// taken before the call (already in place), the names whose folder was flushed after they changed
// and, for each file, the content of its last flush (none: empty for a new file, as it was for
// an old one). `log` is what the preloaded flush recorder wrote meanwhile.
void replay_flushed(const fs::path& log) {
  struct Op {
    char kind;
    std::pair<unsigned long, int> file;  // inode and how often it was made anew
    std::string a, b;
  };
  std::vector<Op> ops;
  std::map<unsigned long, int> made;
  std::map<std::pair<unsigned long, int>, std::string> flushed;  // the content of the last flush
  std::map<std::pair<unsigned long, int>, std::string> flushed_at;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.empty() || f[0].size() != 1) continue;
    Op op{f[0][0], {}, {}, {}};
    const bool with_inode = std::string("CRLF").find(op.kind) != std::string::npos;
    if (with_inode && f.size() < 3) continue;
    std::size_t at = 1;
    if (with_inode) {
      const unsigned long inode = std::stoul(f[at++]);
      if (op.kind == 'C') ++made[inode];
      op.file = {inode, made[inode]};
    }
    if (at < f.size()) op.a = f[at++];
    if (at < f.size()) op.b = f[at++];
    // libgit2 names the folders it removes with a closing "/".
    for (std::string* name : {&op.a, &op.b})
      while (op.kind != 'F' && name->size() > 1 && name->back() == '/') name->pop_back();
    if (op.kind == 'F') {
      std::string bytes;
      for (std::size_t i = 0; i + 1 < op.b.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(op.b.substr(i, 2), nullptr, 16)));
      flushed[op.file] = std::move(bytes);
      flushed_at[op.file] = op.a;
      continue;
    }
    ops.push_back(std::move(op));
  }
  // A change of names is on the disk once its folder (each folder, for a move) is flushed after it.
  const auto lasting = [&](std::size_t i) {
    std::vector<std::string> folders{fs::path(ops[i].a).parent_path().string()};
    if (ops[i].kind == 'R' || ops[i].kind == 'L')
      folders.push_back(fs::path(ops[i].b).parent_path().string());
    for (const std::string& folder : folders) {
      bool found = false;
      for (std::size_t j = i + 1; j < ops.size() && !found; ++j)
        found = ops[j].kind == 'D' && ops[j].a == folder;
      if (!found) return false;
    }
    return true;
  };
  const auto write = [](const fs::path& file, const std::string& bytes) {
    std::error_code ec;
    if (!fs::is_directory(file.parent_path(), ec)) return;
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  };
  std::map<std::pair<unsigned long, int>, fs::path> named;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    if (op.kind == 'D' || !lasting(i)) continue;
    std::error_code ec;
    const auto content = flushed.find(op.file);
    const bool is_new = op.file.second > 0;
    switch (op.kind) {
      case 'C':
        write(op.a, content == flushed.end() ? std::string() : content->second);
        named[op.file] = op.a;
        break;
      case 'R':
      case 'L':
        if (content != flushed.end() || (is_new && !fs::exists(op.a, ec))) {
          write(op.b, content == flushed.end() ? std::string() : content->second);
          if (op.kind == 'R') fs::remove(op.a, ec);
        } else if (op.kind == 'R') {
          fs::rename(op.a, op.b, ec);
        } else {
          fs::copy_file(op.a, op.b, fs::copy_options::overwrite_existing, ec);
        }
        named[op.file] = op.b;
        break;
      case 'U':
        fs::remove(op.a, ec);
        break;
      case 'K':
        fs::create_directory(op.a, ec);
        break;
      case 'X':
        fs::remove_all(op.a, ec);  // what was below it is gone with its name
        break;
    }
  }
  // Files that were there before and were changed where they stand.
  for (const auto& [file, bytes] : flushed) {
    if (file.second > 0 || named.count(file)) continue;
    std::error_code ec;
    if (fs::is_regular_file(flushed_at[file], ec)) write(flushed_at[file], bytes);
  }
}

// One writer of the table: the calls before it (not killed), the call itself, and the driver's
// home whose key signs it ("home" trusted in the company, "stranger" not yet).
struct Writer {
  const char* name;
  Json before;
  Json call;
  const char* home = "home";
};

// A call with "$REPO", "$SRC" and "$BOB" (the second signer's key) left for the lane to fill in.
Json call(const std::string& name, Json args) { return Json{{"name", name}, {"args", std::move(args)}}; }
std::string doc(const std::string& id) { return "$REPO/" + id + ".md"; }
Json save_call(const std::string& id, const std::string& body) {
  return call("save_document",
              {{"repoPath", "$REPO"}, {"docPath", doc(id)}, {"body", body}, {"addresses", Json::array()}});
}
Json release_call(const std::string& id) {
  return call("release_document", {{"repoPath", "$REPO"},
                                   {"docPath", doc(id)},
                                   {"releasedOn", "2026-03-02"},
                                   {"signedAt", 1772409600},
                                   {"changeNote", nullptr}});
}
Json switch_call(const std::string& branch) {
  return call("switch_branch", {{"path", "$REPO"}, {"branch", branch}});
}

// A folder of its own with a driver of its own, so writers run side by side: `base` is the
// fixture this lane starts every run from, `run` the copy a run works on.
class Lane {
 public:
  // `env`: settings added to the driver's environment.
  Lane(fs::path folder, std::string bob_key, std::vector<std::string> env = {})
      : folder_(std::move(folder)), bob_key_(std::move(bob_key)), env_(std::move(env)) {
    repo_ = folder_ / "run" / "company";
    fs::create_directories(folder_ / "run");
    start_driver();
  }
  ~Lane() {
    if (to_driver_ >= 0) ::close(to_driver_);
    if (from_driver_) std::fclose(from_driver_);
    if (driver_ > 0) ::waitpid(driver_, nullptr, 0);
  }
  const fs::path& repo() const { return repo_; }
  fs::path run() const { return folder_ / "run"; }
  // An empty folder in which a quality system is started.
  fs::path fresh() const { return run() / "new-company"; }

  // Runs `calls` in a new process of the driver in `home`, killed at `crash_at` steps into the
  // armed call (0: never).
  DriverRun drive(const Json& calls, long crash_at = 0, const char* home = "home") const {
    std::string text = calls.dump();
    replace_all(text, "$REPO", repo_.string());
    replace_all(text, "$SRC", (run() / "in").string());
    replace_all(text, "$NEW", fresh().string());
    replace_all(text, "$BOB", bob_key_);
    const std::string request =
        Json{{"home", (run() / home).string()}, {"calls", Json::parse(text)}, {"crash_at", crash_at}}.dump() +
        "\n";
    EXPECT_EQ(::write(to_driver_, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    DriverRun out;
    char* raw = nullptr;
    std::size_t size = 0;
    while (::getline(&raw, &size, from_driver_) > 0) {
      Json j = Json::parse(raw, nullptr, false);
      if (j.is_object() && j.contains("end")) {
        const int end = j["end"].get<int>();
        if (end > 128) out.signal = end - 128;
        break;
      }
      if (j.is_object() && j.contains("steps")) {
        out.steps = j["steps"].get<long>();
      } else {
        out.answers.push_back(std::move(j));
      }
    }
    std::free(raw);
    return out;
  }
  // Every call answers success.
  std::vector<Json> drive_ok(const Json& calls, const char* home = "home") const {
    DriverRun r = drive(calls, 0, home);
    EXPECT_EQ(r.answers.size(), calls.size()) << calls.dump();
    for (std::size_t i = 0; i < r.answers.size(); ++i)
      EXPECT_TRUE(r.answers[i].contains("ok")) << calls[i].dump() << " → " << r.answers[i].dump();
    return r.answers;
  }
  std::string git(const std::string& args) const { return test::git(repo_, args); }

  // Takes `fixture` as this lane's starting point, its remote served at `url`.
  void adopt_fixture(const fs::path& fixture, const std::string& url) {
    replace_with_copy(fixture, folder_ / "base");
    test::git(folder_ / "base" / "company", "config remote.origin.url " + test::sh_quote(url));
  }
  void restore() const { replace_with_copy(folder_ / "base", run()); }

  // HEAD and the tree of every branch and tag: the same for two runs that did the same.
  std::string fingerprint() const { return fingerprint(repo_); }
  static std::string fingerprint(const fs::path& repo) {
    // The tree is the commit's, or the tagged commit's for an annotated tag; anything else is
    // peeled by rev-parse.
    std::string out;
    for (const std::string& line :
         lines(test::git(repo, "for-each-ref --format='%(refname) %(tree)%(*tree)' refs/heads refs/tags"))) {
      const std::string ref = line.substr(0, line.find(' '));
      out += line.size() > ref.size() + 1
                 ? line + "\n"
                 : ref + " " + test::git(repo, "rev-parse " + test::sh_quote(ref + "^{tree}")) + "\n";
    }
    return symbolic_head(repo) + out;
  }
  // What `git symbolic-ref -q HEAD` prints.
  static std::string symbolic_head(const fs::path& repo) {
    std::ifstream in(repo / ".git" / "HEAD");
    std::string head;
    std::getline(in, head);
    return head.rfind("ref: ", 0) == 0 ? head.substr(5) + "\n" : "";
  }

  // Opens the repository in a new process and checks what a user would meet afterwards.
  void check_after(const Writer& w, long point, const std::string& absent,
                   const std::string& complete) const {
    const std::string where = std::string(w.name) + " killed at step " + std::to_string(point);
    drive_ok(Json::array({call("open_repository", {{"path", "$REPO"}})}));
    const std::string now = fingerprint();
    EXPECT_TRUE(now == absent || now == complete) << where << "\nnow:\n"
                                                  << now << "\nabsent:\n"
                                                  << absent << "\ncomplete:\n"
                                                  << complete;
    EXPECT_EQ(git("status --porcelain --untracked-files=all"), "") << where;
    const test::RunResult fsck = test::git_status(repo_, "fsck --no-dangling 2>&1");
    EXPECT_EQ(fsck.status, 0) << where << fsck.output;
    EXPECT_EQ(fsck.output, "") << where;
    const fs::path log = repo_ / ".git" / "pexa-journal" / "log";
    EXPECT_TRUE(!fs::exists(log) || fs::file_size(log) == 0) << where;

    Json checks = Json::array();
    for (const std::string& line : lines(now)) {  // HEAD's line, then "<ref> <tree>" lines
      const std::size_t space = line.find(' ');
      if (space == std::string::npos || line.rfind("refs/heads/wip/", 0) != 0) continue;
      const std::string branch = line.substr(11, space - 11);
      const std::string id = branch.substr(4);
      checks.push_back(switch_call(branch));
      checks.push_back(call("open_document", {{"path", doc(id)}}));
      checks.push_back(save_call(id, "# Checked\n\nAfter the crash.\n"));
      checks.push_back(release_call(id));
    }
    checks.push_back(switch_call("main"));
    DriverRun r = drive(checks);
    ASSERT_EQ(r.answers.size(), checks.size()) << where;
    for (std::size_t i = 0; i < checks.size(); ++i)
      EXPECT_TRUE(r.answers[i].contains("ok"))
          << where << ": " << checks[i].dump() << " → " << r.answers[i].dump();
    EXPECT_EQ(git("status --porcelain --untracked-files=all"), "") << where;
  }

  // The repository holds nothing an operation left half-done: no file outside the history, a
  // clean object store and no journal.
  static void expect_clean(const fs::path& repo, const std::string& where) {
    EXPECT_EQ(test::git(repo, "status --porcelain --untracked-files=all"), "") << where;
    const test::RunResult fsck = test::git_status(repo, "fsck --no-dangling 2>&1");
    EXPECT_EQ(fsck.status, 0) << where << fsck.output;
    EXPECT_EQ(fsck.output, "") << where;
    const fs::path log = repo / ".git" / "pexa-journal" / "log";
    EXPECT_TRUE(!fs::exists(log) || fs::file_size(log) == 0) << where;
  }

  // Starting a quality system in an empty folder, killed anywhere: a new program that opens the
  // folder finds it started, or still to be started with nothing of the attempt left, and a
  // start (again) gives the same quality system, in which a document is created and released.
  void kill_start_row() const {
    const Json start = call("start_quality_system", {{"path", "$NEW"}, {"name", "Ada"}});
    Json armed = start;
    armed["armed"] = true;
    const Json document = call("new_document", {{"path", "$NEW"},
                                                {"docType", "POL"},
                                                {"title", "First"},
                                                {"created", "2026-04-01"},
                                                {"locale", "en"}});
    const std::string first = "$NEW/POL-001.md";
    const Json use = Json::array(
        {document,
         call(
             "save_document",
             {{"repoPath", "$NEW"}, {"docPath", first}, {"body", "# First\n"}, {"addresses", Json::array()}}),
         call("release_document", {{"repoPath", "$NEW"},
                                   {"docPath", first},
                                   {"releasedOn", "2026-04-02"},
                                   {"signedAt", 1775088000},
                                   {"changeNote", nullptr}})});

    restore();
    fs::create_directories(fresh());
    const DriverRun whole = drive(Json::array({armed}));
    ASSERT_EQ(whole.answers.size(), 1u);
    ASSERT_TRUE(whole.answers[0].contains("ok")) << whole.answers[0].dump();
    const std::string complete = fingerprint(fresh());
    ASSERT_GE(whole.steps, kPointsPerWriter);

    std::set<long> points;
    for (int i = 0; i < kPointsPerWriter; ++i)
      points.insert(1 + (whole.steps - 1) * i / (kPointsPerWriter - 1));
    for (long point : points) {
      const std::string where = "start killed at step " + std::to_string(point);
      restore();
      fs::create_directories(fresh());
      ASSERT_EQ(drive(Json::array({armed}), point).signal, SIGKILL) << where;

      const DriverRun opened = drive(Json::array({call("open_repository", {{"path", "$NEW"}})}));
      ASSERT_EQ(opened.answers.size(), 1u) << where;
      const bool started = fs::exists(fresh() / ".git") &&
                           test::git_status(fresh(), "rev-parse -q --verify refs/heads/main").status == 0;
      if (started) {
        EXPECT_TRUE(opened.answers[0].contains("ok")) << where << opened.answers[0].dump();
        EXPECT_EQ(fingerprint(fresh()), complete) << where;
      } else {
        // Still to be started: nothing but the (empty) repository is there.
        std::vector<std::string> left;
        for (const auto& entry : fs::directory_iterator(fresh()))
          left.push_back(entry.path().filename().string());
        EXPECT_TRUE(left.empty() || left == std::vector<std::string>{".git"}) << where << " " << left.size();
      }
      if (fs::exists(fresh() / ".git")) expect_clean(fresh(), where);

      drive_ok(Json::array({start}));
      EXPECT_EQ(fingerprint(fresh()), complete) << where;
      expect_clean(fresh(), where);
      drive_ok(use);
      expect_clean(fresh(), where);
      if (::testing::Test::HasFailure()) return;
    }
  }

  // The clone of a join by invitation, killed anywhere: the company folder is then either the
  // whole clone or not there, and the next join's clone (or reuse) works, leaves nothing else in
  // "companies" and has the remote credential stored.
  void kill_clone_row(const std::string& token) const {
    const std::string url = test::git(folder_ / "base" / "company", "config remote.origin.url");
    const fs::path companies = run() / "data" / "companies";
    const fs::path destination = companies / "acme";
    const Json join =
        call("_join_clone",
             {{"destination", destination.string()}, {"url", url}, {"username", "ann"}, {"token", token}});
    Json armed = join;
    armed["armed"] = true;

    restore();
    const std::string remote_main = test::git(run() / "srv" / "company.git", "rev-parse main");
    const DriverRun whole = drive(Json::array({armed}), 0, "stranger");
    ASSERT_EQ(whole.answers.size(), 1u);
    ASSERT_TRUE(whole.answers[0].contains("ok")) << whole.answers[0].dump();
    ASSERT_GE(whole.steps, kPointsPerWriter);

    std::set<long> points;
    for (int i = 0; i < kPointsPerWriter; ++i)
      points.insert(1 + (whole.steps - 1) * i / (kPointsPerWriter - 1));
    for (long point : points) {
      const std::string where = "join's clone killed at step " + std::to_string(point);
      restore();
      ASSERT_EQ(drive(Json::array({armed}), point, "stranger").signal, SIGKILL) << where;
      if (fs::exists(destination)) {
        EXPECT_EQ(test::git_status(destination, "rev-parse -q --verify main").output, remote_main + "\n")
            << where << ": half a clone";
        if (::testing::Test::HasFailure()) return;
        expect_clean(destination, where);
      }

      drive_ok(Json::array({join}), "stranger");
      std::vector<std::string> left;
      for (const auto& entry : fs::directory_iterator(companies))
        left.push_back(entry.path().filename().string());
      EXPECT_EQ(left, std::vector<std::string>{"acme"}) << where;
      EXPECT_EQ(test::git(destination, "rev-parse main"), remote_main) << where;
      EXPECT_EQ(test::git(destination, "config remote.origin.url"), url) << where;
      expect_clean(destination, where);
      std::ifstream credentials(run() / "stranger" / "credentials.json");
      const std::string stored(std::istreambuf_iterator<char>(credentials), {});
      EXPECT_NE(stored.find(token), std::string::npos) << where << ": the remote credential is not stored";
      if (::testing::Test::HasFailure()) return;
    }
  }

  // The whole writer once, to learn how many steps it takes and what it leaves; then killed at
  // a spread of those steps.
  void kill_table_row(const Writer& w) const {
    Json calls = w.before.is_array() ? w.before : Json::array();
    Json armed = w.call;
    armed["armed"] = true;
    calls.push_back(armed);

    restore();
    if (w.before.is_array()) drive_ok(w.before, w.home);
    const std::string absent = fingerprint();
    restore();
    const DriverRun whole = drive(calls, 0, w.home);
    ASSERT_FALSE(whole.answers.empty()) << w.name;
    ASSERT_TRUE(whole.answers.back().contains("ok")) << w.name << ": " << whole.answers.back().dump();
    const std::string complete = fingerprint();
    ASSERT_NE(complete, absent) << w.name << " changed nothing";
    ASSERT_GE(whole.steps, kPointsPerWriter) << w.name;

    std::set<long> points;
    for (int i = 0; i < kPointsPerWriter; ++i)
      points.insert(1 + (whole.steps - 1) * i / (kPointsPerWriter - 1));
    for (long point : points) {
      restore();
      const DriverRun killed = drive(calls, point, w.home);
      ASSERT_EQ(killed.signal, SIGKILL)
          << w.name << " was not killed at step " << point << " of " << whole.steps;
      check_after(w, point, absent, complete);
      if (::testing::Test::HasFailure()) return;
    }
  }

 private:
  void start_driver() {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string program = std::string(test::build_dir()) + "/pexa-crash-driver";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    std::vector<char*> envp;
    for (char** e = environ; *e; ++e) envp.push_back(*e);
    for (std::string& e : env_) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(posix_spawn(&driver_, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_driver_ = in[1];
    from_driver_ = ::fdopen(out[0], "r");
  }

  fs::path folder_, repo_;
  std::string bob_key_;
  std::vector<std::string> env_;
  pid_t driver_ = -1;
  int to_driver_ = -1;
  FILE* from_driver_ = nullptr;
};

class CrashRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    pexa::set_credential_store(pexa::make_memory_credential_store());
    pexa::reset_device_key_cache_for_tests();
    bob_key_ = pexa::device_public_key();
    server_ = std::make_unique<test::HttpGitServer>(tmp_.path(), "ann", kToken);
    for (int i = 0; i < kLanes; ++i)
      lanes_.push_back(std::make_unique<Lane>(tmp_ / ("lane" + std::to_string(i)), bob_key_));
    build_fixture(*lanes_[0]);
    for (int i = 0; i < kLanes; ++i)
      lanes_[i]->adopt_fixture(tmp_ / "fixture",
                               server_->url("lane" + std::to_string(i) + "/run/srv/company.git"));
  }

  // A company with a released policy (POL-001), an approved draft with an attachment (POL-002)
  // checked out, a
  // colleague's draft on the remote only (POL-003), and a remote whose main holds a comment this
  // copy lacks while this copy holds one the remote lacks.
  void build_fixture(const Lane& lane) {
    const fs::path run = lane.run();
    const std::string key = lane.drive_ok(Json::array({Json{{"name", "_setup"}}}))[0]["ok"];
    lane.drive_ok(Json::array({Json{{"name", "_setup"}}}), "stranger");
    pexa::Signer ada;
    ada.name = "Ada";
    ada.role = pexa::Role::Admin;
    ada.public_key = key;
    pexa::Signer bob;
    bob.name = "Bob";
    bob.role = pexa::Role::Author;
    bob.public_key = bob_key_;
    bob.email = "bob@acme.example";
    pexa::CompanySettings company;
    company.name = "Acme";
    company.accounts = pexa::AccountsBinding{"acme", "https://accounts.acme.example"};
    test::make_repo_with_files(lane.repo(), {{pexa::kSignersFile, pexa::signers_pretty({ada, bob})},
                                             {pexa::kCompanyFile, pexa::company_pretty(company)}});
    company.name = "Acme Ltd";
    renamed_company_ = Json::parse(pexa::company_pretty(company));
    test::write_file(run / "in" / "manual.pdf", "%PDF-1.4 manual\n");
    test::write_file(run / "in" / "manual.docx", "PK manual\n");
    const std::string bare = (run / "srv" / "company.git").string();
    fs::create_directories(run / "srv");
    test::run("git init -q --bare -b main " + test::sh_quote(bare));
    lane.drive_ok(Json::array({call("_connect", {{"repo", "$REPO"},
                                                 {"url", server_->url("lane0/run/srv/company.git")},
                                                 {"username", "ann"},
                                                 {"token", kToken}}),
                               call("new_document", {{"path", "$REPO"},
                                                     {"docType", "POL"},
                                                     {"title", "Policy"},
                                                     {"created", "2026-03-01"},
                                                     {"locale", "en"}}),
                               save_call("POL-001", "# Policy\n\nIn force.\n"), release_call("POL-001"),
                               call("add_comment", {{"repoPath", "$REPO"},
                                                    {"docId", "POL-001"},
                                                    {"kind", "suggestion"},
                                                    {"text", "Shorter."},
                                                    {"created", "2026-03-03"}})}));
    lane.git("push -q " + test::sh_quote(bare) + " main");
    const std::string colleague = (tmp_ / "colleague").string();
    test::run("git clone -q " + test::sh_quote(bare) + " " + test::sh_quote(colleague));
    test::git(colleague, "reset -q --hard HEAD~1");
    test::commit_files(colleague, {{".pexa/comments/POL-001/2026-03-04-colleague.json", "{}\n"}}, "Comment");
    test::git(colleague, "push -q -f origin main");
    lane.drive_ok(
        Json::array({call("adopt_document", {{"repoPath", "$REPO"},
                                             {"source", "$SRC/manual.pdf"},
                                             {"docType", "POL"},
                                             {"title", "Scope"},
                                             {"created", "2026-03-05"},
                                             {"body", "# Scope\n\n{{attachment}}\n"}}),
                     save_call("POL-002", "# Scope\n\nAll sites.\n"),
                     call("approve_document",
                          {{"repoPath", "$REPO"}, {"docPath", doc("POL-002")}, {"signedAt", 1772409000}}),
                     call("new_document", {{"path", "$REPO"},
                                           {"docType", "POL"},
                                           {"title", "Remote"},
                                           {"created", "2026-03-05"},
                                           {"locale", "en"}}),
                     switch_call("wip/POL-002")}));
    lane.git("update-ref refs/remotes/origin/wip/POL-003 wip/POL-003");
    lane.git("branch -q -D wip/POL-003");
    lane.git("fetch -q " + test::sh_quote(bare) + " main:refs/remotes/origin/main");
    ASSERT_EQ(lane.git("status --porcelain --untracked-files=all"), "");
    test::run("cp -a " + test::sh_quote(run.string()) + " " + test::sh_quote((tmp_ / "fixture").string()));
  }

  test::TempDir tmp_;
  std::string bob_key_;
  Json renamed_company_;
  std::unique_ptr<test::HttpGitServer> server_;
  std::vector<std::unique_ptr<Lane>> lanes_;
};

TEST_F(CrashRecovery, EveryWriterKilledAnywhereIsCompleteOrAbsentAfterTheNextStart) {
  const Json to_main = Json::array({switch_call("main")});
  const std::vector<Writer> writers = {
      {"create",
       {},
       call("new_document", {{"path", "$REPO"},
                             {"docType", "POL"},
                             {"title", "New"},
                             {"created", "2026-04-01"},
                             {"locale", "en"}})},
      {"save", {}, save_call("POL-002", "# Scope\n\nAll sites, all shifts, every supplier.\n")},
      {"new version", to_main,
       call("start_new_version", {{"repoPath", "$REPO"},
                                  {"docPath", doc("POL-001")},
                                  {"bump", "major"},
                                  {"created", "2026-04-01"}})},
      {"retire", to_main,
       call("retire_document", {{"repoPath", "$REPO"},
                                {"docPath", doc("POL-001")},
                                {"reason", "Replaced."},
                                {"created", "2026-04-01"}})},
      {"release", {}, release_call("POL-002")},
      {"approve",
       {},
       call("approve_document",
            {{"repoPath", "$REPO"}, {"docPath", doc("POL-002")}, {"signedAt", 1772409600}})},
      {"abandon", {}, call("abandon_draft", {{"repoPath", "$REPO"}, {"docId", "POL-002"}})},
      {"adopt remote draft", {}, call("adopt_remote_draft", {{"repoPath", "$REPO"}, {"docId", "POL-003"}})},
      {"adopt file",
       {},
       call("adopt_document", {{"repoPath", "$REPO"},
                               {"source", "$SRC/manual.pdf"},
                               {"docType", "POL"},
                               {"title", "Manual"},
                               {"created", "2026-04-01"},
                               {"body", "# Manual\n\n{{attachment}}\n"}})},
      {"convert",
       {},
       call("convert_document", {{"repoPath", "$REPO"},
                                 {"source", "$SRC/manual.docx"},
                                 {"docType", "POL"},
                                 {"title", "Converted"},
                                 {"created", "2026-04-01"},
                                 {"body", "# Converted\n\nText.\n"},
                                 {"hint", "docx"},
                                 {"images", Json::array()}})},
      {"switch", {}, switch_call("main")},
      {"comment", to_main,
       call("add_comment", {{"repoPath", "$REPO"},
                            {"docId", "POL-001"},
                            {"kind", "suggestion"},
                            {"text", "Longer."},
                            {"created", "2026-04-01"}})},
      {"company save", to_main,
       call("save_company", {{"repoPath", "$REPO"}, {"settings", renamed_company_}})},
      {"identity set-up", to_main, call("setup_identity", {{"repoPath", "$REPO"}, {"name", "Eve"}}),
       "stranger"},
      {"role change", to_main,
       call("set_signer_role", {{"repoPath", "$REPO"}, {"publicKey", "$BOB"}, {"role", "approver"}})},
      {"attestation", to_main,
       call("_attest", {{"repo", "$REPO"}, {"email", "ada@acme.example"}, {"company", "acme"}})},
      {"joining", to_main,
       call("_join", {{"repo", "$REPO"},
                      {"name", "Eve"},
                      {"role", "author"},
                      {"email", "eve@acme.example"},
                      {"company", "acme"},
                      {"date", "2026-04-01"}}),
       "stranger"},
      {"offboarding", to_main,
       call("_offboard",
            {{"repo", "$REPO"}, {"email", "bob@acme.example"}, {"name", "Bob"}, {"date", "2026-04-01"}})},
      {"sync and comment merge", to_main, call("sync_now", {{"repoPath", "$REPO"}})},
      {"renumber", {}, call("renumber_draft", {{"repoPath", "$REPO"}, {"docId", "POL-002"}})},
  };

  std::vector<std::thread> threads;
  for (int lane = 0; lane < kLanes; ++lane) {
    threads.emplace_back([&, lane] {
      for (std::size_t i = lane; i < writers.size() && !::testing::Test::HasFailure(); i += kLanes)
        lanes_[lane]->kill_table_row(writers[i]);
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST_F(CrashRecovery, EveryAnsweredWriterIsCompleteAfterAPowerCutAtTheAnswer) {
  const fs::path log = tmp_ / "flushes.log";
  const fs::path traced_repo = tmp_ / "traced" / "run" / "company";
  std::ofstream(log).flush();  // there before the recorder starts, which may be after the first request
  Lane traced(tmp_ / "traced", bob_key_,
              {"LD_PRELOAD=" + std::string(test::build_dir()) + "/pexa-flush-trace.so",
               "PEXA_FLUSH_LOG=" + log.string(), "PEXA_FLUSH_ROOT=" + traced_repo.string()});
  traced.adopt_fixture(tmp_ / "fixture", server_->url("traced/run/srv/company.git"));
  const Json to_main = Json::array({switch_call("main")});
  const std::vector<Writer> writers = {
      {"save", {}, save_call("POL-002", "# Scope\n\nAll sites, all shifts, every supplier.\n")},
      {"release", {}, release_call("POL-002")},
      {"approve",
       {},
       call("approve_document",
            {{"repoPath", "$REPO"}, {"docPath", doc("POL-002")}, {"signedAt", 1772409600}})},
      {"company save", to_main,
       call("save_company", {{"repoPath", "$REPO"}, {"settings", renamed_company_}})},
      {"sync", to_main, call("sync_now", {{"repoPath", "$REPO"}})},
  };
  const fs::path before = tmp_ / "traced" / "before";
  for (const Writer& w : writers) {
    traced.restore();
    if (w.before.is_array()) traced.drive_ok(w.before);
    replace_with_copy(traced_repo, before);
    fs::resize_file(log, 0);  // the recorder keeps appending to the same file
    traced.drive_ok(Json::array({w.call}));
    const std::string complete = traced.fingerprint();

    replace_with_copy(before, traced_repo);
    replay_flushed(log);
    traced.check_after(w, 0, complete, complete);
    if (HasFailure()) return;
  }
}

// A loop-mounted ext4 image, made fresh; `mounted` is false (with the reason) where this machine
// cannot mount one.
class Ext4Image {
 public:
  Ext4Image(fs::path image, fs::path at) : image_(std::move(image)), at_(std::move(at)) {
    fs::create_directories(at_);
    const test::RunResult made =
        test::run_status("truncate -s 96M " + test::sh_quote(image_.string()) + " && mkfs.ext4 -q -F " +
                         test::sh_quote(image_.string()) + " 2>&1");
    if (made.status != 0) {
      why_ = "mkfs.ext4 failed: " + made.output;
      return;
    }
    mount(image_);
  }
  ~Ext4Image() { unmount(); }
  bool mount(const fs::path& image) {
    const test::RunResult r = test::run_status("mount -o loop " + test::sh_quote(image.string()) + " " +
                                               test::sh_quote(at_.string()) + " 2>&1");
    mounted_ = r.status == 0;
    if (!mounted_) why_ = "mount -o loop failed: " + r.output;
    return mounted_;
  }
  void unmount() {
    if (mounted_) test::run_status("umount " + test::sh_quote(at_.string()) + " 2>&1");
    mounted_ = false;
  }
  // The device as a power cut at this instant would leave it.
  void copy_to(const fs::path& copy) const {
    test::run("cp --sparse=always " + test::sh_quote(image_.string()) + " " + test::sh_quote(copy.string()));
  }
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  fs::path image_, at_;
  bool mounted_ = false;
  std::string why_;
};

TEST_F(CrashRecovery, AWriterOnExt4IsCompleteOrAbsentInACopyOfTheDeviceAtAnyInstant) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a loop device needs root";
  Ext4Image disk(tmp_ / "disk.img", tmp_ / "ext4");
  if (!disk.mounted()) GTEST_SKIP() << "this machine cannot mount an ext4 image: " << disk.why();
  Ext4Image copy(tmp_ / "copy.img", tmp_ / "copy");
  copy.unmount();
  const std::vector<Writer> writers = {
      {"save", {}, save_call("POL-002", "# Scope\n\nAll sites, all shifts, every supplier.\n")},
      {"release", {}, release_call("POL-002")},
  };
  const auto armed = [](const Writer& w) {
    Json call = w.call;
    call["armed"] = true;
    return call;
  };
  // Opens the copy in a program of its own and answers what it holds (checked like any crash).
  const auto check_copy = [&](const Writer& w, const std::string& instant, const std::string& absent,
                              const std::string& complete) {
    ASSERT_TRUE(copy.mount(tmp_ / "copy.img")) << copy.why();
    {
      Lane copied(tmp_ / "copy" / "lane", bob_key_);
      copied.check_after(Writer{(std::string(w.name) + " " + instant).c_str(), {}, {}}, 0, absent, complete);
    }
    copy.unmount();
  };
  for (const Writer& w : writers) {
    Lane lane(tmp_ / "ext4" / "lane", bob_key_);
    lane.adopt_fixture(tmp_ / "fixture", server_->url("ext4/lane/run/srv/company.git"));
    // The starting point is on the device before the writer runs: a cut then leaves it.
    const auto restore = [&] {
      lane.restore();
      test::run("sync -f " + test::sh_quote(lane.run().string()));
    };
    restore();
    const std::string absent = lane.fingerprint();
    const DriverRun whole = lane.drive(Json::array({armed(w)}));
    ASSERT_TRUE(!whole.answers.empty() && whole.answers[0].contains("ok")) << w.name;
    disk.copy_to(tmp_ / "copy.img");
    const std::string complete = lane.fingerprint();
    check_copy(w, "at the answer", complete, complete);
    // The journal's default commit interval is 5 s: by then whatever the writer left unflushed
    // has reached the device too, in whatever order the file system chose.
    std::this_thread::sleep_for(std::chrono::seconds(6));
    disk.copy_to(tmp_ / "copy.img");
    check_copy(w, "6 s after the answer", complete, complete);
    for (long point : {whole.steps / 4, whole.steps / 2, whole.steps - 1}) {
      restore();
      ASSERT_EQ(lane.drive(Json::array({armed(w)}), point).signal, SIGKILL) << w.name << " at " << point;
      disk.copy_to(tmp_ / "copy.img");
      check_copy(w, "killed at step " + std::to_string(point), absent, complete);
    }
    if (HasFailure()) return;
  }
}

TEST_F(CrashRecovery, AStartOrAJoinKilledAnywhereCanBeDoneAgain) {
  std::thread start([&] { lanes_[0]->kill_start_row(); });
  std::thread join([&] { lanes_[1]->kill_clone_row(kToken); });
  start.join();
  join.join();
}

}  // namespace
