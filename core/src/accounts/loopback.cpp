/*
 * Accepts connections one at a time on a local TCP listener, reads each request head within fixed
 * limits and compares one query value with the value the caller expects. A match is answered with
 * the completion page and ends the wait with the requested values. Otherwise the accept loop goes
 * on until its deadline. The two ceremony waits differ only in the rule they hand to the shared
 * loop and in how they turn its map into a result. The caller owns the listener throughout: create
 * it, look at its failure, wait on its descriptor, then close it.
 */
#include "accounts/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "base/resources.h"
#include "base/text.h"

namespace pexa::accounts {
namespace {

using Clock = std::chrono::steady_clock;

// The accept loop sleeps this long between tries, so a browser may wait up to about 50 ms before
// its connection is picked up.
constexpr auto kPause = std::chrono::milliseconds(50);
constexpr auto kReadTimeout = std::chrono::seconds(2);
constexpr std::size_t kMaxLine = 8 * 1024;
// The line limits alone would let 65 lines of 8 KiB through, about 520 KiB; this lower total is
// what bounds the head.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr int kMaxFurtherLines = 64;

// Reads the request head from one connection. The two seconds bound the whole head, not each
// read, so a client that trickles bytes cannot hold the receiver.
class HeadReader {
 public:
  HeadReader(int fd, Clock::time_point until) : fd_(fd), until_(until) {}

  // Failed and TooLong are kept apart because serve() treats them differently after the request
  // line: a failed header line only ends the reading, while one that is too long drops the
  // connection.
  enum class Line { Ok, Failed, TooLong };

  // One line up to and including its line feed (or the end of the stream), valid UTF-8.
  Line next(std::string& line) {
    line.clear();
    for (;;) {
      const std::size_t nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        line = buffer_.substr(0, nl + 1);
        buffer_.erase(0, nl + 1);
        return check(line);
      }
      // Checked before reading more, so an endless line stops growing: at most 8192 bytes pass
      // here and one chunk adds 4096, which leaves the buffer at 12288 bytes or less.
      if (buffer_.size() > kMaxLine) return Line::TooLong;
      if (eof_) {
        // The stream ended without a line feed, so the rest counts as the last line. Later calls
        // find the buffer empty and return Ok with an empty line, which serve() takes as the end
        // of the head.
        line = std::move(buffer_);
        buffer_.clear();
        return line.empty() ? Line::Ok : check(line);
      }
      if (!fill()) return Line::Failed;
    }
  }

  // Counts the bytes received, not the lines handed out, so data read ahead into the buffer counts
  // too.
  bool over_head_limit() const { return consumed_ > kMaxHead; }

 private:
  Line check(const std::string& line) {
    if (line.size() > kMaxLine) return Line::TooLong;
    return is_valid_utf8(line) ? Line::Ok : Line::Failed;
  }

  // Waits only for the time left until the shared end point, worked out afresh on each call. The
  // end of the stream returns true, because next() must still hand out what the buffer holds;
  // false means timeout or error.
  bool fill() {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until_ - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready <= 0) return false;
    char chunk[4096];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n < 0) return false;
    if (n == 0) {
      eof_ = true;
      return true;
    }
    consumed_ += static_cast<std::size_t>(n);
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  int fd_;
  Clock::time_point until_;
  std::string buffer_;
  std::size_t consumed_ = 0;
  bool eof_ = false;
};

// The casts to unsigned char are needed here and below: std::isspace is undefined for negative
// values, which bytes of non-ASCII text can be where char is signed.
std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The second piece of the request line split at runs of white space, or empty.
std::string_view request_target(std::string_view line) {
  // Drops the leading run of white space (true) or of other characters (false). "GET /?state=x
  // HTTP/1.1" thus loses "GET" and the space after it, and the target is "/?state=x".
  auto skip = [&](bool space) {
    while (!line.empty() && (std::isspace(static_cast<unsigned char>(line.front())) != 0) == space)
      line.remove_prefix(1);
  };
  skip(true);
  skip(false);  // the method
  skip(true);
  std::size_t end = 0;
  while (end < line.size() && !std::isspace(static_cast<unsigned char>(line[end]))) ++end;
  return line.substr(0, end);
}

