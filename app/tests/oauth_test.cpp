// Connecting GitLab's hosted service through a scripted system browser against the fake: the
// browser opens the authorization address, is sent back by the fake's authorize page, and knocks
// on the loopback port with a page icon and a forged state first. These tests bind the fixed
// ports 43117, 43119 and 47444 and hold the CTest lock "gitlab_fixed_ports".
#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "accounts/loopback.h"
#include "provider_fixture.h"

namespace {

using namespace pexa::testing;

const bool kFixedPort = (pexa::test::FakeServices::bind_fixed_gitlab_port(), true);

size_t keep(char* data, size_t size, size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  return size * n;
}

struct Fetched {
  long status = 0;
  std::string location, body;
};

// One GET that follows no redirect.
Fetched fetch(const std::string& url) {
  CURL* curl = curl_easy_init();
  Fetched out;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, std::getenv("PEXA_TEST_CA_FILE"));
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, keep);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &out.body);
  curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &out.status);
  char* location = nullptr;
  curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
  if (location) out.location = location;
  curl_easy_cleanup(curl);
  return out;
}

// A socket that listens on 127.0.0.1:port for as long as it lives (another program's).
struct HeldPort {
  int fd = -1;
  explicit HeldPort(int port) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // An earlier sign-in's closed connections may still wind down on the port.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << port;
    EXPECT_EQ(::listen(fd, 4), 0);
  }
  ~HeldPort() { ::close(fd); }
};

// Standard error of this process, kept in a file while it lives.
class StderrCapture {
 public:
  explicit StderrCapture(const fs::path& file) : file_(file) {
    std::fflush(stderr);
    saved_ = ::dup(2);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  std::string text() {
    std::fflush(stderr);
    return test::read_file(file_);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    ::dup2(saved_, 2);
    ::close(saved_);
  }

 private:
  fs::path file_;
  int saved_ = -1;
};

std::string query_value(const std::string& url, const std::string& key) {
  const std::smatch m = [&] {
    std::smatch found;
    std::regex_search(url, found, std::regex("[?&]" + key + "=([^&]*)"));
    return found;
  }();
  return m.empty() ? "" : m[1].str();
}

class OAuth : public ProviderTest {
 protected:
  enum class Browser { ComesBack, CannotOpen };

  void SetUp() override {
    ProviderTest::SetUp();
    host_.opener = [this](const std::string& url) -> std::optional<std::string> {
      if (browser_ == Browser::CannotOpen) return "no browser is installed";
      browsers_.emplace_back([this, url] {
        const Fetched authorize = fetch(url);
        back_ = authorize.location;
        const std::string origin = back_.substr(0, back_.find('/', std::string("http://").size()));
        forged_ = fetch(origin + "/callback?state=" + std::string(43, 'A') + "&code=forged").status;
        page_icon_ = fetch(origin + "/favicon.ico").status;
        page_ = fetch(back_).body;
      });
      return std::nullopt;
    };
    become("admin", "Ada");
    gitlab_remote("acme/handbook", true);
  }
  void TearDown() override {
    join_browsers();
    ProviderTest::TearDown();
  }
  void join_browsers() {
    for (std::thread& t : browsers_) t.join();
    browsers_.clear();
  }
  Json token_requests() {
    Json out = Json::array();
    for (const Json& r : gitlab_log(true))
      if (r["path"] == "/oauth/token") out.push_back(r);
    return out;
  }
  static bool port_is_free(int port) {
    pexa::accounts::LoopbackListener probe(port);
    return !probe.failure();
  }

