// The passkey ceremony with a scripted system browser against the fake service: the browser
// fetches the service's page, asks the loopback port for a page icon and a wrong ceremony first,
// then follows the service's redirect; or it never comes back, or cannot be opened.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "accounts/loopback.h"
#include "accounts_fixture.h"

namespace {

using namespace pexa::testing;

size_t keep(char* data, size_t size, size_t n, void* out) {
  // libcurl takes any return value other than the number of bytes offered as a write error and
  // ends the transfer, so the full size is returned.
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

// One GET without following redirects; answers the Location header (or the body for a 200).
std::string fetch(const std::string& url, bool want_location) {
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, std::getenv("PEXA_TEST_CA_FILE"));
  // The script needs the redirect address itself, so that it can make its other requests before
  // going there.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Bounds each request, so that joining the browser thread cannot hang on a port that accepts but
  // never answers.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_perform(curl);
  char* location = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
  // The location belongs to the curl handle and is null when there was no redirect, so it is
  // copied before the cleanup. A failed transfer is not reported: it shows as an empty string.
  std::string out = want_location ? (location ? location : "") : body;
  curl_easy_cleanup(curl);
  return out;
}

// Tells whether the app's listener is gone, by trying to connect. Any connect error counts as a
// refusal.
bool port_refuses(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  const bool refused = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0;
  ::close(fd);
  return refused;
}

class Passkeys : public AccountsTest {
 protected:
  enum class Browser { ComesBack, NeverComesBack, CannotOpen };

  void SetUp() override {
    AccountsTest::SetUp();
    // Stands in for opening the system browser: a returned text is the error the command reports,
    // nullopt means the browser started. The fetches run on their own thread so that the opener
    // returns at once, with the address copied because the thread outlives this call.
    host_.opener = [this](const std::string& url) -> std::optional<std::string> {
      if (browser_ == Browser::CannotOpen) return "no browser is installed";
      if (browser_ == Browser::NeverComesBack) return std::nullopt;
      browsers_.emplace_back([this, url] {
        const std::string back = fetch(url, true);
        const std::string origin = back.substr(0, back.find('/', std::string("http://").size()));
        page_icon_ = fetch(origin + "/favicon.ico", false);
        // A wrong ceremony must not end the wait; if it did, the real return below would get no
        // page.
        fetch(origin + "/done?request=not-this-one&code=x", false);
        page_ = fetch(back, false);
      });
      return std::nullopt;
    };
  }
  void TearDown() override {
    // The threads write to this fixture and talk to the fake service, so they end before the base
    // class tears down. Destroying a thread that was not joined would also terminate the program.
    join_browsers();
    ::unsetenv("PEXA_TEST_BROWSER_DEADLINE_S");
    AccountsTest::TearDown();
  }
  // A bound repository with this device's admin entry and an account at the service.
  void ready_to_sign_in() {
    become("admin", "Ada");
    release_company(pexa::AccountsBinding{"co-9", fakes().prod_base()});
    seed_account("ann@example.com", "t-seeded");
  }
  // Keeps the recorded order, so back() is the latest request to that path.
  Json requests_to(std::string_view path) {
    Json out = Json::array();
    for (const Json& r : recorded())
      if (r["path"] == path) out.push_back(r);
    return out;
  }

  void join_browsers() {
    for (std::thread& t : browsers_) t.join();
    // Clearing lets TearDown call this again after a test has already joined.
    browsers_.clear();
  }

  Browser browser_ = Browser::ComesBack;
  std::vector<std::thread> browsers_;
  std::string page_icon_, page_;
};

TEST_F(Passkeys, SignInStoresTheSessionAndAttestsThisDevice) {
  ready_to_sign_in();
  Reply r = ok("begin_passkey_signin", {{"locale", "it"}});
  EXPECT_EQ(r.json["email"], "ann@example.com");
  // The command can answer while the browser thread is still storing its page, so page_ and
  // page_icon_ are read only after the join.
  join_browsers();
  EXPECT_EQ(page_, pexa::accounts::loopback_page("it"));
  EXPECT_EQ(page_icon_, "");

  const std::optional<pexa::accounts::AccountSession> session = pexa::accounts::load_session();
  ASSERT_TRUE(session);
  EXPECT_EQ(session->email, "ann@example.com");
  EXPECT_EQ(test::git(repo_, "log -1 --format=%s"), "Attach account identity");
  EXPECT_EQ(ok("list_signers").json[0]["assurance"], "attested");

  const Json start = requests_to("/v1/auth/browser/start");
  ASSERT_EQ(start.size(), 1u);
  const Json start_body = Json::parse(start[0]["body"].get<std::string>());
  std::vector<std::string> keys;
  for (const auto& [k, v] : start_body.items()) keys.push_back(k);
  // The whole key list is compared, so a start request that carried the verifier would fail here;
  // it belongs to the exchange alone.
  EXPECT_EQ(keys, (std::vector<std::string>{"challenge", "locale", "port", "purpose"}));
  EXPECT_TRUE(start_body["port"].is_number());
  EXPECT_FALSE(start[0]["headers"].contains("authorization"));
  const Json exchange = requests_to("/v1/auth/browser/exchange");
  ASSERT_EQ(exchange.size(), 1u);  // the verifier went out once
  const Json exchange_body = Json::parse(exchange[0]["body"].get<std::string>());
  keys.clear();
  for (const auto& [k, v] : exchange_body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"code", "deviceLabel", "id", "verifier"}));
  EXPECT_EQ(exchange_body["deviceLabel"], "Ada (linux)");
  EXPECT_FALSE(exchange[0]["headers"].contains("authorization"));
  // The start request named the port the app listened on, which is how the test knows where to
  // knock after the ceremony.
  EXPECT_TRUE(port_refuses(start_body["port"].get<int>()));
}

