// Team tokens against the fakes' self-managed GitLab, the accounts service and the git role that
// serves the project to its current project access tokens: what is minted and handed over, that
// the token clones the repository, rotation, and the refusals of both commands.
#include "provider_fixture.h"
#include "version_control/libgit2.h"

namespace {

using namespace pexa::testing;

// 2027-03-01 00:00 UTC: a year of 365 days later is 2028-02-29, because 2028 has a leap day.
constexpr const char* kNow = "1803859200";
constexpr const char* kExpiry = "2028-02-29";
// The project path stands as one URL segment with its slash percent-encoded, which is how GitLab's
// API takes a path in place of a numeric id. Logged requests are compared with this text and
// faults are registered under it, so both rely on the encoded form.
constexpr const char* kProject = "/api/v4/projects/acme%2Fhandbook/access_tokens";

// Sets up an administrator with a release bound to company co-9, a signed-in account, a stored
// GitLab connection and a bare repository behind the fake GitLab. Tests start a command and then
// compare three records: GitLab's request log, its list of project tokens, and the last credential
// put to the accounts service.
class TeamTokens : public ProviderTest {
 protected:
  // The base set-up comes first because the steps below use its repository, temporary folder and
  // fakes. The clock is pinned before any command runs, so the expiry dates computed from it match
  // kExpiry.
  void SetUp() override {
    ProviderTest::SetUp();
    ::setenv("PEXA_TEST_NOW_S", kNow, 1);
    become("admin", "Ada");
    release_company(pexa::AccountsBinding{"co-9", fakes().prod_base()});
    seed_account("ann@example.com", "t-seeded");
    sign_in_locally("t-seeded");
    root_ = tmp_ / "gitlab";
    fs::create_directories(root_ / "acme");
    // The bare repository starts on main, the branch pushed next. With another initial branch its
    // HEAD would name a branch that does not exist, and a clone would have no HEAD to compare.
    test::run("git init -q --bare -b main " + test::sh_quote((root_ / "acme" / "handbook.git").string()));
    test::git(repo_, "push -q " + test::sh_quote((root_ / "acme" / "handbook.git").string()) + " main");
    fakes().gitlab_seed({{"gitRoot", root_.string()}});
    gitlab_remote("acme/handbook");
    url_ = fakes().gitlab_remote("acme/handbook");
    connect_pat("glpat-admin");
  }
  // What the accounts service stored, as the PUT's body.
  Json stored_credential() {
    // Stays null when no PUT was recorded, which tests use to show that nothing was handed over.
    // The loop does not stop at a match, so after several hand-overs the latest one is returned.
    Json out;
    for (const Json& r : recorded())
      if (r["method"] == "PUT" && r["path"] == "/v1/companies/repo-credential") out = r;
    return out;
  }
  // Retired and revoked tokens stay in this list, so positions follow the order of minting: after
  // one creation and one rotation, index 0 is the old token and index 1 its successor.
  Json project_tokens() { return fakes().gitlab_state()["projectTokens"]["acme/handbook"]; }
  // The git command line, with the token as the Basic password.
  int clone_with(const std::string& token, const std::string& folder) {
    // The user name is the one the command hands to the service as "username", so the clone logs
    // in as a member's would.
    const std::string address = "https://pexa-team:" + token + "@" + host() + "/acme/handbook.git";
    // The user's and the system's git configuration are shut out, so no credential helper there
    // can supply another password, and with prompts off a refused token ends in a non-zero status
    // instead of waiting for input. Each call needs a new folder name: git refuses to clone into a
    // filled folder, which would look like a refused token.
    return test::run_status(
               "GIT_SSL_CAINFO=" + test::sh_quote(fakes().ca_file().string()) +
               " GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_TERMINAL_PROMPT=0 git clone -q " +
               test::sh_quote(address) + " " + test::sh_quote((tmp_ / folder).string()) + " 2>&1")
        .status;
  }

  fs::path root_;
  std::string url_;
};

TEST_F(TeamTokens, CreateMintsAProjectTokenThatClonesTheRepository) {
  EXPECT_EQ(ok("create_team_token").json, Json(nullptr));

  const Json log = gitlab_log();
  // Exactly one request: a successful creation asks GitLab for nothing but the minting itself.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], kProject);
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer glpat-admin");
  // Compared as text, so the order of the keys and the spacing count as well as the values.
  EXPECT_EQ(log[0]["body"],
            std::string(R"({"access_level":30,"expires_at":")") + kExpiry +
                R"(","name":"pexa team token","scopes":["read_repository","write_repository"]})");

