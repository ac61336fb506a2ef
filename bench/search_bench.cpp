// Document search against `rg -c -i` and `git grep -c -i` over the same work tree, for one word and
// for three. git grep is asked for files holding all the words, as the search requires; rg, which
// has no such switch, counts the lines holding any of them, the same reading and line matching the
// search does. Search and peer run alternately in every iteration, so load that drifts slows both
// alike; "ratio" is the search's wall time over the peer's. The search side is the command as the
// page meets it: the dispatcher, the search and the answer's text as it goes on the wire; the
// bridge shapes take it through the test bridge (pexa-test-bridge of this build), one HTTP request
// a search as the end-to-end tests make them. The 1,000 to 50,000 sizes show how the cost grows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "bridge_client.h"
#include "commands/dispatcher.h"
#include "company_repo.h"
#include "compliance/search.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace {

using pexa::bench::Storage;

const std::vector<std::vector<std::string>> kQueries = {{"nonconformity"}, {"Quality", "audit", "RISK"}};

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// Runs git grep and answers the number of files it counted (one output line per file).
size_t git_grep_files(const std::filesystem::path& root, const std::vector<std::string>& words) {
  std::string cmd = "git -C '" + root.string() + "' grep -c -i --all-match";
  for (const std::string& w : words) cmd += " -e '" + w + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return 0;
  size_t lines = 0;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe))
    for (size_t i = 0; i < n; ++i) lines += buf[i] == '\n';
  pclose(pipe);
  return lines;
}

// Runs rg and answers the number of files it counted.
size_t rg_files(const std::filesystem::path& root, const std::vector<std::string>& words) {
  std::string cmd = "rg -c -i";
  for (const std::string& w : words) cmd += " -e '" + w + "'";
  cmd += " '" + root.string() + "'";
  FILE* pipe = popen(cmd.c_str(), "r");
  if (!pipe) return 0;
  size_t lines = 0;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, pipe))
    for (size_t i = 0; i < n; ++i) lines += buf[i] == '\n';
  pclose(pipe);
  return lines;
}

// The command through the dispatcher, answered as the text that goes on the wire; answers its size.
size_t search_command(const std::filesystem::path& root, const std::string& query) {
  std::promise<pexa::cmd::Reply> answer;
  pexa::cmd::Json args = {{"repoPath", root.string()}, {"query", query}};
  pexa::cmd::invoke_handler("search_documents", pexa::cmd::Payload{args, false},
                            [&](pexa::cmd::Reply r) { answer.set_value(std::move(r)); });
  pexa::cmd::Reply reply = answer.get_future().get();
  if (reply.kind != pexa::cmd::Reply::Kind::Json)
    throw std::runtime_error("search_documents: " + reply.text());
  return pexa::cmd::wire_text(std::move(reply)).size();
}

void BM_Search(benchmark::State& state) {
  auto root = pexa::bench::company_repo(static_cast<int>(state.range(0)), Storage::Loose);
  std::string query = join(kQueries[static_cast<size_t>(state.range(1))]);
  for (auto _ : state) {
    auto hits = pexa::search_documents(pexa::RepositoryOnFirstUse(root), query);
    benchmark::DoNotOptimize(hits.data());
    state.counters["hits"] = static_cast<double>(hits.size());
  }
}

void BM_GitGrep(benchmark::State& state) {
  auto root = pexa::bench::company_repo(static_cast<int>(state.range(0)), Storage::Loose);
  const auto& words = kQueries[static_cast<size_t>(state.range(1))];
  for (auto _ : state) state.counters["files"] = static_cast<double>(git_grep_files(root, words));
}

using Peer = size_t (*)(const std::filesystem::path&, const std::vector<std::string>&);

void search_over(benchmark::State& state, Peer peer) {
  auto root = pexa::bench::company_repo(static_cast<int>(state.range(0)), Storage::Loose);
  const auto& words = kQueries[static_cast<size_t>(state.range(1))];
  std::string query = join(words);
  using Clock = std::chrono::steady_clock;
  double peer_s = 0, search_s = 0;
  size_t files = 0, bytes = 0;
  (void)search_command(root, query);
  for (auto _ : state) {
    auto t0 = Clock::now();
    files = peer(root, words);
    auto t1 = Clock::now();
    bytes = search_command(root, query);
    auto t2 = Clock::now();
    peer_s += std::chrono::duration<double>(t1 - t0).count();
    search_s += std::chrono::duration<double>(t2 - t1).count();
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024;
  state.counters["hits"] =
      static_cast<double>(pexa::search_documents(pexa::RepositoryOnFirstUse(root), query).size());
  state.counters["peer_ms"] = 1000 * peer_s / static_cast<double>(state.iterations());
  state.counters["search_ms"] = 1000 * search_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = search_s / peer_s;
}

// The same pairs with the search through the test bridge.
void bridge_search_over(benchmark::State& state, Peer peer) {
  auto root = pexa::bench::company_repo(static_cast<int>(state.range(0)), Storage::Loose);
  const auto& words = kQueries[static_cast<size_t>(state.range(1))];
  const std::string body = pexa::cmd::Json{{"repoPath", root.string()}, {"query", join(words)}}.dump();
  char tmpl[] = "/tmp/pexa-search-bridge-XXXXXX";
  const std::filesystem::path config = mkdtemp(tmpl);
  double peer_s = 0, search_s = 0;
  size_t files = 0, bytes = 0;
  {
    const pexa::bench::Bridge bridge(config);
    (void)bridge.call("search_documents", body);
    using Clock = std::chrono::steady_clock;
    for (auto _ : state) {
      auto t0 = Clock::now();
      files = peer(root, words);
      auto t1 = Clock::now();
      bytes = bridge.call("search_documents", body).size();
      auto t2 = Clock::now();
      peer_s += std::chrono::duration<double>(t1 - t0).count();
      search_s += std::chrono::duration<double>(t2 - t1).count();
    }
  }
  std::filesystem::remove_all(config);
  state.counters["files"] = static_cast<double>(files);
  state.counters["answer_kb"] = static_cast<double>(bytes) / 1024;
  state.counters["peer_ms"] = 1000 * peer_s / static_cast<double>(state.iterations());
  state.counters["search_ms"] = 1000 * search_s / static_cast<double>(state.iterations());
  state.counters["ratio"] = search_s / peer_s;
}

void BM_SearchOverGitGrep(benchmark::State& state) { search_over(state, git_grep_files); }
void BM_SearchOverRipgrep(benchmark::State& state) { search_over(state, rg_files); }

void shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"docs", "words3"});
  for (int docs : {1000, 10000})
    for (int q : {0, 1}) b->Args({docs, q});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Search)->Apply(shapes)->UseRealTime();
BENCHMARK(BM_GitGrep)->Apply(shapes)->UseRealTime();
BENCHMARK(BM_SearchOverGitGrep)->Apply(shapes)->Iterations(5)->UseRealTime();

void growth(benchmark::internal::Benchmark* b) {
  b->ArgNames({"docs", "words3"});
  for (int docs : {1000, 10000, 50000})
    for (int q : {0, 1}) b->Args({docs, q});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_SearchOverRipgrep)->Apply(growth)->Iterations(7)->UseRealTime();

void BM_BridgeSearchOverRipgrep(benchmark::State& state) { bridge_search_over(state, rg_files); }
BENCHMARK(BM_BridgeSearchOverRipgrep)->Apply(growth)->Iterations(9)->UseRealTime();

}  // namespace
