/*
 * Builds a released document by running the real authoring steps in order: commit company settings
 * and signers, create the draft, commit its assets, save the body, release. The steps share the
 * repository path and the path that create_document returned. The signer's name is the same in the
 * signers file, the draft, the save and the release.
 */
#include "support/export_fixture.h"

#include "authoring/create.h"
#include "authoring/release.h"
#include "authoring/save.h"
#include "base/credential_store.h"
#include "company/company.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace pexa::test {

ReleasedFixture make_released_document(const std::filesystem::path& dir, const std::string& body,
                                       const std::map<std::string, std::string>& files,
                                       const ReleasedNames& names) {
  // Both come before device_public_key() below: a key cached from an earlier store would otherwise
  // end up in the signers file.
  set_credential_store(make_memory_credential_store());
  reset_device_key_cache_for_tests();
  CompanySettings company;
  company.name = names.company;
  company.address = "Hauptstraße 1, 8000 Zürich";
  company.contact = "qm@acme.example";
  company.vat_id = "CHE-123.456.789";
  company.review_policy.required_approver_count = 1;
  Signer ada;
  ada.name = names.signer;
  ada.role = Role::Approver;
  ada.public_key = device_public_key();
  std::vector<Signer> signers{ada};
  std::optional<DeviceKey> admin;
  // The admin's private key leaves this function only through the returned fixture; without an
  // admin that field stays nullopt.
  if (names.with_admin) {
    admin = generate_key();
    signers.push_back(Signer{"Root", Role::Admin, public_key_line(*admin), {}, {}, {}, {}, {}});
  }
  const std::filesystem::path repo = make_repo_with_files(
      dir, {{kCompanyFile, company_pretty(company)}, {kSignersFile, signers_pretty(signers)}});

  const CreatedDocument created =
      create_document(RepositoryOnFirstUse(repo), "POL", "Quality policy", names.signer, "2026-03-01",
                      std::nullopt, std::nullopt, "en", std::nullopt);
  // Assets go in before the release, while the document is still a draft; an empty map makes no
  // commit.
  if (!files.empty()) commit_files(repo, files, "Add assets");
  save_document(RepositoryOnFirstUse(repo), created.path, body, {"5.2", "6.2"}, std::string("Leadership"),
                std::nullopt, names.signer);
  release_document(RepositoryOnFirstUse(repo), created.path, names.signer, Role::Approver, "2026-03-15",
                   1773532800, std::nullopt);
  return {repo, created.path, created.doc_id, std::move(admin)};
}

}  // namespace pexa::test
