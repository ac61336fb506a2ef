// Readiness against the reads it cannot avoid: the work-tree scan plus the draft list of the same
// repository. Readiness adds the company settings, the model and the 19 look-ups on top.
#include <benchmark/benchmark.h>

#include <chrono>

#include "authoring/draft_list.h"
#include "company_repo.h"
#include "readiness.h"
#include "repository.h"

namespace {

using pexa::bench::Storage;

// Both in every iteration, so a machine whose load drifts slows both alike; "ratio" is readiness's
// wall time over that of the scan plus the draft list.
void BM_ReadinessOverScanPlusDrafts(benchmark::State& state) {
  const auto root = pexa::bench::company_repo(static_cast<int>(state.range(0)), Storage::Loose);
  using Clock = std::chrono::steady_clock;
  double base_s = 0, readiness_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto documents = pexa::scan_documents(root);
    auto drafts = pexa::list_drafts(root);
    auto t1 = Clock::now();
    pexa::ReadinessReport report = pexa::readiness(root, "2026-06-01", "de");
    auto t2 = Clock::now();
    benchmark::DoNotOptimize(documents.data());
    benchmark::DoNotOptimize(drafts.data());
    benchmark::DoNotOptimize(report.percent);
    base_s += std::chrono::duration<double>(t1 - t0).count();
    readiness_s += std::chrono::duration<double>(t2 - t1).count();
    state.counters["documents"] = static_cast<double>(documents.size());
    state.counters["covered"] = report.covered;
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
