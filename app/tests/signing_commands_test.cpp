#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/credential_store.h"
#include "commands/caller.h"
#include "commands/identity_check.h"
#include "fake_host.h"
#include "shell/settings.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "support/governance_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace {

namespace fs = std::filesystem;
using pexa::cmd::Json;
using pexa::cmd::Reply;
using pexa::testing::call;
namespace test = pexa::test;

std::string rejection(const Reply& r) {
  EXPECT_EQ(r.kind, Reply::Kind::Rejection) << r.json.dump();
  return r.text();
}

class SigningCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.config = tmp_ / "config";
    pexa::app::set_host(&host_);
    pexa::set_credential_store(pexa::make_memory_credential_store());
    pexa::reset_device_key_cache_for_tests();
    pexa::cmd::install_identity_checker();
    repo_ = test::make_repo_with_files(tmp_ / "company", {{"README.md", "x\n"}});
  }
  void TearDown() override {
    pexa::cmd::set_identity_checker(nullptr);
    pexa::app::set_host(nullptr);
  }
  Json args(Json extra = Json::object()) const {
    Json a = {{"repoPath", repo_.string()}};
    a.update(extra);
    return a;
  }
  void use_key(const std::string& line) {
    ASSERT_FALSE(pexa::app::update_config([&](pexa::app::AppConfig& c) { c.device_public_key = line; }));
  }
  std::optional<std::string> stored_key() const {
    return pexa::app::read_config(host_.config).device_public_key;
  }
  // Replaces the trust list on the released branch with `list` and an administrator "Root"
  // after it, whose program signs the change, as a trust-list change must be signed to count.
  void release_list(std::vector<pexa::Signer> list) {
    list.push_back(pexa::Signer{"Root", pexa::Role::Admin, pexa::public_key_line(root_), {}, {}, {}, {}, {}});
    test::commit_signed(repo_, {{pexa::kSignersFile, pexa::signers_pretty(list)}}, "Trust list", "Root",
                        root_);
  }
  std::string head() const { return test::git(repo_, "rev-parse HEAD"); }

  test::TempDir tmp_;
  pexa::testing::FakeHost host_;
  fs::path repo_;
  pexa::DeviceKey root_ = pexa::generate_key();
};

}  // namespace

TEST_F(SigningCommands, SetUpIdentityAndReadItBack) {
  EXPECT_EQ(call("my_identity", args()).json, Json(nullptr));
  EXPECT_EQ(call("list_signers", args()).json, Json::array());
  Json role_args = args({{"publicKey", "ssh-ed25519 AAAA"}, {"role", "admin"}});
  EXPECT_EQ(rejection(call("set_signer_role", role_args)), "no_identity");

  Reply r = call("setup_identity", args({{"name", "Ada Admin"}}));
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  std::string mine = pexa::device_public_key();
  EXPECT_EQ(r.json["role"], "admin");
  EXPECT_EQ(r.json["public_key"], mine);
  std::vector<std::string> keys;
  for (auto& [k, v] : r.json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "role", "fingerprint", "public_key", "email", "assurance",
                                            "valid_from", "valid_until", "revoked_at", "lookalike_name"}));
  EXPECT_EQ(r.json["assurance"], "self_asserted");
  EXPECT_EQ(r.json["email"], Json(nullptr));
  EXPECT_EQ(stored_key(), mine);
  EXPECT_EQ(test::git(repo_, "log -1 --format=%s"), "Set up signer Ada Admin");

  EXPECT_EQ(call("my_identity", args()).json, r.json);
  Reply list = call("list_signers", args());
  ASSERT_EQ(list.json.size(), 1u);
  EXPECT_EQ(list.json[0], r.json);

  // Set-up again with the settings file emptied: the stored entry, and its key is stored again.
  ASSERT_FALSE(pexa::app::update_config([](pexa::app::AppConfig& c) { c.device_public_key.reset(); }));
  std::string tip = head();
  Reply again = call("setup_identity", args({{"name", "Other Name"}}));
  EXPECT_EQ(again.json, r.json);
  EXPECT_EQ(stored_key(), mine);
  EXPECT_EQ(head(), tip);

  // A key the released list does not hold: no identity.
  use_key(pexa::public_key_line(pexa::generate_key()));
  EXPECT_EQ(call("my_identity", args()).json, Json(nullptr));
  EXPECT_EQ(rejection(call("set_signer_role", role_args)), "no_identity");
  use_key("not a key");
  EXPECT_EQ(rejection(call("set_signer_role", role_args)), "no_identity");
}

