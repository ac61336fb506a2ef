// The synchronisation that fast-forwards "main" by one changed document against `git pull
// --ff-only` of the same change. A colleague's clone changes one document and pushes it to the
// company remote (a bare repository on disk); then this computer's clone syncs and a second clone
// pulls. Both start from the same state and move to the same commit; they run alternately in every
// iteration, so load that drifts slows both alike. "ratio" is sync's wall time over git's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

#include "company_repo.h"
#include "credential_store.h"
#include "remote/remote.h"
#include "remote/sync.h"

namespace {

namespace fs = std::filesystem;
using pexa::bench::Storage;

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

const char* const kGit = "git -c user.name=Bench -c user.email=bench@example.com";

struct Company {
  fs::path remote, colleague, me, peer;
};

// The remote and three clones of the generated repository, made anew for each run of the
// benchmark so every run starts alike.
Company company(int documents) {
  fs::path source = pexa::bench::company_repo(documents, Storage::Packed);
  fs::path base = fs::temp_directory_path() / ("pexa-sync-bench-" + std::to_string(documents));
  fs::remove_all(base);
  fs::create_directories(base);
  Company c{base / "remote.git", base / "colleague", base / "me", base / "peer"};
  sh(std::string(kGit) + " clone -q --bare " + q(source) + " " + q(c.remote));
  sh(std::string(kGit) + " clone -q " + q(c.remote) + " " + q(c.colleague));
  sh(std::string(kGit) + " clone -q " + q(c.remote) + " " + q(c.peer));
  pexa::set_credential_store(pexa::make_memory_credential_store());
  // This computer's clone is made the way the application makes it.
  pexa::clone_company_repo(c.remote.string(), "bench", "token", c.me);
  return c;
}

// The colleague changes one document and pushes it.
void colleague_changes_one(const Company& c, int round) {
  std::ofstream(c.colleague / "PRO-042.md", std::ios::app) << "\nChange " << round << ".\n";
  sh(std::string(kGit) + " -C " + q(c.colleague) + " commit -qam 'Change " + std::to_string(round) +
     "' && git -C " + q(c.colleague) + " push -q origin main");
}

void BM_FastForwardOverGitPull(benchmark::State& state) {
  const int documents = static_cast<int>(state.range(0));
  Company c = company(documents);
  using Clock = std::chrono::steady_clock;
  double sync_s = 0, pull_s = 0;
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    colleague_changes_one(c, ++round);
    state.ResumeTiming();
    auto t0 = Clock::now();
    pexa::SyncReport report = pexa::sync(c.me);
    auto t1 = Clock::now();
    sh(std::string(kGit) + " -C " + q(c.peer) + " pull -q --ff-only");
    auto t2 = Clock::now();
    if (!report.main_fast_forwarded) state.SkipWithError("sync did not fast-forward main");
    sync_s += std::chrono::duration<double>(t1 - t0).count();
    pull_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["sync_ms"] = 1000 * sync_s / static_cast<double>(state.iterations());
  state.counters["pull_ms"] = 1000 * pull_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = sync_s / pull_s;
}

BENCHMARK(BM_FastForwardOverGitPull)
    ->ArgName("docs")
    ->Arg(1000)
    ->Arg(10000)
    ->Iterations(7)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
