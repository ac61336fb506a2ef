// The GitLab connection against the self-managed listener of the fakes: status, connecting with
// a personal access token, disconnecting, the REST frame (token refresh, refusals) and the
// protection of "main".
#include "provider_fixture.h"

namespace {

using Provider = pexa::testing::ProviderTest;
using namespace pexa::testing;
using pexa::provider::ProviderConnection;

// Rebuilds the repository and the stored record for each row, so nothing carries over between
// rows. Hosts are compared as plain text, with letter case and port included: a remote on
// Git.Example.com:8443 does not match a record for git.example.com:8443, and neither does the same
// name without its port.
TEST_F(Provider, StatusFollowsTheRemoteAndTheStoredRecord) {
  // An absent remote or record_host means that the row sets none. remote_host is a Json value so
  // that null can stand for a remote that yields no host.
  struct Case {
    std::optional<std::string> remote;
    std::optional<std::string> record_host;
    Json remote_host;
    bool oauth_available;
    bool host_matches;
  };
  const std::string self = "https://git.example.com:8443/group/project.git";
  const std::string hosted = "https://" + pexa::provider::hosted_host() + "/group/project.git";
  // The ssh form git@host:path yields a null remote_host and so matches no record. In the last
  // row, ":443" appended to the hosted host is enough to make the text differ, and the browser
  // sign-in is no longer offered.
  const Case cases[] = {
      {std::nullopt, std::nullopt, nullptr, false, false},
      {std::nullopt, "git.example.com:8443", nullptr, false, false},
      {self, std::nullopt, "git.example.com:8443", false, false},
      {self, "git.example.com:8443", "git.example.com:8443", false, true},
      {"https://Git.Example.com:8443/group/project.git", "git.example.com:8443", "Git.Example.com:8443",
       false, false},
      {"https://git.example.com/group/project.git", "git.example.com:8443", "git.example.com", false, false},
      {"git@git.example.com:group/project.git", "git.example.com:8443", nullptr, false, false},
      {hosted, std::nullopt, pexa::provider::hosted_host(), true, false},
      {"https://" + pexa::provider::hosted_host() + ":443/group/project.git", std::nullopt,
       pexa::provider::hosted_host() + ":443", false, false},
  };
  for (const Case& c : cases) {
    // The remote lives in the repository's own configuration, so a row without a remote needs a
    // new repository rather than the one the previous row configured.
    fs::remove_all(repo_);
    repo_ = test::make_repo_with_files(tmp_ / "company", {{"README.md", "x\n"}});
    if (c.remote) set_remote(*c.remote);
    pexa::provider::delete_provider_connection();
    if (c.record_host) pexa::provider::store_provider_connection({*c.record_host, "ann", "pat", "t", {}, {}});
    const Json s = ok("provider_status").json;
    const std::string label = c.remote.value_or("(none)") + " / " + c.record_host.value_or("(none)");
    EXPECT_EQ(s["remote_host"], c.remote_host) << label;
    EXPECT_EQ(s["oauth_available"], c.oauth_available) << label;
    // Whether there is a connection, its user name and its method follow from the record alone;
    // the remote decides only the host, the sign-in offer and the match.
    EXPECT_EQ(s["connected"], c.record_host.has_value()) << label;
    EXPECT_EQ(s["username"], c.record_host ? Json("ann") : Json(nullptr)) << label;
    EXPECT_EQ(s["method"], c.record_host ? Json("pat") : Json(nullptr)) << label;
    EXPECT_EQ(s["host_matches"], c.host_matches) << label;
    // The expected names are not in alphabetical order, so this comparison also fixes the order in
    // which the reply writes its fields.
    std::vector<std::string> keys;
    for (const auto& item : s.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"remote_host", "oauth_available", "connected", "username",
                                              "method", "host_matches"}));
  }
  // Outside any repository there is no remote, which is not a failure.
  pexa::provider::store_provider_connection({"h", "ann", "pat", "t", {}, {}});
  Reply outside = call("provider_status", {{"repoPath", (tmp_ / "nowhere").string()}});
  ASSERT_EQ(outside.kind, Reply::Kind::Json) << outside.text();
  EXPECT_EQ(outside.json["remote_host"], nullptr);
  // The record belongs to the application and not to a repository, so it counts as connected even
  // for a path that holds none.
  EXPECT_EQ(outside.json["connected"], true);
}

