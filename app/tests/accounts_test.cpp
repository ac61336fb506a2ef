// The accounts service client against the loopback fakes: the service frame (bases, refusals,
// transport failures, what goes on the wire) and the sign-in, attestation, status, sign-out,
// credentials and registration commands.
#include "accounts_fixture.h"
#include "signing/believed.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace {

using Accounts = pexa::testing::AccountsTest;
using namespace pexa::testing;

TEST_F(Accounts, TheBindingChoosesTheBaseOnlyFromTheAllowList) {
  const std::string prod = fakes().prod_base(), staging = fakes().staging_base();
  struct Case {
    std::string api_base;
    std::string base;  // empty: refused
  };
  const Case cases[] = {
      {prod, prod},
      {prod + "/", prod},
      {prod + "///", prod},
      {staging, staging},
      {"HTTPS://127.0.0.1:" + std::to_string(fakes().prod_port()), ""},
      {" " + prod, ""},
      {prod + " ", ""},
      {"https://127.0.0.1:1", ""},
      {prod + "/v1", ""},
      {"http://127.0.0.1:" + std::to_string(fakes().prod_port()), ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(repo_);
    repo_ = test::make_repo_with_files(tmp_ / "company", {{"README.md", "x\n"}});
    release_company(pexa::AccountsBinding{"co-1", c.api_base});
    if (c.base.empty()) {
      EXPECT_EQ(refused("accounts_status"), "backend_not_allowed") << c.api_base;
      continue;
    }
    const accounts::ResolvedApi api = accounts::resolve_api(repo_);
    EXPECT_EQ(api.base, c.base) << c.api_base;
    ASSERT_TRUE(api.binding);
    EXPECT_EQ(api.binding->api_base, c.api_base);  // handed back as stored
    Reply r = ok("accounts_status");
    EXPECT_EQ(r.json["binding"]["api_base"], c.api_base);
  }
  // No binding: production, whatever was registered elsewhere.
  fs::remove_all(repo_);
  repo_ = test::make_repo_with_files(tmp_ / "company", {{"README.md", "x\n"}});
  EXPECT_EQ(accounts::resolve_api(repo_).base, prod);
  EXPECT_FALSE(accounts::resolve_api(repo_).binding);
}

TEST_F(Accounts, RefusalsBecomeTheServiceCodeOrTheStatus) {
  sign_in_locally("t-1");
  seed_account("ann@example.com", "t-1");
  struct Case {
    int status;
    std::string body;
    std::string code;
  };
  const Case cases[] = {
      {429, R"j({"error":"rate_limited","retryAfter":30})j", "rate_limited"},
      // Only the service's own codes are taken as codes; anything else is its words, shown as such.
      {409, R"j({"error":"some_new_code"})j", "backend_status_409: \u201csome_new_code\u201d"},
      {403, R"j({"error":"device_key_changed"})j", "backend_status_403: \u201cdevice_key_changed\u201d"},
      {400, R"j({"error":"<b>x</b>\u202e\n\u0007y"})j", "backend_status_400: \u201c<b>x</b>y\u201d"},
      {400, "{\"error\":\"" + std::string(300, 'a') + "\"}",
       "backend_status_400: \u201c" + std::string(200, 'a') + "\u2026\u201d"},
      {503, "<html><body>down</body></html>", "backend_status_503"},
      {502, "", "backend_status_502"},
      {500, R"j({"message":"x"})j", "backend_status_500"},
      {500, R"j({"error":5})j", "backend_status_500"},
      {400, R"j({"error":"a"} trailing)j", "backend_status_400"},
      {400, R"j({"error":"a","error":"b"})j", "backend_status_400"},
      {400, R"j({"error":""})j", ""},
  };
  for (const Case& c : cases) {
    fakes().fault({{"path", "/v1/me/credentials"}, {"status", c.status}, {"body", c.body}, {"once", true}});
    EXPECT_EQ(refused("account_credentials"), c.code) << c.body;
  }
  // A 2 MiB body: a refusal stays a refusal, a success cannot be decoded.
  fakes().fault({{"path", "/v1/me/credentials"}, {"status", 500}, {"size", 2 << 20}, {"once", true}});
  EXPECT_EQ(refused("account_credentials"), "backend_status_500");
  fakes().fault({{"path", "/v1/me/credentials"}, {"status", 200}, {"size", 2 << 20}, {"once", true}});
  EXPECT_EQ(refused("account_credentials"), "error decoding response body");
  // Successes that do not decode: free text, not a code.
  for (const char* body : {"", R"j({"passkeys":[]})j", R"j({"passkeys":[],"deviceKeys":[]} x)j",
                           R"j({"passkeys":[{"id":"p","transports":["usb"]}],"deviceKeys":[]})j",
                           R"j({"passkeys":[],"passkeys":[],"deviceKeys":[]})j"}) {
    fakes().fault({{"path", "/v1/me/credentials"}, {"status", 200}, {"body", body}, {"once", true}});
    EXPECT_EQ(refused("account_credentials"), "error decoding response body") << body;
  }
  fakes().fault({{"path", "/v1/me/credentials"}, {"status", 204}, {"body", ""}, {"once", true}});
  EXPECT_EQ(refused("account_credentials"), "error decoding response body");
}

TEST_F(Accounts, NoReplyIsUnreachableAndARedirectIsNotFollowed) {
  sign_in_locally("t-1");
  seed_account("ann@example.com", "t-1");
  // A redirect to the staging listener is a refusal; nothing reaches staging.
  fakes().fault({{"path", "/v1/me/credentials"}, {"status", 302}, {"body", ""}, {"once", true}});
  EXPECT_EQ(refused("account_credentials"), "backend_status_302");
  EXPECT_EQ(recorded(false).size(), 0u);

  // An untrusted certificate.
  ::setenv("PEXA_TEST_CA_FILE", fakes().other_ca_file().c_str(), 1);
  EXPECT_EQ(refused("account_credentials"), "backend_unreachable");
  ::setenv("PEXA_TEST_CA_FILE", fakes().ca_file().c_str(), 1);

  // The ten-second limit.
  fakes().fault({{"path", "/v1/me/credentials"}, {"delay", 11}, {"once", true}});
  EXPECT_EQ(refused("account_credentials"), "backend_unreachable");

  // A closed port (the bases come from the variable on each use).
  const std::string ports =
      std::to_string(test::closed_loopback_port()) + "," + std::to_string(fakes().staging_port());
  ::setenv("PEXA_TEST_ACCOUNTS_PORTS", ports.c_str(), 1);
  EXPECT_EQ(refused("account_credentials"), "backend_unreachable");
  const std::string real = std::to_string(fakes().prod_port()) + "," + std::to_string(fakes().staging_port());
  ::setenv("PEXA_TEST_ACCOUNTS_PORTS", real.c_str(), 1);
}

TEST_F(Accounts, ANewAdministratorRegistersSignsInBindsAndIsAttested) {
  become("admin", "Ada  Admin");
  release_company(std::nullopt, "  Acme Präzision  ");
  // Registration: nothing is needed but the admin's identity.
  Reply created = ok("enable_accounts", {{"email", "  ÄNN@Example.COM "}, {"locale", "de"}});
  ASSERT_TRUE(created.json.is_string());
  const std::string company = created.json.get<std::string>();
  EXPECT_EQ(refused("verify_login_code", {{"email", "änn@example.com"}, {"code", "000000x"}}),
            "code_invalid");
  const std::string code = fakes().last_code();
  ASSERT_FALSE(code.empty());
  const std::string before = head();
  Reply info = ok("verify_login_code", {{"email", " ÄNN@example.com"}, {"code", " " + code + "\t"}});
  EXPECT_EQ(info.json.dump(),
            R"j({"name":"Ada  Admin","email":"änn@example.com","role":"admin","company_id":")j" + company +
                R"j(","company_name":"Acme Präzision","passkeys":0})j");

  // What went on the wire.
  const Json reqs = recorded();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0]["path"], "/v1/companies");
  EXPECT_EQ(
      reqs[0]["body"],
      R"j({"adminName":"Ada  Admin","email":"änn@example.com","locale":"de","name":"Acme Präzision"})j");
  EXPECT_EQ(reqs[2]["body"],
            R"j({"code":")j" + code + R"j(","deviceLabel":"Ada  Admin (linux)","email":"änn@example.com"})j");
  EXPECT_EQ(reqs[3]["path"], "/v1/devices/keys");
  EXPECT_EQ(reqs[3]["body"],
            R"j({"label":"Ada  Admin (linux)","publicKey":")j" + pexa::device_public_key() + R"j("})j");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(reqs[i]["headers"]["content-type"], "application/json");
    EXPECT_FALSE(reqs[i]["headers"].contains("authorization"));
  }
  const std::optional<accounts::AccountSession> session = accounts::load_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(reqs[3]["headers"]["authorization"], "Bearer " + session->token);
  EXPECT_EQ(pexa::credential_store().get(pexa::kAppIdentifier, accounts::kSessionAccount),
            accounts::session_secret(*session));

  // Two signed commits: the binding, then the attested identity.
  EXPECT_EQ(test::git(repo_, "log --format=%s " + before + "..HEAD"),
            "Attach account identity\nUpdate company settings");
  const pexa::CompanySettings bound =
      pexa::read_company_released(pexa::OpenedRepository(repo_, pexa::ErrorKind::GitFailed));
  ASSERT_TRUE(bound.accounts);
  EXPECT_EQ(bound.accounts->company_id, company);
  EXPECT_EQ(bound.accounts->api_base, fakes().prod_base());
  test::write_file(tmp_ / "allowed",
                   std::string(PEXA_NOREPLY_EMAIL) + " " + pexa::device_public_key() + "\n");
  for (const char* rev : {"HEAD", "HEAD~1"}) {
    auto v =
        test::run_status("cd " + test::sh_quote(repo_.string()) +
                         " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c gpg.format=ssh -c "
                         "gpg.ssh.allowedSignersFile=" +
                         test::sh_quote((tmp_ / "allowed").string()) + " verify-commit " + rev + " 2>&1");
    EXPECT_EQ(v.status, 0) << rev << ": " << v.output;
  }
  Reply signers = ok("list_signers");
  EXPECT_EQ(signers.json[0]["assurance"], "attested");

  // Again, with the same attestation: nothing to change. The binding is not written twice.
  EXPECT_EQ(ok("attest_identity").json, Json(false));
  EXPECT_EQ(refused("enable_accounts", {{"email", "x@example.com"}, {"locale", "en"}}),
            "accounts_already_bound");
  const std::string tip = head();
  ok("request_login_code", {{"email", "änn@example.com"}, {"locale", "en"}});
  ok("verify_login_code", {{"email", "änn@example.com"}, {"code", fakes().last_code()}});
  EXPECT_EQ(head(), tip);
}

