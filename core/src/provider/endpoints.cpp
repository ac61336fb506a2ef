/*
 * Takes an https remote address apart into host, API base and project path by plain string search,
 * refusing what does not fit instead of repairing it. The other functions stand alone and supply
 * the values requests are built from. Environment variables can replace the built-in client id
 * and, in test builds, the clock; both are read afresh on each call.
 */
#include "provider/endpoints.h"

#include <chrono>
#include <cstdlib>

#include "base/text.h"

namespace pexa::provider {
namespace {

#ifdef PEXA_TEST_BUILD
constexpr const char* kHostedHost = "127.0.0.1:47444";
constexpr const char* kBuiltInClientId = "7e57c11e47ab1e0000000000000000000000000000000000000000000000f00d";
#else
constexpr const char* kHostedHost = PEXA_GITLAB_HOST;
constexpr const char* kBuiltInClientId = PEXA_GITLAB_CLIENT_ID;
#endif

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the sequence length: 0xC3 >> 5 is 6, so two bytes. A stray
    // continuation byte such as 0x80 matches no case, gets 0 and fails.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A sequence cut off by the end of the text is refused here, before the loop below could read
    // past it.
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
    i += n;
  }
  return true;
}

}  // namespace

// After the scheme, "u@h:8443/team/app.git/" gives host "h:8443" and path "team/app". The scheme
// is compared exactly, so an upper-case one is refused.
std::optional<GitLabEndpoints> gitlab_endpoints(std::string_view url) {
  const std::string text = trim_white_space(url);
  constexpr std::string_view kScheme = "https://";
  if (std::string_view(text).substr(0, kScheme.size()) != kScheme) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view authority = rest.substr(0, slash);
  std::string path(rest.substr(slash + 1));
  // Checked before the user information goes: in "h1?x@h2" git's host is h1, not h2.
  if (authority.find_first_of("#?") != std::string_view::npos) return std::nullopt;
  // The last "@" ends the user information, so "a@b@h" leaves "h".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);
  if (path.find('@') != std::string::npos) return std::nullopt;
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (path.empty()) return std::nullopt;
  // Runs after the trailing slashes are gone, or "app.git/" would keep its suffix. One suffix is
  // removed: "a/b.git.git" becomes "a/b.git".
  if (path.size() >= 4 && path.compare(path.size() - 4, 4, ".git") == 0) path.resize(path.size() - 4);
  const std::string host(authority);
  // The path is tested for emptiness again because ".git" alone has just become empty; the slash
  // test refuses a project without a namespace.
  if (host.empty() || path.empty() || path.find('/') == std::string::npos) return std::nullopt;
  if (path.find_first_of("#?") != std::string::npos) return std::nullopt;
  return GitLabEndpoints{host, "https://" + host + "/api/v4", path};
}

std::string project_id(const GitLabEndpoints& endpoints) {
  std::string out;
  for (char c : endpoints.path) {
    if (c == '/')
      out += "%2F";
    else
      out += c;
  }
  return out;
}

std::string hosted_host() { return kHostedHost; }

std::optional<std::string> client_id() {
  // A value that is not UTF-8 is passed over like a blank one, and the built-in id is used.
  if (const char* env = std::getenv("PEXA_GITLAB_CLIENT_ID"); env && valid_utf8(env)) {
    std::string value = trim_white_space(env);
    if (!value.empty()) return value;
  }
  if (*kBuiltInClientId == '\0') return std::nullopt;
  return std::string(kBuiltInClientId);
}

std::int64_t now_s() {
#ifdef PEXA_TEST_BUILD
  if (const char* fixed = std::getenv("PEXA_TEST_NOW_S"); fixed && *fixed) {
    char* end = nullptr;
    const long long value = std::strtoll(fixed, &end, 10);
    // The whole value must be a number: "12x" stops at "x" and the real clock is used instead.
    if (end && *end == '\0') return value;
  }
#endif
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Iterating as unsigned char keeps both table indexes within 0 to 15 for bytes from 0x80 up:
  // 0xC3 becomes "%C3".
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace pexa::provider
