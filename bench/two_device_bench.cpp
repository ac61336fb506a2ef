// Two people releasing on one day, round after round: in every round each of two computers (own key
// store, device key and stored credential) starts a document, sends its draft, releases it, and then
// both sync, the first alternating between rounds. After every round both released lines and the
// remote's must be one commit; at the end every release verifies on both computers, no draft is
// left on the remote and git fsck --strict passes on all three. Prints, per transport, the rounds
// that converged and the medians of the sync that merges and of the one that sends first.
// Usage: two_device_bench [rounds=100] [folder|http|both=both]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "authoring/create.h"
#include "authoring/release.h"
#include "base/credential_store.h"
#include "bench_support.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "signing/verify.h"
#include "store/document_file.h"
#include "support/git_fixture.h"
#include "support/http_git_server.h"
#include "sync/sync.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace {

namespace fs = std::filesystem;
using namespace pexa;
using pexa::bench::median;
using pexa::bench::seconds;
using pexa::test::git;
using pexa::test::sh_quote;

constexpr const char* kToken = "tok-bench";

struct Person {
  std::string name;
  std::shared_ptr<CredentialStore> store;
  fs::path clone;
  std::string key;
};

void be(const Person& p) {
  set_credential_store(p.store);
  reset_credential_cache_for_tests();
  reset_device_key_cache_for_tests();
}

SyncReport sync_as(const Person& p) {
  be(p);
  return sync(OpenedRepository(p.clone, ErrorKind::GitFailed));
}

struct Outcome {
  int converged = 0;
  int merged = 0;
  std::vector<double> merging, sending;
  bool verified = true, clean = true, whole = true;
};

Outcome run(int rounds, bool http) {
  pexa::test::TempDir dir;
  Person ada{"Ada", make_memory_credential_store(), dir / "Ada", {}};
  Person bob{"Bob", make_memory_credential_store(), dir / "Bob", {}};
  for (Person* p : {&ada, &bob}) {
    be(*p);
    p->key = device_public_key();
  }
  fs::create_directories(dir / "srv");
  const fs::path remote = dir / "srv" / "company.git";
  git(dir.path(), "init -q --bare -b main " + sh_quote(remote.string()));
  const fs::path seed = pexa::test::make_repo_with_files(
      dir / "seed", {{kSignersFile, signers_pretty({{"Ada", Role::Admin, ada.key, {}, {}, {}, {}, {}},
                                                    {"Bob", Role::Admin, bob.key, {}, {}, {}, {}, {}}})}});
  git(seed, "push -q " + sh_quote(remote.string()) + " main");
  std::unique_ptr<pexa::test::HttpGitServer> server;
  if (http) server = std::make_unique<pexa::test::HttpGitServer>(dir / "srv", "ann", kToken);
  const std::string url = server ? server->url("company.git") : remote.string();
  for (Person* p : {&ada, &bob}) {
    git(dir.path(), "clone -q " + sh_quote(remote.string()) + " " + p->name);
    be(*p);
    connect(p->clone, url, "ann", kToken);
  }

  Outcome out;
  std::vector<std::pair<std::string, std::string>> released;  // doc id, its type
  for (int round = 0; round < rounds; ++round) {
    std::vector<CreatedDocument> created;
    for (const Person* p : {&ada, &bob}) {
      be(*p);
      created.push_back(create_document(RepositoryOnFirstUse(p->clone), p == &ada ? "POL" : "SOP",
                                        "Round " + std::to_string(round), p->name, "2026-05-01", std::nullopt,
                                        std::nullopt, "en", std::nullopt));
      sync_as(*p);
    }
    for (int i = 0; i < 2; ++i) {
      const Person& p = i == 0 ? ada : bob;
      be(p);
      release_document(RepositoryOnFirstUse(p.clone), created[i].path, p.name, Role::Admin, "2026-05-02",
                       std::time(nullptr), std::nullopt);
      released.emplace_back(created[i].doc_id, "");
    }
    const Person& first = round % 2 ? bob : ada;
    const Person& second = round % 2 ? ada : bob;
    out.sending.push_back(seconds([&] { sync_as(first); }));
    SyncReport merge;
    out.merging.push_back(seconds([&] { merge = sync_as(second); }));
    out.merged += merge.main_merged;
    sync_as(first);
    const std::string tip = git(remote, "rev-parse main");
    if (git(ada.clone, "rev-parse main") == tip && git(bob.clone, "rev-parse main") == tip)
      ++out.converged;
    else
      std::fprintf(stderr, "round %d: the released lines did not converge\n", round);
  }
  for (const auto& [id, _] : released)
    for (const Person* p : {&ada, &bob}) {
      be(*p);
      DocumentFile file = read_document_file(p->clone / (id + ".md"));
      if (verify_document(OpenedRepository(p->clone, ErrorKind::GitFailed), file).status !=
          VerificationStatus::Verified) {
        out.verified = false;
        std::fprintf(stderr, "%s does not verify on %s's computer\n", id.c_str(), p->name.c_str());
      }
    }
  out.clean = git(remote, "for-each-ref refs/heads/wip").empty();
  for (const fs::path& repo : {ada.clone, bob.clone, remote})
    out.whole = out.whole && pexa::test::git_status(repo, "fsck --strict --no-dangling 2>&1").status == 0;
  reset_credential_cache_for_tests();
  reset_device_key_cache_for_tests();
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 100;
  const std::string which = argc > 2 ? argv[2] : "both";
  bool all_good = true;
  std::printf("two devices, %d rounds with a release on each per round (load %s)\n", rounds,
              pexa::bench::loadavg().c_str());
  for (const bool http : {false, true}) {
    if ((which == "folder" && http) || (which == "http" && !http)) continue;
    const Outcome o = run(rounds, http);
    std::printf(
        "%-6s converged %d/%d rounds, merged %d; first sync %.3f s, merging sync %.3f s (medians); "
        "every release verified on both: %s; no draft left on the remote: %s; fsck --strict: %s\n",
        http ? "http" : "folder", o.converged, rounds, o.merged, median(o.sending), median(o.merging),
        o.verified ? "yes" : "no", o.clean ? "yes" : "no", o.whole ? "clean" : "FAILED");
    std::fflush(stdout);
    all_good = all_good && o.converged == rounds && o.verified && o.clean && o.whole;
  }
  return all_good ? 0 : 1;
}