// A record that cannot be read fails the commands that need its content. Disconnecting must not
// depend on reading it, or a damaged record could never be removed through the application.
TEST_F(Provider, ADamagedRecordFailsTheStatusAndDisconnectingStillRemovesIt) {
  gitlab_remote();
  // Written straight into the credential store, past store_provider_connection, because the record
  // has to lack its access_token.
  pexa::credential_store().set(pexa::kAppIdentifier, pexa::provider::kConnectionAccount,
                               R"({"host":"h","username":"u","method":"pat"})");
  EXPECT_EQ(refused("provider_status"), "release_invalid");
  EXPECT_EQ(refused("protection_status"), "release_invalid");
  const Json s = ok("disconnect_provider").json;
  EXPECT_EQ(s["connected"], false);
  // The reply to a disconnection is the status afterwards, so it still names the host of the
  // remote, which stays configured.
  EXPECT_EQ(s["remote_host"], host());
  EXPECT_EQ(entry(), std::nullopt);
  EXPECT_EQ(ok("disconnect_provider").json["connected"], false);  // nothing stored: still fine
  EXPECT_TRUE(gitlab_log().empty());
}

TEST_F(Provider, ATokenConnectsTrimmedWithTheHostAndPortOfTheRemote) {
  become("admin");
  gitlab_remote("group/sub/project");
  // An earlier OAuth record is replaced whatever its host.
  pexa::provider::store_provider_connection({"elsewhere", "old", "oauth", "a", "r", 5});
  // The fake is given the token without its surrounding blanks, so the sign-in succeeds only if
  // the command trims the space, line break and tab first.
  fakes().gitlab_seed({{"users", {{"glpat-1", "ann"}}}});
  const Json s = ok("connect_gitlab_pat", {{"token", " glpat-1\n\t"}}).json;
  EXPECT_EQ(
      s,
      Json::parse(
          R"({"remote_host":")" + host() +
          R"(","oauth_available":false,"connected":true,"username":"ann","method":"pat","host_matches":true})"));
  // Compared as raw text to show that a token record carries neither a refresh token nor an
  // expiry; the "r" and 5 of the replaced OAuth record must not survive in it.
  EXPECT_EQ(entry(),
            R"({"host":")" + host() + R"(","username":"ann","method":"pat","access_token":"glpat-1"})");
  // The single request is where the user name comes from: the caller passes only a token, and
  // GitLab's answer says whose it is.
  const Json log = gitlab_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/api/v4/user");
  EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer glpat-1");
}

// Stores a record first and then fails to connect in every way of the table. The new record may be
// written only after GitLab has named the user, so the earlier one must still be there each time.
TEST_F(Provider, AFailedConnectStoresNothing) {
  become("admin");
  gitlab_remote();
  const ProviderConnection earlier{"elsewhere", "old", "pat", "keep", {}, {}};
  pexa::provider::store_provider_connection(earlier);
  struct Case {
    const char* token;
    Json fault;  // on /api/v4/user, or null
    std::string answer;
  };
  // The first two rows set no fault and get the fake's own 401. A 200 reply is refused when it has
  // no username or when text follows the JSON. The 302 is itself taken as the answer and not
  // followed: its target, port 1 on this machine, plays no part in the result.
  const Case cases[] = {
      {"wrong", nullptr, "provider_denied:401 Unauthorized"},
      {"   ", nullptr, "provider_denied:401 Unauthorized"},
      {"t", {{"status", 200}, {"body", R"({"id":1,"name":"Ann"})"}}, "error decoding response body"},
      {"t", {{"status", 200}, {"body", R"({"username":"a"} x)"}}, "error decoding response body"},
      {"t", {{"status", 500}, {"body", ""}}, "provider_error:"},
      {"t", {{"status", 404}, {"body", R"({"message":"404 Not Found"})"}}, "provider_not_found"},
      {"t", {{"status", 302}, {"body", ""}, {"location", "https://127.0.0.1:1/user"}}, "provider_error:"},
  };
  for (const Case& c : cases) {
    if (!c.fault.is_null()) {
      Json fault = c.fault;
      fault["path"] = "/api/v4/user";
      // The fault answers one request and is then used up, so it cannot spill into the next row.
      fault["once"] = true;
      fakes().gitlab_fault(fault);
    }
    EXPECT_EQ(refused("connect_gitlab_pat", {{"token", c.token}}), c.answer)
        << c.token << " " << c.fault.dump();
    // Without this reset the record could come from the in-memory cache, and a changed entry in
    // the credential store would go unnoticed.
    pexa::provider::reset_connection_cache_for_tests();
    EXPECT_EQ(pexa::provider::load_provider_connection(), earlier);
  }
  // A blank token goes out as "Bearer " and nothing else.
  EXPECT_EQ(gitlab_log()[1]["headers"]["authorization"].get<std::string>().rfind("Bearer", 0), 0u);

  // No reply at all.
  set_remote("https://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/group/project.git");
  // Nothing listens on that port, so the connection itself fails; that has its own code, apart
  // from the refusals GitLab words itself.
  EXPECT_EQ(refused("connect_gitlab_pat", {{"token", "t"}}), "provider_unreachable");
  // Remotes that name no GitLab project.
  set_remote("https://" + host() + "/project.git");
  // A path of one segment has no group in front of the project, so it cannot name a GitLab project
  // even on the right host.
  EXPECT_EQ(refused("connect_gitlab_pat", {{"token", "t"}}), "provider_unsupported_remote");
  pexa::disconnect(repo_);
  EXPECT_EQ(refused("connect_gitlab_pat", {{"token", "t"}}), "no_remote");
  EXPECT_EQ(pexa::provider::load_provider_connection(), earlier);
}

