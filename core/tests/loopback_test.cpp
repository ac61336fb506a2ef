// The loopback receiver against a raw-socket client: what matches, what gets "404 Not Found",
// what is dropped without an answer, and that no client can hold the wait past its deadline.
#include "accounts/loopback.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "support/git_fixture.h"
#include "support/silent_server.h"
#include "version_control/libgit2.h"

namespace pexa::accounts {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 0\r\nConnection: "
    "close\r\n\r\n";

std::string ok_response(std::string_view locale) {
  const std::string page = loopback_page(locale);
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

struct Listener {
  int fd = -1;
  int port = 0;
  Listener() { fd = test::listen_on_loopback(port); }
  ~Listener() { ::close(fd); }
};

int connect_to(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes. Nothing bounds the wait: a server that never closes
// fails the test by the suite's own time limit. `give_up_ms` is for a client that asserts nothing.
std::string read_all(int fd, int give_up_ms = -1) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, give_up_ms) <= 0) break;
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

std::string round_trip(int port, const std::string& request, int give_up_ms = -1) {
  const int fd = connect_to(port);
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string reply = read_all(fd, give_up_ms);
  ::close(fd);
  return reply;
}

std::string get(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

TEST(Loopback, NonMatchingRequestsGet404AndTheMatchEndsTheWait) {
  struct Case {
    std::string request;
    std::string reply;  // exact bytes; empty: dropped without an answer
  };
  std::string many_lines = "GET /done?request=other HTTP/1.1\r\n";
  for (int i = 0; i < 80; ++i) many_lines += "X-Line-" + std::to_string(i) + ": y\r\n";
  many_lines += "\r\n";
  const Case cases[] = {
      {get("/favicon.ico"), kNotFound},
      {get("/done?Request=ID-1&code=c"), kNotFound},
      {get("/done?request=ID%2D1&code=c"), kNotFound},
      {get("/done?request=ID-1x"), kNotFound},
      {get("/done"), kNotFound},
      {"HELLO\r\n\r\n", kNotFound},
      {many_lines, kNotFound},
      {"GET /done?request=\xff\xfe HTTP/1.1\r\n\r\n", ""},
      {"GET /" + std::string(100 * 1024, 'a') + " HTTP/1.1\r\n\r\n", ""},
      {"GET / HTTP/1.1\r\nX: " + std::string(9000, 'b') + "\r\n\r\n", ""},
  };
  Listener listener;
  auto waiting = std::async(std::launch::async, [&] {
    return wait_for_loopback(listener.fd, "ID-1", "fr", std::chrono::seconds(30));
  });
  for (const Case& c : cases)
    EXPECT_EQ(round_trip(listener.port, c.request), c.reply) << c.request.substr(0, 60);
  EXPECT_EQ(round_trip(listener.port, get("/any/path?x=1&outcome=registered&request=ID-1&extra")),
            ok_response("fr"));
  const std::optional<LoopbackResult> result = waiting.get();
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, (LoopbackResult{std::nullopt, "registered"}));
  // After the match nothing listens any more on the caller's behalf; a new connection waits in
  // the backlog unanswered until the caller closes the listener.
}

TEST(Loopback, QueryValuesAreTakenAsTheyStand) {
  struct Case {
    std::string query;
    LoopbackResult result;
  };
  const Case cases[] = {
      {"request=ID&code=a&code=b", {"b", std::nullopt}},
      {"code=&request=ID", {"", std::nullopt}},
      {"request=ID&code=a%20b+c&outcome=x?y", {"a%20b+c", "x?y"}},
      {"request=ID&code", {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    Listener listener;
    auto waiting = std::async(std::launch::async, [&] {
      return wait_for_loopback(listener.fd, "ID", "", std::chrono::seconds(10));
    });
    EXPECT_EQ(round_trip(listener.port, get("/done?" + c.query)), ok_response(""));
    EXPECT_EQ(waiting.get(), c.result) << c.query;
  }
}

// The OAuth redirect's wait: only "state" matches and only "code" counts; a matching redirect
// without a code is the user's refusal, answered with the completion page all the same.
TEST(Loopback, OAuthRedirectMatchesOnStateAndTakesTheCode) {
  struct Case {
    std::string query;
    OAuthCallback result;
  };
  const Case cases[] = {
      {"code=abc&state=S-1", {"abc", std::nullopt}},
      {"state=S-1&code=", {"", std::nullopt}},
      {"state=S-1&code=a%2Fb&code=c%2Fd", {"c%2Fd", std::nullopt}},
      {"error=access_denied&error_description=no&state=S-1", {std::nullopt, "oauth_access_denied"}},
      {"state=S-1&request=x&outcome=registered", {std::nullopt, "oauth_access_denied"}},
  };
  for (const Case& c : cases) {
    Listener listener;
    auto waiting = std::async(std::launch::async, [&] {
      return wait_for_oauth_callback(listener.fd, "S-1", "de", std::chrono::seconds(10));
    });
    for (const char* wrong : {"/callback?state=S-2&code=x", "/callback?State=S-1&code=x",
                              "/callback?request=S-1&code=x", "/callback?code=x", "/favicon.ico"})
      EXPECT_EQ(round_trip(listener.port, get(wrong)), kNotFound) << wrong;
    EXPECT_EQ(round_trip(listener.port, get("/callback?" + c.query)), ok_response("de")) << c.query;
    EXPECT_EQ(waiting.get(), c.result) << c.query;
  }
}

TEST(Loopback, SlowOrSilentClientsAreDroppedAfterTwoSeconds) {
  Listener listener;
  auto waiting = std::async(std::launch::async, [&] {
    return wait_for_loopback(listener.fd, "ID", "de", std::chrono::seconds(20));
  });
  // Silent: the receiver closes the connection unanswered, once it has waited its two seconds.
  const auto start = Clock::now();
  int fd = connect_to(listener.port);
  EXPECT_EQ(read_all(fd), "");
  ::close(fd);
  EXPECT_GE(Clock::now() - start, 1900ms);
  // One byte every 500 ms: the two seconds bound the whole head, so the receiver closes the
  // connection unanswered while the request is still being sent. Were they a limit on each read,
  // the whole request would arrive after some 25 s and be answered.
  fd = connect_to(listener.port);
  const std::string request = get("/done?request=ID&code=late");
  std::size_t sent = 0;
  std::string reply;
  for (char c : request) {
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) break;
    ++sent;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 500) > 0) {  // the pause between bytes, cut short by the receiver's close
      reply = read_all(fd);
      break;
    }
  }
  ::close(fd);
  EXPECT_EQ(reply, "");
  EXPECT_LT(sent, request.size());
  // The wait goes on.
  EXPECT_EQ(round_trip(listener.port, get("/done?request=ID&code=c")), ok_response("de"));
  EXPECT_EQ(waiting.get(), (LoopbackResult{"c", std::nullopt}));
}