TEST_F(SigningCommands, OnlyAnAdminSetsRoles) {
  std::string ada = pexa::device_public_key();
  std::string bo = pexa::public_key_line(pexa::generate_key());
  pexa::Signer bo_entry{"Bo", pexa::Role::Approver, bo, {}, {}, {}, {}, {}};
  Json to_author = args({{"publicKey", bo}, {"role", "author"}});

  // An approver, and an "Admin" with a capital letter, may not manage.
  release_list({pexa::Signer{"Ada", pexa::Role::Admin, ada, {}, {}, {}, {}, {}}, bo_entry});
  use_key(bo);
  std::string tip = head();
  EXPECT_EQ(rejection(call("set_signer_role", to_author)), "cannot_manage");
  release_list({pexa::Signer{"Ada", pexa::RoleWord::read("Admin"), ada, {}, {}, {}, {}, {}}, bo_entry});
  use_key(ada);
  tip = head();
  EXPECT_EQ(rejection(call("set_signer_role", to_author)), "cannot_manage");
  EXPECT_EQ(head(), tip);

  // An offboarded admin still passes the identity check; dates matter only for signatures, so
  // the change is written but not believed, a signature outside the signer's validity.
  release_list({pexa::Signer{"Ada", pexa::Role::Admin, ada, {}, {}, {}, "2020-01-01", {}}, bo_entry});
  tip = head();
  Reply r = call("set_signer_role", to_author);
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_EQ(r.json, Json(nullptr));
  EXPECT_NE(head(), tip);
  EXPECT_EQ(test::git(repo_, "log -1 --format=%s%n%an"), "Set a signer's role to author\nAda");
  EXPECT_EQ(pexa::read_signers(pexa::OpenedRepository(repo_))[1].role, pexa::Role::Author);
  EXPECT_EQ(pexa::read_signers_released(pexa::OpenedRepository(repo_, pexa::ErrorKind::GitFailed))[1].role,
            pexa::Role::Approver);

  // git judges the commit by the admin's key.
  test::write_file(tmp_ / "allowed", std::string(PEXA_NOREPLY_EMAIL) + " " + ada + "\n");
  auto v = test::run_status("cd " + test::sh_quote(repo_.string()) +
                            " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c gpg.format=ssh -c "
                            "gpg.ssh.allowedSignersFile=" +
                            test::sh_quote((tmp_ / "allowed").string()) + " verify-commit HEAD 2>&1");
  EXPECT_EQ(v.status, 0) << v.output;
  EXPECT_NE(v.output.find("Good \"git\" signature"), std::string::npos) << v.output;

  // A key nobody holds: null and no commit (in a list that says what is believed, so the change
  // has nothing to undo either).
  release_list({pexa::Signer{"Ada", pexa::Role::Admin, ada, {}, {}, {}, {}, {}}, bo_entry});
  tip = head();
  EXPECT_EQ(call("set_signer_role",
                 args({{"publicKey", pexa::public_key_line(pexa::generate_key())}, {"role", "admin"}}))
                .json,
            Json(nullptr));
  EXPECT_EQ(head(), tip);

  // On a draft branch the change is refused.
  test::git(repo_, "checkout -q -b wip/POL-001");
  EXPECT_EQ(rejection(call("set_signer_role", to_author)), "not_on_released_branch");
}