  Browser browser_ = Browser::ComesBack;
  std::vector<std::thread> browsers_;
  std::string back_, page_;
  long forged_ = 0, page_icon_ = 0;
};

TEST_F(OAuth, TheBrowserComesBackAndTheTokensAreStored) {
  ::setenv("PEXA_TEST_NOW_S", "1800000000", 1);
  const std::string id = *provider::client_id();
  StderrCapture err(tmp_ / "stderr.txt");
  Reply r = ok("connect_gitlab", {{"locale", "de"}});
  join_browsers();
  const std::string logged = err.text();
  EXPECT_EQ(r.json.dump(), R"({"remote_host":")" + host(true) +
                               R"(","oauth_available":true,"connected":true,"username":"oauth-user",)"
                               R"("method":"oauth","host_matches":true})");

  // The authorization address, in its exact key order with the redirect address encoded.
  ASSERT_EQ(host_.opened.size(), 1u);
  const std::string url = host_.opened[0];
  const std::regex shape("https://127\\.0\\.0\\.1:47444/oauth/authorize\\?client_id=" + id +
                         "&redirect_uri=http%3A%2F%2F127\\.0\\.0\\.1%3A43117%2Fcallback&response_type=code"
                         "&state=[A-Za-z0-9_-]{43}&scope=api&code_challenge=[A-Za-z0-9_-]{43}"
                         "&code_challenge_method=S256");
  EXPECT_TRUE(std::regex_match(url, shape)) << url;
  const std::string state = query_value(url, "state");
  // The browser was handed only a page of the person's own, which is gone once she is back: the
  // state and the challenge never stood on a command line.
  ASSERT_EQ(host_.pages.size(), 1u);
  const fs::path page = host_.pages[0];
  EXPECT_EQ(page.parent_path().filename(), "sign-in");
  EXPECT_EQ(page.parent_path().parent_path().filename(), "com.brenvik.pexa");
  EXPECT_EQ(page.string().find(state), std::string::npos);
  EXPECT_EQ(fs::status(page.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(page));

  // A forged state and a page icon got "404 Not Found"; the real redirect the German page.
  EXPECT_EQ(forged_, 404);
  EXPECT_EQ(page_icon_, 404);
  EXPECT_EQ(page_, pexa::accounts::loopback_page("de"));
  EXPECT_TRUE(port_is_free(43117));

  // The exchange: five form fields in order, the code as it came, the verifier only here.
  const Json exchange = token_requests();
  ASSERT_EQ(exchange.size(), 1u);
  const std::string code = query_value(back_, "code");
  const std::string body = exchange[0]["body"];
  const std::string verifier = query_value("?" + body, "code_verifier");
  EXPECT_EQ(body, "client_id=" + id + "&grant_type=authorization_code&code=" + code +
                      "&redirect_uri=http%3A%2F%2F127.0.0.1%3A43117%2Fcallback&code_verifier=" + verifier);
  EXPECT_EQ(exchange[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
  EXPECT_FALSE(exchange[0]["headers"].contains("authorization"));
  EXPECT_EQ(verifier.size(), 43u);
  EXPECT_NE(verifier, state);
  EXPECT_EQ(url.find(verifier), std::string::npos);

  // The record: the hosted host, both tokens, the expiry 7,200 s after the fixed clock.
  const std::optional<provider::ProviderConnection> stored = provider::load_provider_connection();
  ASSERT_TRUE(stored);
  const Json gitlab = fakes().gitlab_state(true);
  EXPECT_EQ(gitlab["users"][stored->access_token], "oauth-user");
  ASSERT_TRUE(stored->refresh_token);
  EXPECT_EQ(gitlab["refreshTokens"][*stored->refresh_token], "oauth-user");
  EXPECT_EQ(*entry(),
            R"({"host":"127.0.0.1:47444","username":"oauth-user","method":"oauth","access_token":")" +
                stored->access_token + R"(","refresh_token":")" + *stored->refresh_token +
                R"(","expires_at_s":1800007200})");

  // Nothing of the secrets reached standard error.
  for (const std::string& secret : {state, code, verifier, stored->access_token, *stored->refresh_token})
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
}

TEST_F(OAuth, ADenialShowsThePageAndStoresNothing) {
  fakes().gitlab_seed({{"deny", true}}, true);
  EXPECT_EQ(refused("connect_gitlab", {{"locale", "fr"}}), "oauth_access_denied");
  join_browsers();
  EXPECT_NE(back_.find("error=access_denied"), std::string::npos) << back_;
  EXPECT_EQ(page_, pexa::accounts::loopback_page("fr"));
  EXPECT_TRUE(token_requests().empty());
  EXPECT_FALSE(provider::load_provider_connection());
  EXPECT_FALSE(entry());
}

TEST_F(OAuth, WithThe43117TakenTheFlowUses43119Throughout) {
  {
    HeldPort other(43117);
    ok("connect_gitlab", {{"locale", "en"}});
    join_browsers();
  }
  ASSERT_EQ(host_.opened.size(), 1u);
  EXPECT_EQ(query_value(host_.opened[0], "redirect_uri"), "http%3A%2F%2F127.0.0.1%3A43119%2Fcallback");
  EXPECT_EQ(back_.rfind("http://127.0.0.1:43119/callback?", 0), 0u) << back_;
  const Json exchange = token_requests();
  ASSERT_EQ(exchange.size(), 1u);
  EXPECT_NE(
      exchange[0]["body"].get<std::string>().find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A43119%2Fcallback&"),
      std::string::npos);
  EXPECT_TRUE(port_is_free(43119));

  HeldPort first(43117), second(43119);
  EXPECT_EQ(refused("connect_gitlab", {{"locale", "en"}}), "oauth_port_busy");
  EXPECT_EQ(host_.opened.size(), 1u);
}

