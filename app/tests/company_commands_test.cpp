// The company commands through the dispatcher: the settings argument's reader before any check,
// the admin check, what a save may not take from its caller, and the released view of read_company.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/credential_store.h"
#include "commands/caller.h"
#include "commands/identity_check.h"
#include "company/company.h"
#include "fake_host.h"
#include "shell/settings.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace {

namespace fs = std::filesystem;
using pexa::cmd::Json;
using pexa::cmd::Reply;
using pexa::testing::call;
namespace test = pexa::test;

// A fatal gtest assertion needs a function that returns void, hence EXPECT_EQ. A call that wrongly
// succeeds is reported with its JSON, and the caller's own comparison still runs.
std::string rejection(const Reply& r) {
  EXPECT_EQ(r.kind, Reply::Kind::Rejection) << r.json.dump();
  return r.text();
}

// gtest builds a new fixture for each test, so each starts with its own directory, host, in-memory
// credentials and a repository holding one README: no settings file, no trust list and no
// identity.
class CompanyCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.config = tmp_ / "config";
    pexa::app::set_host(&host_);
    pexa::set_credential_store(pexa::make_memory_credential_store());
    // Comes after the new store is in place: a device key cached by an earlier test would belong
    // to a store that is gone.
    pexa::reset_device_key_cache_for_tests();
    pexa::cmd::install_identity_checker();
    repo_ = test::make_repo_with_files(tmp_ / "company", {{"README.md", "x\n"}});
  }
  // The host pointer refers to a member of this fixture, so it must be cleared before the fixture
  // is destroyed.
  void TearDown() override {
    pexa::cmd::set_identity_checker(nullptr);
    pexa::app::set_host(nullptr);
  }
  Json args(Json extra = Json::object()) const {
    Json a = {{"repoPath", repo_.string()}};
    a.update(extra);
    return a;
  }
  // Goes through the command itself: in a repository without a trust list, the first identity is
  // answered as admin. A failed ASSERT here leaves only this helper, and the calling test goes on.
  void become_admin() {
    Reply r = call("setup_identity", args({{"name", "Ada Admin"}}));
    ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
    ASSERT_EQ(r.json["role"], "admin");
  }
  std::string head() const { return test::git(repo_, "rev-parse HEAD"); }
  pexa::CompanySettings committed() const {
    return pexa::company_from_text(test::git(repo_, "show HEAD:" + std::string(pexa::kCompanyFile)));
  }
  Json settings_json(const pexa::CompanySettings& c) const { return pexa::company_to_json(c); }

  test::TempDir tmp_;
  pexa::testing::FakeHost host_;
  fs::path repo_;
};

}  // namespace

TEST_F(CompanyCommands, AnAdminSavesAndEveryoneReadsTheReleasedLine) {
  // No settings file and no identity exist yet: reading needs neither and answers the defaults.
  // Comparing the dumped text pins the exact wording, not just equal values.
  EXPECT_EQ(call("read_company", args()).json.dump(), pexa::company_compact(pexa::CompanySettings{}));
  become_admin();
  pexa::CompanySettings c;
  c.name = "Acme \"Precision\"";
  c.processes = {{"Sales", "core"}, {"Lead", "strategic"}};
  Reply r = call("save_company", args({{"settings", settings_json(c)}}));
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_EQ(r.json, Json(nullptr));
  EXPECT_EQ(committed(), c);
  EXPECT_EQ(test::git(repo_, "log -1 --format=%s%n%an"), "Update company settings\nAda Admin");

  // Uncommitted edits of the work tree are not what the settings screens show.
  test::write_file(repo_ / pexa::kCompanyFile, "{\"name\": \"Edited\"}");
  EXPECT_EQ(call("read_company", args()).json.dump(), pexa::company_compact(c));

  EXPECT_EQ(call("set_exclusion",
                 args({{"clause", "8.3"}, {"justification", "No design."}, {"decidedOn", "2026-03-01"}}))
                .json,
            Json(nullptr));
  // A governance change starts from the believed settings: the work tree's edit does not travel.
  EXPECT_EQ(committed().name, c.name);
  // The third field is filled in from the identity: the call sent only the clause, the
  // justification and the date.
  EXPECT_EQ(committed().exclusions,
            (std::vector<pexa::Exclusion>{{"8.3", "No design.", "Ada Admin", "2026-03-01"}}));
  EXPECT_EQ(call("clear_exclusion", args({{"clause", "8.3"}})).json, Json(nullptr));
  EXPECT_TRUE(committed().exclusions.empty());

  // The new branch starts at the same commit and the caller is still an admin, so the refusal can
  // rest only on the branch.
  test::git(repo_, "checkout -q -b wip/POL-001");
  EXPECT_EQ(rejection(call("save_company", args({{"settings", settings_json(c)}}))),
            "not_on_released_branch");
}

