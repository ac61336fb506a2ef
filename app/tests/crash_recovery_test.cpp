// Every writer killed at a spread of instants: a program runs it through the dispatcher and dies at
// the n-th step (a SIGKILL from inside, as a power cut or `kill -9` would end it), then a new
// program opens the repository. The writer is then either complete or absent, every draft opens,
// saves and releases, the work tree holds nothing it wrote, and `git fsck` is clean.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands/binding.h"
#include "company.h"
#include "credential_store.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "support/http_git_server.h"

namespace {

namespace fs = std::filesystem;
namespace test = pexa::test;
using Json = pexa::cmd::Json;

constexpr const char* kToken = "glpat-crash-test-token";
constexpr int kPointsPerWriter = 12;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

void replace_all(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

struct DriverRun {
  int signal = 0;  // the signal that ended the driver, 0 when it exited
  std::vector<Json> answers;
  long steps = -1;
};

// One writer of the table: the calls before it (not killed), the call itself, and the driver's
// home whose key signs it ("home" trusted in the company, "stranger" not yet).
struct Writer {
  const char* name;
  Json before;
  Json call;
  const char* home = "home";
};

class CrashRecovery : public ::testing::Test {
 protected:
  void SetUp() override {
    pexa::set_credential_store(pexa::make_memory_credential_store());
    pexa::reset_device_key_cache_for_tests();
    bob_key_ = pexa::device_public_key();
    run_ = tmp_ / "run";
    fixture_ = tmp_ / "fixture";
    repo_ = run_ / "company";
    fs::create_directories(run_ / "srv");
    server_ = std::make_unique<test::HttpGitServer>(run_ / "srv", "ann", kToken);
    start_driver();
    build_fixture();
  }

  // Runs `calls` in a new process of the driver in `home`, killed at `crash_at` steps into the
  // armed call (0: never).
  DriverRun drive(const Json& calls, long crash_at = 0, const char* home = "home") const {
    const std::string request = Json{{"home", (run_ / home).string()}, {"calls", calls}, {"crash_at", crash_at}}.dump() + "\n";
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
  void start_driver() {
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const std::string program = std::string(PEXA_BUILD_DIR) + "/pexa-crash-driver";
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    ASSERT_EQ(posix_spawn(&driver_, program.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    to_driver_ = in[1];
    from_driver_ = ::fdopen(out[0], "r");
  }
  void TearDown() override {
    if (to_driver_ >= 0) ::close(to_driver_);
    if (from_driver_) std::fclose(from_driver_);
    if (driver_ > 0) ::waitpid(driver_, nullptr, 0);
  }
  // Every call answers success.
  std::vector<Json> drive_ok(const Json& calls, const char* home = "home") const {
    DriverRun r = drive(calls, 0, home);
    EXPECT_EQ(r.answers.size(), calls.size()) << calls.dump();
    for (std::size_t i = 0; i < r.answers.size(); ++i)
      EXPECT_TRUE(r.answers[i].contains("ok")) << calls[i].dump() << " → " << r.answers[i].dump();
    return r.answers;
  }

  Json call(const std::string& name, Json args) const {
    std::string text = args.dump();
    replace_all(text, "$REPO", repo_.string());
    replace_all(text, "$SRC", (run_ / "in").string());
    replace_all(text, "$BOB", bob_key_);
    return Json{{"name", name}, {"args", Json::parse(text)}};
  }
  Json doc(const std::string& id) const { return (repo_ / (id + ".md")).string(); }
  Json save_call(const std::string& id, const std::string& body) const {
    return call("save_document", {{"repoPath", "$REPO"}, {"docPath", doc(id)}, {"body", body}, {"addresses", Json::array()}});
  }
  Json release_call(const std::string& id) const {
    return call("release_document", {{"repoPath", "$REPO"},
                                     {"docPath", doc(id)},
                                     {"releasedOn", "2026-03-02"},
                                     {"signedAt", 1772409600},
                                     {"changeNote", nullptr}});
  }
  Json switch_call(const std::string& branch) const {
    return call("switch_branch", {{"path", "$REPO"}, {"branch", branch}});
  }
  std::string git(const std::string& args) const { return test::git(repo_, args); }

  // A company with a released policy (POL-001), a saved draft (POL-002) checked out, a colleague's
  // draft on the remote only (POL-003), and a remote whose main holds a comment this copy lacks
  // while this copy holds one the remote lacks. Kept in `fixture_` and copied back before each run.
  void build_fixture() {
    const std::string key = drive_ok(Json::array({Json{{"name", "_setup"}}}))[0]["ok"];
    drive_ok(Json::array({Json{{"name", "_setup"}}}), "stranger");
    pexa::Signer ada;
    ada.name = "Ada";
    ada.role = "admin";
    ada.public_key = key;
    pexa::Signer bob;
    bob.name = "Bob";
    bob.role = "author";
    bob.public_key = bob_key_;
    bob.email = "bob@acme.example";
    pexa::CompanySettings company;
    company.name = "Acme";
    company.accounts = pexa::AccountsBinding{"acme", "https://accounts.acme.example"};
    test::make_repo_with_files(repo_, {{pexa::kSignersFile, pexa::signers_pretty({ada, bob})},
                                       {pexa::kCompanyFile, pexa::company_pretty(company)}});
    company.name = "Acme Ltd";
    renamed_company_ = Json::parse(pexa::company_pretty(company));
    test::write_file(run_ / "in" / "manual.pdf", "%PDF-1.4 manual\n");
    test::write_file(run_ / "in" / "manual.docx", "PK manual\n");
    const std::string bare = (run_ / "srv" / "company.git").string();
    test::run("git init -q --bare -b main " + test::sh_quote(bare));
    drive_ok(Json::array(
        {call("_connect", {{"repo", "$REPO"}, {"url", server_->url("company.git")}, {"username", "ann"}, {"token", kToken}}),
         call("new_document", {{"path", "$REPO"}, {"docType", "POL"}, {"title", "Policy"}, {"created", "2026-03-01"}, {"locale", "en"}}),
         save_call("POL-001", "# Policy\n\nIn force.\n"), release_call("POL-001"),
         call("add_comment", {{"repoPath", "$REPO"}, {"docId", "POL-001"}, {"kind", "suggestion"}, {"text", "Shorter."}, {"created", "2026-03-03"}})}));
    git("push -q " + test::sh_quote(bare) + " main");
    const std::string colleague = (tmp_ / "colleague").string();
    test::run("git clone -q " + test::sh_quote(bare) + " " + test::sh_quote(colleague));
    test::git(colleague, "reset -q --hard HEAD~1");
    test::commit_files(colleague, {{".pexa/comments/POL-001/2026-03-04-colleague.json", "{}\n"}}, "Comment");
    test::git(colleague, "push -q -f origin main");
    drive_ok(Json::array(
        {call("new_document", {{"path", "$REPO"}, {"docType", "POL"}, {"title", "Scope"}, {"created", "2026-03-05"}, {"locale", "en"}}),
         save_call("POL-002", "# Scope\n\nAll sites.\n"),
         call("new_document", {{"path", "$REPO"}, {"docType", "POL"}, {"title", "Remote"}, {"created", "2026-03-05"}, {"locale", "en"}}),
         switch_call("wip/POL-002")}));
    git("update-ref refs/remotes/origin/wip/POL-003 wip/POL-003");
    git("branch -q -D wip/POL-003");
    git("fetch -q " + test::sh_quote(bare) + " main:refs/remotes/origin/main");
    ASSERT_EQ(git("status --porcelain --untracked-files=all"), "");
    test::run("cp -a " + test::sh_quote(run_.string()) + " " + test::sh_quote(fixture_.string()));
  }
  void restore_fixture() const {
    test::run("rm -rf " + test::sh_quote(run_.string()) + " && cp -a " + test::sh_quote(fixture_.string()) + " " +
              test::sh_quote(run_.string()));
  }

  // HEAD and the tree of every branch and tag: the same for two runs that did the same.
  std::string fingerprint() const {
    const std::vector<std::string> refs = lines(git("for-each-ref --format='%(refname)' refs/heads refs/tags"));
    std::string peel;
    for (const std::string& ref : refs) peel += " " + test::sh_quote(ref + "^{tree}");
    const std::vector<std::string> trees = lines(git("rev-parse" + peel));
    std::string out = test::git_status(repo_, "symbolic-ref -q HEAD").output;
    for (std::size_t i = 0; i < refs.size() && i < trees.size(); ++i) out += refs[i] + " " + trees[i] + "\n";
    return out;
  }

  // Opens the repository in a new program and checks what a user would meet afterwards.
  void check_after(const Writer& w, long point, const std::string& absent, const std::string& complete) {
    const std::string where = std::string(w.name) + " killed at step " + std::to_string(point);
    drive_ok(Json::array({call("open_repository", {{"path", "$REPO"}})}));
    const std::string now = fingerprint();
    EXPECT_TRUE(now == absent || now == complete) << where << "\nnow:\n" << now << "\nabsent:\n" << absent
                                                  << "\ncomplete:\n" << complete;
    EXPECT_EQ(git("status --porcelain --untracked-files=all"), "") << where;
    const test::RunResult fsck = test::git_status(repo_, "fsck --no-dangling 2>&1");
    EXPECT_EQ(fsck.status, 0) << where << fsck.output;
    EXPECT_EQ(fsck.output, "") << where;
    EXPECT_FALSE(fs::exists(repo_ / ".git" / "pexa-journal")) << where;

    Json checks = Json::array();
    for (const std::string& branch : lines(git("for-each-ref --format='%(refname:short)' refs/heads/wip/"))) {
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
      EXPECT_TRUE(r.answers[i].contains("ok")) << where << ": " << checks[i].dump() << " → " << r.answers[i].dump();
    EXPECT_EQ(git("status --porcelain --untracked-files=all"), "") << where;
  }

  test::TempDir tmp_;
  fs::path run_, fixture_, repo_;
  std::string bob_key_;
  Json renamed_company_;
  std::unique_ptr<test::HttpGitServer> server_;
  pid_t driver_ = -1;
  int to_driver_ = -1;
  FILE* from_driver_ = nullptr;
};

TEST_F(CrashRecovery, EveryWriterKilledAnywhereIsCompleteOrAbsentAfterTheNextStart) {
  const Json to_main = Json::array({switch_call("main")});
  const std::vector<Writer> writers = {
      {"create", {}, call("new_document", {{"path", "$REPO"}, {"docType", "POL"}, {"title", "New"}, {"created", "2026-04-01"}, {"locale", "en"}})},
      {"save", {}, save_call("POL-002", "# Scope\n\nAll sites, all shifts, every supplier.\n")},
      {"new version", {}, call("start_new_version", {{"repoPath", "$REPO"}, {"docPath", doc("POL-001")}, {"bump", "major"}, {"created", "2026-04-01"}})},
      {"retire", {}, call("retire_document", {{"repoPath", "$REPO"}, {"docPath", doc("POL-001")}, {"reason", "Replaced."}, {"created", "2026-04-01"}})},
      {"release", {}, release_call("POL-002")},
      {"approve", {}, call("approve_document", {{"repoPath", "$REPO"}, {"docPath", doc("POL-002")}, {"signedAt", 1772409600}})},
      {"abandon", {}, call("abandon_draft", {{"repoPath", "$REPO"}, {"docId", "POL-002"}})},
      {"adopt remote draft", {}, call("adopt_remote_draft", {{"repoPath", "$REPO"}, {"docId", "POL-003"}})},
      {"adopt file", {}, call("adopt_document", {{"repoPath", "$REPO"}, {"source", "$SRC/manual.pdf"}, {"docType", "POL"}, {"title", "Manual"}, {"created", "2026-04-01"}, {"body", "# Manual\n\n{{attachment}}\n"}})},
      {"convert", {}, call("convert_document", {{"repoPath", "$REPO"}, {"source", "$SRC/manual.docx"}, {"docType", "POL"}, {"title", "Converted"}, {"created", "2026-04-01"}, {"body", "# Converted\n\nText.\n"}, {"hint", "docx"}, {"images", Json::array()}})},
      {"switch", {}, switch_call("main")},
      {"comment", {}, call("add_comment", {{"repoPath", "$REPO"}, {"docId", "POL-001"}, {"kind", "suggestion"}, {"text", "Longer."}, {"created", "2026-04-01"}})},
      {"company save", to_main, call("save_company", {{"repoPath", "$REPO"}, {"settings", renamed_company_}})},
      {"identity set-up", to_main, call("setup_identity", {{"repoPath", "$REPO"}, {"name", "Eve"}}), "stranger"},
      {"role change", to_main, call("set_signer_role", {{"repoPath", "$REPO"}, {"publicKey", "$BOB"}, {"role", "approver"}})},
      {"attestation", to_main, call("_attest", {{"repo", "$REPO"}, {"email", "ada@acme.example"}, {"company", "acme"}})},
      {"joining", to_main, call("_join", {{"repo", "$REPO"}, {"name", "Eve"}, {"role", "author"}, {"email", "eve@acme.example"}, {"company", "acme"}, {"date", "2026-04-01"}}), "stranger"},
      {"offboarding", to_main, call("_offboard", {{"repo", "$REPO"}, {"email", "bob@acme.example"}, {"name", "Bob"}, {"date", "2026-04-01"}})},
      {"sync and comment merge", to_main, call("sync_now", {{"repoPath", "$REPO"}})},
  };

  for (const Writer& w : writers) {
    Json calls = w.before.is_array() ? w.before : Json::array();
    Json armed = w.call;
    armed["armed"] = true;
    calls.push_back(armed);

    // The whole run once: how many steps it takes and what it leaves.
    restore_fixture();
    if (w.before.is_array()) drive_ok(w.before, w.home);
    const std::string absent = fingerprint();
    restore_fixture();
    const DriverRun whole = drive(calls, 0, w.home);
    ASSERT_FALSE(whole.answers.empty()) << w.name;
    ASSERT_TRUE(whole.answers.back().contains("ok")) << w.name << ": " << whole.answers.back().dump();
    const std::string complete = fingerprint();
    ASSERT_NE(complete, absent) << w.name << " changed nothing";
    ASSERT_GE(whole.steps, 10) << w.name;

    std::set<long> points;
    for (int i = 0; i < kPointsPerWriter; ++i) points.insert(1 + (whole.steps - 1) * i / (kPointsPerWriter - 1));
    for (long point : points) {
      restore_fixture();
      const DriverRun killed = drive(calls, point, w.home);
      ASSERT_EQ(killed.signal, SIGKILL) << w.name << " was not killed at step " << point << " of " << whole.steps;
      check_after(w, point, absent, complete);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
