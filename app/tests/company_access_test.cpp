// The administrator's side of the accounts service: the shared repository credential and its
// delivery to the synchronisation, invitations, members, and domain verification by DNS.
#include <tuple>

#include "account_commands/shared_credential.h"
#include "accounts/dns.h"
#include "accounts_fixture.h"
#include "shell/settings.h"
#include "signing/believed.h"
#include "support/dnsmasq.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace {

using namespace pexa::testing;
using Kind = pexa::cmd::SharedCredentialAnswer::Kind;

// Adds the shared-credential source to the accounts fixture, along with helpers for an
// administrator's computer and a git remote that asks for a password.
class CompanyAccess : public AccountsTest {
 protected:
  // The base fixture is set up first and taken down last, so the source is installed and removed
  // while the things it uses exist.
  void SetUp() override {
    AccountsTest::SetUp();
    pexa::accounts::install_shared_credential_source();
  }
  void TearDown() override {
    pexa::cmd::set_shared_credential_source(nullptr);
    AccountsTest::TearDown();
  }
  // This device an admin of a repository bound to the production fake, signed in there.
  void admin_signed_in(std::vector<pexa::Domain> domains = {}) {
    // The order follows the dependencies: the role is needed to sign the company file, the file
    // binds the repository to the service, and the session belongs to an account at that service.
    become("admin", "Ada");
    pexa::CompanySettings c;
    c.name = "Acme";
    c.domains = std::move(domains);
    // The company number here has to match the `companyId` in seeded credentials and accounts, or
    // the service would treat them as another company's.
    c.accounts = pexa::AccountsBinding{"co-9", fakes().prod_base()};
    commit_signed({{pexa::kCompanyFile, pexa::company_pretty(c)}}, "Company");
    seed_account("ann@example.com", "t-1");
    sign_in_locally("t-1");
  }
  // Needs at least one recorded request, since it takes the last element without looking whether
  // there is one.
  Json last_request() { return recorded().back(); }
  // The fakes' git role serving this repository as "<name>.git" to exactly `username` and `token`:
  // shared access is tried against the remote before it is stored.
  std::string served(const std::string& name, const std::string& username, const std::string& token) {
    const fs::path root = tmp_ / "remotes";
    const fs::path bare = root / (name + ".git");
    // The bare repository is created and filled only once per name. The user name and token are
    // set on every call, so the latest pair applies.
    if (!fs::exists(bare)) {
      fs::create_directories(root);
      test::run("git init -q --bare -b main " + test::sh_quote(bare.string()));
      test::git(repo_, "push -q " + test::sh_quote(bare.string()) + " main");
    }
    fakes().set_git(root, username, token);
    return fakes().git_url(name + ".git");
  }
};