// The client comes back until the wait has ended: were it able to hold the wait, the wait would
// never end.
TEST(Loopback, TheDeadlineEndsTheWaitAndReconnectingClientsCannotHoldIt) {
  Listener listener;
  auto waiting = std::async(std::launch::async, [&] {
    return wait_for_loopback(listener.fd, "ID", "en", std::chrono::seconds(1));
  });
  std::atomic<bool> stop{false};
  std::thread client([&] {
    while (!stop) {
      // Given up on after 5 s: a connection that arrives once the wait has ended is answered by
      // nobody, and this client asserts nothing.
      round_trip(listener.port, get("/favicon.ico"), 5000);
      std::this_thread::sleep_for(100ms);  // a client that comes back all through the deadline
    }
  });
  const std::optional<LoopbackResult> result = waiting.get();
  stop = true;
  client.join();
  EXPECT_EQ(result, std::nullopt);
}

TEST(Loopback, CompletionPages) {
  const std::string head =
      "<!doctype html><html lang=\"{lang}\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width, initial-scale=1\"><title>pexa</title><style>:root{color-scheme:light "
      "dark}body{margin:0;min-height:100vh;display:grid;place-items:center;font-family:system-ui,sans-serif}"
      "main{max-width:26rem;padding:2rem;text-align:center}.brand{font-weight:700;color:#2f7d4f}</style></"
      "head><body><main><div class=\"brand\">pexa</div><p>{message}</p></main></body></html>";
  const std::string en = "All set — you can close this tab and return to pexa.";
  const std::pair<std::string, std::string> cases[] = {
      {"de", "Fertig — Sie können diesen Tab schließen und zu pexa zurückkehren."},
      {"fr", "C'est fait — vous pouvez fermer cet onglet et revenir à pexa."},
      {"it", "Fatto — puoi chiudere questa scheda e tornare a pexa."},
      {"es", "Listo — puedes cerrar esta pestaña y volver a pexa."},
      {"en", en},
      {"pt", en},
      {"de-DE", en},
      {"", en},
  };
  test::TempDir dir;
  std::string files;
  for (const auto& [lang, message] : cases) {
    std::string expected = head;
    expected.replace(expected.find("{lang}"), 6, lang);
    expected.replace(expected.find("{message}"), 9, message);
    EXPECT_EQ(loopback_page(lang), expected) << lang;
    const auto file = dir / ("page-" + std::to_string(files.size()) + ".html");
    test::write_file(file, loopback_page(lang));
    files += " " + file.string();
  }
  const std::string hostile = "x\"><script>alert(1)</script>";
  const std::string page = loopback_page(hostile);
  EXPECT_NE(page.find("lang=\"x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\""), std::string::npos);
  test::write_file(dir / "hostile.html", page);
  files += " " + (dir / "hostile.html").string();

  // A real HTML parser sees one main with the brand and the message, and nothing active.
  const std::string script = R"PY(
import sys, html5lib
for path in sys.argv[1:]:
    doc = html5lib.parse(open(path, encoding='utf-8').read(), namespaceHTMLElements=False)
    mains = doc.findall('.//main')
    assert len(mains) == 1, path
    assert mains[0].find('div').text == 'pexa', path
    assert mains[0].find('p').text, path
    for tag in ('script', 'img', 'link', 'iframe'):
        assert not doc.findall('.//' + tag), (path, tag)
    assert doc.get('lang') is not None, path
print('ok')
)PY";
  test::write_file(dir / "check.py", script);
  auto run = test::run_status("/usr/bin/python3 " + (dir / "check.py").string() + files + " 2>&1");
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "ok\n");
}

}  // namespace
}  // namespace pexa::accounts
