// The synchronisation that fast-forwards "main" by one changed document, against `git pull
// --ff-only` of the same change from the same company remote, over a local folder and over smart
// HTTP (`git http-backend`), on a company repository with a release tag for every document. A
// colleague's clone changes one document and pushes it; then this computer's clones sync and the
// git clones pull. All start from the same state and move to the same commit, and they run
// alternately in every iteration, so load that drifts slows both alike. "*_ratio" is sync's wall
// time over git's; "*_growth_kib" is how much each object store grew per sync (`git count-objects
// -v`: loose plus packed). A second benchmark syncs one-line changes a hundred times over the local
// folder and compares the store with the same repository after `git gc`.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "base/credential_store.h"
#include "bench_support.h"
#include "company_repo.h"
#include "sync/sync.h"
#include "version_control/libgit2.h"
#include "version_control/remote.h"
#ifdef PEXA_BENCH_HTTP
#include "support/http_git_server.h"
#endif

namespace {

using namespace pexa::bench;

namespace fs = std::filesystem;
using pexa::bench::Storage;
using Clock = std::chrono::steady_clock;

const char* const kGit = "git -c user.name=Bench -c user.email=bench@example.com";

// Loose plus packed size of the object store in KiB.
double store_kib(const fs::path& repo) {
  std::istringstream in(out_of("git -C " + quoted(repo) + " count-objects -v"));
  double kib = 0;
  std::string key;
  double value;
  while (in >> key >> value) {
    if (key == "size:" || key == "size-pack:") kib += value;
  }
  return kib;
}

// The remote (a bare repository) of the generated repository with an annotated release tag for
// every document, and the colleague's clone.
struct Company {
  fs::path base, remote, colleague;
};

Company company(int documents) {
  fs::path source = pexa::bench::company_repo(documents, Storage::Packed);
  fs::path base = fs::temp_directory_path() / ("pexa-sync-bench-" + std::to_string(documents));
  fs::remove_all(base);
  fs::create_directories(base);
  Company c{base, base / "remote.git", base / "colleague"};
  sh(std::string(kGit) + " clone -q --bare " + quoted(source) + " " + quoted(c.remote));
  const std::string main = out_of("git -C " + quoted(c.remote) + " rev-parse main");
  std::istringstream names(out_of("git -C " + quoted(c.remote) + " ls-tree --name-only main"));
  std::ofstream tags(base / "tags.fi");
  std::string name;
  while (std::getline(names, name)) {
    if (name.size() < 4 || name.substr(name.size() - 3) != ".md") continue;
    const std::string id = name.substr(0, name.size() - 3);
    tags << "tag release/" << id << "/1.0\nfrom " << main
         << "tagger Bench <bench@example.com> 1700000000 +0000\n"
         << "data 9\nreleased\n\n";
  }
  tags.close();
  sh("git -C " + quoted(c.remote) + " fast-import --quiet < " + quoted(base / "tags.fi"));
  sh("git -C " + quoted(c.remote) + " gc -q");
  sh(std::string(kGit) + " clone -q " + quoted(c.remote) + " " + quoted(c.colleague));
  pexa::set_credential_store(pexa::make_memory_credential_store());
  return c;
}

// The colleague changes one document and pushes it.
void colleague_changes_one(const Company& c, int round) {
  std::ofstream(c.colleague / "PRO-042.md", std::ios::app) << "\nChange " << round << ".\n";
  sh(std::string(kGit) + " -C " + quoted(c.colleague) + " commit -qam 'Change " + std::to_string(round) +
     "' && git -C " + quoted(c.colleague) + " push -q origin main");
}

// This computer's clone, made the way the application makes it, and a git clone beside it.
struct Pair {
  fs::path me, peer;
  double sync_s = 0, pull_s = 0, sync_kib = 0, pull_kib = 0;