// Storing does several things at once: it tries the remote, sends the credential to the service
// and connects this repository. The test checks each, then shows that removal and refusals at the
// service leave the local side alone.
TEST_F(CompanyAccess, StoringTheCredentialConnectsThisComputer) {
  admin_signed_in();
  // The secret ends in a space on purpose, to show below that it is kept.
  const std::string qms = served("qms", "bot", "s3cret ");
  // An address pasted after the pre-filled one, or a credential the remote refuses, is never stored.
  for (const auto& [url, secret, code] : {std::tuple{qms + qms, std::string("s3cret "), "remote_unreachable"},
                                          {qms, std::string("wrong"), "remote_auth"}}) {
    EXPECT_EQ(refused("store_shared_credential", {{"url", url}, {"username", "bot"}, {"secret", secret}}),
              code);
    // No request was recorded, so the trial against the git remote comes before anything is sent
    // to the accounts service.
    EXPECT_EQ(recorded().size(), 0u) << url;
  }
  // Address and user name are trimmed, because blanks there come from pasting. The secret is
  // passed on unchanged, since a blank may belong to it.
  EXPECT_EQ(
      ok("store_shared_credential", {{"url", "  " + qms + " "}, {"username", " bot "}, {"secret", "s3cret "}})
          .json,
      Json(nullptr));
  EXPECT_EQ(last_request()["method"], "PUT");
  // The body is compact with its fields in alphabetical order, whatever order the arguments had.
  EXPECT_EQ(last_request()["body"], R"j({"secret":"s3cret ","url":")j" + qms + R"j(","username":"bot"})j");
  EXPECT_EQ(pexa::remote_url(repo_), qms);
  const std::optional<pexa::Credential> stored = pexa::load_credential();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->username, "bot");
  EXPECT_EQ(stored->token, "s3cret ");
  // The credential is stored together with the origin it was entered for, derived from the
  // address.
  EXPECT_EQ(stored->origin, pexa::credential_origin(qms));
  const pexa::app::AppConfig config = pexa::app::read_config();
  EXPECT_TRUE(config.remote_credential_set);
  EXPECT_EQ(config.remote_username, "bot");

  // Provider facts go first, a negative id as a number.
  const std::string q = served("q", "u", "t");
  // Goes below the command to pass facts that its arguments in this test do not carry. It also
  // moves this repository's remote to `q`, as the comparison after the refusal shows.
  pexa::accounts::put_shared_credential(repo_, q, "u", "t",
                                        pexa::accounts::ProviderTokenInfo{"gitlab", -7, "2027-01-31"});
  EXPECT_EQ(
      last_request()["body"],
      R"j({"provider":"gitlab","providerExpiresAt":"2027-01-31","providerTokenId":-7,"secret":"t","url":")j" +
          q + R"j(","username":"u"})j");

  // Status, then removal at the service leaves this computer as it was.
  Json status = ok("shared_credential_status").json;
  EXPECT_EQ(status["present"], true);
  EXPECT_EQ(status["provider_token_id"], -7);
  EXPECT_EQ(ok("remove_shared_credential").json, Json(nullptr));
  // With nothing stored, every field is still there as null, so a reader of the reply need not
  // handle missing fields.
  EXPECT_EQ(
      ok("shared_credential_status").json.dump(),
      R"j({"present":false,"url":null,"updated_at":null,"updated_by":null,"provider":null,"provider_token_id":null,"provider_expires_at":null})j");
  EXPECT_TRUE(pexa::load_credential());
  EXPECT_TRUE(pexa::app::read_config().remote_credential_set);

  // Refusals change nothing here.
  fakes().fault({{"path", "/v1/companies/repo-credential"},
                 {"method", "PUT"},
                 {"status", 403},
                 {"body", R"j({"error":"forbidden_here"})j"},
                 {"once", true}});
  // The new remote really accepts this pair, so the trial succeeds and the refusal comes from the
  // 403 prepared above.
  const std::string other = served("other", "x", "y");
  EXPECT_EQ(refused("store_shared_credential", {{"url", other}, {"username", "x"}, {"secret", "y"}}),
            "backend_status_403: \u201cforbidden_here\u201d");
  // The remote still points at the last address that was stored, not at the one the service
  // refused.
  EXPECT_EQ(pexa::remote_url(repo_), q);
  // A successful status with an empty object is an error: the reply must say whether a credential
  // is present.
  fakes().fault(
      {{"path", "/v1/companies/repo-credential/status"}, {"status", 200}, {"body", "{}"}, {"once", true}});
  EXPECT_EQ(refused("shared_credential_status"), "error decoding response body");
}

// One table is used for both directions, what an administrator enters and what the service
// delivers, since either would end up as this repository's remote.
TEST_F(CompanyAccess, OnlySecureAddressesAreStoredOrTakenFromADelivery) {
  admin_signed_in();
  struct Case {
    std::string url;
    bool accepted;
  };
  // The refused forms are a file address, a plain path, ssh in both spellings, unencrypted http,
  // an address with user name and password inside, and one without a host.
  Case cases[] = {
      {"file:///srv/q.git", false},
      {"/srv/q.git", false},
      {"ssh://h/q", false},
      {"h:q.git", false},
      {"http://example.test/q.git", false},
      {"https://u:t@h/q.git", false},
      {"https:///q", false},
      {"https://git.example.test/q.git", true},
  };
  const std::string reachable = served("q", "u", "s");
  for (Case& c : cases) {
    // The accepted row is replaced by an address that is actually served, because storing tries
    // the remote and a mere example would fail there.
    if (c.accepted) c.url = reachable;
    // Resetting makes the request count apply to this row alone. The account and its session have
    // to be seeded again afterwards.
    fakes().reset();
    seed_account("ann@example.com", "t-1");
    Reply r = call("store_shared_credential", args({{"url", c.url}, {"username", "u"}, {"secret", "s"}}));
    if (c.accepted) {
      EXPECT_EQ(r.kind, Reply::Kind::Json) << c.url << ": " << r.text();
    } else {
      EXPECT_EQ(r.text(), "remote_url_invalid") << c.url;
      // A refused address is turned away before the service hears of it.
      EXPECT_EQ(recorded().size(), 0u) << c.url;
    }
    // The same address delivered by the service.
    fakes().seed(
        {{"credential", {{"companyId", "co-9"}, {"url", c.url}, {"username", "u"}, {"secret", "s"}}}});
    // The credential is placed at the service directly, past the check on storing, so the delivery
    // has to apply the rule itself.
    const auto answer = pexa::accounts::deliver_shared_credential(repo_);
    EXPECT_EQ(answer.kind, c.accepted ? Kind::Delivered : Kind::Failed) << c.url;
    if (!c.accepted) {
      EXPECT_EQ(answer.failure, "remote_url_invalid");
    }
  }
}

