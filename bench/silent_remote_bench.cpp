// A company remote that accepts and never answers (a captive portal, a hung server): while
// `sync_now` hangs on it, how long `save_document` (a writer of the same repository) and
// `core_version` (a synchronous command) take through the dispatcher, against the same calls with
// no sync running. The quiet rounds run before and after the hang, so load that drifts weighs on
// both sides alike; each figure is a median, each ratio is hanging over quiet.
// Usage: silent_remote_bench [rounds=50]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/credential_store.h"
#include "bench_host.h"
#include "bench_support.h"
#include "commands/dispatcher.h"
#include "commands/identity_check.h"
#include "platform/host.h"
#include "shell/settings.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "support/silent_server.h"
#include "version_control/libgit2.h"
#include "version_control/network.h"
#include "version_control/remote.h"

namespace {

using namespace pexa::bench;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using pexa::cmd::Json;
using pexa::cmd::Reply;

// Sends the call as the window does; the answer arrives on whatever thread settles it.
std::future<Reply> send(const std::string& name, Json args) {
  auto promise = std::make_shared<std::promise<Reply>>();
  std::future<Reply> answer = promise->get_future();
  if (!pexa::cmd::invoke_handler(name, pexa::cmd::Payload{std::move(args), false},
                                 [promise](Reply r) { promise->set_value(std::move(r)); }))
    throw std::runtime_error("no such command: " + name);
  return answer;
}

Reply answered(const std::string& name, Json args) {
  Reply r = send(name, std::move(args)).get();
  if (r.kind == Reply::Kind::Rejection) throw std::runtime_error(name + ": " + r.text());
  return r;
}

struct Round {
  std::vector<double> save_ms, version_ms;
};

// `rounds` saves of the document and as many `core_version` calls, each timed to its answer.
void measure(Round& into, int rounds, const fs::path& repo, const std::string& doc, int& edit) {
  for (int i = 0; i < rounds; ++i) {
    const std::string body = "# Policy\n\nEdit " + std::to_string(++edit) + ".\n";
    auto t0 = Clock::now();
    answered("save_document",
             {{"repoPath", repo.string()}, {"docPath", doc}, {"body", body}, {"addresses", Json::array()}});
    auto t1 = Clock::now();
    answered("core_version", Json::object());
    auto t2 = Clock::now();
    into.save_ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    into.version_ms.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const fs::path work =
      fs::temp_directory_path() / ("pexa-silent-remote-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  BenchHost host;
  host.config = work / "config";
  pexa::app::set_host(&host);
  pexa::set_credential_store(pexa::make_memory_credential_store());
  pexa::cmd::install_identity_checker();

  pexa::Signer me;
  me.name = "Ada";
  me.role = pexa::Role::Admin;
  me.public_key = pexa::device_public_key();
  const fs::path repo = work / "company";
  pexa::test::make_repo_with_files(repo,
                                   {{pexa::kSignersFile, pexa::signers_pretty({me})}, {"README.md", "x\n"}});
  if (pexa::app::update_config([&](pexa::app::AppConfig& c) { c.device_public_key = me.public_key; }))
    throw std::runtime_error("settings not written");
  pexa::test::SilentServer silent;
  pexa::connect(repo, silent.url(), "ann", "tok-bench");
  const Reply created = answered("new_document", {{"path", repo.string()},
                                                  {"docType", "POL"},
                                                  {"title", "Policy"},
                                                  {"created", "2026-03-01"},
                                                  {"locale", "en"}});
  const std::string doc = created.json["path"].get<std::string>();

  int edit = 0;
  Round warm, quiet, hanging;
  measure(warm, 3, repo, doc, edit);
  measure(quiet, rounds, repo, doc, edit);

  // The connection is made at once (the kernel accepts it) and then nothing is said: after a
  // second the sync is waiting on the remote, and it waits for the stall limit (30 s), far
  // longer than the rounds take.
  const auto sync_started = Clock::now();
  std::future<Reply> sync = send("sync_now", {{"repoPath", repo.string()}});
  if (sync.wait_for(std::chrono::seconds(1)) != std::future_status::timeout)
    throw std::runtime_error("the sync answered at once: " + sync.get().text());
  measure(hanging, rounds, repo, doc, edit);
  const bool still_hanging = sync.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
  const double hung_s = std::chrono::duration<double>(Clock::now() - sync_started).count();
  // Closing the window ends it the same way.
  const auto cancelled = Clock::now();
  pexa::cancel_all_network_operations();
  const Reply ended = sync.get();
  const double end_ms = std::chrono::duration<double, std::milli>(Clock::now() - cancelled).count();

  measure(quiet, rounds, repo, doc, edit);

  const double qs = median(quiet.save_ms), hs = median(hanging.save_ms);
  const double qv = median(quiet.version_ms), hv = median(hanging.version_ms);
  std::printf("%d rounds while the sync hangs, %d without (medians; worst while hanging in brackets)\n",
              rounds, 2 * rounds);
  std::printf("save_document   quiet %8.2f ms   sync hanging %8.2f ms [%8.2f]   ratio %.2f\n", qs, hs,
              *std::max_element(hanging.save_ms.begin(), hanging.save_ms.end()), hs / qs);
  std::printf("core_version    quiet %8.3f ms   sync hanging %8.3f ms [%8.3f]   ratio %.2f\n", qv, hv,
              *std::max_element(hanging.version_ms.begin(), hanging.version_ms.end()), hv / qv);
  std::printf("sync_now still hanging after %.1f s: %s; cancelled, it answered \"%s\" %.0f ms later\n",
              hung_s, still_hanging ? "yes" : "NO (figures void)",
              ended.kind == Reply::Kind::Rejection ? ended.text().c_str() : "ok", end_ms);
  pexa::app::set_host(nullptr);
  fs::remove_all(work);
  return still_hanging ? 0 : 1;
}
