// The fixture of the accounts tests: the loopback fakes (reset per test), a fresh repository, an
// in-memory credential store and helpers to seed accounts and read what the fakes received.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "account_commands/service.h"
#include "accounts/session.h"
#include "base/credential_store.h"
#include "commands/binding.h"
#include "commands/caller.h"
#include "commands/identity_check.h"
#include "company/company.h"
#include "fake_host.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "support/fake_services.h"
#include "support/git_fixture.h"
#include "support/http_git_server.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace pexa::testing {

namespace fs = std::filesystem;
namespace test = pexa::test;
namespace accounts = pexa::accounts;
using pexa::cmd::Json;
using pexa::cmd::Reply;

// SetUp replaces state the whole process shares, so tests of this fixture must not run at the same
// time in one process. The helpers build on each other: become() makes this device a signer,
// commit_signed() and release_company() commit with that same device key, and ok() or refused()
// then run a command against the repository.
class AccountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fakes().reset();
    ::setenv("PEXA_TEST_CA_FILE", fakes().ca_file().c_str(), 1);
    host_.config = tmp_ / "config";
    pexa::app::set_host(&host_);
    pexa::set_credential_store(pexa::make_memory_credential_store());
    // Values cached by an earlier test would outlive the store they came from, so the caches are
    // emptied once the new store is in place.
    pexa::reset_device_key_cache_for_tests();
    accounts::reset_session_cache_for_tests();
    pexa::reset_credential_cache_for_tests();
    pexa::cmd::install_identity_checker();
    repo_ = test::make_repo_with_files(tmp_ / "company", {{"README.md", "x\n"}});
  }
  // The host is a member of this fixture, so its pointer is withdrawn before the fixture is
  // destroyed and would dangle.
  void TearDown() override {
    pexa::cmd::set_identity_checker(nullptr);
    pexa::app::set_host(nullptr);
  }
  static test::FakeServices& fakes() { return test::FakeServices::get(); }

  // Keys in `extra` win over the default: passing {"repoPath": other} aims the command at another
  // folder.
  Json args(Json extra = Json::object()) const {
    Json a = {{"repoPath", repo_.string()}};
    a.update(extra);
    return a;
  }
  // A rejection is recorded as a failure but the test goes on, so the caller still gets the reply
  // and must not assume it holds a result.
  Reply ok(std::string_view name, Json extra = Json::object()) {
    Reply r = call(name, args(std::move(extra)));
    EXPECT_NE(r.kind, Reply::Kind::Rejection) << name << ": " << r.text();
    return r;
  }
  std::string refused(std::string_view name, Json extra = Json::object()) {
    Reply r = call(name, args(std::move(extra)));
    EXPECT_EQ(r.kind, Reply::Kind::Rejection) << name << ": " << r.json.dump();
    return r.text();
  }
  // Governance files committed by this device's program, each in its own signed commit, as a
  // change of them must be to count.
  void commit_signed(const std::map<std::string, std::string>& files, const std::string& message) {
    // The map is walked in name order: files given as "b" then "a" are committed "a" first, then
    // "b".
    for (const auto& [name, text] : files) {
      test::write_file(repo_ / name, text);
      pexa::commit_file_if_changed(OpenedRepository(repo_, ErrorKind::GitFailed), name, message, "Ada",
                                   pexa::device_key());
    }
  }
  // The repository's released settings name `company` with `name`; returns the tip.
  void release_company(std::optional<pexa::AccountsBinding> binding, std::string name = "Acme Präzision") {
    pexa::CompanySettings c;
    c.name = std::move(name);
    c.accounts = std::move(binding);
    // Committed by this device's program, as a governance change must be to count.
    test::write_file(repo_ / pexa::kCompanyFile, pexa::company_pretty(c));
    pexa::commit_file_if_changed(OpenedRepository(repo_, ErrorKind::GitFailed), pexa::kCompanyFile, "Company",
                                 "Ada", pexa::device_key());
  }
  // The setup command runs for every role. A failed ASSERT leaves only this helper, and the
  // calling test carries on.
  void become(std::string_view role = "admin", std::string_view name = "Ada  Admin") {
    Reply r = call("setup_identity", args({{"name", std::string(name)}}));
    ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
    if (role != "admin") {
      // Rewrite the list so this device holds `role`.
      pexa::Signer me;
      me.name = std::string(name);
      me.role = pexa::RoleWord::read(role);
      me.public_key = pexa::device_public_key();
      // The new list holds this device alone, so signers added before this call are dropped from
      // the file.
      test::write_file(repo_ / pexa::kSignersFile, pexa::signers_pretty({me}));
      pexa::commit_file_if_changed(OpenedRepository(repo_, ErrorKind::GitFailed), pexa::kSignersFile, "Role",
                                   "Ada", pexa::device_key());
    }
  }
  void seed_account(const std::string& email, const std::string& token, std::string company = "co-9") {
    fakes().seed({{"accounts",
                   {{{"email", email},
                     {"name", "Änn Berg"},
                     {"role", "admin"},
                     {"companyId", company},
                     {"companyName", "Acme"}}}},
                  {"sessions", {{token, email}}}});
  }
  // This fills only the program's side. For the fakes to know the session too, call seed_account()
  // with the same token and email.
  void sign_in_locally(const std::string& token, const std::string& email = "ann@example.com") {
    accounts::store_session({token, email, "Änn Berg"});
  }
  Json recorded(bool prod = true) { return fakes().requests(prod); }
  std::string head() const { return test::git(repo_, "rev-parse HEAD"); }

  // GoogleTest builds a new fixture object for each test, so each has its own directory, with the
  // repository and the settings folder inside it.
  test::TempDir tmp_;
  pexa::testing::FakeHost host_;
  fs::path repo_;
};

}  // namespace pexa::testing
