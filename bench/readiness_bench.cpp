// Readiness against the reads it cannot avoid: the work-tree scan plus the draft list of the same
// repository. Readiness adds the company settings, the model and the 19 look-ups on top.
#include <benchmark/benchmark.h>

#include <chrono>

#include "authoring/draft_list.h"
#include "company_repo.h"
#include "compliance/readiness.h"
#include "store/repository.h"
#include "version_control/opened_repository.h"

namespace {

using pexa::bench::Storage;

// Both in every iteration, so a machine whose load drifts slows both alike; "ratio" is readiness's
// wall time over that of the scan plus the draft list.
void BM_ReadinessOverScanPlusDrafts(benchmark::State& state) {
  const auto root = pexa::bench::company_repo(static_cast<int>(state.range(0)), Storage::Loose);
  using Clock = std::chrono::steady_clock;
  double base_s = 0, readiness_s = 0;
  bool readiness_first = false;
  for (auto _ : state) {
    // Which of the two runs first alternates, so neither always finds the files in the cache.
    auto base = [&] {
      auto t0 = Clock::now();
      auto documents = pexa::scan_documents(pexa::OpenedRepository(root));
      auto drafts = pexa::list_drafts(pexa::OpenedRepository(root));
      base_s += std::chrono::duration<double>(Clock::now() - t0).count();
      benchmark::DoNotOptimize(documents.data());
      benchmark::DoNotOptimize(drafts.data());
      state.counters["documents"] = static_cast<double>(documents.size());
    };
    auto report = [&] {
      auto t0 = Clock::now();
      pexa::ReadinessReport r = pexa::readiness(pexa::OpenedRepository(root), "2026-06-01", "de");
      readiness_s += std::chrono::duration<double>(Clock::now() - t0).count();
      benchmark::DoNotOptimize(r.percent);
      state.counters["covered"] = r.covered;
    };
    if (readiness_first) {
      report();
      base();
    } else {
      base();
      report();
    }
    readiness_first = !readiness_first;
  }
  state.counters["scan_drafts_ms"] = 1000 * base_s / static_cast<double>(state.iterations());
  state.counters["readiness_ms"] = 1000 * readiness_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = readiness_s / base_s;
}

BENCHMARK(BM_ReadinessOverScanPlusDrafts)
    ->Arg(10000)
    ->ArgName("docs")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