TEST_F(Accounts, SignInEdgeCases) {
  // Without an identity nothing reaches the service; asking for a code needs none.
  EXPECT_EQ(refused("verify_login_code", {{"email", "a@example.com"}, {"code", "1"}}), "no_identity");
  EXPECT_EQ(recorded().size(), 0u);
  ok("request_login_code", {{"email", "  A@Example.com "}, {"locale", "fr"}});
  EXPECT_EQ(recorded()[0]["body"], R"j({"email":"a@example.com","locale":"fr"})j");

  // An admin on a draft branch of an unbound company: the sign-in that would bind it is refused
  // before a code is mailed, and a code asked for on the released line is not spent there.
  become("admin");
  fakes().seed({{"accounts",
                 {{{"email", "a@example.com"},
                   {"name", "A"},
                   {"role", "admin"},
                   {"companyId", "co-5"},
                   {"companyName", "Acme"}}}}});
  ok("request_login_code", {{"email", "a@example.com"}, {"locale", "en"}});
  const std::string code = fakes().last_code();
  const std::size_t asked = recorded().size();
  test::git(repo_, "checkout -q -b wip/POL-001");
  const std::string tip = head();
  EXPECT_EQ(refused("request_login_code", {{"email", "a@example.com"}, {"locale", "en"}}),
            "not_on_released_branch");
  EXPECT_EQ(refused("verify_login_code", {{"email", "a@example.com"}, {"code", code}}),
            "not_on_released_branch");
  EXPECT_EQ(recorded().size(), asked);
  EXPECT_FALSE(accounts::load_session());
  EXPECT_EQ(head(), tip);
  fakes().seed({{"sessions", {{"t-draft", "a@example.com"}}}});
  sign_in_locally("t-draft", "a@example.com");
  EXPECT_EQ(refused("attest_identity"), "not_on_released_branch");
  EXPECT_EQ(head(), tip);
  accounts::delete_session();

  // An approver on the released branch: signed in, never bound.
  test::git(repo_, "checkout -q main");
  become("approver", "Bo");
  ok("request_login_code", {{"email", "a@example.com"}, {"locale", "en"}});
  ok("verify_login_code", {{"email", "a@example.com"}, {"code", fakes().last_code()}});
  EXPECT_FALSE(
      pexa::read_company_released(pexa::OpenedRepository(repo_, pexa::ErrorKind::GitFailed)).accounts);
  EXPECT_EQ(refused("enable_accounts", {{"email", "a@example.com"}, {"locale", "en"}}), "cannot_manage");

  // A reply's account without passkeys counts 0; one without companyName does not decode.
  fakes().fault(
      {{"path", "/v1/auth/code/verify"},
       {"status", 200},
       {"once", true},
       {"body",
        R"j({"token":"t","account":{"name":"A","email":"a@example.com","role":"r","companyId":"c"}})j"}});
  EXPECT_EQ(refused("verify_login_code", {{"email", "a@example.com"}, {"code", "1"}}),
            "error decoding response body");
}

