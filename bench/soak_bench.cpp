// Memory over long use: many syncs with nothing to do, then many drafts created and abandoned,
// against a local company remote, then many searches of a generated company, each answer written
// as the text the page receives, then as many searches of a larger company through the test bridge
// (pexa-test-bridge of this build), whose own memory is read. Prints the resident memory after the
// first 50 rounds and after the last of each phase; a leak per call shows as a growing difference.
// Not part of scripts/test.
//
//   soak_bench [rounds] [documents]   (500 rounds; 10,000 documents for the bridge's searches)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "authoring/create.h"
#include "authoring/drafts.h"
#include "base/credential_store.h"
#include "base/error.h"
#include "bench_support.h"
#include "bridge_client.h"
#include "company_repo.h"
#include "compliance/search.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "sync/sync.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace fs = std::filesystem;

namespace {

using namespace pexa::bench;

long resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Runs `round` `rounds` times; prints the memory after the first 50 rounds and after the last.
void soak(const char* name, int rounds, const std::function<void(int)>& round,
          const std::function<long()>& resident = resident_kib) {
  long after_first = 0;
  for (int i = 0; i < rounds; ++i) {
    round(i);
    if (i + 1 == 50) after_first = resident();
  }
  long after_last = resident();
  std::printf("%-22s rounds %4d  RSS after 50 %7ld KiB  after last %7ld KiB  difference %+7.2f MB\n", name,
              rounds, after_first, after_last, (after_last - after_first) / 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 500;
  const int documents = argc > 2 ? std::atoi(argv[2]) : 10000;
  if (rounds < 50) {
    std::fprintf(stderr, "at least 50 rounds\n");
    return 2;
  }
  char tmpl[] = "/tmp/pexa-soak-XXXXXX";
  const fs::path dir = mkdtemp(tmpl);
  pexa::set_credential_store(pexa::make_memory_credential_store());

  // A company remote, a colleague who filled it, and this computer's connected clone.
  const fs::path remote = dir / "remote.git", colleague = dir / "colleague", me = dir / "me";
  pexa::Signer admin;
  admin.name = "Me Admin";
  admin.role = pexa::Role::Admin;
  admin.public_key = pexa::device_public_key();
  sh("git init -q --bare -b main " + quoted(remote));
  sh("git init -q -b main " + quoted(colleague));
  std::ofstream(colleague / pexa::kSignersFile) << pexa::signers_pretty({admin});
  std::ofstream(colleague / "POL-001.md") << "---\ndoc_id: POL-001\n---\nBody\n";
  const std::string in_colleague =
      "git -C " + quoted(colleague) + " -c user.name=C -c user.email=c@example.com ";
  sh(in_colleague + "add -A && " + in_colleague + "commit -q -m start && " + in_colleague +
     "remote add origin " + quoted(remote) + " && " + in_colleague + "push -q origin main");
  sh("git clone -q " + quoted(remote) + " " + quoted(me));
  pexa::connect(me, remote.string(), "ann", "tok");

  try {
    soak("sync_now, nothing new", rounds,
         [&](int) { (void)pexa::sync(pexa::OpenedRepository(me, pexa::ErrorKind::GitFailed)); });
    soak("create and abandon", rounds, [&](int) {
      pexa::CreatedDocument created =
          pexa::create_document(pexa::RepositoryOnFirstUse(me), "POL", "Policy", "Me Admin", "2026-03-01",
                                std::nullopt, std::nullopt, "en", std::nullopt);
      pexa::abandon_draft(pexa::OpenedRepository(me), created.doc_id);
    });
    const fs::path company = pexa::bench::company_repo(1000, pexa::bench::Storage::Loose);
    const char* queries[] = {"nonconformity", "quality audit risk", "corrective action", "improvement"};
    soak("search, answer written", rounds, [&](int i) {
      std::string answer = pexa::search_answer(pexa::RepositoryOnFirstUse(company), queries[i % 4]);
      if (answer.size() < 2) std::exit(1);
    });
    const fs::path large = pexa::bench::company_repo(documents, pexa::bench::Storage::Loose);
    const pexa::bench::Bridge bridge(dir / "bridge-config");
    std::string bodies[std::size(queries)];
    for (std::size_t q = 0; q < std::size(queries); ++q)
      bodies[q] = "{\"repoPath\":\"" + large.string() + "\",\"query\":\"" + queries[q] + "\"}";
    soak(
        "search, bridge", rounds,
        [&](int i) {
          if (bridge.call("search_documents", bodies[i % 4]).size() < 8) std::exit(1);
        },
        [&] { return bridge.resident_kib(); });
  } catch (const pexa::CoreError& e) {
    std::fprintf(stderr, "failed: %s %s\n", std::string(e.code()).c_str(), e.detail().c_str());
    fs::remove_all(dir);
    return 1;
  }
  fs::remove_all(dir);
  return 0;
}