// The stored token is one the fake accepts, so the refusals can only come from the role.
TEST_F(Provider, OnlyAnAdministratorConnectsOrProtectsAndBeforeAnyRequest) {
  become("approver");
  gitlab_remote();
  connect_pat("tok");
  EXPECT_EQ(refused("connect_gitlab_pat", {{"token", "tok"}}), "cannot_manage");
  EXPECT_EQ(refused("protect_main"), "cannot_manage");
  // Has to be checked before the status read below, which sends a request of its own.
  EXPECT_TRUE(gitlab_log().empty());
  // Reading the protection needs no identity.
  EXPECT_EQ(ok("protection_status").json, nullptr);
}

// Feeds replies built by hand to provider_error, with no server involved. The status picks the
// code: 401 and 403 give provider_denied, 404 gives provider_not_found whatever the body says, and
// the other statuses give provider_error, except that a 400 whose text speaks of permission, in
// upper or lower case, counts as denied.
TEST(ProviderError, RefusalsCarryGitLabsExplanation) {
  struct Case {
    long status;
    std::string body;
    std::string answer;
  };
  // The text is taken from error_description, then message, then error, and a null field is passed
  // over. A message that is no string is written as compact JSON, so 42 becomes "42". A body that
  // is malformed as a whole gives no text: an error that is a number, a repeated key or trailing
  // characters lose even a readable message. Of 500 characters the first 200 remain, followed by
  // an ellipsis.
  const Case cases[] = {
      {400, R"({"error_description":"Insufficient PERMISSIONS for this"})",
       "provider_denied:Insufficient PERMISSIONS for this"},
      {400, R"({"error":"invalid_grant"})", "provider_error:invalid_grant"},
      {400, R"({"message":{"base":["not allowed"], "name": ["x"]}})",
       R"(provider_error:{"base":["not allowed"],"name":["x"]})"},
      {400, R"({"message":["You have no permission"]})", R"(provider_denied:["You have no permission"])"},
      {401, R"({"message":"401 Unauthorized","error":"e"})", "provider_denied:401 Unauthorized"},
      {403, R"({"error_description":"d","message":"m","error":"e"})", "provider_denied:d"},
      {403, R"({"error_description":null,"message":null,"error":"e"})", "provider_denied:e"},
      {403, R"({"message":42})", "provider_denied:42"},
      {401, R"({"error":5,"message":"m"})", "provider_denied:"},
      {401, R"({"error_description":true})", "provider_denied:"},
      {401, R"({"message":"a","message":"b"})", "provider_denied:"},
      {401, "<html>no</html>", "provider_denied:"},
      {403, R"(["message"])", "provider_denied:"},
      {404, R"({"message":"404 Project Not Found"})", "provider_not_found"},
      {404, "", "provider_not_found"},
      {500, "", "provider_error:"},
      {502, R"({"message":"bad gateway"})", "provider_error:bad gateway"},
      {402, R"({"message":"pay"})", "provider_error:pay"},
      {409, R"({"message":"exists"} trailing)", "provider_error:"},
      // GitLab's words are its own: cleaned of line breaks and direction controls, and capped.
      {422, R"({"message":"a\r\nb\u202ec"})", "provider_error:abc"},
      {422, R"({"message":")" + std::string(500, 'm') + R"("})",
       "provider_error:" + std::string(200, 'm') + "\u2026"},
  };
  for (const Case& c : cases) {
    pexa::http::Response reply;
    reply.status = c.status;
    reply.body = c.body;
    EXPECT_EQ(pexa::provider::provider_error(reply), c.answer) << c.status << " " << c.body;
  }
  // A reply cut off for its size still gets its code from the status; nothing is quoted from it,
  // so the text after the colon is empty.
  pexa::http::Response huge;
  huge.status = 403;
  huge.too_large = true;
  EXPECT_EQ(pexa::provider::provider_error(huge), "provider_denied:");
}