TEST_F(Accounts, StatusHasItsFiveRowsAndSignOutAlwaysEndsTheSessionHere) {
  auto status = [&] { return ok("accounts_status").json; };
  const Json none = status();
  EXPECT_EQ(
      none.dump(),
      R"j({"binding":null,"signed_in":false,"offline":false,"deactivated":false,"account":null,"cached_name":null,"cached_email":null})j");
  EXPECT_EQ(recorded().size(), 0u);

  seed_account("ann@example.com", "t-1");
  sign_in_locally("t-1");
  Json in = status();
  EXPECT_EQ(in["signed_in"], true);
  EXPECT_EQ(in["account"]["company_id"], "co-9");
  EXPECT_EQ(in["cached_email"], "ann@example.com");

  for (int code : {403, 404, 500}) {
    fakes().fault({{"path", "/v1/me"}, {"status", code}, {"body", ""}, {"once", true}});
    Json off = status();
    EXPECT_EQ(off["offline"], true) << code;
    EXPECT_EQ(off["signed_in"], true);
    EXPECT_EQ(off["cached_name"], "Änn Berg");
  }

  fakes().fault({{"path", "/v1/me"}, {"status", 200}, {"body", "{}"}, {"once", true}});
  EXPECT_EQ(refused("accounts_status"), "error decoding response body");

  fakes().fault({{"path", "/v1/me"}, {"status", 401}, {"body", R"j({"error":"account_deactivated"})j"}});
  for (int i = 0; i < 2; ++i) {
    Json gone = status();
    EXPECT_EQ(gone["deactivated"], true);
    EXPECT_EQ(gone["signed_in"], false);
    EXPECT_TRUE(accounts::load_session());
  }
  fakes().fault({{"path", "/v1/me"}, {"status", 401}, {"body", ""}, {"once", true}});
  EXPECT_EQ(status(), none);
  EXPECT_FALSE(accounts::load_session());

  // Sign-out: nothing stored sends nothing; a service that is down does not keep the session.
  fakes().reset();
  EXPECT_EQ(ok("account_sign_out").json, Json(nullptr));
  EXPECT_EQ(recorded().size(), 0u);
  sign_in_locally("t-2");
  const std::string ports =
      std::to_string(test::closed_loopback_port()) + "," + std::to_string(fakes().staging_port());
  ::setenv("PEXA_TEST_ACCOUNTS_PORTS", ports.c_str(), 1);
  EXPECT_EQ(ok("account_sign_out").json, Json(nullptr));
  const std::string real = std::to_string(fakes().prod_port()) + "," + std::to_string(fakes().staging_port());
  ::setenv("PEXA_TEST_ACCOUNTS_PORTS", real.c_str(), 1);
  EXPECT_FALSE(accounts::load_session());
  EXPECT_EQ(refused("account_credentials"), "unauthorized");

  // A session entry that no longer reads is removed without being sent anywhere.
  fakes().reset();
  pexa::credential_store().set(pexa::kAppIdentifier, accounts::kSessionAccount, "{\"token\":");
  accounts::reset_session_cache_for_tests();
  EXPECT_EQ(ok("account_sign_out").json, Json(nullptr));
  EXPECT_EQ(recorded().size(), 0u);
  EXPECT_FALSE(pexa::credential_store().get(pexa::kAppIdentifier, accounts::kSessionAccount));

  // A token holding a line break never reaches the service as header lines of its own.
  sign_in_locally("t-3\r\nX-Injected: yes");
  EXPECT_NE(refused("account_credentials"), "");
  EXPECT_EQ(recorded().size(), 0u);
}

