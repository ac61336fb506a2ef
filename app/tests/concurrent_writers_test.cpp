// Many writers at once on one repository, through the dispatcher as the window sends them: each
// draft that answered success holds only its own document, and nothing else is left behind. A
// writer of another process is waited for briefly, then refused as "repository_busy".
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/credential_store.h"
#include "commands/caller.h"
#include "commands/identity_check.h"
#include "fake_host.h"
#include "shell/settings.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace {

namespace fs = std::filesystem;
namespace test = pexa::test;
using pexa::cmd::Json;
using pexa::cmd::Reply;
using pexa::testing::call;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The trust list holds this device's key as an Author and the app config names the same key, so
// the calls come from a known signer. POL-001 is taken from the start, so new drafts number from
// POL-002.
class ConcurrentWriters : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.config = tmp_ / "config";
    pexa::app::set_host(&host_);
    pexa::set_credential_store(pexa::make_memory_credential_store());
    pexa::reset_device_key_cache_for_tests();
    pexa::cmd::install_identity_checker();
    pexa::Signer me;
    me.name = "Ada";
    me.role = pexa::Role::Author;
    // Asked for after the store and the cache are replaced, so the key written to the trust list
    // is the one the commands will find.
    me.public_key = pexa::device_public_key();
    repo_ =
        test::make_repo_with_files(tmp_ / "company", {{pexa::kSignersFile, pexa::signers_pretty({me})},
                                                      {"POL-001.md", "---\ndoc_id: POL-001\n---\nText.\n"}});
    ASSERT_FALSE(
        pexa::app::update_config([&](pexa::app::AppConfig& c) { c.device_public_key = me.public_key; }));
  }
  void TearDown() override {
    pexa::cmd::set_identity_checker(nullptr);
    pexa::app::set_host(nullptr);
  }
  std::string git(const std::string& args) const { return test::git(repo_, args); }

  test::TempDir tmp_;
  pexa::testing::FakeHost host_;
  fs::path repo_;
};

