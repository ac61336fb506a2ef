/*
 * Drives the commands for the company remote through the same call entry point, with a memory
 * credential store, a temporary settings folder and a real repository for each test. The first
 * group covers connecting, disconnecting and the roles they need. The second synchronises with a
 * local HTTP git server that refuses the stored token, so the shared credential source is asked
 * for a new one. The last uses a server that never answers, to show what still works while a sync
 * hangs. The fixtures build on each other, and hooks that point into a fixture are taken out again
 * in TearDown.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "base/credential_store.h"
#include "commands/caller.h"
#include "commands/credential_refresh.h"
#include "commands/identity_check.h"
#include "fake_host.h"
#include "shell/settings.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "support/governance_fixture.h"
#include "support/http_git_server.h"
#include "support/signal.h"
#include "support/silent_server.h"
#include "version_control/libgit2.h"
#include "version_control/network.h"
#include "version_control/remote.h"

namespace {

namespace fs = std::filesystem;
using pexa::cmd::Json;
using pexa::cmd::Reply;
using pexa::cmd::SharedCredentialAnswer;
using pexa::testing::call;
namespace test = pexa::test;

// The token the git server accepts, and also the text that is searched for in the settings folder,
// the git configuration and the error output, so it must not occur there by chance.
constexpr const char* kToken = "tok-a1b2c3d4e5";

// Records a failure when the command was answered after all, but still returns the text so that
// the caller's comparison is reported too.
std::string rejection(const Reply& r) {
  EXPECT_EQ(r.kind, Reply::Kind::Rejection) << r.json.dump();
  return r.text();
}

// Gives each test a repository whose trust list names this device, at first as an administrator.
// Host, credential store and caches are global to the process, so they are set here and the host
// is taken away at the end.
class RemoteCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.config = tmp_.path() / "config";
    pexa::app::set_host(&host_);
    store_ = pexa::make_memory_credential_store();
    pexa::set_credential_store(store_);
    // The caches are dropped after the new store is in place, so that no key or credential from an
    // earlier test is used with it.
    pexa::reset_device_key_cache_for_tests();
    pexa::reset_credential_cache_for_tests();
    pexa::cmd::install_identity_checker();
    repo_ = tmp_.path() / "company";
    with_role("admin");
    // The settings have to name this device's key as well as the trust list does: without it the
    // commands answer no_identity, whatever role the list gives. update_config returns an error
    // value, hence the negated check.
    ASSERT_FALSE(pexa::app::update_config(
        [&](pexa::app::AppConfig& c) { c.device_public_key = pexa::device_public_key(); }));
  }
  void TearDown() override {
    // The source and the host point into this fixture, which is about to be destroyed, so both are
    // cleared first.
    pexa::cmd::set_shared_credential_source(nullptr);
    pexa::cmd::set_identity_checker(nullptr);
    pexa::app::set_host(nullptr);
    pexa::reset_credential_cache_for_tests();
  }
  // Creates the repository, or changes its released trust list, with this device in `role`; an
  // administrator "Root" listed after it signs each change, as a trust-list change must be signed.
  void with_role(const std::string& role) {
    pexa::Signer me;
    me.name = "Me";
    me.role = pexa::RoleWord::read(role);
    me.public_key = pexa::device_public_key();
    const pexa::Signer root{"Root", pexa::Role::Admin, pexa::public_key_line(root_), {}, {}, {}, {}, {}};
    const std::string list = pexa::signers_pretty({me, root});
    // The first call creates the repository with the list in it. Later calls add a commit signed
    // with Root's key, so the role changes while the history stays.
    if (fs::exists(repo_)) {
      test::commit_signed(repo_, {{pexa::kSignersFile, list}}, "Trust list", "Root", root_);
    } else {
      test::make_repo_with_files(repo_, {{pexa::kSignersFile, list}, {"README.md", "x\n"}});
    }
  }
  // Values in extra are merged over the default, so a test can also replace repoPath.
  Json args(Json extra = Json::object()) const {
    Json a = {{"repoPath", repo_.string()}};
    a.update(extra);
    return a;
  }
  Json connect_args(const std::string& url, const std::string& user, const std::string& token) const {
    return args({{"url", url}, {"username", user}, {"token", token}});
  }
  // Reads the store directly and so bypasses the credential cache that load_credential may answer
  // from.
  std::optional<std::string> entry() { return store_->get(pexa::kAppIdentifier, pexa::kCredentialAccount); }
  // Every file of the settings folder, concatenated.
  std::string settings_folder_text() const {
    std::string all;
    // The folder may not exist until settings are first written; no folder then counts as no text.
    if (!fs::exists(host_.config)) return all;
    for (const auto& f : fs::recursive_directory_iterator(host_.config)) {
      if (!f.is_regular_file()) continue;
      std::ifstream in(f.path(), std::ios::binary);
      all.append(std::istreambuf_iterator<char>(in), {});
    }
    return all;
  }

  // Declared first and so destroyed last: the folder outlives the other members.
  test::TempDir tmp_;
  pexa::testing::FakeHost host_;
  std::shared_ptr<pexa::CredentialStore> store_;
  fs::path repo_;
  pexa::DeviceKey root_ = pexa::generate_key();
};

}  // namespace

TEST_F(RemoteCommands, ConnectShowAndDisconnect) {
  EXPECT_EQ(call("remote_status", args()).json.dump(),
            R"({"url":null,"credential_set":false,"username":null})");

  const std::string url = "https://git.example.com/company.git";
  Reply r = call("connect_remote", connect_args(url, "ann", "  "));
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  // The status says that a credential is set and whose it is, but never shows the token itself.
  EXPECT_EQ(call("remote_status", args()).json.dump(),
            R"({"url":"https://git.example.com/company.git","credential_set":true,"username":"ann"})");
  EXPECT_EQ(pexa::load_credential()->token, "  ");  // blanks are a token

  // An empty token keeps the stored one for the same origin, and only the address changes.
  r = call("connect_remote", connect_args("https://git.example.com/moved.git", "bob", ""));
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  // The name "bob" is not taken over: with an empty token the stored credential stays whole, and
  // it belongs to "ann".
  EXPECT_EQ(call("remote_status", args()).json.dump(),
            R"({"url":"https://git.example.com/moved.git","credential_set":true,"username":"ann"})");
  // For another origin the stored token would be handed to a stranger.
  EXPECT_EQ(rejection(call("connect_remote", connect_args("https://elsewhere.example/c.git", "ann", ""))),
            "remote_auth");
  // The refused connection to another origin must not have changed the address either.
  EXPECT_EQ(pexa::remote_url(repo_), "https://git.example.com/moved.git");

  // Refused before anything is stored: user information, no https, no host, a relative path.
  for (const std::string& bad :
       {"https://ann:" + std::string(kToken) + "@h/c.git", std::string("example.com/x.git"),
        std::string("http://git.example.com/c.git"), std::string("https:///c.git"),
        std::string("shared/qms.git")})
    EXPECT_EQ(rejection(call("connect_remote", connect_args(bad, "ann", kToken))), "remote_url_invalid")
        << bad;
  EXPECT_EQ(pexa::remote_url(repo_), "https://git.example.com/moved.git");
  // The first refused address carried the token as user information, so the check covers a token
  // typed into the address as well as one given separately.
  EXPECT_EQ(settings_folder_text().find(kToken), std::string::npos);

  r = call("disconnect_remote", args());
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_EQ(call("remote_status", args()).json.dump(),
            R"({"url":null,"credential_set":false,"username":null})");
  // Disconnecting removes the credential along with the address, not just the remote.
  EXPECT_EQ(entry(), std::nullopt);
}

// A settings record that cannot be written fails the command, and the connection stays as it
// was: the screen never shows a user name other than the one in use.
TEST_F(RemoteCommands, ASettingsFileThatCannotBeWrittenLeavesTheConnectionAsItWas) {
  ASSERT_EQ(call("connect_remote", connect_args("https://git.example.com/company.git", "ann", kToken)).kind,
            Reply::Kind::Json);
  // A record just under the largest the reader accepts: a longer user name no longer fits.
  ASSERT_FALSE(pexa::app::update_config(
      [](pexa::app::AppConfig& c) { c.repo_path = std::string(pexa::app::kMaxConfigBytes - 2000, 'a'); }));
  // Only 2,000 bytes remain below the limit after the long path, so a name of 4,000 bytes exceeds
  // it whatever else the record holds.
  const std::string bob(4000, 'b');
  EXPECT_EQ(
      rejection(call("connect_remote", connect_args("https://git.example.com/moved.git", bob, "tok-2"))),
      "settings_write_failed");
  // The connection is spread over the git configuration, the credential store and the settings
  // file. All three are checked, because a failure while writing one must not leave the others
  // changed.
  EXPECT_EQ(pexa::remote_url(repo_), "https://git.example.com/company.git");
  EXPECT_EQ(pexa::load_credential()->username, "ann");
  EXPECT_EQ(pexa::load_credential()->token, kToken);
  EXPECT_EQ(pexa::app::read_config().remote_username, "ann");
}

// The approver is on the trust list, so it is the role and not a missing identity that refuses the
// commands. Nothing may be stored on the way to the refusal.
TEST_F(RemoteCommands, OnlyAdministratorsConnectAndDisconnect) {
  with_role("approver");
  EXPECT_EQ(rejection(call("connect_remote", connect_args("https://h/c.git", "ann", kToken))),
            "cannot_manage");
  EXPECT_EQ(rejection(call("disconnect_remote", args())), "cannot_manage");
  EXPECT_EQ(rejection(call("restore_company_main", args())), "cannot_manage");
  EXPECT_EQ(pexa::remote_url(repo_), std::nullopt);
  EXPECT_EQ(entry(), std::nullopt);
  EXPECT_FALSE(pexa::app::read_config().remote_credential_set);
}

// Keeping the remote's released line is an administrator's choice, and one only where the two
// lines moved apart: here nothing changes.
TEST_F(RemoteCommands, KeepingTheCompanyMainNeedsAnAdministratorAndADivergence) {
  const Json keep = args({{"created", "2026-05-04"}});
  for (const char* role : {"admin", "approver"}) {
    // SetUp has already made this device an administrator, so only the second role needs a new
    // trust list.
    if (std::string(role) != "admin") with_role(role);
    // Read inside the loop, after with_role, whose commit would otherwise look like a change made
    // by the command.
    const std::string main = test::git(repo_, "rev-parse main");
    // The administrator gets past the role check and is refused for want of a divergence; the
    // approver does not get that far.
    EXPECT_EQ(rejection(call("keep_company_main", keep)),
              std::string(role) == "admin" ? "main_not_kept" : "cannot_manage");
    EXPECT_EQ(test::git(repo_, "rev-parse main"), main);
    EXPECT_EQ(test::git(repo_, "for-each-ref refs/heads/wip"), "");
  }
}

TEST_F(RemoteCommands, DisconnectWithoutRemoteStillForgetsTheCredential) {
  // Stored directly, without connect_remote, to have a credential and its settings record but no
  // remote in the repository.
  pexa::store_credential({"ann", kToken, "https://h:443"});
  ASSERT_FALSE(pexa::app::update_config([](pexa::app::AppConfig& c) {
    c.remote_credential_set = true;
    c.remote_username = "ann";
  }));
  EXPECT_EQ(call("remote_status", args()).json.dump(),
            R"({"url":null,"credential_set":true,"username":"ann"})");
  ASSERT_EQ(call("disconnect_remote", args()).kind, Reply::Kind::Json);
  EXPECT_EQ(entry(), std::nullopt);
  EXPECT_FALSE(pexa::app::read_config().remote_credential_set);
  EXPECT_EQ(pexa::app::read_config().remote_username, std::nullopt);
}

// --- sync_now and the credential refresh, against a real smart-HTTP server ---------------------

class SyncNow : public RemoteCommands {
 protected:
  // Prepares a first synchronisation that is bound to be refused: the server accepts "ann" with
  // kToken, while the repository is connected with another token.
  void SetUp() override {
    RemoteCommands::SetUp();
    fs::create_directories(tmp_.path() / "srv");
    bare_ = tmp_.path() / "srv" / "company.git";
    test::run("git init -q --bare -b main " + test::sh_quote(bare_.string()));
    // Pushed by file path, past the HTTP server, so that the remote has a main branch before any
    // credential is in play.
    test::git(repo_, "push -q " + test::sh_quote(bare_.string()) + " main");
    server_ = std::make_unique<test::HttpGitServer>(tmp_.path() / "srv", "ann", kToken);
    pexa::connect(repo_, server_->url("company.git"), "ann", "wrong-token");
    // Counts each question, then throws or gives the answer the test has set. It captures the
    // fixture, which is why the base TearDown removes the source.
    pexa::cmd::set_shared_credential_source([this](const fs::path&) {
      ++asked_;
      if (throw_) throw std::runtime_error("service down");
      return answer_;
    });
  }
  // Carries the server's own address, so the delivered credential fits the remote that is
  // connected; whether the server accepts it depends on the secret.
  SharedCredentialAnswer delivered(const std::string& secret) const {
    SharedCredentialAnswer a;
    a.kind = SharedCredentialAnswer::Kind::Delivered;
    a.credential = pexa::cmd::DeliveredCredential{server_->url("company.git"), "ann", secret};
    return a;
  }
  static SharedCredentialAnswer failed(const std::string& text) {
    SharedCredentialAnswer a;
    a.kind = SharedCredentialAnswer::Kind::Failed;
    a.failure = text;
    return a;
  }

  fs::path bare_;
  std::unique_ptr<test::HttpGitServer> server_;
  // Left as constructed, the answer delivers no credential, and the sync then ends in remote_auth.
  SharedCredentialAnswer answer_;
  bool throw_ = false;
  std::atomic<int> asked_{0};
};

TEST_F(SyncNow, RefusedCredentialIsRefreshedOnceAndTheSecondRunAnswers) {
  // A draft branch with a commit of its own gives the sync something to push, so the report shows
  // that the second run did the work.
  test::git(repo_, "checkout -q -b wip/POL-001");
  test::commit_files(repo_, {{"POL-001.md", "draft\n"}});
  answer_ = delivered(kToken);
  ::testing::internal::CaptureStderr();
  Reply r = call("sync_now", args());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_EQ(
      r.json.dump(),
      R"({"pushed":["wip/POL-001"],"rejected":[],"main_fast_forwarded":false,"main_diverged":false,)"
      R"("cleaned":[],"comments_merged":false,"refused_drafts":[],"tag_conflicts":[],"main_refused":null,)"
      R"("brought_forward":[],"behind":[],"refused_incoming":[],"main_merged":false,"main_collisions":[],)"
      R"("push_refused":[],"releases_taken_in":[],"taken_over":[]})");
  EXPECT_EQ(asked_, 1);
  // The delivered token has replaced "wrong-token" in the store, so the next sync needs no
  // refresh.
  EXPECT_EQ(pexa::load_credential()->token, kToken);
  EXPECT_TRUE(test::git_status(bare_, "rev-parse --verify -q refs/heads/wip/POL-001").status == 0);
  // The refresh leaves the settings file alone, and the token shows nowhere.
  EXPECT_FALSE(pexa::app::read_config().remote_credential_set);
  EXPECT_EQ(err.find(kToken), std::string::npos) << err;
  EXPECT_EQ(settings_folder_text().find(kToken), std::string::npos);
  EXPECT_EQ(test::read_file(repo_ / ".git" / "config").find(kToken), std::string::npos);
}

// The source is asked once for each command. When the delivered token is refused too, the command
// gives up instead of asking again, which would otherwise never end with a service that keeps
// delivering a bad token.
TEST_F(SyncNow, RefreshedCredentialRefusedAgainIsRemoteAuthAfterTwoRuns) {
  answer_ = delivered("still-wrong");
  EXPECT_EQ(rejection(call("sync_now", args())), "remote_auth");
  EXPECT_EQ(asked_, 1);
  EXPECT_EQ(server_->refusals(), 4);  // two synchronisations, each answered once
}

TEST_F(SyncNow, EndsOfTheRefreshTable) {
  struct Case {
    SharedCredentialAnswer answer;
    bool throws;
    const char* expected;
  };
  // Of these failures only account_deactivated reaches the user as it is, since it says why access
  // ended. No answer, an unreachable or failing service and an exception all leave the original
  // refusal, remote_auth.
  const Case cases[] = {
      {SharedCredentialAnswer{}, false, "remote_auth"},
      {failed("account_deactivated"), false, "account_deactivated"},
      {failed("backend_unreachable"), false, "remote_auth"},
      {failed("backend_status_500"), false, "remote_auth"},
      {SharedCredentialAnswer{}, true, "remote_auth"},
  };
  for (const Case& c : cases) {
    answer_ = c.answer;
    throw_ = c.throws;
    // The count runs on across calls, so it is set back for each row.
    asked_ = 0;
    EXPECT_EQ(rejection(call("sync_now", args())), c.expected) << c.expected;
    EXPECT_EQ(asked_, 1);
  }
}

TEST_F(SyncNow, OtherFailuresAreAnsweredWithoutAskingTheService) {
  test::git(repo_, "remote remove origin");
  EXPECT_EQ(rejection(call("sync_now", args())), "no_remote");
  // The token is right this time and nothing listens on the port, so the failure is one that no
  // new credential could mend.
  pexa::connect(repo_, "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/c.git", "ann",
                kToken);
  EXPECT_EQ(rejection(call("sync_now", args())), "remote_unreachable");
  EXPECT_EQ(asked_, 0);
}

TEST_F(SyncNow, DiscardingARemoteDraftNeedsItsOwnerOrAnAdministrator) {
  // The remote draft points at the same commit as main, which this device did not make.
  test::git(repo_, "push -q " + test::sh_quote(bare_.string()) + " main:refs/heads/wip/POL-002");
  // Connected with the right token, so that the refusals below come from the role and ownership
  // checks and not from the server.
  pexa::connect(repo_, server_->url("company.git"), "ann", kToken);
  const Json discard = args({{"docId", "POL-002"}});

  with_role("reader");
  EXPECT_EQ(rejection(call("discard_remote_draft", discard)), "cannot_edit");
  // Takes the identity away and puts it back afterwards, as the steps below need it for the
  // author's role.
  ASSERT_FALSE(pexa::app::update_config([](pexa::app::AppConfig& c) { c.device_public_key.reset(); }));
  EXPECT_EQ(rejection(call("discard_remote_draft", discard)), "no_identity");
  ASSERT_FALSE(pexa::app::update_config(
      [](pexa::app::AppConfig& c) { c.device_public_key = pexa::device_public_key(); }));
  EXPECT_EQ(test::git_status(bare_, "rev-parse --verify -q refs/heads/wip/POL-002").status, 0);

  // An author deletes her own draft for everyone, never a colleague's (its tip is Root's).
  with_role("author");
  // The document id becomes part of a branch name, so one that climbs out of the drafts must be
  // refused before anything is deleted.
  EXPECT_EQ(rejection(call("discard_remote_draft", args({{"docId", "../main"}}))), "invalid_path");
  // Sets by hand what a fetch would have recorded, so the command can see whose commit the remote
  // draft ends in.
  test::git(repo_, "update-ref refs/remotes/origin/wip/POL-002 main");
  EXPECT_EQ(rejection(call("discard_remote_draft", discard)), "not_draft_owner");
  EXPECT_EQ(test::git_status(bare_, "rev-parse --verify -q refs/heads/wip/POL-002").status, 0);
  test::git(repo_, "checkout -q -b wip/POL-003");
  // Signed with the device's own key, which makes this draft the author's, unlike POL-002.
  test::commit_signed(repo_, {{"POL-003.md", "draft\n"}}, "Draft", "Me", pexa::device_key());
  test::git(repo_, "push -q " + test::sh_quote(bare_.string()) + " wip/POL-003");
  // The push went to a file path and not to "origin", so the tracking branch has to be set
  // separately.
  test::git(repo_, "update-ref refs/remotes/origin/wip/POL-003 wip/POL-003");
  test::git(repo_, "checkout -q main");
  Reply mine = call("discard_remote_draft", args({{"docId", "POL-003"}}));
  ASSERT_EQ(mine.kind, Reply::Kind::Json) << mine.text();
  // A status other than 0 means that the bare repository no longer has the branch.
  EXPECT_NE(test::git_status(bare_, "rev-parse --verify -q refs/heads/wip/POL-003").status, 0);

  with_role("admin");
  // The same request that was refused for the author succeeds here, as an administrator needs no
  // ownership.
  Reply r = call("discard_remote_draft", discard);
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_NE(test::git_status(bare_, "rev-parse --verify -q refs/heads/wip/POL-002").status, 0);
}

// --- a company remote that accepts and never answers -------------------------------------------

class SilentRemoteCommands : public RemoteCommands {
 protected:
  void SetUp() override {
    RemoteCommands::SetUp();
    pexa::connect(repo_, server_.url(), "ann", kToken);
  }
  // The hook refers to waiting_ and the time limits are global, so both are put back before the
  // members are destroyed.
  void TearDown() override {
    pexa::set_network_wait_hook_for_tests(nullptr);
    pexa::set_network_timeouts_for_tests(pexa::kConnectTimeout, pexa::kStallTimeout);
    RemoteCommands::TearDown();
  }
  // Raised once the sync waits on the remote, in its network half.
  test::Signal& sync_waits() {
    // Must be in place before the sync starts, or its wait could begin unnoticed and the test
    // would wait for a signal that never comes.
    pexa::set_network_wait_hook_for_tests([&] { waiting_.raise(); });
    return waiting_;
  }
  test::SilentServer server_;
  test::Signal waiting_;
};

TEST_F(SilentRemoteCommands, WhileASyncHangsWritersAndOtherCommandsAnswerAtOnce) {
  using namespace std::chrono_literals;
  // The second limit, 600 seconds, is the one a silent server runs into. It is set so long that
  // the sync cannot end by itself while the test is looking.
  pexa::set_network_timeouts_for_tests(2s, 600s);
  // Created before the sync starts, so that there is a document to save while it hangs.
  const Reply created = call("new_document", {{"path", repo_.string()},
                                              {"docType", "POL"},
                                              {"title", "Policy"},
                                              {"created", "2026-03-01"},
                                              {"locale", "en"}});
  ASSERT_EQ(created.kind, Reply::Kind::Json) << created.text();
  test::Signal& waiting = sync_waits();
  // Runs on its own thread, as the call returns only when the sync ends. The future waits for that
  // thread when it is destroyed, so the sync has to be ended before the test can finish.
  auto syncing = std::async(std::launch::async, [&] { return call("sync_now", args()); });
  waiting.wait();
  // A wait of zero seconds only asks for the state: timeout means that the sync is still running.
  ASSERT_EQ(syncing.wait_for(0s), std::future_status::timeout);
  // The sync waits on the remote until it is cancelled below, so both answer while it hangs:
  // were either to wait for the sync, it would never answer.
  const Reply saved = call("save_document", args({{"docPath", created.json["path"]},
                                                  {"body", "Saved during the sync.\n"},
                                                  {"addresses", Json::array()}}));
  EXPECT_EQ(saved.kind, Reply::Kind::Json) << saved.text();
  const Reply version = call("core_version");
  EXPECT_EQ(version.kind, Reply::Kind::Json);
  // Asked again after both answers, which proves that they came during the sync and not after it.
  EXPECT_EQ(syncing.wait_for(0s), std::future_status::timeout);
  // Cancelling is reported with the same code as a remote that cannot be reached.
  pexa::cancel_network_operations(repo_);
  EXPECT_EQ(rejection(syncing.get()), "remote_unreachable");
}

// The disconnection has to cancel the running sync rather than wait for it; if it waited, both
// calls would hang until the limit.
TEST_F(SilentRemoteCommands, DisconnectingTheRemoteEndsAHangingSync) {
  using namespace std::chrono_literals;
  pexa::set_network_timeouts_for_tests(2s, 600s);
  test::Signal& waiting = sync_waits();
  auto syncing = std::async(std::launch::async, [&] { return call("sync_now", args()); });
  waiting.wait();
  ASSERT_EQ(syncing.wait_for(0s), std::future_status::timeout);
  // Nothing but the disconnection ends the sync within its 600 s limit, far beyond the suite's.
  EXPECT_EQ(call("disconnect_remote", args()).kind, Reply::Kind::Json);
  EXPECT_EQ(rejection(syncing.get()), "remote_unreachable");
}