// Every key=value of the query, last occurrence winning; pieces without "=" skipped.
std::map<std::string, std::string, std::less<>> query_values(std::string_view target) {
  std::map<std::string, std::string, std::less<>> out;
  const std::size_t q = target.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = target.substr(q + 1);
  while (true) {
    const std::size_t amp = query.find('&');
    // For the last piece `amp` is npos and substr takes the whole rest. Only the first "=" splits,
    // so "/?a=1&b&a=2=3" gives the single entry a with "2=3".
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos)
      out[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Only Match ends the wait. Dropped means the connection got no answer, NoMatch that it got the
// 404.
enum class Served { Dropped, NoMatch, Match };

Served serve(int connection, const CallbackRule& rule, std::string_view locale,
             std::map<std::string, std::string>& values) {
  // A duplicate handle reads while the first one answers.
  Fd reader(::dup(connection));
  if (reader.get() < 0) return Served::Dropped;
  HeadReader head(reader.get(), Clock::now() + kReadTimeout);
  std::string request_line;
  if (head.next(request_line) != HeadReader::Line::Ok || request_line.empty()) return Served::Dropped;
  std::string line;
  // The header lines are read only to be discarded: closing a socket with unread input can reset
  // the connection before the client has seen the answer. Reading stops at the blank line, after
  // 64 lines or at a failed line, and the request line is still judged.
  for (int i = 0; i < kMaxFurtherLines; ++i) {
    const HeadReader::Line got = head.next(line);
    if (got == HeadReader::Line::TooLong || head.over_head_limit()) return Served::Dropped;
    if (got == HeadReader::Line::Failed || trim_ws(line).empty()) break;
  }
  const auto query = query_values(request_target(request_line));
  const auto id = query.find(rule.match_key);
  if (id == query.end() || id->second != rule.expected) {
    respond_http(connection, "404 Not Found", "");
    return Served::NoMatch;
  }
  respond_http(connection, "200 OK", loopback_page(locale));
  for (std::string_view key : rule.keys) {
    if (auto it = query.find(key); it != query.end()) values[std::string(key)] = it->second;
  }
  return Served::Match;
}

}  // namespace

std::optional<std::map<std::string, std::string>> wait_for_callback(int listener, const CallbackRule& rule,
                                                                    std::string_view locale,
                                                                    std::chrono::milliseconds deadline) {
  const int flags = ::fcntl(listener, F_GETFL);
  // Without non-blocking mode accept4 could sleep past the deadline. The flag stays set on the
  // caller's listener.
  if (flags < 0 || ::fcntl(listener, F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
  const Clock::time_point until = Clock::now() + deadline;
  for (;;) {
    const int accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return std::nullopt;
      if (Clock::now() >= until) return std::nullopt;
      std::this_thread::sleep_for(kPause);
      continue;
    }
    Fd connection(accepted);
    // The accepted socket may inherit non-blocking mode; the reader polls either way.
    const int cflags = ::fcntl(accepted, F_GETFL);
    // Blocking mode matters for the answer: respond_http() gives up at the first failed send, so a
    // full send buffer on a non-blocking socket would cut the page short.
    if (cflags >= 0) ::fcntl(accepted, F_SETFL, cflags & ~O_NONBLOCK);
    timeval tv{2, 0};
    ::setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::map<std::string, std::string> values;
    if (serve(accepted, rule, locale, values) == Served::Match) return values;
    if (Clock::now() >= until) return std::nullopt;
  }
}

LoopbackListener::LoopbackListener(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    // The reason is taken from errno at once, since a later call may overwrite it; below, that is
    // why it is read before close().
    failure_ = std::strerror(errno);
    return;
  }
  const int on = 1;
  if (port != 0) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t len = sizeof addr;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    failure_ = std::strerror(errno);
    close();
    return;
  }
  // getsockname has replaced the requested port in `addr` with the bound one, so this is the real
  // port even when 0 was asked for.
  port_ = ntohs(addr.sin_port);
}