TEST_F(ConcurrentWriters, AdoptCreateAndSwitchInParallelKeepEveryDraftWhole) {
  const std::string root = repo_.string();
  std::vector<std::pair<std::string, Json>> calls;
  // Twelve rounds of three calls make 36 threads, 24 of which ask for a draft. The drafts share
  // one document type, so they compete for the next number.
  for (int i = 0; i < 12; ++i) {
    const fs::path source = tmp_ / "in" / ("Manual-" + std::to_string(i) + ".pdf");
    test::write_file(source, "%PDF-1.4 manual " + std::to_string(i) + "\n");
    calls.push_back({"adopt_document",
                     {{"repoPath", root},
                      {"source", source.string()},
                      {"docType", "POL"},
                      {"title", "Manual"},
                      {"created", "2026-03-01"},
                      {"body", "# Manual\n\n{{attachment}}\n"}}});
    calls.push_back({"new_document",
                     {{"path", root},
                      {"docType", "POL"},
                      {"title", "Policy"},
                      {"created", "2026-03-01"},
                      {"locale", "en"}}});
    // Odd rounds switch to main, even ones to a draft numbered 2 + i/2: i = 0 gives wip/POL-002, i
    // = 10 gives wip/POL-007. That branch may not exist yet when the call runs.
    calls.push_back(
        {"switch_branch",
         {{"path", root}, {"branch", i % 2 ? "main" : "wip/POL-00" + std::to_string(2 + i / 2)}}});
  }

  std::mutex mutex;
  std::set<std::string> succeeded;  // branches of the drafts that answered success
  std::vector<std::thread> threads;
  for (const auto& [name, args] : calls) {
    // The bindings are copied by init-capture, so each thread has its own arguments; `mutex` and
    // `succeeded` are shared by reference and outlive the joins below.
    threads.emplace_back([&, name = name, args = args] {
      const Reply r = call(name, args);
      // Switches are there to disturb the others, so their answers are not judged. A refused draft
      // is not reported here but shows up in the count below.
      if (name == "switch_branch" || r.kind != Reply::Kind::Json) return;
      std::lock_guard lock(mutex);
      EXPECT_TRUE(succeeded.insert(r.json["branch"].get<std::string>()).second) << r.json.dump();
    });
  }
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(succeeded.size(), 24u);
  std::set<std::string> branches;
  for (const std::string& b : lines(git("for-each-ref --format='%(refname:short)' refs/heads/wip/")))
    branches.insert(b);
  // Equality works both ways: no draft that answered success is lost, and no branch is left by a
  // call that failed.
  EXPECT_EQ(branches, succeeded);
  for (const std::string& branch : succeeded) {
    const std::string id = branch.substr(4);
    std::vector<std::string> own;
    int assets = 0;
    // Compares the branch's tip with main's, so a file from another draft would show here. The
    // comma expression lets both arms of the conditional be an int.
    for (const std::string& file : lines(git("diff --name-only main " + branch)))
      file.rfind("assets/", 0) == 0 ? ++assets : (own.push_back(file), 0);
    EXPECT_EQ(own, std::vector<std::string>{id + ".md"}) << branch;
    // An adopted draft may bring its attached file; a second asset would belong to another draft.
    EXPECT_LE(assets, 1) << branch;
    EXPECT_NE(git("show " + branch + ":" + id + ".md").find("doc_id: " + id), std::string::npos) << branch;
  }
  EXPECT_EQ(git("status --porcelain --untracked-files=all"), "");
  // Dangling objects are ordinary leftovers and are not reported. Stderr joins the output, so that
  // a failure message shows what git found.
  const test::RunResult fsck = test::git_status(repo_, "fsck --no-dangling 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// Another process holding the repository's write lock for `hold`: forked, it takes the advisory
// lock, says so through a pipe and lets go when the time is up.
class OtherProcessWriter {
 public:
  OtherProcessWriter(const fs::path& repo, std::chrono::milliseconds hold) {
    int ready[2];
    // On this return pid_ stays -1 and held_ false, so the test's check of held() stops it and the
    // destructor has nothing to wait for.
    if (::pipe(ready) != 0) return;
    const std::string lock_file = (repo / ".git" / "pexa-write.lock").string();
    pid_ = ::fork();
    if (pid_ == 0) {
      // The child opens the file itself, because a flock lock belongs to the open file
      // description. It leaves through _exit, which skips the exit handlers and stdio buffers
      // copied from the test process.
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      (void)!::write(ready[1], "x", 1);
      // The other program holds the lock this long, as a slow writer does.
      ::usleep(static_cast<useconds_t>(hold.count() * 1000));
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    // Blocks until the child reports the lock. If the child failed or the fork did, no write end
    // is open any more, as ours was closed above; read then returns 0 and held_ stays false.
    held_ = ::read(ready[0], &c, 1) == 1;
    ::close(ready[0]);
  }
  // Waits for the child's exit, at which the kernel frees the lock, so the next block starts
  // without this holder. A block therefore lasts about as long as its hold, even when the save was
  // refused early.
  ~OtherProcessWriter() {
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

TEST_F(ConcurrentWriters, AnotherProcessHoldingTheLockIsWaitedForBrieflyThenRefusedAsBusy) {
  using namespace std::chrono_literals;
  // Shortened so that both outcomes are reached quickly: a hold of 1500 ms outlasts the 400 ms
  // wait and is refused, one of 100 ms ends within it.
  pexa::set_repository_busy_wait_for_tests(400ms);
  const Reply created = call("new_document", {{"path", repo_.string()},
                                              {"docType", "POL"},
                                              {"title", "Policy"},
                                              {"created", "2026-03-01"},
                                              {"locale", "en"}});
  ASSERT_EQ(created.kind, Reply::Kind::Json) << created.text();
  const std::string doc = created.json["path"].get<std::string>();
  auto save = [&](const std::string& body) {
    return call(
        "save_document",
        {{"repoPath", repo_.string()}, {"docPath", doc}, {"body", body}, {"addresses", Json::array()}});
  };
  const std::string tip = git("rev-parse HEAD");
  {
    OtherProcessWriter other(repo_, 1500ms);
    ASSERT_TRUE(other.held());
    const Reply busy = save("Text of the refused save.\n");
    ASSERT_EQ(busy.kind, Reply::Kind::Rejection);
    EXPECT_EQ(busy.text(), "repository_busy");
    EXPECT_EQ(git("rev-parse HEAD"), tip);
    EXPECT_EQ(git("status --porcelain --untracked-files=all"), "");
  }
  {
    // A short hold is only waited for.
    OtherProcessWriter other(repo_, 100ms);
    ASSERT_TRUE(other.held());
    const Reply saved = save("Text of the waiting save.\n");
    EXPECT_EQ(saved.kind, Reply::Kind::Json) << saved.text();
  }
  EXPECT_NE(git("show HEAD:POL-002.md").find("Text of the waiting save."), std::string::npos);
  // Later tests in this process need the real value back. The 700 ms hold below is longer than 400
  // ms, so its save also shows that this took effect.
  pexa::set_repository_busy_wait_for_tests(pexa::kRepositoryBusyWait);
  {
    // The real wait outlasts a hold that the short one above would refuse.
    OtherProcessWriter other(repo_, 700ms);
    ASSERT_TRUE(other.held());
    const Reply saved = save("Text saved after the real wait.\n");
    EXPECT_EQ(saved.kind, Reply::Kind::Json) << saved.text();
  }
  EXPECT_NE(git("show HEAD:POL-002.md").find("Text saved after the real wait."), std::string::npos);
}

TEST_F(ConcurrentWriters, ANewVersionStartsOnlyFromTheReleasedLine) {
  // Another window left a draft checked out: the work tree holds that draft's view of the
  // document, not its released version.
  test::commit_files(
      repo_, {{"POL-009.md", "---\ndoc_id: POL-009\nstatus: released\nversion: \"1.0\"\n---\nText.\n"}},
      "Release POL-009");
  // The draft is made after the release commit and is left checked out, so the two commands below
  // run away from main although POL-009 itself is released.
  const Reply created = call("new_document", {{"path", repo_.string()},
                                              {"docType", "POL"},
                                              {"title", "Policy"},
                                              {"created", "2026-03-01"},
                                              {"locale", "en"}});
  ASSERT_EQ(created.kind, Reply::Kind::Json) << created.text();
  // Kept for the comparison at the end: a refused command must not leave a branch behind.
  const std::string branches = git("for-each-ref --format='%(refname:short)' refs/heads/");
  for (const char* name : {"start_new_version", "retire_document"}) {
    Json args = {{"repoPath", repo_.string()},
                 {"docPath", (repo_ / "POL-009.md").string()},
                 {"created", "2026-03-02"}};
    if (std::string(name) == "start_new_version")
      args["bump"] = "minor";
    else
      args["reason"] = "Replaced";
    const Reply r = call(name, args);
    ASSERT_EQ(r.kind, Reply::Kind::Rejection) << name;
    EXPECT_EQ(r.text(), "not_on_released_branch") << name;
  }
  EXPECT_EQ(git("for-each-ref --format='%(refname:short)' refs/heads/"), branches);
}

}  // namespace