// Separates the three answers: nothing to deliver, delivered, and failed with a reason. Which one
// comes back decides what a synchronisation reports.
TEST_F(CompanyAccess, TheDeliveryAnswersForTheSynchronisation) {
  // No binding: nothing is sent.
  become("admin", "Ada");
  sign_in_locally("t-1");
  // A session exists, but the repository names no company at the service, so there is nobody to
  // ask.
  EXPECT_EQ(pexa::accounts::deliver_shared_credential(repo_).kind, Kind::NotRefreshed);
  EXPECT_EQ(recorded().size(), 0u);

  admin_signed_in();
  // A company without a stored credential is an ordinary state and not a failure.
  EXPECT_EQ(pexa::accounts::deliver_shared_credential(repo_).kind, Kind::NotRefreshed);  // 404
  fakes().seed({{"credential",
                 {{"companyId", "co-9"},
                  {"url", "https://git.other.test/q.git"},
                  {"username", "d"},
                  {"secret", "k"}}}});
  auto answer = pexa::accounts::deliver_shared_credential(repo_);
  ASSERT_EQ(answer.kind, Kind::Delivered);
  // Nothing answers at this address, so delivery does not try the remote as storing does.
  EXPECT_EQ(answer.credential->url, "https://git.other.test/q.git");
  // Delivered credentials are connected by the refresh: the entry then carries the new origin.
  const pexa::cmd::RefreshResult refreshed = pexa::cmd::refresh_shared_credential(repo_);
  EXPECT_EQ(refreshed.outcome, pexa::cmd::RefreshOutcome::Refreshed)
      << (refreshed.failure ? refreshed.failure->text() : "");
  // The refresh replaced the stored credential, including the origin it is tied to.
  EXPECT_EQ(pexa::load_credential()->origin, pexa::credential_origin("https://git.other.test/q.git"));
  EXPECT_FALSE(pexa::app::read_config().remote_credential_set);  // the settings file is not touched

  // The delivery lacks the user name. A partial credential counts as unreadable and is not filled
  // in.
  fakes().fault({{"path", "/v1/companies/repo-credential"},
                 {"status", 200},
                 {"body", R"j({"url":"https://h/q.git","secret":"k"})j"},
                 {"once", true}});
  answer = pexa::accounts::deliver_shared_credential(repo_);
  EXPECT_EQ(answer.kind, Kind::Failed);
  EXPECT_EQ(answer.failure, "error decoding response body");
  // A 401 that carries a known reason gives that reason as the failure, without the status text
  // seen for the 403 in the storing test.
  fakes().fault({{"path", "/v1/companies/repo-credential"},
                 {"status", 401},
                 {"body", R"j({"error":"account_deactivated"})j"},
                 {"once", true}});
  answer = pexa::accounts::deliver_shared_credential(repo_);
  EXPECT_EQ(answer.failure, "account_deactivated");
  pexa::accounts::delete_session();
  // Being signed out gives the same quiet answer as having no binding, so it does not hide the
  // remote's own error.
  EXPECT_EQ(pexa::accounts::deliver_shared_credential(repo_).kind, Kind::NotRefreshed);
}

// The check runs on this computer against the company file, before a request is made.
TEST_F(CompanyAccess, InvitationsStayWithinTheVerifiedDomains) {
  // Two domains are verified, the second written in mixed case; the third has a token but no date,
  // so it is still waiting.
  admin_signed_in({{"acme.test", "2026-01-01", std::nullopt},
                   {"Example.COM", "2026-01-01", std::nullopt},
                   {"pending.test", std::nullopt, "abc"}});
  struct Case {
    std::string email;
    bool allowed;
  };
  const Case cases[] = {
      {"  Bo@ACME.test ", true},    {"bo@example.com", true}, {"bo@sub.acme.test", false},
      {"bo@acme.test.evil", false}, {"a@b@acme.test", true},  {"bo@pending.test", false},
      {"no-at-sign", false},
  };
  for (const Case& c : cases) {
    Reply r = call("invite_member",
                   args({{"name", " Bo Berg "}, {"email", c.email}, {"role", "author"}, {"locale", "de"}}));
    EXPECT_EQ(r.kind == Reply::Kind::Json, c.allowed) << c.email << ": " << r.text();
    if (!c.allowed) {
      EXPECT_EQ(r.text(), "invite_domain_not_allowed") << c.email;
    }
  }
  EXPECT_EQ(recorded()[0]["body"],
            R"j({"email":"bo@acme.test","locale":"de","name":"Bo Berg","role":"author"})j");
  // The domain rule runs before the session is needed.
  pexa::accounts::delete_session();
  EXPECT_EQ(refused("invite_member",
                    {{"name", "X"}, {"email", "x@else.test"}, {"role", "author"}, {"locale", "en"}}),
            "invite_domain_not_allowed");
  // The same call with a listed domain gets past the rule and only then meets the missing session.
  EXPECT_EQ(refused("invite_member",
                    {{"name", "X"}, {"email", "x@acme.test"}, {"role", "author"}, {"locale", "en"}}),
            "unauthorized");
}

// Missing fields and wrong types make a reply unreadable, while additional fields and unknown
// status words pass.
TEST_F(CompanyAccess, InviteAndMemberListsDecodeStrictly) {
  admin_signed_in();
  EXPECT_EQ(ok("list_invites").json, Json::array());
  // The company lists no domains in this test, and the invitation to x.test goes through: without
  // a list there is no limit.
  ok("invite_member", {{"name", "Bo"}, {"email", "bo@x.test"}, {"role", "reviewer"}, {"locale", "en"}});
  Json invites = ok("list_invites").json;
  ASSERT_EQ(invites.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, v] : invites[0].items()) keys.push_back(k);
  // The service writes createdAtS and expiresAtS; the reply to the interface uses its own names in
  // a fixed order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "email", "role", "created_at_s", "expires_at_s"}));
  // In turn: the list is missing, the expiry is missing, and a time is 1.5 where a whole number is
  // required.
  for (const char* body :
       {R"j({})j", R"j({"invites":[{"id":"i","name":"n","email":"e","role":"r","createdAtS":1}]})j",
        R"j({"invites":[{"id":"i","name":"n","email":"e","role":"r","createdAtS":1.5,"expiresAtS":2}]})j"}) {
    fakes().fault(
        {{"path", "/v1/invites"}, {"method", "GET"}, {"status", 200}, {"body", body}, {"once", true}});
    EXPECT_EQ(refused("list_invites"), "error decoding response body") << body;
  }
  // The slash and the question mark are encoded as %2F and %3F. Left as they are, they would split
  // the path and start a query, and the request would address something else.
  fakes().fault({{"path", "/v1/invites/i%2F1%3Fx"}, {"status", 204}, {"body", ""}, {"once", true}});
  EXPECT_EQ(ok("cancel_invite", {{"inviteId", "i/1?x"}}).json, Json(nullptr));
  EXPECT_EQ(last_request()["path"], "/v1/invites/i%2F1%3Fx");

  Json members = ok("list_members").json;
  ASSERT_EQ(members.size(), 1u);
  EXPECT_EQ(members[0]["status"], "active");
  // The unknown status "gone" is handed on and the extra field x is ignored, so the service can
  // add both without breaking the list.
  fakes().fault(
      {{"path", "/v1/companies/members"},
       {"status", 200},
       {"once", true},
       {"body", R"j({"members":[{"id":"a","name":"n","email":"e","role":"r","status":"gone","x":1}]})j"}});
  EXPECT_EQ(ok("list_members").json[0]["status"], "gone");
  // An object in place of the list, and a member without a status.
  for (const char* body :
       {R"j({"members":{}})j", R"j({"members":[{"id":"a","name":"n","email":"e","role":"r"}]})j"}) {
    fakes().fault({{"path", "/v1/companies/members"}, {"status", 200}, {"body", body}, {"once", true}});
    EXPECT_EQ(refused("list_members"), "error decoding response body") << body;
  }
}

