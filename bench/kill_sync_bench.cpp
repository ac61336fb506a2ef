// Syncs killed at seeded moments: over a folder remote and over smart HTTP (the tests' git
// http-backend server), a colleague pushes to main all the while; each round this computer changes
// a draft, starts a sync in a process of its own and kills it with SIGKILL after a seeded delay
// within the time a sync takes, then runs the next sync to its end with no hand work in between.
// Every such next sync must succeed; at the end both sides must pass `git fsck --strict` and every
// draft change of this computer must be on the remote. Prints one line per transport and exits
// non-zero on any failure. Not part of scripts/test.
//
//   kill_sync_bench [kills per transport] [seed]   (100 kills, seed 1)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "base/credential_store.h"
#include "base/error.h"
#include "bench_support.h"
#include "support/http_git_server.h"
#include "sync/sync.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace fs = std::filesystem;

namespace {

using namespace pexa::bench;
using pexa::bench::quoted;
using Clock = std::chrono::steady_clock;

constexpr const char* kToken = "tok-kill";
constexpr int kDrafts = 4;

// The child: one sync of `repo` with the credential the parent stored, then exit 0; the code of
// its failure on standard error and exit 1.
int run_sync(const fs::path& repo, const std::string& url) {
  pexa::set_credential_store(pexa::make_memory_credential_store());
  pexa::store_credential(pexa::Credential{"ann", kToken, pexa::credential_origin(url)});
  try {
    (void)pexa::sync(pexa::OpenedRepository(repo, pexa::ErrorKind::GitFailed));
    return 0;
  } catch (const pexa::CoreError& e) {
    std::fprintf(stderr, "sync failed: %s (%s)\n", std::string(e.code()).c_str(), e.detail().c_str());
    return 1;
  }
}

pid_t start_sync(const fs::path& self, const fs::path& repo, const std::string& url) {
  const pid_t child = ::fork();
  if (child == 0) {
    // A new program, not a copy of this one's threads (the HTTP server runs in one of them).
    ::execl(self.c_str(), self.c_str(), "--sync", repo.c_str(), url.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return child;
}

int wait_for(pid_t child) {
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Outcome {
  int kills = 0;
  int killed_mid_sync = 0;  // ended by the kill, not before it
  int failed_next_syncs = 0;
  bool fsck_me = false, fsck_remote = false, drafts_arrived = false;
  double seconds = 0;
};

Outcome run(const fs::path& self, bool http, int kills, unsigned seed) {
  Outcome o;
  const auto start = Clock::now();
  const fs::path dir = fs::temp_directory_path() /
                       ("pexa-kill-sync-" + std::to_string(::getpid()) + (http ? "-http" : "-folder"));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir / "srv");
  const fs::path remote = dir / "srv" / "company.git";
  const fs::path me = dir / "me", colleague = dir / "colleague";
  sh("git init -q --bare -b main " + quoted(remote));
  sh("git init -q -b main " + quoted(colleague));
  sh("cd " + quoted(colleague) + " && git config user.name Bob && git config user.email bob@example.com" +
     " && printf '%s\\n' '---' 'doc_id: POL-001' '---' 'Body' > POL-001.md && git add -A && git commit -qm "
     "Start" +
     " && git remote add origin " + quoted(remote) + " && git push -q origin main");
  sh("git clone -q " + quoted(remote) + " " + quoted(me));
  sh("cd " + quoted(me) + " && git config user.name Ada && git config user.email ada@example.com");
  for (int d = 1; d <= kDrafts; ++d) {
    const std::string id = "PRO-00" + std::to_string(d);
    sh("cd " + quoted(me) + " && git checkout -q -b wip/" + id + " main && printf '%s\\n' '---' 'doc_id: " +
       id + "' '---' 'Draft' > " + id + ".md && git add -A && git commit -qm Draft && git checkout -q main");
  }
  std::unique_ptr<pexa::test::HttpGitServer> server;
  if (http) server = std::make_unique<pexa::test::HttpGitServer>(dir / "srv", "ann", kToken);
  const std::string url = server ? server->url("company.git") : remote.string();
  sh("cd " + quoted(me) + " && git remote set-url origin " + quoted(fs::path(url)));
  // The colleague pushes to main all the while.
  const fs::path stop = dir / "stop";
  const std::string loop =
      "cd " + quoted(colleague) + " && n=0; while [ ! -e " + quoted(stop) +
      " ]; do n=$((n+1)); echo $n > PRO-9$((n % 7)).md; git add -A; git commit -qm \"Theirs $n\";"
      " git push -q origin main 2>/dev/null || git pull -q --rebase origin main 2>/dev/null;"
      " sleep 0.05; done";
  std::thread colleague_pushes([&] { sh("(" + loop + ") >/dev/null 2>&1 || true"); });

  // How long a whole sync takes here, for the range of the kill's delay.
  double sync_s = seconds([&] { wait_for(start_sync(self, me, url)); });
  std::mt19937 random(seed);
  for (int round = 1; round <= kills; ++round) {
    const std::string id = "PRO-00" + std::to_string(1 + round % kDrafts);
    sh("cd " + quoted(me) + " && git checkout -q wip/" + id + " && echo " + std::to_string(round) + " >> " +
       id + ".md && git commit -qam 'Draft " + std::to_string(round) + "' && git checkout -q main");
    std::uniform_real_distribution<double> delay(0, sync_s * 1.2);
    const pid_t child = start_sync(self, me, url);
    std::this_thread::sleep_for(std::chrono::duration<double>(delay(random)));
    ::kill(child, SIGKILL);
    ++o.kills;
    if (wait_for(child) == 128 + SIGKILL) ++o.killed_mid_sync;
    // The next sync, with no hand work: it must go through.
    const auto next = Clock::now();
    const int rc = wait_for(start_sync(self, me, url));
    if (rc != 0) ++o.failed_next_syncs;
    sync_s = 0.8 * sync_s + 0.2 * std::chrono::duration<double>(Clock::now() - next).count();
  }
  write_file(stop, "");
  colleague_pushes.join();
  // One last sync takes in what the colleague pushed last.
  if (wait_for(start_sync(self, me, url)) != 0) ++o.failed_next_syncs;
  o.fsck_me =
      std::system(("cd " + quoted(me) + " && git fsck --strict --no-dangling >/dev/null 2>&1").c_str()) == 0;
  o.fsck_remote =
      std::system(("cd " + quoted(remote) + " && git fsck --strict --no-dangling >/dev/null 2>&1").c_str()) ==
      0;
  o.drafts_arrived = true;
  for (int d = 1; d <= kDrafts; ++d) {
    const std::string branch = "wip/PRO-00" + std::to_string(d);
    if (line_of("cd " + quoted(me) + " && git rev-parse " + branch) !=
        line_of("cd " + quoted(remote) + " && git rev-parse " + branch))
      o.drafts_arrived = false;
  }
  server.reset();
  // A gc the colleague's last push started in the background may still be writing there.
  for (int attempt = 0; attempt < 10 && (fs::remove_all(dir, ec), ec); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--sync") return run_sync(argv[2], argv[3]);
  const int kills = argc > 1 ? std::atoi(argv[1]) : 100;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 1;
  const fs::path self = fs::read_symlink("/proc/self/exe");
  bool ok = true;
  for (const bool http : {false, true}) {
    const Outcome o = run(self, http, kills, seed);
    std::printf(
        "kill_sync %-6s kills=%d killed_mid_sync=%d failed_next_syncs=%d fsck_me=%s fsck_remote=%s "
        "drafts_on_remote=%s seconds=%.0f\n",
        http ? "http" : "folder", o.kills, o.killed_mid_sync, o.failed_next_syncs,
        o.fsck_me ? "clean" : "FAILED", o.fsck_remote ? "clean" : "FAILED", o.drafts_arrived ? "yes" : "NO",
        o.seconds);
    std::fflush(stdout);
    ok = ok && o.failed_next_syncs == 0 && o.fsck_me && o.fsck_remote && o.drafts_arrived;
  }
  return ok ? 0 : 1;
}
