// What flushing costs a writer: a save and a release of one document, each timed, with every
// write flushed to the disk before the answer (flushes=1, as the program runs) and without
// (flushes=0), in a company folder on the machine's own disk (the system's temporary folder).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "authoring/create.h"
#include "authoring/release.h"
#include "authoring/save.h"
#include "base/credential_store.h"
#include "company/company.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace test = pexa::test;

// Times save and release separately inside one loop and reports their means as counters, since the
// benchmark's own time covers the whole iteration, including creating the document.
void BM_SaveAndRelease(benchmark::State& state) {
  const bool flushes = state.range(0) != 0;
  // The in-memory store replaces the credential store and the cached device key is dropped before
  // the new key is stored, so that an earlier key is not used. The matching public key goes into
  // the signers file under the name and role later given to the release.
  pexa::set_credential_store(pexa::make_memory_credential_store());
  pexa::reset_device_key_cache_for_tests();
  const pexa::DeviceKey key = pexa::generate_key();
  pexa::credential_store().set(pexa::kAppIdentifier, pexa::kDeviceKeyAccount, pexa::private_key_text(key));
  pexa::Signer ada;
  ada.name = "Ada";
  ada.role = pexa::Role::Admin;
  ada.public_key = pexa::public_key_line(key);
  pexa::CompanySettings company;
  company.name = "Acme";
  test::TempDir dir;
  const auto repo =
      test::make_repo_with_files(dir / "company", {{pexa::kCompanyFile, pexa::company_pretty(company)},
                                                   {pexa::kSignersFile, pexa::signers_pretty({ada})}});
  // Set only after the fixture repository exists, and put back to true after the loop so that the
  // setting does not carry over into later runs.
  pexa::git::set_flushes_for_tests(flushes);

  std::string body = "# Policy\n\n";
  while (body.size() < 2048) body += "The policy applies to every site, shift and supplier.\n";
  double save_s = 0, release_s = 0;
  for (auto _ : state) {
    // Every iteration works on a new document, created before the clock starts.
    const pexa::CreatedDocument created =
        pexa::create_document(pexa::RepositoryOnFirstUse(repo), "POL", "Policy", "Ada", "2026-03-01",
                              std::nullopt, std::nullopt, "en", std::nullopt);
    const std::filesystem::path doc = created.path;
    const auto t0 = Clock::now();
    pexa::save_document(pexa::RepositoryOnFirstUse(repo), doc, body, {}, std::nullopt, std::nullopt, "Ada");
    const auto t1 = Clock::now();
    pexa::release_document(pexa::RepositoryOnFirstUse(repo), doc, "Ada", pexa::Role::Admin, "2026-03-02",
                           1772409600, std::nullopt);
    const auto t2 = Clock::now();
    save_s += std::chrono::duration<double>(t1 - t0).count();
    release_s += std::chrono::duration<double>(t2 - t1).count();
  }
  pexa::git::set_flushes_for_tests(true);
  const auto n = static_cast<double>(state.iterations());
  // Total seconds become mean milliseconds: 0.6 s over 30 iterations gives 20.
  state.counters["save_ms"] = 1000 * save_s / n;
  state.counters["release_ms"] = 1000 * release_s / n;
}

// The fixed iteration count lets both settings grow the repository by the same 30 documents. Real
// time is used because waiting for the disk takes hardly any processor time.
BENCHMARK(BM_SaveAndRelease)
    ->ArgName("flushes")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(30)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