// Adds a local name server for each check. The domain commands find it through environment
// variables, so the queries do not leave this computer.
class DomainVerification : public CompanyAccess {
 protected:
  // The variables apply to the whole process and would send later tests to a server that no longer
  // runs.
  void TearDown() override {
    ::unsetenv("PEXA_TEST_DNS_SERVERS");
    ::unsetenv("PEXA_TEST_DNS_SEARCH");
    dns_.reset();
    CompanyAccess::TearDown();
  }
  // Returns the value to publish, or an empty string if the command was refused, so that a failure
  // is logged and the test can go on.
  std::string start(const std::string& domain) {
    Reply r = call("start_domain_verification", args({{"domain", domain}}));
    EXPECT_EQ(r.kind, Reply::Kind::Json) << r.text();
    return r.json.is_string() ? r.json.get<std::string>() : "";
  }
  // One scenario: a name server with `records`, then the check's answer.
  Reply check(const std::string& domain, const std::vector<std::string>& records,
              test::Dnsmasq** server = nullptr) {
    // The new server is started before the assignment ends the previous one. Its address is
    // therefore set again on every check.
    dns_ = std::make_unique<test::Dnsmasq>(records);
    ::setenv("PEXA_TEST_DNS_SERVERS", dns_->servers().c_str(), 1);
    // The pointer is valid only until the next `check`, which replaces the server it points to.
    if (server) *server = dns_.get();
    return call("verify_domain", args({{"domain", domain}, {"verifiedOn", "2026-12-16"}}));
  }
  std::unique_ptr<test::Dnsmasq> dns_;
};