// Every reader takes "main" as released where it exists: a "master" beside it takes no change, or
// the change would be saved where nobody sees it. Without a "main", "master" is the released line.
TEST_F(CompanyCommands, AMasterBesideMainTakesNoChange) {
  become_admin();
  // Both branches point at the same commit, so what decides below is which of them is checked out
  // and whether main exists.
  test::git(repo_, "checkout -q -b master");
  const std::string tip = head();
  pexa::CompanySettings c;
  c.name = "Acme";
  EXPECT_EQ(rejection(call(
                "set_exclusion",
                args({{"clause", "8.3"}, {"justification", "No design."}, {"decidedOn", "2026-03-01"}}))),
            "not_on_released_branch");
  EXPECT_EQ(rejection(call("save_company", args({{"settings", settings_json(c)}}))),
            "not_on_released_branch");
  EXPECT_EQ(test::git(repo_, "rev-parse master"), tip);
  EXPECT_EQ(test::git(repo_, "rev-parse main"), tip);
  EXPECT_EQ(test::git(repo_, "status --porcelain"), "");

  test::git(repo_, "branch -q -D main");
  EXPECT_EQ(call("set_exclusion",
                 args({{"clause", "8.3"}, {"justification", "No design."}, {"decidedOn", "2026-03-01"}}))
                .json,
            Json(nullptr));
  // The parent of the new commit is the old tip, so the change added exactly one commit.
  EXPECT_EQ(test::git(repo_, "rev-parse HEAD^"), tip);
  EXPECT_EQ(committed().exclusions,
            (std::vector<pexa::Exclusion>{{"8.3", "No design.", "Ada Admin", "2026-03-01"}}));
  EXPECT_EQ(call("read_company", args()).json.dump(), pexa::company_compact(committed()));
}

TEST_F(CompanyCommands, OnlyTheRoleAdminExactlyMayChange) {
  std::string me = pexa::device_public_key();
  // The trust list holds this device's key, but spells the role with a capital A. What is tested
  // is that "Admin" does not count as "admin".
  test::commit_files(
      repo_,
      {{pexa::kSignersFile,
        pexa::signers_pretty({{"Ada", pexa::RoleWord::read("Admin"), me, {}, {}, {}, {}, {}}})}},
      "Trust list");
  // Set by hand, since become_admin() would end in the lowercase role. The key must equal the one
  // in the trust list, or the calls could fail for want of an identity instead.
  ASSERT_FALSE(pexa::app::update_config([&](pexa::app::AppConfig& cfg) { cfg.device_public_key = me; }));
  const std::string tip = head();
  pexa::CompanySettings c;
  c.name = "Acme";
  EXPECT_EQ(rejection(call("save_company", args({{"settings", settings_json(c)}}))), "cannot_manage");
  // "d" is no date, yet the answer names the role.
  EXPECT_EQ(
      rejection(call("set_exclusion", args({{"clause", "8.3"}, {"justification", "x"}, {"decidedOn", "d"}}))),
      "cannot_manage");
  EXPECT_EQ(rejection(call("clear_exclusion", args({{"clause", "8.3"}}))), "cannot_manage");
  EXPECT_EQ(head(), tip);
  EXPECT_EQ(test::git(repo_, "status --porcelain"), "");
}