TEST_F(Accounts, CredentialsListTheServiceRecordsAndThisDevice) {
  seed_account("ann@example.com", "t-1");
  sign_in_locally("t-1");
  fakes().fault(
      {{"path", "/v1/me/credentials"},
       {"status", 200},
       {"once", true},
       {"body",
        R"j({"passkeys":[{"id":"p/1?x","transports":"internal,hybrid","lastUsedAt":null,"extra":1}],)j"
        R"j("deviceKeys":[{"id":"dk-1","label":"Ann (linux)","fingerprint":"ab","createdAt":"2026-01-02T03:04:05Z"}]})j"}});
  Reply r = ok("account_credentials");
  EXPECT_EQ(r.json["passkeys"].dump(),
            R"j([{"id":"p/1?x","transports":"internal,hybrid","created_at":null,"last_used_at":null}])j");
  EXPECT_EQ(r.json["device_keys"][0]["created_at"], "2026-01-02T03:04:05Z");
  // The fingerprint of this device: sha256sum of the key line's type and key text.
  std::string line = pexa::device_public_key();
  line = line.substr(0, line.find(' ', line.find(' ') + 1));
  test::write_file(tmp_ / "key", line);
  const std::string sum =
      test::run_status("sha256sum " + test::sh_quote((tmp_ / "key").string())).output.substr(0, 64);
  EXPECT_EQ(r.json["this_device_fingerprint"], sum);

  // An id that could change the path travels as one encoded segment.
  fakes().seed({{"accounts",
                 {{{"email", "ann@example.com"},
                   {"name", "Änn Berg"},
                   {"companyId", "co-9"},
                   {"companyName", "Acme"},
                   {"passkeys", {{{"id", "p/1?x"}, {"transports", "usb"}}}}}}}});
  EXPECT_EQ(ok("remove_passkey", {{"credentialId", "p/1?x"}}).json, Json(nullptr));
  const Json reqs = recorded();
  EXPECT_EQ(reqs[reqs.size() - 1]["path"], "/v1/me/passkeys/p%2F1%3Fx");
  EXPECT_EQ(reqs[reqs.size() - 1]["body"], "");
  EXPECT_EQ(refused("remove_passkey", {{"credentialId", "p/1?x"}}),
            "backend_status_404: \u201cnot_found\u201d");
  EXPECT_EQ(ok("account_credentials").json["passkeys"].size(), 0u);
}