// Publishes the token in various forms and checks both the answer and what was committed to the
// company file.
TEST_F(DomainVerification, RecordsThatCarryTheTokenVerify) {
  admin_signed_in({{"acme.test", std::nullopt, std::nullopt}, {"bücher.test", std::nullopt, std::nullopt}});
  struct Case {
    std::string name;                        // where the record is published
    std::vector<std::string> values;         // the record's character-strings ({v}: the value)
    std::vector<std::string> other_records;  // further options
    bool verified;
  };
  // Outer blanks and quotes are ignored, a value split into two strings is joined again, and other
  // records beside it do no harm. Changed case or additional text makes it a different value.
  const Case cases[] = {
      {"acme.test", {"{v}"}, {}, true},
      {"acme.test", {"  \"{v}\"  "}, {}, true},
      {"acme.test", {"{v:0:30}", "{v:30}"}, {}, true},
      {"acme.test", {"{v}"}, {"--txt-record=acme.test,v=spf1 -all"}, true},
      {"acme.test", {"{V}"}, {}, false},
      {"acme.test", {"{v} extra"}, {}, false},
  };
  for (const Case& c : cases) {
    // Every row starts the domain afresh, even after a row that verified it, so each has a token
    // of its own.
    const std::string value = start("acme.test");
    // The 57 characters are a fixed beginning of 25 and 32 lower-case hexadecimal digits.
    ASSERT_EQ(value.size(), 57u);
    EXPECT_EQ(value.find_first_not_of("0123456789abcdef", 25), std::string::npos);
    std::string record = "--txt-record=" + c.name;
    for (std::string part : c.values) {
      std::string upper = value;
      // Only the digits are changed, from position 25 on, so the row fails on the case of the
      // token and not on its beginning.
      for (std::size_t k = 25; k < upper.size(); ++k) upper[k] = static_cast<char>(std::toupper(upper[k]));
      // The longer placeholders are looked for first. Each entry must contain one of the four,
      // because the last branch replaces {v} without checking that it was found. Split at 30, the
      // value gives parts of 30 and 27 characters.
      if (part.find("{v:0:30}") != std::string::npos)
        part = value.substr(0, 30);
      else if (part.find("{v:30}") != std::string::npos)
        part = value.substr(30);
      else if (part.find("{V}") != std::string::npos)
        part = upper;
      else
        part.replace(part.find("{v}"), 3, value);
      record += "," + part;
    }
    std::vector<std::string> records = c.other_records;
    records.push_back(record);
    test::Dnsmasq* server = nullptr;
    Reply r = check("acme.test", records, &server);
    // Asks the server directly, so that a negative answer below means the record was rejected and
    // not that it was never published.
    EXPECT_NE(server->dig_txt(c.name), "") << record;
    // A record that does not match is a normal answer of false; only a failed lookup is a
    // rejection.
    ASSERT_EQ(r.kind, Reply::Kind::Json) << record << ": " << r.text();
    EXPECT_EQ(r.json, Json(c.verified)) << record;
    if (c.verified) {
      // Reads the released company file and not the working copy, so the result must have been
      // committed. The token is gone once the date is set.
      const pexa::CompanySettings company =
          pexa::read_company_released(pexa::OpenedRepository(repo_, pexa::ErrorKind::GitFailed));
      EXPECT_EQ(company.domains[0].verified_at, "2026-12-16");
      EXPECT_FALSE(company.domains[0].token);
    }
  }
  // A non-ASCII name is asked in its IDNA form.
  const std::string value = start("bücher.test");
  // The ü moves into the encoded ending: bücher becomes xn--bcher-kva, and only that form is
  // published here.
  Reply r = check("bücher.test", {"--txt-record=xn--bcher-kva.test," + value});
  EXPECT_EQ(r.json, Json(true)) << r.text();
  // The first token after a second start no longer matches.
  const std::string first = start("acme.test");
  // The second start replaces the token, so the record published for the first no longer proves
  // anything.
  start("acme.test");
  EXPECT_EQ(check("acme.test", {"--txt-record=acme.test," + first}).json, Json(false));
}