  void round() {
    const double me0 = store_kib(me), peer0 = store_kib(peer);
    auto t0 = Clock::now();
    pexa::SyncReport report = pexa::sync(pexa::OpenedRepository(me, pexa::ErrorKind::GitFailed));
    auto t1 = Clock::now();
    sh("git -C " + quoted(peer) + " pull -q --ff-only");
    auto t2 = Clock::now();
    if (!report.main_fast_forwarded) throw std::runtime_error("sync did not fast-forward main");
    sync_s += std::chrono::duration<double>(t1 - t0).count();
    pull_s += std::chrono::duration<double>(t2 - t1).count();
    sync_kib += store_kib(me) - me0;
    pull_kib += store_kib(peer) - peer0;
  }
  // `rounds`: the syncs made (the benchmark's iterations unless given).
  void report(benchmark::State& state, const std::string& prefix, double rounds = 0) const {
    const double n = rounds > 0 ? rounds : static_cast<double>(state.iterations());
    state.counters[prefix + "_sync_ms"] = 1000 * sync_s / n;
    state.counters[prefix + "_pull_ms"] = 1000 * pull_s / n;
    state.counters[prefix + "_ratio"] = sync_s / pull_s;
    state.counters[prefix + "_sync_growth_kib"] = sync_kib / n;
    state.counters[prefix + "_pull_growth_kib"] = pull_kib / n;
  }
};

Pair local_pair(const Company& c) {
  Pair p{c.base / "me-local", c.base / "peer-local"};
  pexa::clone_company_repo(c.remote.string(), "bench", "token", p.me);
  sh(std::string(kGit) + " clone -q " + quoted(c.remote) + " " + quoted(p.peer));
  return p;
}

void BM_FastForwardOverGitPull(benchmark::State& state) {
  const int documents = static_cast<int>(state.range(0));
  Company c = company(documents);
  Pair local = local_pair(c);
#ifdef PEXA_BENCH_HTTP
  pexa::test::HttpGitServer server(c.base, "bench", "token");
  Pair http{c.base / "me-http", c.base / "peer-http"};
  pexa::clone_company_repo(server.url("remote.git"), "bench", "token", http.me);
  const std::string with_user =
      "http://bench:token@127.0.0.1:" + std::to_string(server.port()) + "/remote.git";
  sh(std::string(kGit) + " clone -q " + with_user + " " + quoted(http.peer));
#endif
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    colleague_changes_one(c, ++round);
    state.ResumeTiming();
    local.round();
#ifdef PEXA_BENCH_HTTP
    http.round();
#endif
  }
  local.report(state, "local");
#ifdef PEXA_BENCH_HTTP
  http.report(state, "http");
#endif
}

BENCHMARK(BM_FastForwardOverGitPull)
    ->ArgName("docs")
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(7)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

#ifdef PEXA_BENCH_HTTP
// Joining over smart HTTP: the application's clone against `git clone` of the same remote from the
// same server, alternately in every iteration. "join_ratio" is the clone's wall time over git's.
void BM_JoinOverGitClone(benchmark::State& state) {
  const int documents = static_cast<int>(state.range(0));
  Company c = company(documents);
  pexa::test::HttpGitServer server(c.base, "bench", "token");
  const std::string with_user =
      "http://bench:token@127.0.0.1:" + std::to_string(server.port()) + "/remote.git";
  double join_s = 0, clone_s = 0;
  int round = 0;
  for (auto _ : state) {
    const fs::path me = c.base / ("join-" + std::to_string(round));
    const fs::path peer = c.base / ("git-clone-" + std::to_string(round++));
    auto t0 = Clock::now();
    pexa::clone_company_repo(server.url("remote.git"), "bench", "token", me);
    auto t1 = Clock::now();
    sh("git clone -q " + with_user + " " + quoted(peer));
    auto t2 = Clock::now();
    join_s += std::chrono::duration<double>(t1 - t0).count();
    clone_s += std::chrono::duration<double>(t2 - t1).count();
    state.PauseTiming();
    fs::remove_all(me);
    fs::remove_all(peer);
    state.ResumeTiming();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["join_ms"] = 1000 * join_s / n;
  state.counters["git_clone_ms"] = 1000 * clone_s / n;
  state.counters["join_ratio"] = join_s / clone_s;
}

BENCHMARK(BM_JoinOverGitClone)
    ->ArgName("docs")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(50000)
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif

// A hundred one-line syncs over the local folder: the store against the same repository after
// `git gc` ("store_over_gc"), and the git clone that pulled the same changes beside it.
void BM_StoreAfterManySyncs(benchmark::State& state) {
  const int documents = static_cast<int>(state.range(0));
  const int syncs = static_cast<int>(state.range(1));
  for (auto _ : state) {
    Company c = company(documents);
    Pair local = local_pair(c);
    for (int round = 1; round <= syncs; ++round) {
      colleague_changes_one(c, round);
      local.round();
    }
    const fs::path gc = c.base / "me-gc";
    sh("cp -a " + quoted(local.me) + " " + quoted(gc) + " && git -C " + quoted(gc) + " gc -q");
    const double store = store_kib(local.me), after_gc = store_kib(gc);
    const std::string packs =
        out_of("ls " + quoted(local.me / ".git/objects/pack") + " | grep -c '\\.pack$'");
    state.counters["store_kib"] = store;
    state.counters["gc_kib"] = after_gc;
    state.counters["store_over_gc"] = store / after_gc;
    state.counters["packs"] = std::stod(packs);
    state.counters["git_pull_store_kib"] = store_kib(local.peer);
    local.report(state, "local", syncs);
  }
}

BENCHMARK(BM_StoreAfterManySyncs)
    ->ArgNames({"docs", "syncs"})
    ->Args({10000, 100})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