// Pins the clock to kNow through PEXA_TEST_NOW_S, which makes expiry times exact numbers. oauth()
// stores a record, bearer() asks for a usable token, and stored() reads back what the refresh left
// behind.
class Bearer : public ProviderTest {
 protected:
  static constexpr std::int64_t kNow = 1'800'000'000;
  // The base SetUp clears PEXA_TEST_NOW_S, so the variable can be set only after it; the base
  // TearDown clears it again.
  void SetUp() override {
    ProviderTest::SetUp();
    ::setenv("PEXA_TEST_NOW_S", std::to_string(kNow).c_str(), 1);
  }
  // The fake learns the refresh token "r-1" whatever is stored here, so passing another value
  // gives a record that GitLab refuses to refresh. The record is returned for later comparison.
  ProviderConnection oauth(std::optional<std::int64_t> expires, std::optional<std::string> refresh = "r-1") {
    ProviderConnection c{host(), "ann", "oauth", "a-1", std::move(refresh), expires};
    pexa::provider::store_provider_connection(c);
    fakes().gitlab_seed({{"refreshTokens", {{"r-1", "ann"}}}});
    return c;
  }
  // Returns an empty string on failure and leaves the error text in last_failure_, which each call
  // overwrites; after a success that text is empty.
  std::string bearer() {
    std::string token;
    last_failure_ = failure_of([&] { token = pexa::provider::fresh_bearer(host()); });
    return last_failure_.empty() ? token : "";
  }
  // Drops the cache so that the record comes from the credential store. The result is dereferenced
  // unchecked, so a record must exist.
  ProviderConnection stored() {
    pexa::provider::reset_connection_cache_for_tests();
    return *pexa::provider::load_provider_connection();
  }
  std::string last_failure_;
};

// The limit is inclusive: a token that expires at kNow + 60 is refreshed and one at kNow + 61 is
// not. A personal access token is used as it is even when its expiry has passed, and so is an
// OAuth token without an expiry.
TEST_F(Bearer, OnlyAnOAuthTokenDueWithinAMinuteIsRefreshed) {
  // Answered as stored, without a request.
  for (const ProviderConnection& c : {ProviderConnection{host(), "ann", "pat", "p-1", {}, {}},
                                      ProviderConnection{host(), "ann", "pat", "p-1", {}, kNow - 10},
                                      ProviderConnection{host(), "ann", "oauth", "p-1", "r-1", {}},
                                      ProviderConnection{host(), "ann", "oauth", "p-1", "r-1", kNow + 61}}) {
    pexa::provider::store_provider_connection(c);
    EXPECT_EQ(bearer(), "p-1") << pexa::provider::connection_secret(c);
    EXPECT_EQ(stored(), c);
  }
  EXPECT_TRUE(gitlab_log().empty());

  oauth(kNow + 60);
  const std::string fresh = bearer();
  ASSERT_TRUE(last_failure_.empty()) << last_failure_;
  EXPECT_NE(fresh, "a-1");
  const Json log = gitlab_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0]["method"], "POST");
  EXPECT_EQ(log[0]["path"], "/oauth/token");
  // The fields travel as a form in this fixed order. The refresh token in the form is what
  // identifies the user, which is why no authorization header goes along.
  EXPECT_EQ(log[0]["body"],
            "client_id=" + *pexa::provider::client_id() + "&grant_type=refresh_token&refresh_token=r-1");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_FALSE(log[0]["headers"].contains("authorization"));
  const ProviderConnection after = stored();
  EXPECT_EQ(after.access_token, fresh);
  // The refresh token is replaced together with the access token, so both new values have to reach
  // the store.
  EXPECT_NE(after.refresh_token, "r-1");
  // The expiry is the pinned time plus the lifetime in the reply: 1,800,000,000 + 7,200 =
  // 1,800,007,200.
  EXPECT_EQ(after.expires_at_s, kNow + 7200);
  EXPECT_EQ(after.username, "ann");
  EXPECT_EQ(after.method, "oauth");
  // The new token is good for two hours: no second refresh.
  EXPECT_EQ(bearer(), fresh);
  EXPECT_EQ(gitlab_log().size(), 1u);
}