// Covers lookups that find nothing, domains without a token, and starts that are not allowed.
TEST_F(DomainVerification, FailuresAndUnstartedDomains) {
  // The middle domain is verified and so has no token; the last is a single label, the kind of
  // name a resolver may extend with a search domain.
  admin_signed_in({{"acme.test", std::nullopt, std::nullopt},
                   {"done.test", "2026-01-01", std::nullopt},
                   {"acme", std::nullopt, std::nullopt}});
  start("acme.test");
  EXPECT_EQ(check("acme.test", {}).text(), "dns_failed");                                     // NXDOMAIN
  // The name exists with an address but without a text record. This ends in the same code as a
  // name that does not exist.
  EXPECT_EQ(check("acme.test", {"--host-record=acme.test,127.0.0.9"}).text(), "dns_failed");  // NODATA

  test::Dnsmasq* server = nullptr;
  // One domain is not listed, one is already verified, and one differs in case from the listed
  // acme.test: here names are compared exactly, unlike in invitations.
  for (const char* name : {"never.test", "done.test", "ACME.test"}) {
    Reply r = check(name, {"--txt-record=acme.test,x"}, &server);
    EXPECT_EQ(r.text(), "no_token") << name;
    // The server saw no query, so the company file is consulted before the lookup.
    EXPECT_EQ(server->queries(), 0) << name;
  }
  // A record under this computer's search domain never verifies the bare name.
  const std::string value = start("acme");
  ::setenv("PEXA_TEST_DNS_SEARCH", "corp.test", 1);
  // The token is published at acme.corp.test only. Finding it there would credit the company with
  // a name it has not proved, so the name has to be asked exactly as written.
  EXPECT_EQ(check("acme", {"--txt-record=acme.corp.test," + value}).text(), "dns_failed");

  // Starting: not for a name the company does not list, and only on the released branch.
  const std::string tip = head();
  EXPECT_EQ(refused("start_domain_verification", {{"domain", "other.test"}}), "no_token");
  EXPECT_EQ(head(), tip);
  test::git(repo_, "checkout -q -b wip/POL-001");
  // This domain is listed, so the draft branch checked out above is the only possible reason.
  EXPECT_EQ(refused("start_domain_verification", {{"domain", "acme.test"}}), "not_on_released_branch");
}

