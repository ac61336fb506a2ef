// A colleague's draft whose document inflates to far more than a document may be (2 GiB of one
// byte, packed by git into a few megabytes), taken in by a sync and a clone over a folder remote
// and over smart HTTP: the time each takes and the process's peak resident memory while it runs,
// which must stay far below the document's size. Run by hand (it writes about 2 GiB to the
// temporary folder for a moment):
//   HOME=$(mktemp -d) GIT_CONFIG_GLOBAL=/dev/null build/bench/oversized_draft_bench [--bytes=N]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "base/credential_store.h"
#include "support/git_fixture.h"
#include "support/http_git_server.h"
#include "sync/sync.h"
#include "version_control/git.h"
#include "version_control/intake.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace fs = std::filesystem;
using pexa::test::git;
using pexa::test::sh_quote;

namespace {

// The peak resident memory since the last reset, in megabytes.
double peak_mb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return -1;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

template <class F>
void measure(const char* what, F&& f) {
  reset_peak();
  const auto start = std::chrono::steady_clock::now();
  std::string outcome;
  try {
    outcome = f();
  } catch (const pexa::CoreError& e) {
    outcome = std::string("error ") + std::string(pexa::error_code(e.kind())) + ": " + e.detail();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%-34s %8.2f s  peak %7.1f MB  %s\n", what, seconds, peak_mb(), outcome.c_str());
  std::fflush(stdout);
}

std::string refused_of(const pexa::SyncReport& report) {
  std::string out = "refused:";
  for (const pexa::RefusedIncoming& r : report.refused_incoming)
    out += " " + r.ref + " " + r.check + (r.size ? " " + std::to_string(*r.size) : "");
  return out + (report.main_fast_forwarded ? ", main fast-forwarded" : "");
}

}  // namespace

// The intake's checks alone over every object the references of the repository at `path` reach,
// as a clone of it judges them: what a join pays for them.
int judge_all(const fs::path& path) {
  pexa::git::Repository repo = pexa::git::open(path.string());
  git_odb* raw = nullptr;
  pexa::git::check(git_repository_odb(&raw, repo.get()), "object store");
  std::map<std::string, git_oid> refs;
  git_reference_iterator* it = nullptr;
  pexa::git::check(git_reference_iterator_new(&it, repo.get()), "references");
  for (git_reference* ref = nullptr; git_reference_next(&ref, it) == 0; git_reference_free(ref))
    if (git_reference_type(ref) == GIT_REFERENCE_DIRECT)
      refs[git_reference_name(ref)] = *git_reference_target(ref);
  git_reference_iterator_free(it);
  const auto start = std::chrono::steady_clock::now();
  const pexa::remote_detail::IntakeVerdict verdict = pexa::remote_detail::judge_incoming(
      raw, [](const git_oid&) { return true; }, refs);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("judged %zu references, %zu objects clean, %zu refused in %.3f s\n", refs.size(),
              verdict.accepted_new.size(), verdict.refused.size(), seconds);
  git_odb_free(raw);
  return 0;
}

int main(int argc, char** argv) {
  std::string bytes = "2G";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--bytes=", 0) == 0) bytes = arg.substr(8);
    if (arg.rfind("--judge=", 0) == 0) return judge_all(arg.substr(8));
  }
  pexa::set_credential_store(pexa::make_memory_credential_store());
  pexa::test::TempDir dir;
  const fs::path srv = dir / "srv";
  fs::create_directories(srv);
  const fs::path remote = srv / "company.git";
  pexa::test::run("git init -q --bare -b main " + sh_quote(remote.string()));
  const fs::path colleague = pexa::test::make_repo_with_files(
      dir / "colleague", {{"POL-001.md", "---\ndoc_id: POL-001\n---\nBody\n"}});
  git(colleague, "remote add origin " + sh_quote(remote.string()));
  git(colleague, "push -q origin main");
  git(dir.path(), "clone -q " + sh_quote(remote.string()) + " folder-me");
  git(dir.path(), "clone -q " + sh_quote(remote.string()) + " http-me");

  git(colleague, "checkout -q -b wip/POL-999");
  pexa::test::run("head -c " + bytes + " /dev/zero > " + sh_quote((colleague / "POL-999.md").string()));
  git(colleague, "add POL-999.md");
  fs::remove(colleague / "POL-999.md");
  git(colleague, "commit -q -m Huge");
  git(colleague, "push -q origin wip/POL-999");
  git(colleague, "checkout -q -f main");
  pexa::test::commit_files(colleague, {{"POL-002.md", "---\ndoc_id: POL-002\n---\nNew\n"}});
  git(colleague, "push -q origin main");
  std::printf("remote: %s\n", pexa::test::run("du -sh " + sh_quote(remote.string())).c_str());

  pexa::test::HttpGitServer server(srv, "ann", "tok");
  const std::string url = server.url("company.git");
  measure("sync over a folder remote", [&] {
    pexa::connect(dir / "folder-me", remote.string(), "ann", "tok");
    return refused_of(pexa::sync(pexa::OpenedRepository(dir / "folder-me", pexa::ErrorKind::GitFailed)));
  });
  measure("sync over HTTPS", [&] {
    pexa::connect(dir / "http-me", url, "ann", "tok");
    return refused_of(pexa::sync(pexa::OpenedRepository(dir / "http-me", pexa::ErrorKind::GitFailed)));
  });
  measure("clone from a folder remote", [&] {
    pexa::clone_company_repo(remote.string(), "ann", "tok", dir / "folder-clone");
    return git(dir / "folder-clone", "for-each-ref --format=%\\(refname\\) refs/remotes");
  });
  measure("clone over HTTPS", [&] {
    pexa::clone_company_repo(url, "ann", "tok", dir / "http-clone");
    return git(dir / "http-clone", "for-each-ref --format=%\\(refname\\) refs/remotes");
  });
  for (const char* repo : {"folder-me", "http-me", "folder-clone", "http-clone"}) {
    const pexa::test::RunResult fsck =
        pexa::test::run_status("git -C " + sh_quote((dir / repo).string()) + " fsck --strict 2>&1");
    std::printf("%-12s git fsck --strict: %s, objects %s", repo,
                fsck.status == 0 ? "clean" : fsck.output.c_str(),
                pexa::test::run("du -sh " + sh_quote((dir / repo / ".git" / "objects").string())).c_str());
  }
  return 0;
}
