// The audit and management-review statuses against the reads they stand on: the work-tree scan
// and the draft list. Both computations read the settings, scan and list once each, so their cost
// over the plain reads is what the collections themselves add.
#include <benchmark/benchmark.h>

#include <chrono>

#include "authoring/draft_list.h"
#include "company_repo.h"
#include "compliance/audit.h"
#include "store/repository.h"
#include "version_control/opened_repository.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kToday = "2026-06-15";

double seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

// All three alternately in every iteration, so a machine whose load drifts slows them alike.
void BM_StatusesOverScanAndDrafts(benchmark::State& state) {
  auto root = pexa::bench::company_repo(static_cast<int>(state.range(0)), pexa::bench::Storage::Loose);
  double reads_s = 0, audit_s = 0, review_s = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto documents = pexa::scan_documents(pexa::OpenedRepository(root));
    auto drafts = pexa::list_drafts(pexa::OpenedRepository(root));
    auto t1 = Clock::now();
    auto audit = pexa::audit_capa_status(pexa::OpenedRepository(root), kToday);
    auto t2 = Clock::now();
    auto review = pexa::management_review_status(pexa::OpenedRepository(root), kToday);
    auto t3 = Clock::now();
    benchmark::DoNotOptimize(documents.data());
    benchmark::DoNotOptimize(drafts.data());
    benchmark::DoNotOptimize(audit.audits.data());
    benchmark::DoNotOptimize(review.due_on);
    state.counters["documents"] = static_cast<double>(documents.size());
    state.counters["audits"] = static_cast<double>(audit.audits.size());
    reads_s += seconds(t0, t1);
    audit_s += seconds(t1, t2);
    review_s += seconds(t2, t3);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["reads_ms"] = 1000 * reads_s / n;
  state.counters["audit_ms"] = 1000 * audit_s / n;
  state.counters["review_ms"] = 1000 * review_s / n;
  state.counters["audit_ratio"] = audit_s / reads_s;
  state.counters["review_ratio"] = review_s / reads_s;
}

BENCHMARK(BM_StatusesOverScanAndDrafts)
    ->ArgName("docs")
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
