// The "git-credential" entry that storing and delivering the company's shared credential write, read
// back through the program's Secret Service store from a real keyring in a private session.
#include "account_commands/shared_credential.h"
#include "accounts_fixture.h"
#include "commands/credential_refresh.h"
#include "platform/secret_store.h"
#include "private_keyring.h"
#include "version_control/libgit2.h"

namespace {

using namespace pexa::testing;

TEST(SharedCredentialKeyring, InPrivateKeyringSession) {
  if (inside_private_keyring()) GTEST_SKIP() << "inner run";
  run_in_private_keyring("SharedCredentialKeyringInner.*");
}

class SharedCredentialKeyringInner : public AccountsTest {
 protected:
  void SetUp() override {
    if (!inside_private_keyring()) GTEST_SKIP() << "runs inside the private session only";
    AccountsTest::SetUp();
    pexa::set_credential_store(pexa::app::make_secret_service_store());
    pexa::accounts::install_shared_credential_source();
  }
  void TearDown() override {
    pexa::cmd::set_shared_credential_source(nullptr);
    if (inside_private_keyring()) AccountsTest::TearDown();
  }
  // The entry as a separate connection to the keyring reads it, past every cache of this process.
  static std::optional<pexa::Credential> keyring_entry() {
    const std::optional<std::string> text =
        pexa::app::make_secret_service_store()->get(pexa::kAppIdentifier, pexa::kCredentialAccount);
    if (!text) return std::nullopt;
    std::optional<pexa::Credential> read = pexa::read_credential(*text);
    EXPECT_TRUE(read) << *text;
    return read;
  }
};

TEST_F(SharedCredentialKeyringInner, StoredAndDeliveredCredentialsReadBack) {
  become("admin", "Ada");
  release_company(pexa::AccountsBinding{"co-9", fakes().prod_base()});
  seed_account("ann@example.com", "t-1");
  sign_in_locally("t-1");
  ASSERT_EQ(keyring_entry(), std::nullopt);

  // The shared access is tried against the remote before it is stored: the fakes' git role serves it.
  const fs::path root = tmp_ / "remotes";
  fs::create_directories(root);
  test::run("git init -q --bare -b main " + test::sh_quote((root / "qms.git").string()));
  test::git(repo_, "push -q " + test::sh_quote((root / "qms.git").string()) + " main");
  fakes().set_git(root, "bot", "s3cret ");
  const std::string qms = fakes().git_url("qms.git");
  ok("store_shared_credential", {{"url", " " + qms + " "}, {"username", " bot "}, {"secret", "s3cret "}});
  EXPECT_EQ(keyring_entry(), (pexa::Credential{"bot", "s3cret ", pexa::credential_origin(qms)}));

  // A delivery naming another host replaces the entry, which then carries that host's origin.
  fakes().seed({{"credential",
                 {{"companyId", "co-9"},
                  {"url", "https://git.other.test:8443/q.git"},
                  {"username", "d"},
                  {"secret", "k"}}}});
  const pexa::cmd::RefreshResult refreshed = pexa::cmd::refresh_shared_credential(repo_);
  ASSERT_EQ(refreshed.outcome, pexa::cmd::RefreshOutcome::Refreshed)
      << (refreshed.failure ? refreshed.failure->text() : "");
  const pexa::Credential delivered{"d", "k", pexa::credential_origin("https://git.other.test:8443/q.git")};
  EXPECT_NE(delivered.origin, pexa::credential_origin(qms));
  EXPECT_EQ(keyring_entry(), delivered);
  pexa::reset_credential_cache_for_tests();
  EXPECT_EQ(pexa::load_credential(), delivered);
}

}  // namespace