// A reply without a refresh token, or with null for it, keeps the old one, since the next refresh
// would otherwise have nothing to send. A null expires_in drops the expiry instead of keeping the
// old one, which has already been reached.
TEST_F(Bearer, WhatARefreshReplyLeavesOutKeepsOrDrops) {
  oauth(kNow);
  fakes().gitlab_fault({{"path", "/oauth/token"},
                        {"status", 200},
                        {"body", R"({"access_token":"a-2","expires_in":100})"},
                        {"once", true}});
  EXPECT_EQ(bearer(), "a-2");
  EXPECT_EQ(stored(), (ProviderConnection{host(), "ann", "oauth", "a-2", "r-1", kNow + 100}));

  // Stored afresh because the record from the first half expires at kNow + 100, more than a minute
  // away, and would not be refreshed.
  oauth(kNow);
  fakes().gitlab_fault({{"path", "/oauth/token"},
                        {"status", 200},
                        {"body", R"({"access_token":"a-3","refresh_token":null,"expires_in":null})"},
                        {"once", true}});
  EXPECT_EQ(bearer(), "a-3");
  EXPECT_EQ(stored(), (ProviderConnection{host(), "ann", "oauth", "a-3", "r-1", std::nullopt}));
  EXPECT_EQ(bearer(), "a-3");  // no expiry: never refreshed again
  // Three calls, two requests: the last call found a token without an expiry and used it as
  // stored.
  EXPECT_EQ(gitlab_log().size(), 2u);
}

// A refusal by status, be it 400, 401 or 500, asks the user to connect again. A 200 whose body
// cannot be used is reported as a decoding error: no access_token, a lifetime given as a string,
// or no body.
TEST_F(Bearer, AFailedRefreshKeepsTheRecord) {
  struct Case {
    Json fault;  // on /oauth/token, or null for the fake's own refusal of an unknown token
    std::string answer;
  };
  const Case cases[] = {
      {{{"status", 400}, {"body", R"({"error":"invalid_grant"})"}}, "provider_reconnect"},
      {{{"status", 401}, {"body", ""}}, "provider_reconnect"},
      {{{"status", 500}, {"body", ""}}, "provider_reconnect"},
      {{{"status", 200}, {"body", R"({"refresh_token":"r-2","expires_in":7200})"}},
       "error decoding response body"},
      {{{"status", 200}, {"body", R"({"access_token":"a","expires_in":"7200"})"}},
       "error decoding response body"},
      {{{"status", 200}, {"body", ""}}, "error decoding response body"},
  };
  for (const Case& c : cases) {
    const ProviderConnection due = oauth(kNow - 1000);
    Json fault = c.fault;
    fault["path"] = "/oauth/token";
    fault["once"] = true;
    fakes().gitlab_fault(fault);
    EXPECT_EQ(bearer(), "") << c.fault.dump();
    EXPECT_EQ(last_failure_, c.answer) << c.fault.dump();
    // The whole record is compared, refresh token included, so a later attempt can start from the
    // same state.
    EXPECT_EQ(stored(), due) << c.fault.dump();
  }
  // A refresh token GitLab does not know.
  oauth(kNow, "r-unknown");
  EXPECT_EQ(bearer(), "");
  EXPECT_EQ(last_failure_, "provider_reconnect");
  // Nothing to refresh with: no request at all.
  const std::size_t sent = gitlab_log().size();
  oauth(kNow, std::nullopt);
  EXPECT_EQ(bearer(), "");
  EXPECT_EQ(last_failure_, "provider_reconnect");
  // Compared with a count taken just before, as the log still holds the refreshes of the rows
  // above.
  EXPECT_EQ(gitlab_log().size(), sent);
  // No reply.
  pexa::provider::store_provider_connection(
      {"127.0.0.1:" + std::to_string(test::closed_loopback_port()), "ann", "oauth", "a", "r", kNow});
  // Calls fresh_bearer directly because bearer() asks for the fake's host, which this record does
  // not belong to.
  EXPECT_EQ(
      failure_of([] { pexa::provider::fresh_bearer(pexa::provider::load_provider_connection()->host); }),
      "provider_unreachable");
}

