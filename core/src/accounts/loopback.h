// The one-shot loopback receiver of a browser ceremony: a plain HTTP/1.1 server on a listener the
// caller bound to 127.0.0.1, waiting for the one request that carries the ceremony's id, answering
// it with a small localized completion page and handing back the query values the caller asked for.
// Every other request gets "404 Not Found" and the wait goes on, until the deadline.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pexa::accounts {

// A TCP listener on 127.0.0.1 only, closed at the latest when it goes. Port 0 lets the system
// choose; a fixed port is bound with SO_REUSEADDR, so the connections of an earlier wait that are
// still winding down do not keep it busy (a port another program listens on stays refused).
class LoopbackListener {
 public:
  explicit LoopbackListener(int port);
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  // The system's reason when the port could not be bound (then nothing listens).
  const std::optional<std::string>& failure() const { return failure_; }
  int fd() const { return fd_; }
  int port() const { return port_; }
  void close();

 private:
  int fd_ = -1;
  int port_ = 0;
  std::optional<std::string> failure_;
};

// What one wait looks for: the request whose query holds `match_key` equal to `expected` byte for
// byte, and the values of `keys` it carried (a key absent from the query is absent here; values
// are taken as they stand, nothing is decoded; a repeated key counts with its last occurrence).
struct CallbackRule {
  std::string_view match_key;
  std::string_view expected;
  std::span<const std::string_view> keys;
};

// Blocks until a matching request was answered (its values), the deadline passed or the listener
// failed (nullopt). The caller closes the listener afterwards. A connection accepted before the
// deadline is served first; the deadline is checked again after every served connection.
std::optional<std::map<std::string, std::string>> wait_for_callback(int listener, const CallbackRule& rule,
                                                                    std::string_view locale,
                                                                    std::chrono::milliseconds deadline);

struct LoopbackResult {
  std::optional<std::string> code;
  std::optional<std::string> outcome;
  bool operator==(const LoopbackResult&) const = default;
};

// The passkey ceremony's wait: "request" must equal `expected_id`; answers "code" and "outcome".
std::optional<LoopbackResult> wait_for_loopback(int listener, std::string_view expected_id,
                                                std::string_view locale, std::chrono::milliseconds deadline);

// What the GitLab sign-in's redirect brought back: the authorization code, or the error text
// "oauth_access_denied" when the redirect with the right state carried none (the user declined).
struct OAuthCallback {
  std::optional<std::string> code;
  std::optional<std::string> error;
  bool operator==(const OAuthCallback&) const = default;
};

// The OAuth redirect's wait: "state" must equal `expected_state`; only "code" is taken, every other
// key ("error" included) is ignored.
std::optional<OAuthCallback> wait_for_oauth_callback(int listener, std::string_view expected_state,
                                                     std::string_view locale,
                                                     std::chrono::milliseconds deadline);

// The deadline of a ceremony's wait: 300 s (test builds: PEXA_TEST_BROWSER_DEADLINE_S when set).
std::chrono::milliseconds ceremony_deadline();

// Writes one complete response (status line, content type, length, "Connection: close", body);
// a write failure is ignored.
void respond_http(int connection, std::string_view status, std::string_view body);

// The completion page in the locale's language (English for anything but "de", "fr", "it", "es");
// the locale stands as the page's lang, HTML-escaped.
std::string loopback_page(std::string_view locale);

}  // namespace pexa::accounts
