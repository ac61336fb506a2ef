// Joining when something around the enrolment goes wrong: this computer's key was revoked in the
// company's trust list, the company remote is out of reach for the synchronisation that follows,
// or the settings file cannot be written.
#include "accounts_fixture.h"
#include "base/error.h"
#include "shell/settings.h"
#include "sync/sync.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace {

using namespace pexa::testing;

class JoinSetbacks : public AccountsTest {
 protected:
  // The administrator's company on the git role, then Bo's new computer, signed in.
  void SetUp() override {
    AccountsTest::SetUp();
    become("admin", "Ada");
    pexa::CompanySettings c;
    c.name = "Acme GmbH";
    c.accounts = pexa::AccountsBinding{"co-9", fakes().prod_base()};
    commit_signed({{pexa::kCompanyFile, pexa::company_pretty(c)}}, "Company");
    bare_ = tmp_ / "remotes" / "company.git";
    fs::create_directories(bare_);
    test::run("git init -q --bare -b main " + test::sh_quote(bare_.string()));
    publish();
    fakes().set_git(bare_.parent_path(), "team", "tok");
    fakes().seed({{"credential",
                   {{"companyId", "co-9"},
                    {"url", fakes().git_url("company.git")},
                    {"username", "team"},
                    {"secret", "tok"}}},
                  {"invites",
                   {{{"email", "bo@acme.test"},
                     {"name", "Bo"},
                     {"role", "author"},
                     {"companyId", "co-9"},
                     {"companyName", "Acme GmbH"}}}}});

    pexa::set_credential_store(pexa::make_memory_credential_store());
    pexa::reset_device_key_cache_for_tests();
    pexa::reset_credential_cache_for_tests();
    accounts::reset_session_cache_for_tests();
    host_.config = tmp_ / "bo-config";
    host_.data = tmp_ / "bo-data";
    call("join_request_code", {{"email", "bo@acme.test"}, {"locale", "en"}});
    Reply r = call("join_verify_code", {{"email", "bo@acme.test"}, {"code", fakes().last_code()}});
    ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  }
  void TearDown() override {
    fakes().set_git_reachable(true);
    AccountsTest::TearDown();
  }
  void publish() { test::git(repo_, "push -q " + test::sh_quote(bare_.string()) + " main"); }
  Reply join() { return call("join_company", {{"today", "2026-12-16"}}); }
  fs::path destination() const { return host_.data / "companies" / "acme-gmbh"; }
  std::string remote_tip() const { return test::git(bare_, "log -1 --format=%s main"); }

  fs::path bare_;
};

TEST_F(JoinSetbacks, ARevokedKeyIsReplacedBeforeItIsRegistered) {
  // This computer once belonged to Bo, whose key the company has since revoked.
  const std::string old_key = pexa::device_public_key();
  std::vector<pexa::Signer> signers =
      pexa::read_signers_released(pexa::OpenedRepository(repo_, pexa::ErrorKind::GitFailed));
  pexa::Signer revoked{"Bo", pexa::Role::Author, old_key, "bo@acme.test", {}, "2026-01-01", {}, "2026-11-30"};
  signers.push_back(revoked);
  commit_signed({{pexa::kSignersFile, pexa::signers_pretty(signers)}}, "Revoke Bo");
  publish();

  Reply r = join();
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  const std::string new_key = pexa::device_public_key();
  EXPECT_NE(new_key, old_key);
  pexa::reset_device_key_cache_for_tests();
  EXPECT_EQ(pexa::device_public_key(), new_key) << "the new key is not the stored one";

  std::vector<std::string> registered;
  for (const Json& q : recorded())
    if (q["path"] == "/v1/devices/keys")
      registered.push_back(Json::parse(q["body"].get<std::string>())["publicKey"]);
  EXPECT_EQ(registered, std::vector<std::string>{new_key});

  Json bo_entries = Json::array();
  for (const Json& s : call("list_signers", Json{{"repoPath", destination().string()}}).json)
    if (s["name"] == "Bo") bo_entries.push_back({s["public_key"], s["assurance"], s["revoked_at"]});
  EXPECT_EQ(bo_entries, (Json{{old_key, "self_asserted", "2026-11-30"}, {new_key, "attested", nullptr}}));
  EXPECT_EQ(remote_tip(), "Add Bo to the trust list");
}