TEST_F(Accounts, RegistrationNeedsANameAndSendsWhatTheTableSays) {
  // Names with blanks at either end are refused by every writer, so the name goes as stored.
  become("admin", "Ada");
  EXPECT_EQ(refused("enable_accounts", {{"email", "a@example.com"}, {"locale", "en"}}),
            "company_name_missing");
  release_company(std::nullopt, "   ");
  EXPECT_EQ(refused("enable_accounts", {{"email", "a@example.com"}, {"locale", "en"}}),
            "company_name_missing");
  EXPECT_EQ(recorded().size(), 0u);
  release_company(std::nullopt, "Acme");
  ok("enable_accounts", {{"email", ""}, {"locale", "it"}});
  EXPECT_EQ(recorded()[0]["body"], R"j({"adminName":"Ada","email":"","locale":"it","name":"Acme"})j");
  fakes().fault(
      {{"path", "/v1/companies"}, {"status", 200}, {"body", R"j({"companyId":7})j"}, {"once", true}});
  EXPECT_EQ(refused("enable_accounts", {{"email", "b@example.com"}, {"locale", "en"}}),
            "error decoding response body");
  EXPECT_EQ(refused("enable_accounts", {{"email", ""}, {"locale", "en"}}), "email_taken");

  // With a draft in view the binding could not be written: nothing is mailed, no code is spent.
  const std::size_t sent = recorded().size();
  test::git(repo_, "checkout -q -b wip/POL-001");
  EXPECT_EQ(refused("enable_accounts", {{"email", "c@example.com"}, {"locale", "en"}}),
            "not_on_released_branch");
  EXPECT_EQ(refused("request_login_code", {{"email", "c@example.com"}, {"locale", "en"}}),
            "not_on_released_branch");
  EXPECT_EQ(refused("verify_login_code", {{"email", "c@example.com"}, {"code", "123456"}}),
            "not_on_released_branch");
  EXPECT_EQ(recorded().size(), sent);
}