TEST_F(Passkeys, RegistrationNeedsASessionAndTheOutcomeRegistered) {
  ready_to_sign_in();
  EXPECT_EQ(refused("begin_passkey_registration", {{"locale", "en"}}), "unauthorized");
  EXPECT_TRUE(host_.opened.empty());

  sign_in_locally("t-seeded");
  EXPECT_EQ(ok("begin_passkey_registration", {{"locale", "en"}}).json, Json(nullptr));
  const Json start = requests_to("/v1/auth/browser/start");
  // One start after two calls: the refused attempt without a session sent none.
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["headers"]["authorization"], "Bearer t-seeded");
  // The fake puts each query on its redirect. Only the exact outcome registered counts: a capital
  // letter, an empty value, no query at all or a sign-in code are all refused.
  for (const char* query : {"outcome=Registered", "", "code=abc", "outcome="}) {
    fakes().seed({{"ceremonyQuery", query}});
    EXPECT_EQ(refused("begin_passkey_registration", {{"locale", "en"}}), "passkey_failed") << query;
  }
}

TEST_F(Passkeys, SignInEdgeCases) {
  // No identity: nothing is sent.
  EXPECT_EQ(refused("begin_passkey_signin", {{"locale", "en"}}), "no_identity");
  EXPECT_EQ(recorded().size(), 0u);

  ready_to_sign_in();
  // Back without a code: nothing stored.
  fakes().seed({{"ceremonyQuery", "outcome=registered"}});
  // The outcome that completes a registration is not enough for a sign-in, which needs a code.
  EXPECT_EQ(refused("begin_passkey_signin", {{"locale", "en"}}), "browser_login_invalid");
  EXPECT_FALSE(pexa::accounts::load_session());
  fakes().seed({{"ceremonyQuery", nullptr}});

  // The identity cannot be attached: the sign-in still answers the account.
  fakes().fault({{"path", "/v1/devices/keys"}, {"status", 500}, {"body", ""}, {"once", true}});
  // Taken before the sign-in, to show below that the failed key request left no commit behind.
  const std::string tip = head();
  EXPECT_EQ(ok("begin_passkey_signin", {{"locale", "en"}}).json["company_id"], "co-9");
  EXPECT_TRUE(pexa::accounts::load_session());
  EXPECT_EQ(head(), tip);
}

TEST_F(Passkeys, StartRepliesAndTheBrowserCanFail) {
  ready_to_sign_in();
  // Reads the port from the latest start request, so it needs at least one to have been recorded.
  // It works for failed ceremonies too, because the port is already chosen when the request goes
  // out.
  const auto last_port = [&] {
    const Json start = requests_to("/v1/auth/browser/start");
    return Json::parse(start.back()["body"].get<std::string>())["port"].get<int>();
  };
  fakes().fault(
      {{"path", "/v1/auth/browser/start"}, {"status", 200}, {"body", R"({"id":"c-1"})"}, {"once", true}});
  // The reply has an id but no url, so it cannot be decoded, and the listener opened beforehand
  // must still be closed.
  EXPECT_EQ(refused("begin_passkey_signin", {{"locale", "en"}}), "error decoding response body");
  EXPECT_TRUE(port_refuses(last_port()));

  fakes().fault({{"path", "/v1/auth/browser/start"},
                 {"status", 200},
                 {"body", R"({"id":"c-1","url":"http://127.0.0.1:1/page"})"},
                 {"once", true}});
  // This reply decodes, but its page address is turned down before the browser is asked to open
  // it.
  EXPECT_EQ(refused("begin_passkey_signin", {{"locale", "en"}}), "browser_login_invalid");
  EXPECT_TRUE(host_.opened.empty());
  EXPECT_TRUE(port_refuses(last_port()));

  browser_ = Browser::CannotOpen;
  EXPECT_EQ(refused("begin_passkey_signin", {{"locale", "en"}}), "no browser is installed");
  EXPECT_TRUE(port_refuses(last_port()));

  // The opener reports success and nobody ever knocks, so only the deadline, set to one second
  // here, ends the wait.
  browser_ = Browser::NeverComesBack;
  ::setenv("PEXA_TEST_BROWSER_DEADLINE_S", "1", 1);
  EXPECT_EQ(refused("begin_passkey_signin", {{"locale", "en"}}), "browser_timeout");
  // The port is free again.
  const int port = last_port();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Binding asks for more than port_refuses does: it would also fail on a socket that is still
  // bound but no longer listening.
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  // None of the four failed attempts may leave a session behind.
  EXPECT_FALSE(pexa::accounts::load_session());
}

}  // namespace