// Right after the clone the join fetches nothing again: the one pack it asks for is the clone's,
// and the one it sends holds the new member's trust-list commit alone, on the line it cloned.
TEST_F(JoinSetbacks, TheFirstSyncFetchesNothingAndSendsOnlyTheEntry) {
  const std::string cloned = test::git(bare_, "rev-parse main");
  const std::string refs = test::git(bare_, "for-each-ref --format='%(refname) %(objectname)' refs/tags");
  Reply r = join();
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  std::vector<std::string> packs;
  for (const std::string& request : fakes().git_requests())
    if (request.rfind("POST ", 0) == 0) packs.push_back(request);
  EXPECT_EQ(packs, (std::vector<std::string>{"POST /company.git/git-upload-pack",
                                             "POST /company.git/git-receive-pack"}));
  EXPECT_EQ(test::git(bare_, "rev-list --count " + cloned + "..main"), "1");
  EXPECT_EQ(test::git(bare_, "rev-parse main^"), cloned);
  EXPECT_EQ(test::git(bare_, "diff --name-only " + cloned + " main"), pexa::kSignersFile);
  EXPECT_EQ(test::git(bare_, "for-each-ref --format='%(refname) %(objectname)' refs/tags"), refs);
  EXPECT_EQ(remote_tip(), "Add Bo to the trust list");
  EXPECT_EQ(test::git(destination(), "rev-parse main"), test::git(bare_, "rev-parse main"));
}

// A colleague's push that lands while the clone is fetched refuses the join's push; the ordinary
// synchronisation then takes the colleague's work in and sends the entry again on top of it.
TEST_F(JoinSetbacks, ARemoteThatMovedDuringTheCloneGetsTheEntryOnItsNewLine) {
  const std::string cloned = test::git(bare_, "rev-parse main");
  commit_signed({{"POL-001.md", "---\ndoc_id: POL-001\n---\nA colleague's text\n"}}, "A colleague's change");
  fakes().before_next_upload_pack("git -C " + test::sh_quote(repo_.string()) + " push -q " +
                                  test::sh_quote(bare_.string()) + " main");
  Reply r = join();
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_EQ(test::git(bare_, "log --format=%s " + cloned + "..main"),
            "Add Bo to the trust list\nA colleague's change");
  EXPECT_EQ(test::git(destination(), "rev-parse main"), test::git(bare_, "rev-parse main"));
  EXPECT_EQ(test::git(destination(), "status --porcelain"), "");
  EXPECT_TRUE(fs::exists(destination() / "POL-001.md"));
}

TEST_F(JoinSetbacks, NoNetworkForTheSynchronisationStillJoins) {
  // A first attempt leaves the clone behind; the retry then finds the remote gone.
  fakes().fault({{"path", "/v1/devices/keys"}, {"status", 500}, {"body", ""}, {"once", true}});
  ASSERT_EQ(join().text(), "backend_status_500");
  fakes().set_git_reachable(false);
  try {
    pexa::sync(pexa::OpenedRepository(destination(), pexa::ErrorKind::GitFailed));
    ADD_FAILURE() << "the remote answered";
  } catch (const pexa::CoreError& e) {
    EXPECT_EQ(e.kind(), pexa::ErrorKind::RemoteUnreachable) << e.what();
  }

  Reply r = join();
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_EQ(r.json["folder"], destination().string());
  EXPECT_EQ(test::git(destination(), "log -1 --format=%s"), "Add Bo to the trust list");
  EXPECT_EQ(remote_tip(), "Company");
  EXPECT_TRUE(pexa::app::read_config().remote_credential_set);

  // A later synchronisation carries the enrolment to the remote.
  fakes().set_git_reachable(true);
  pexa::sync(pexa::OpenedRepository(destination(), pexa::ErrorKind::GitFailed));
  EXPECT_EQ(remote_tip(), "Add Bo to the trust list");
}

TEST_F(JoinSetbacks, AnUnwritableSettingsFileStillJoins) {
  // A file where the settings folder belongs: no folder can be made there, not even by root.
  test::write_file(tmp_ / "blocker", "not a folder");
  host_.config = tmp_ / "blocker" / "settings";
  ASSERT_TRUE(pexa::app::update_config([](pexa::app::AppConfig&) {}));

  Reply r = join();
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_EQ(r.json["folder"], destination().string());
  EXPECT_EQ(remote_tip(), "Add Bo to the trust list");
  EXPECT_TRUE(fs::is_regular_file(tmp_ / "blocker"));
}

}  // namespace
