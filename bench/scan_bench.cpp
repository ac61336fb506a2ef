// The released scan against the least any reader of the same documents must do: open the
// repository, walk the tip tree of "main" and read every Markdown blob, on one thread.
#include <benchmark/benchmark.h>

#include <chrono>

#include "company_repo.h"
#include "store/repository.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace {

using pexa::bench::Storage;
namespace git = pexa::git;

// Tally that git_tree_walk passes to read_blob as its untyped payload. The repo handle is borrowed
// for the blob lookups during the walk; callers of raw_read use only the two counts.
struct RawWalk {
  size_t blobs = 0;
  size_t bytes = 0;
  git_repository* repo = nullptr;
};

// Returns 0 for skipped entries too: in a pre-order walk a positive value would keep libgit2 from
// descending into a folder, and a negative one would end the walk.
int read_blob(const char*, const git_tree_entry* entry, void* payload) {
  auto* walk = static_cast<RawWalk*>(payload);
  if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
  std::string_view name = git_tree_entry_name(entry);
  // The length test must come first: for a two-character name, size() - 3 wraps to a huge offset
  // and substr would throw out of a C callback.
  if (name.size() < 3 || name.substr(name.size() - 3) != ".md") return 0;
  git_blob* raw = nullptr;
  // A blob that can't be looked up is left out of both counts and the walk goes on, so a gap shows
  // only as a lower blob count.
  if (git_blob_lookup(&raw, walk->repo, git_tree_entry_id(entry)) == 0) {
    git::Blob blob(raw);
    benchmark::DoNotOptimize(git_blob_rawcontent(blob.get()));
    walk->bytes += static_cast<size_t>(git_blob_rawsize(blob.get()));
    ++walk->blobs;
  }
  return 0;
}

// Opens the repository anew on each call, so that cost is in the raw time just as building an
// OpenedRepository is in the scan's. Each raw handle goes into its owning wrapper right after its
// check, before the next call that can fail.
RawWalk raw_read(const std::filesystem::path& root) {
  git::Repository repo = git::discover_repository(root);
  git_reference* ref_raw = nullptr;
  git::check(git_branch_lookup(&ref_raw, repo.get(), "main", GIT_BRANCH_LOCAL), "main");
  git::Reference ref(ref_raw);
  git_object* commit_raw = nullptr;
  git::check(git_reference_peel(&commit_raw, ref.get(), GIT_OBJECT_COMMIT), "peel");
  git::Object commit(commit_raw);
  git_tree* tree_raw = nullptr;
  // The cast holds because the peel above asked for a commit and check passed.
  git::check(git_commit_tree(&tree_raw, reinterpret_cast<git_commit*>(commit.get())), "tree");
  git::Tree tree(tree_raw);
  RawWalk walk;
  walk.repo = repo.get();
  git::check(git_tree_walk(tree.get(), GIT_TREEWALK_PRE, read_blob, &walk), "walk");
  return walk;
}

void BM_RawBlobRead(benchmark::State& state) {
  auto root =
      pexa::bench::company_repo(static_cast<int>(state.range(0)), static_cast<Storage>(state.range(1)));
  // The repository is obtained before the loop, so preparing it is not timed.
  for (auto _ : state) {
    RawWalk walk = raw_read(root);
    benchmark::DoNotOptimize(walk.bytes);
    state.counters["documents"] = static_cast<double>(walk.blobs);
  }
}

void BM_ScanDocumentsReleased(benchmark::State& state) {
  auto root =
      pexa::bench::company_repo(static_cast<int>(state.range(0)), static_cast<Storage>(state.range(1)));
  for (auto _ : state) {
    auto list = pexa::scan_documents_released(pexa::OpenedRepository(root));
    benchmark::DoNotOptimize(list.data());
    state.counters["documents"] = static_cast<double>(list.size());
  }
}

void BM_ScanDocumentsWorkTree(benchmark::State& state) {
  auto root =
      pexa::bench::company_repo(static_cast<int>(state.range(0)), static_cast<Storage>(state.range(1)));
  for (auto _ : state) {
    auto list = pexa::scan_documents(pexa::OpenedRepository(root));
    benchmark::DoNotOptimize(list.data());
    state.counters["documents"] = static_cast<double>(list.size());
  }
}

// Both reads in every iteration, the one going first changing from iteration to iteration, so
// neither side always meets the colder cache and a machine whose load drifts slows both alike; one
// untimed pair warms both first. "ratio" is the released scan's wall time over the raw read's.
void BM_ReleasedScanOverRawRead(benchmark::State& state) {
  auto root =
      pexa::bench::company_repo(static_cast<int>(state.range(0)), static_cast<Storage>(state.range(1)));
  using Clock = std::chrono::steady_clock;
  double raw_s = 0, scan_s = 0;
  // Even rounds read raw first, odd rounds scan first.
  size_t round = 0;
  auto raw_side = [&] {
    auto t0 = Clock::now();
    RawWalk walk = raw_read(root);
    raw_s += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(walk.bytes);
    return walk.blobs;
  };
  // The clock is read before the list goes out of scope, so freeing it isn't counted here, unlike
  // in BM_ScanDocumentsReleased.
  auto scan_side = [&] {
    auto t0 = Clock::now();
    auto list = pexa::scan_documents_released(pexa::OpenedRepository(root));
    scan_s += std::chrono::duration<double>(Clock::now() - t0).count();
    benchmark::DoNotOptimize(list.data());
    return list.size();
  };
  (void)raw_read(root);
  (void)pexa::scan_documents_released(pexa::OpenedRepository(root));
  for (auto _ : state) {
    size_t blobs = 0, listed = 0;
    if (round++ % 2 == 0) {
      blobs = raw_side();
      listed = scan_side();
    } else {
      listed = scan_side();
      blobs = raw_side();
    }
    // A ratio means something only if both sides covered equally many documents.
    if (listed != blobs) state.SkipWithError("the scan and the raw read disagree on the documents");
  }
  state.counters["raw_ms"] = 1000 * raw_s / static_cast<double>(state.iterations());
  state.counters["scan_ms"] = 1000 * scan_s / static_cast<double>(state.iterations());
  // Ratio of the summed times, so long rounds weigh more: 1.2 s of scans over 1.0 s of raw reads
  // gives 1.2.
  state.counters["ratio"] = scan_s / raw_s;
}

// Four shapes, two sizes by two storage kinds. The benchmarks cast "packed" straight to Storage,
// so 0 and 1 must stay valid values of that enum.
void shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"docs", "packed"});
  for (int docs : {1000, 10000})
    for (int packed : {0, 1}) b->Args({docs, packed});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_RawBlobRead)->Apply(shapes);
BENCHMARK(BM_ScanDocumentsReleased)->Apply(shapes);
BENCHMARK(BM_ScanDocumentsWorkTree)->Apply(shapes);
// An even iteration count lets each side go first equally often, here four times.
BENCHMARK(BM_ReleasedScanOverRawRead)->Apply(shapes)->Iterations(8)->UseRealTime();

}  // namespace
