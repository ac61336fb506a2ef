// Saving a draft while a synchronisation hangs on a company remote that accepts and never answers,
// against the same save with no synchronisation running. The sync holds the write lock only for
// its local half, so the save waits for nothing the remote does: the two figures match.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "authoring/create.h"
#include "authoring/save.h"
#include "credential_store.h"
#include "remote/network.h"
#include "remote/remote.h"
#include "remote/sync.h"
#include "support/silent_server.h"

namespace {

namespace fs = std::filesystem;

void sh(const std::string& cmd) {
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error("failed: " + cmd);
}

void BM_SaveDraft(benchmark::State& state) {
  const bool sync_hangs = state.range(0) != 0;
  pexa::set_credential_store(pexa::make_memory_credential_store());
  const fs::path repo = fs::temp_directory_path() / "pexa-silent-remote-bench";
  fs::remove_all(repo);
  sh("git init -q -b main '" + repo.string() + "' && git -C '" + repo.string() +
     "' -c user.name=Bench -c user.email=bench@example.com commit -q --allow-empty -m Start");
  const pexa::CreatedDocument doc = pexa::create_document(repo, "POL", "Policy", "Bench", "2026-03-01",
                                                          std::nullopt, std::nullopt, "en", std::nullopt);
  pexa::test::SilentServer server;
  pexa::connect(repo, server.url(), "bench", "token");

  std::thread sync;
  if (sync_hangs) {
    sync = std::thread([&] {
      try {
        (void)pexa::sync(repo);
      } catch (...) {
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the fetch
  }
  long round = 0;
  for (auto _ : state)
    pexa::save_document(repo, doc.path, "Round " + std::to_string(++round) + ".\n", {}, std::nullopt,
                        std::nullopt, "Bench");
  if (sync.joinable()) {
    pexa::cancel_network_operations(repo);
    sync.join();
  }
  state.SetLabel(sync_hangs ? "while a sync hangs" : "no sync");
}
BENCHMARK(BM_SaveDraft)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