LoopbackListener::~LoopbackListener() { close(); }

// Resetting the descriptor to -1 makes a second call harmless, which the destructor relies on
// after an explicit close().
void LoopbackListener::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

// nullopt means that no matching request came; a result with both fields empty means that one came
// without these keys.
std::optional<LoopbackResult> wait_for_loopback(int listener, std::string_view expected_id,
                                                std::string_view locale, std::chrono::milliseconds deadline) {
  static constexpr std::string_view kKeys[] = {"code", "outcome"};
  auto values = wait_for_callback(listener, {"request", expected_id, kKeys}, locale, deadline);
  if (!values) return std::nullopt;
  LoopbackResult result;
  if (auto it = values->find("code"); it != values->end()) result.code = it->second;
  if (auto it = values->find("outcome"); it != values->end()) result.outcome = it->second;
  return result;
}

std::optional<OAuthCallback> wait_for_oauth_callback(int listener, std::string_view expected_state,
                                                     std::string_view locale,
                                                     std::chrono::milliseconds deadline) {
  static constexpr std::string_view kKeys[] = {"code"};
  auto values = wait_for_callback(listener, {"state", expected_state, kKeys}, locale, deadline);
  if (!values) return std::nullopt;
  // Presence decides, not content: "code=" gives an empty code and no error, while a query without
  // the key gives the error.
  if (auto it = values->find("code"); it != values->end()) return OAuthCallback{it->second, std::nullopt};
  return OAuthCallback{std::nullopt, "oauth_access_denied"};
}

std::chrono::milliseconds ceremony_deadline() {
#ifdef PEXA_TEST_BUILD
  if (const char* env = std::getenv("PEXA_TEST_BROWSER_DEADLINE_S"); env && *env) {
    // Text that is not a number parses as 0 and so falls through to the default, as negative
    // values do.
    const long seconds = std::strtol(env, nullptr, 10);
    if (seconds > 0) return std::chrono::seconds(seconds);
  }
#endif
  return std::chrono::seconds(300);
}

void respond_http(int connection, std::string_view status, std::string_view body) {
  std::string out =
      "HTTP/1.1 " + std::string(status) +
      "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\nConnection: close\r\n\r\n";
  out += body;
  std::size_t done = 0;
  while (done < out.size()) {
    // MSG_NOSIGNAL turns a connection closed by the browser into an error return; otherwise
    // SIGPIPE would by default end the process. send may take only part of the data, hence the
    // loop.
    const ssize_t n = ::send(connection, out.data() + done, out.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

std::string loopback_page(std::string_view locale) {
  std::string_view message = "All set — you can close this tab and return to pexa.";
  if (locale == "de") message = "Fertig — Sie können diesen Tab schließen und zu pexa zurückkehren.";
  if (locale == "fr") message = "C'est fait — vous pouvez fermer cet onglet et revenir à pexa.";
  if (locale == "it") message = "Fatto — puoi chiudere questa scheda e tornare a pexa.";
  if (locale == "es") message = "Listo — puedes cerrar esta pestaña y volver a pexa.";
  // The style stands inline, so the page needs no further request to a listener that stops serving
  // after the match.
  return "<!doctype html><html lang=\"" + escape_html_attribute(locale) +
         "\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" content=\"width=device-width, "
         "initial-scale=1\"><title>pexa</title><style>:root{color-scheme:light dark}"
         "body{margin:0;min-height:100vh;display:grid;place-items:center;font-family:system-ui,sans-serif}"
         "main{max-width:26rem;padding:2rem;text-align:center}.brand{font-weight:700;color:#2f7d4f}</style>"
         "</head><body><main><div class=\"brand\">pexa</div><p>" +
         std::string(message) + "</p></main></body></html>";
}

}  // namespace pexa::accounts