// With no record the answer is provider_not_connected; with a record for another host it is
// provider_host_mismatch. Letter case and an added ":443" both make another host, so a token goes
// out only to the exact text it was stored for.
TEST_F(Bearer, TheRecordMustBelongToExactlyThisHost) {
  EXPECT_EQ(failure_of([] { pexa::provider::fresh_bearer("git.example.com"); }), "provider_not_connected");
  pexa::provider::store_provider_connection({"Git.Example.com", "ann", "pat", "t", {}, {}});
  EXPECT_EQ(failure_of([] { pexa::provider::fresh_bearer("git.example.com"); }), "provider_host_mismatch");
  EXPECT_EQ(failure_of([] { pexa::provider::fresh_bearer("Git.Example.com:443"); }),
            "provider_host_mismatch");
  EXPECT_EQ(failure_of([] { pexa::provider::fresh_bearer("Git.Example.com"); }), "");
}

// Starts each test with a supported remote and a token the fake accepts, so what varies is the
// protection record on the fake and the faults laid over it.
class Protection : public ProviderTest {
 protected:
  void SetUp() override {
    ProviderTest::SetUp();
    gitlab_remote();
    connect_pat("tok");
  }
  void protect_with(const Json& record) { fakes().gitlab_seed({{"protected", {{"group/project", record}}}}); }
  // Builds the list in the shape of GitLab's reply: levels({40, 30}) gives two objects, one for
  // each level, with a filler description.
  static Json levels(std::initializer_list<int> values) {
    Json out = Json::array();
    for (int v : values) out.push_back({{"access_level", v}, {"access_level_description", "x"}});
    return out;
  }
  // The project path is one segment of the address, so its slash is written as %2F. New
  // protections are posted to this path; a single branch is read or deleted under "/main" below
  // it.
  const std::string branch_ = "/api/v4/projects/group%2Fproject/protected_branches";
};

TEST_F(Protection, StatusReadsTheLevelsAndTheForcePushFlag) {
  EXPECT_EQ(ok("protection_status").json, nullptr);
  struct Case {
    Json record;
    bool developers_can_push;
    bool force_push_blocked;
  };
  // Developers can push when level 30 is in the list: {40} gives false, {40, 30} gives true, and
  // an empty or absent list gives false. An absent allow_force_push counts as force pushes being
  // blocked.
  const Case cases[] = {
      {{{"name", "main"}, {"push_access_levels", levels({40})}, {"allow_force_push", true}}, false, false},
      {{{"name", "main"}, {"push_access_levels", levels({40, 30})}, {"allow_force_push", false}}, true, true},
      {{{"name", "main"}, {"push_access_levels", Json::array()}}, false, true},
      {{{"name", "main"}}, false, true},
  };
  for (const Case& c : cases) {
    protect_with(c.record);
    const Json s = ok("protection_status").json;
    EXPECT_EQ(s, (Json{{"protected", true},
                       {"developers_can_push", c.developers_can_push},
                       {"force_push_blocked", c.force_push_blocked}}))
        << c.record.dump();
  }
  // Fields may be absent, but a present field of the wrong shape fails the read instead of being
  // taken as a default: an entry without its level, an object in place of the list, a string in
  // place of the flag, or a body that is no object.
  for (const char* body :
       {R"({"push_access_levels":[{"access_level_description":"x"}]})",
        R"({"push_access_levels":{"access_level":30}})", R"({"allow_force_push":"no"})", "[]"}) {
    fakes().gitlab_fault({{"path", branch_ + "/main"}, {"status", 200}, {"body", body}, {"once", true}});
    EXPECT_EQ(refused("protection_status"), "error decoding response body") << body;
  }
  fakes().gitlab_fault({{"path", branch_ + "/main"},
                        {"status", 403},
                        {"body", R"({"message":"403 Forbidden"})"},
                        {"once", true}});
  EXPECT_EQ(refused("protection_status"), "provider_denied:403 Forbidden");
  // The path is right in both, yet neither ssh nor plain http is accepted as a GitLab remote, even
  // on the fake's own host.
  for (const std::string& remote :
       {std::string("git@h:group/project.git"), "http://" + host() + "/group/project.git"}) {
    set_remote(remote);
    EXPECT_EQ(refused("protection_status"), "provider_unsupported_remote");
  }
}