  const Json minted = project_tokens();
  ASSERT_EQ(minted.size(), 1u);
  const std::string token = minted[0]["token"];
  // The id is dumped as a number, without quotes, while the secret and the address are strings.
  // The expiry is the one GitLab was asked for.
  EXPECT_EQ(stored_credential()["body"], R"({"provider":"gitlab","providerExpiresAt":")" +
                                             std::string(kExpiry) + R"(","providerTokenId":)" +
                                             minted[0]["id"].dump() + R"(,"secret":")" + token +
                                             R"(","url":")" + url_ + R"(","username":"pexa-team"})");
  // The token must not end up in the project's own remote: the address there stays as it was.
  EXPECT_EQ(pexa::remote_url(repo_), url_);
  EXPECT_EQ(clone_with(token, "clone"), 0);
  EXPECT_EQ(test::git(tmp_ / "clone", "rev-parse HEAD"), head());
  // The counter-check: the git role turns down the administrator's own token, so the clone above
  // succeeded because of the minted one.
  EXPECT_NE(clone_with("glpat-admin", "refused"), 0);
}

// The member's side: joining with the shared credential clones through the minted token.
TEST_F(TeamTokens, AMemberJoinsThroughTheMintedToken) {
  ok("create_team_token");
  fakes().seed({{"invites",
                 {{{"id", "inv-1"},
                   {"email", "bo@acme.test"},
                   {"name", "Bo"},
                   {"role", "author"},
                   {"companyId", "co-9"},
                   {"companyName", "Acme"}}}}});
  // From here on the process plays Bo's computer. The keyring is replaced, the cached device key,
  // credential and session are dropped, and the folders change; otherwise Ann's secrets would
  // still be at hand and the join would prove nothing. The fakes keep their state, and with it the
  // credential Ann handed over.
  pexa::set_credential_store(pexa::make_memory_credential_store());
  pexa::reset_device_key_cache_for_tests();
  pexa::reset_credential_cache_for_tests();
  accounts::reset_session_cache_for_tests();
  host_.config = tmp_ / "bo-config";
  host_.data = tmp_ / "bo-data";
  ASSERT_EQ(call("join_request_code", {{"email", "bo@acme.test"}, {"locale", "en"}}).kind, Reply::Kind::Json);
  // The code can only be read after the request above, since that request makes the service issue
  // it. Verifying signs Bo in, which joining then needs.
  Reply verified = call("join_verify_code", {{"email", "bo@acme.test"}, {"code", fakes().last_code()}});
  ASSERT_EQ(verified.kind, Reply::Kind::Json) << verified.text();
  Reply joined = call("join_company", {{"today", "2027-03-01"}});
  ASSERT_EQ(joined.kind, Reply::Kind::Json) << joined.text();
  const fs::path clone = joined.json["folder"].get<std::string>();
  EXPECT_EQ(pexa::remote_url(clone), url_);
  EXPECT_TRUE(fs::exists(clone / pexa::kSignersFile));
}