// Refusals that come before the browser: the remote decides first, so a self-managed remote is
// told so even while both ports are taken, and nothing is opened.
TEST_F(OAuth, RemotesThatCannotSignInThroughTheBrowser) {
  HeldPort first(43117), second(43119);
  const std::pair<std::string, std::string> cases[] = {
      {fakes().gitlab_remote("acme/handbook", false), "oauth_hosted_only"},
      {"https://127.0.0.1:47444:443/acme/handbook.git", "oauth_hosted_only"},
      {"https://127.0.0.1:47444/handbook", "provider_unsupported_remote"},
  };
  for (const auto& [remote, code] : cases) {
    set_remote(remote);
    EXPECT_EQ(refused("connect_gitlab", {{"locale", "en"}}), code) << remote;
  }
  test::git(repo_, "remote remove origin");
  EXPECT_EQ(refused("connect_gitlab", {{"locale", "en"}}), "no_remote");
  EXPECT_TRUE(host_.opened.empty());
  EXPECT_TRUE(gitlab_log(true).empty());
}

TEST_F(OAuth, TheApplicationIdComesFromTheEnvironmentWhenItIsNotBlank) {
  browser_ = Browser::CannotOpen;
  const std::string built_in = *provider::client_id();
  const std::pair<const char*, std::string> cases[] = {
      {" \t\n ", built_in},
      {"  0123abcd \n", "0123abcd"},
  };
  for (const auto& [value, id] : cases) {
    ::setenv("PEXA_GITLAB_CLIENT_ID", value, 1);
    EXPECT_EQ(refused("connect_gitlab", {{"locale", "en"}}), "no browser is installed");
    EXPECT_EQ(query_value(host_.opened.back(), "client_id"), id) << value;
  }
  ::unsetenv("PEXA_GITLAB_CLIENT_ID");
  // The listener went with the failure.
  EXPECT_TRUE(port_is_free(43117));
}

TEST_F(OAuth, ExchangeRepliesThatStoreLittleOrNothing) {
  // GitLab refuses the code: its explanation follows the code, nothing is stored.
  fakes().gitlab_fault({{"path", "/oauth/token"},
                        {"status", 400},
                        {"body", R"({"error":"invalid_grant","error_description":"The grant is invalid"})"},
                        {"once", true}},
                       true);
  EXPECT_EQ(refused("connect_gitlab", {{"locale", "en"}}), "provider_error:The grant is invalid");
  join_browsers();
  EXPECT_FALSE(entry());

  // A redirect is not followed: the tokens' other address hears nothing.
  fakes().gitlab_fault({{"path", "/oauth/token"},
                        {"status", 307},
                        {"location", "https://" + host(false) + "/oauth/token"},
                        {"once", true}},
                       true);
  EXPECT_EQ(refused("connect_gitlab", {{"locale", "en"}}), "provider_error:");
  join_browsers();
  EXPECT_TRUE(gitlab_log(false).empty());

  // Not a token object.
  fakes().gitlab_fault(
      {{"path", "/oauth/token"}, {"status", 200}, {"body", R"({"token":"x"})"}, {"once", true}}, true);
  EXPECT_EQ(refused("connect_gitlab", {{"locale", "en"}}), "error decoding response body");
  join_browsers();
  EXPECT_FALSE(entry());

  // Neither a refresh token nor a lifetime: a record of four keys.
  fakes().gitlab_seed({{"users", {{"tok-only", "ann"}}}}, true);
  fakes().gitlab_fault(
      {{"path", "/oauth/token"}, {"status", 200}, {"body", R"({"access_token":"tok-only"})"}, {"once", true}},
      true);
  EXPECT_EQ(ok("connect_gitlab", {{"locale", "en"}}).json["username"], "ann");
  join_browsers();
  EXPECT_EQ(*entry(),
            R"({"host":"127.0.0.1:47444","username":"ann","method":"oauth","access_token":"tok-only"})");
  // Each new attempt gets 43117 again, though the last one's connections are still winding down.
  ASSERT_EQ(host_.opened.size(), 4u);
  for (const std::string& url : host_.opened)
    EXPECT_EQ(query_value(url, "redirect_uri"), "http%3A%2F%2F127.0.0.1%3A43117%2Fcallback");
}

}  // namespace