TEST_F(Protection, ProtectingReplacesWhateverStandsAndReadsItBack) {
  become("admin");
  protect_with({{"name", "main"}, {"push_access_levels", levels({40})}, {"allow_force_push", true}});
  const Json want = {{"protected", true}, {"developers_can_push", true}, {"force_push_blocked", true}};
  EXPECT_EQ(ok("protect_main").json, want);
  const Json log = gitlab_log();
  // The standing rule is deleted and created anew, not edited, and the reply comes from the final
  // read rather than from what was sent.
  EXPECT_EQ(gitlab_calls(),
            (std::vector<std::string>{"GET " + branch_ + "/main", "DELETE " + branch_ + "/main",
                                      "POST " + branch_, "GET " + branch_ + "/main"}));
  // Level 30 for both pushing and merging, with force pushes off, is what the status then reports
  // as the wanted state.
  EXPECT_EQ(log[2]["body"],
            R"({"allow_force_push":false,"merge_access_level":30,"name":"main","push_access_level":30})");
  EXPECT_EQ(log[2]["headers"]["content-type"], "application/json");
  for (const auto& r : log) EXPECT_EQ(r["headers"]["authorization"], "Bearer tok");

  // Already as wanted: replaced all the same. Unprotected: nothing to delete.
  fakes().reset();
  // The reset empties the request log, so the counts below belong to this run alone; the token is
  // then seeded again.
  connect_pat("tok");
  protect_with({{"name", "main"}, {"push_access_levels", levels({30})}, {"allow_force_push", false}});
  EXPECT_EQ(ok("protect_main").json, want);
  EXPECT_EQ(gitlab_calls().size(), 4u);
  fakes().reset();
  connect_pat("tok");
  EXPECT_EQ(ok("protect_main").json, want);
  // The first read finds no protection, so the DELETE is left out and three requests remain.
  EXPECT_EQ(gitlab_calls(), (std::vector<std::string>{"GET " + branch_ + "/main", "POST " + branch_,
                                                      "GET " + branch_ + "/main"}));
}

TEST_F(Protection, ProtectingFailsAtTheFirstRefusal) {
  become("admin");
  // Removed meanwhile: the delete's 404 is no failure.
  protect_with({{"name", "main"}, {"push_access_levels", levels({40})}});
  // The method is part of the fault because the reads use the same path and must still reach the
  // fake's own record.
  fakes().gitlab_fault(
      {{"path", branch_ + "/main"}, {"method", "DELETE"}, {"status", 404}, {"body", ""}, {"once", true}});
  fakes().gitlab_fault(
      {{"path", branch_}, {"method", "POST"}, {"status", 201}, {"body", ""}, {"once", true}});
  // Both writes were answered by faults and changed nothing on the fake, so the final read finds
  // the record seeded above.
  EXPECT_EQ(ok("protect_main").json["protected"], true);

  struct Case {
    std::string method, path;
    int status;
    std::string body;
    std::string answer;
  };
  const Case cases[] = {
      {"DELETE", branch_ + "/main", 403, R"({"message":"403 Forbidden"})", "provider_denied:403 Forbidden"},
      {"POST", branch_, 201, "", "provider_not_found"},  // accepted, yet nothing to read back
      {"POST", branch_, 422, R"({"message":"Name has already been taken"})",
       "provider_error:Name has already been taken"},
      {"POST", branch_, 404, R"({"message":"404 Project Not Found"})", "provider_not_found"},
      {"GET", branch_ + "/main", 500, "", "provider_error:"},
  };
  for (const Case& c : cases) {
    fakes().reset();
    connect_pat("tok");
    // The DELETE is sent only when a rule stands, so only that row needs one for its fault to be
    // reached.
    if (c.method == "DELETE") protect_with({{"name", "main"}});
    fakes().gitlab_fault(
        {{"path", c.path}, {"method", c.method}, {"status", c.status}, {"body", c.body}, {"once", true}});
    EXPECT_EQ(refused("protect_main"), c.answer) << c.method << " " << c.status;
  }
  fakes().reset();
  pexa::provider::delete_provider_connection();
  // The missing record is noticed before the first read, which is why the log stays empty.
  EXPECT_EQ(refused("protect_main"), "provider_not_connected");
  EXPECT_TRUE(gitlab_log().empty());
}

}  // namespace