TEST_F(TeamTokens, TheAddressGoesWithoutItsUserInformation) {
  // The remote carries a user name and a token of its own. Neither may reach the service, and the
  // command also rewrites the local remote to the plain address, as the last check shows.
  const std::string leaky = "https://ann:glpat-leak@" + host() + "/acme/handbook.git";
  test::git(repo_, "remote set-url origin " + test::sh_quote(leaky));
  ok("create_team_token");
  const std::string body = stored_credential()["body"];
  EXPECT_EQ(body.find("glpat-leak"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("url":")" + url_ + R"(")"), std::string::npos) << body;
  EXPECT_EQ(pexa::remote_url(repo_), url_);
}

TEST_F(TeamTokens, CreateRepliesAndRefusals) {
  struct Case {
    int status;
    std::string body;
    std::string answer;         // empty: success
    std::string handed_expiry;  // what the service then got as providerExpiresAt
  };
  // When GitLab's answer has a null expiry, the date that was asked for is handed over instead. An
  // id sent as the string "43" is a decoding error, although the status is 201. A message that is
  // an object, not text, is passed on as its JSON.
  const Case cases[] = {
      {201, R"({"id":41,"token":"glpat-a","expires_at":"2027-12-31"})", "", "2027-12-31"},
      {201, R"({"id":42,"token":"glpat-b","expires_at":null})", "", kExpiry},
      {201, R"({"id":"43","token":"glpat-c"})", "error decoding response body", ""},
      {404, R"({"message":"404 Project Not Found"})", "provider_not_found", ""},
      {403, R"({"message":"403 Forbidden"})", "provider_denied:403 Forbidden", ""},
      {400, R"({"message":{"expires_at":["is invalid"]}})", R"(provider_error:{"expires_at":["is invalid"]})",
       ""},
  };
  for (const Case& c : cases) {
    // The reset also empties the recorded requests; without it, a refused case would still find
    // the PUT of an earlier success. Everything the command needs at the fakes is therefore seeded
    // again for each case.
    fakes().reset();
    fakes().gitlab_seed({{"gitRoot", root_.string()}, {"knownTokens", {"glpat-a", "glpat-b"}}});
    seed_account("ann@example.com", "t-seeded");
    connect_pat("glpat-admin");
    // The fault answers in place of the fake's own minting and applies once, so each case gets
    // just its own answer.
    fakes().gitlab_fault({{"path", kProject}, {"status", c.status}, {"body", c.body}, {"once", true}});
    Reply r = call("create_team_token", args());
    if (c.answer.empty()) {
      ASSERT_EQ(r.kind, Reply::Kind::Json) << c.body << ": " << r.text();
      const Json sent = Json::parse(stored_credential()["body"].get<std::string>());
      EXPECT_EQ(sent["providerExpiresAt"], c.handed_expiry) << c.body;
    } else {
      EXPECT_EQ(r.text(), c.answer) << c.body;
      EXPECT_TRUE(stored_credential().is_null()) << c.body;
    }
  }
  // Without a connection, or one for another host, nothing goes to GitLab.
  fakes().reset();
  provider::delete_provider_connection();
  EXPECT_EQ(refused("create_team_token"), "provider_not_connected");
  // The host is the only thing wrong with this connection. The next step restores no connection
  // but shortens the remote to a single path segment, without a group, and that is reported ahead
  // of the host mismatch.
  provider::store_provider_connection({host(true), "ann", "pat", "glpat-admin", std::nullopt, std::nullopt});
  EXPECT_EQ(refused("create_team_token"), "provider_host_mismatch");
  set_remote("https://" + host() + "/handbook");
  EXPECT_EQ(refused("create_team_token"), "provider_unsupported_remote");
  EXPECT_TRUE(gitlab_log().empty());
}

TEST_F(TeamTokens, RotationReplacesTheTokenFoundThroughTheService) {
  ok("create_team_token");
  const std::int64_t first = project_tokens()[0]["id"];
  const std::string old_token = project_tokens()[0]["token"];
  // The local remote no longer matters: the service's address names the project.
  test::git(repo_, "remote set-url origin https://elsewhere.example/other/project.git");
  EXPECT_EQ(ok("rotate_team_token").json, Json(nullptr));

  const Json log = gitlab_log();
  ASSERT_EQ(log.size(), 2u);
  // The rotation addresses the first token by its id, which the command can only know from the
  // service's stored credential.
  EXPECT_EQ(log[1]["path"], std::string(kProject) + "/" + std::to_string(first) + "/rotate");
  EXPECT_EQ(log[1]["body"], std::string(R"({"expires_at":")") + kExpiry + R"("})");
  const Json tokens = project_tokens();
  ASSERT_EQ(tokens.size(), 2u);
  const Json sent = Json::parse(stored_credential()["body"].get<std::string>());
  EXPECT_EQ(sent["providerTokenId"], tokens[1]["id"]);
  EXPECT_NE(sent["providerTokenId"], first);
  EXPECT_EQ(sent["secret"], tokens[1]["token"]);
  EXPECT_EQ(sent["url"], url_);
  EXPECT_EQ(clone_with(tokens[1]["token"], "rotated"), 0);
  // Rotation retires the predecessor at once, so the old secret no longer clones.
  EXPECT_NE(clone_with(old_token, "old"), 0);

  // The token is gone at GitLab.
  fakes().gitlab_fault({{"path", std::string(kProject) + "/" + tokens[1]["id"].dump() + "/rotate"},
                        {"status", 404},
                        {"body", R"({"message":"404 Not Found"})"},
                        {"once", true}});
  EXPECT_EQ(refused("rotate_team_token"), "provider_token_gone");
  // A connection for another host than the service's address.
  provider::store_provider_connection({host(true), "ann", "pat", "glpat-admin", std::nullopt, std::nullopt});
  EXPECT_EQ(refused("rotate_team_token"), "provider_host_mismatch");
}

// No write token is left alive that nobody holds: nothing is minted while the service or the
// session is missing, a minted token whose hand-over fails is revoked, and a rotated one (whose
// predecessor GitLab has already retired) stays in this computer's keyring until the service has it.
TEST_F(TeamTokens, NoTokenOutlivesAFailedHandOver) {
  fakes().fault(
      {{"path", "/v1/companies/repo-credential/status"}, {"status", 503}, {"body", ""}, {"once", true}});
  // The service is asked for its status before anything is minted. The log checked below is still
  // empty after both refusals, so neither a failing service nor a missing session leads to a
  // token.
  EXPECT_EQ(refused("create_team_token"), "backend_status_503");
  accounts::delete_session();
  EXPECT_EQ(refused("create_team_token"), "unauthorized");
  EXPECT_TRUE(gitlab_log().empty());
  sign_in_locally("t-seeded");

  fakes().fault({{"path", "/v1/companies/repo-credential"},
                 {"method", "PUT"},
                 {"status", 503},
                 {"body", ""},
                 {"once", true}});
  EXPECT_EQ(refused("create_team_token"), "backend_status_503");
  ASSERT_EQ(project_tokens().size(), 1u);
  // The token was minted before the PUT failed, so it exists and has to be revoked; the DELETE is
  // the last thing GitLab hears.
  EXPECT_EQ(project_tokens()[0]["revoked"], true);
  EXPECT_EQ(gitlab_log().back()["method"], "DELETE");

  // The list now holds the revoked token at index 0 and this one at index 1. The rotation that
  // follows adds index 2, the token whose hand-over fails.
  ASSERT_EQ(ok("create_team_token").json, Json(nullptr));
  fakes().fault({{"path", "/v1/companies/repo-credential"},
                 {"method", "PUT"},
                 {"status", 503},
                 {"body", ""},
                 {"once", true}});
  EXPECT_EQ(refused("rotate_team_token"), "team_token_kept");
  const Json tokens = project_tokens();
  ASSERT_EQ(tokens.size(), 3u);
  EXPECT_EQ(tokens[1]["active"], false);
  EXPECT_EQ(tokens[2]["active"], true);
  // The request count is taken here so that the next rotation can be shown to send GitLab nothing.
  const std::size_t asked = gitlab_log().size();
  // The next rotation hands the kept token over instead of retiring it unseen.
  EXPECT_EQ(ok("rotate_team_token").json, Json(nullptr));
  EXPECT_EQ(gitlab_log().size(), asked);
  EXPECT_EQ(Json::parse(stored_credential()["body"].get<std::string>())["secret"], tokens[2]["token"]);
  EXPECT_EQ(clone_with(tokens[2]["token"], "kept"), 0);
  // Handed over once, it is gone from the keyring: the rotation after that rotates at GitLab.
  EXPECT_EQ(ok("rotate_team_token").json, Json(nullptr));
  EXPECT_EQ(gitlab_log().size(), asked + 1);
}

TEST_F(TeamTokens, CredentialsNotMintedAtGitLabAreRotatedByHand) {
  const Json base = {{"companyId", "co-9"}, {"url", url_}, {"username", "team"}, {"secret", "s"}};
  // Each extra misses one condition for automatic rotation: no provider, a provider in other
  // letter case, no token id, and a null token id.
  const Json extras[] = {
      Json::object(),
      {{"provider", "GitLab"}, {"providerTokenId", 5}},
      {{"provider", "gitlab"}},
      {{"provider", "gitlab"}, {"providerTokenId", nullptr}},
  };
  for (const Json& extra : extras) {
    Json credential = base;
    credential.update(extra);
    fakes().seed({{"credential", credential}});
    EXPECT_EQ(refused("rotate_team_token"), "rotate_manual") << extra.dump();
  }
  // Provider and id are right here, but without an address no project can be named for the
  // rotation.
  Json without_url = base;
  without_url.erase("url");
  without_url.update({{"provider", "gitlab"}, {"providerTokenId", 5}});
  fakes().seed({{"credential", without_url}});
  EXPECT_EQ(refused("rotate_team_token"), "rotate_manual");
  EXPECT_TRUE(gitlab_log().empty());
}

}  // namespace