// Plays two computers in one process, to show that a member's synchronisation survives a changed
// token without the member entering anything.
TEST_F(CompanyAccess, AMembersSynchronisationRecoversWithTheStoredCredential) {
  // The administrator's computer.
  auto admin_store = pexa::make_memory_credential_store();
  pexa::set_credential_store(admin_store);
  admin_signed_in();
  const fs::path root = tmp_ / "remotes";
  fs::create_directories(root);
  test::run("git init -q --bare -b main " + test::sh_quote((root / "company.git").string()));
  // Pushing by path needs no password; only access through the served address does.
  test::git(repo_, "push -q " + test::sh_quote((root / "company.git").string()) + " main");
  fakes().set_git(root, "team", "token-A");
  const std::string url = fakes().git_url("company.git");
  ok("store_shared_credential", {{"url", url}, {"username", "team"}, {"secret", "token-A"}});

  // A member's computer: its own clone, store, session and the credential of that day.
  auto member_store = pexa::make_memory_credential_store();
  // Both caches have to go along with the store. Otherwise the process would keep using the other
  // computer's credential and session.
  const auto as_member = [&] {
    pexa::set_credential_store(member_store);
    pexa::reset_credential_cache_for_tests();
    pexa::accounts::reset_session_cache_for_tests();
  };
  const auto as_admin = [&] {
    pexa::set_credential_store(admin_store);
    pexa::reset_credential_cache_for_tests();
    pexa::accounts::reset_session_cache_for_tests();
  };
  const fs::path member = tmp_ / "member";
  // The clone is made by path, so its remote is that path until the connect below sets the served
  // address.
  test::run("git clone -q " + test::sh_quote((root / "company.git").string()) + " " +
            test::sh_quote(member.string()));
  as_member();
  // The member starts with the token valid at this time, which the host stops accepting further
  // down.
  pexa::connect(member, url, "team", "token-A");
  // Seeding adds to what the service already has: the administrator's session is still used later,
  // when the second token is stored.
  fakes().seed({{"accounts",
                 {{{"email", "bo@example.com"},
                   {"name", "Bo"},
                   {"role", "member"},
                   {"companyId", "co-9"},
                   {"companyName", "Acme"}}}},
                {"sessions", {{"t-bo", "bo@example.com"}}}});
  pexa::accounts::store_session({"t-bo", "bo@example.com", "Bo"});
  // A draft that exists only in the member's clone gives the synchronisation something to push.
  test::git(member, "checkout -q -b wip/REC-001");
  test::write_file(member / "REC-001.md", "---\ndoc_id: REC-001\n---\nBody\n");
  test::git(member, "add REC-001.md");
  test::git(member, "-c user.name=Bo -c user.email=bo@example.com commit -q -m Draft");

  // The token is rotated at the host; the administrator stores the new one.
  fakes().set_git(root, "team", "token-B");
  as_admin();
  // Storing is possible only after the host has changed, since the new token is tried against the
  // remote first.
  ok("store_shared_credential", {{"url", url}, {"username", "team"}, {"secret", "token-B"}});

  as_member();
  // The stored token-A is refused, the service delivers token-B, and the push is tried again with
  // it. None of this shows in the reply apart from the success.
  Reply r = call("sync_now", Json{{"repoPath", member.string()}});
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_NE(r.json["pushed"].dump().find("wip/REC-001"), std::string::npos) << r.json.dump();
  EXPECT_EQ(test::git(root / "company.git", "log -1 --format=%s wip/REC-001"), "Draft");
  // The delivered token was stored, so the next synchronisation can begin with it.
  EXPECT_EQ(pexa::load_credential()->token, "token-B");

  // A refresh that finds nothing, or cannot read the delivery, leaves "remote_auth".
  fakes().set_git(root, "team", "token-C");
  // An empty body selects the 404, the other a 200 whose credential lacks a user name.
  for (const char* body : {"", R"j({"url":"x","secret":"y"})j"}) {
    fakes().fault({{"path", "/v1/companies/repo-credential"},
                   {"method", "GET"},
                   {"status", *body ? 200 : 404},
                   {"body", body},
                   {"once", true}});
    // Neither answer helps the member, so the remote's refusal, which is the actual problem, is
    // what gets reported.
    EXPECT_EQ(call("sync_now", Json{{"repoPath", member.string()}}).text(), "remote_auth") << body;
  }
  fakes().fault({{"path", "/v1/companies/repo-credential"},
                 {"method", "GET"},
                 {"status", 401},
                 {"body", R"j({"error":"account_deactivated"})j"},
                 {"once", true}});
  // This reason does replace the remote's refusal: a deactivated account explains why no new token
  // arrives.
  EXPECT_EQ(call("sync_now", Json{{"repoPath", member.string()}}).text(), "account_deactivated");
}

}  // namespace