TEST_F(CompanyCommands, ASettingsValueThatDoesNotReadIsRefusedBeforeAnyCheck) {
  // No identity is set up: a check that ran first would answer "no_identity".
  struct Case {
    // Each value fails in its own way: null does not pass as an absent name, 1.0 is not taken for
    // an integer, 3 is neither a name nor an entry, an empty review policy lacks a field, and a
    // bare string is no object.
    Json settings;
    const char* diagnostic;
  } cases[] = {
      {{{"name", nullptr}}, "`name`"},
      {{{"schema", 1.0}}, "`schema`"},
      {{{"processes", Json::array({"Sales", 3})}},
       "data did not match any variant of untagged enum NameOrEntry"},
      {{{"review_policy", Json::object()}}, "`default_cadence_months`"},
      {Json("text"), "CompanySettings"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    std::string text = rejection(call("save_company", args({{"settings", c.settings}})));
    EXPECT_EQ(text.rfind("invalid args `settings` for command `save_company`: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.diagnostic), std::string::npos) << text;
    EXPECT_EQ(text.find("release_invalid"), std::string::npos) << text;
  }
  // The counterpart: default settings do read, so the same call now gets as far as the identity
  // check.
  EXPECT_EQ(rejection(call("save_company", args({{"settings", settings_json({})}}))), "no_identity");
  EXPECT_FALSE(fs::exists(repo_ / pexa::kCompanyFile));
}

TEST_F(CompanyCommands, ASaveKeepsTheStoredProofsAndBinding) {
  become_admin();
  // Set up by a direct commit, since save_company would not take these proofs from its caller. One
  // domain has its second field set, the other its third, so both are seen to survive.
  pexa::CompanySettings stored;
  stored.domains = {{"example.com", std::string("2026-01-01"), std::nullopt},
                    {"pending.example", std::nullopt, std::string("0123456789abcdef0123456789abcdef")}};
  stored.accounts = pexa::AccountsBinding{"co_1", "https://accounts.example"};
  // Committed by the administrator's program, as a settings change must be to count.
  test::write_file(repo_ / pexa::kCompanyFile, pexa::company_pretty(stored));
  pexa::commit_file_if_changed(pexa::OpenedRepository(repo_, pexa::ErrorKind::GitFailed), pexa::kCompanyFile,
                               "Settings", "Ada", pexa::device_key());

  // Three kinds of forgery: a date and another value for the pending domain, the proof removed
  // from example.com, and a new domain that brings its own.
  pexa::CompanySettings forged = stored;
  forged.name = "Acme";
  forged.domains = {{"pending.example", std::string("2099-01-01"), std::string("ffff")},
                    {"example.com", std::nullopt, std::nullopt},
                    {"new.example", std::string("2099-01-01"), std::string("ffff")}};
  forged.accounts = pexa::AccountsBinding{"co_1", "https://evil.example"};
  Reply r = call("save_company", args({{"settings", settings_json(forged)}}));
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  pexa::CompanySettings now = committed();
  EXPECT_EQ(now.name, "Acme");
  // Names and order come from the call, the proofs from the stored entry of the same name:
  // pending.example takes stored.domains[1], example.com takes stored.domains[0], and new.example
  // matches nothing and gets none.
  EXPECT_EQ(now.domains,
            (std::vector<pexa::Domain>{
                stored.domains[1], stored.domains[0], {"new.example", std::nullopt, std::nullopt}}));
  EXPECT_EQ(now.accounts, stored.accounts);

  // A screen that sends no binding does not remove it either.
  Json without = settings_json(now);
  without.erase("accounts");
  ASSERT_EQ(call("save_company", args({{"settings", without}})).kind, Reply::Kind::Json);
  EXPECT_EQ(committed().accounts, stored.accounts);

  // An unreadable file in the work tree is repaired from the believed settings, believing none of
  // the call's proofs.
  test::write_file(repo_ / pexa::kCompanyFile, "{oops");
  ASSERT_EQ(call("save_company", args({{"settings", settings_json(forged)}})).kind, Reply::Kind::Json);
  // `now` lists the same three names in the same order as `forged`, so equality means the proofs
  // came from the committed settings.
  EXPECT_EQ(committed().domains, now.domains);
  EXPECT_EQ(committed().accounts, stored.accounts);
}

TEST_F(CompanyCommands, StatusesAnswerTheirRecordsOrTheCode) {
  // `today` is an argument, so the answers do not hang on the clock. Without a settings file both
  // intervals are 12 months.
  EXPECT_EQ(call("audit_capa_status", args({{"today", "2026-06-15"}})).json.dump(),
            R"({"cycle_months":12,"processes":[],"audits":[],"capas":[],"auditors_recorded":true})");
  EXPECT_EQ(call("management_review_status", args({{"today", "2026-06-15"}})).json.dump(),
            R"({"cadence_months":12,"last_review":null,"due_on":null,"overdue":false,"draft":null})");
  // Written but not committed: unlike read_company in the first test, the two statuses are upset
  // by the work tree's file.
  test::write_file(repo_ / pexa::kCompanyFile, "[]]");
  EXPECT_EQ(rejection(call("audit_capa_status", args({{"today", "2026-06-15"}}))), "release_invalid");
  EXPECT_EQ(rejection(call("management_review_status", args({{"today", "2026-06-15"}}))), "release_invalid");
  EXPECT_EQ(rejection(call("read_company", Json{{"repoPath", (tmp_ / "nowhere").string()}})), "git_failed");
}