TEST_F(Accounts, AttestationEdgeCases) {
  EXPECT_EQ(refused("attest_identity"), "unauthorized");
  EXPECT_EQ(recorded().size(), 0u);

  // A key that is not in the trust list is still registered; nothing is committed.
  release_company(pexa::AccountsBinding{"co-9", fakes().prod_base()});
  seed_account("ann@example.com", "t-1");
  sign_in_locally("t-1");
  std::string tip = head();
  EXPECT_EQ(ok("attest_identity").json, Json(false));
  EXPECT_EQ(recorded().back()["path"], "/v1/devices/keys");
  EXPECT_EQ(head(), tip);

  // An attestation without its signature does not decode and leaves the list alone.
  become("admin", "Ann");
  tip = head();
  fakes().fault({{"path", "/v1/devices/keys"},
                 {"status", 200},
                 {"once", true},
                 {"body", R"j({"attestation":{"payload":"x"}})j"}});
  EXPECT_EQ(refused("attest_identity"), "error decoding response body");
  EXPECT_EQ(head(), tip);

  // The service's attestation is recorded once; another one is recorded again.
  EXPECT_EQ(ok("attest_identity").json, Json(true));
  EXPECT_EQ(test::git(repo_, "log -1 --format=%s"), "Attach account identity");
  EXPECT_EQ(ok("attest_identity").json, Json(false));
  fakes().seed({{"accounts",
                 {{{"email", "ann@example.com"},
                   {"name", "Änn Berg"},
                   {"companyId", "co-9"},
                   {"companyName", "Acme"}}}}});
  fakes().fault({{"path", "/v1/devices/keys"},
                 {"status", 200},
                 {"once", true},
                 {"body", R"j({"attestation":{"payload":"other","signature":"AAAA"}})j"}});
  EXPECT_EQ(refused("attest_identity"), "attestation_invalid");
  EXPECT_EQ(ok("list_signers").json[0]["assurance"], "attested");
}

}  // namespace
