// The remote credential: its stored form, its origin binding, the cache in front of the credential
// store and the credential callback of every network operation.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>

#include "base/credential_store.h"
#include "base/json_util.h"
#include "version_control/libgit2.h"
#include "version_control/remote.h"
#include "version_control/transport.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;

// Guards g_cache. An empty cache means that nothing has been read yet or that the store held
// nothing; load_credential then asks the store.
std::mutex g_cache_mutex;
std::optional<Credential> g_cache;

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The authority of "scheme://authority/…": up to the first "/", "?" or "#".
std::string_view authority_of(std::string_view rest) {
  return rest.substr(0, std::min(rest.find_first_of("/?#"), rest.size()));
}

// Lets an address without a port compare equal to one that spells it out. An unknown scheme gives
// an empty text, so its origin ends in ":".
std::string default_port(std::string_view scheme) {
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  if (scheme == "ssh") return "22";
  if (scheme == "git") return "9418";
  return "";
}

// Resolves links and ".." where the folder exists, so two spellings of one folder give one origin.
// When the file system cannot answer, the path is normalised by its text alone. Trailing slashes
// go, except for the root "/".
std::string canonical_folder(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return path.lexically_normal().string();
  fs::path canonical = fs::weakly_canonical(absolute, ec);
  if (ec) canonical = absolute.lexically_normal();
  std::string text = canonical.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// The bracketed form matches how credential_origin keeps an IPv6 host. Digits and dots are
// required throughout, so a name such as "127.example.com" does not count as this computer.
bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  if (host.substr(0, 4) != "127.") return false;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return c == '.' || std::isdigit((unsigned char)c); });
}

}  // namespace

std::optional<std::string> credential_origin(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) {
    // scp-like "host:path" is an SSH address; everything else without a scheme is a local folder.
    const size_t colon = url.find(':');
    // Without a slash, find gives npos and a colon counts as standing before it: "host:path" is
    // refused, while "./a:b" is a folder.
    if (url.empty() || (colon != std::string_view::npos && colon < url.find('/'))) return std::nullopt;
    return canonical_folder(fs::path(std::string(url)));
  }
  const std::string scheme = lower(url.substr(0, sep));
  std::string_view rest = url.substr(sep + 3);
  if (scheme == "file") {
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    return canonical_folder(fs::path(std::string(rest)));
  }
  std::string_view authority = authority_of(rest);
  if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  // An IPv6 host holds colons itself, so its port is looked for after the closing bracket.
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::nullopt;
  if (!std::all_of(port.begin(), port.end(), [](char c) { return std::isdigit((unsigned char)c); }))
    return std::nullopt;
  std::string port_text = port.empty() ? default_port(scheme) : std::string(port);
  while (port_text.size() > 1 && port_text.front() == '0') port_text.erase(0, 1);
  return scheme + "://" + lower(host) + ":" + port_text;
}

bool url_has_user_info(std::string_view url) {
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return false;
  return authority_of(url.substr(sep + 3)).find('@') != std::string_view::npos;
}

std::string redact_urls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    const size_t sep = text.find("://", pos);
    if (sep == std::string_view::npos) break;
    const size_t start = sep + 3;
    size_t end = start;
    while (end < text.size() && !std::isspace((unsigned char)text[end]) &&
           std::string_view("/?#'\"<>").find(text[end]) == std::string_view::npos)
      ++end;
    std::string_view authority = text.substr(start, end - start);
    out.append(text.substr(pos, start - pos));
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    out.append(authority);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

std::string credential_json(const Credential& credential) {
  json::Json j = json::Json::object();
  j["username"] = credential.username;
  j["token"] = credential.token;
  if (credential.origin) j["origin"] = *credential.origin;
  try {
    return json::compact(j);
  } catch (const std::exception&) {
    fail(ErrorKind::ReleaseInvalid, "credential text is not UTF-8");
  }
}

// Reads two forms: an object with username, token and an optional origin, and an array of two
// strings, which carries no origin. credential_callback refuses a credential without an origin, so
// the array form loads but is not sent.
std::optional<Credential> read_credential(std::string_view text) noexcept {
  try {
    auto value = json::parse_strict(text);
    if (!value) return std::nullopt;
    if (value->is_array()) {
      if (value->size() != 2 || !(*value)[0].is_string() || !(*value)[1].is_string()) return std::nullopt;
      return Credential{(*value)[0].get<std::string>(), (*value)[1].get<std::string>(), std::nullopt};
    }
    if (!value->is_object()) return std::nullopt;
    auto user = value->find("username");
    auto token = value->find("token");
    if (user == value->end() || token == value->end() || !user->is_string() || !token->is_string())
      return std::nullopt;
    Credential c{user->get<std::string>(), token->get<std::string>(), std::nullopt};
    if (auto origin = value->find("origin"); origin != value->end()) {
      if (!origin->is_string()) return std::nullopt;
      c.origin = origin->get<std::string>();
    }
    return c;
  } catch (...) {
    return std::nullopt;
  }
}

// The lock is released while the store is read, so a slow store does not hold up other threads;
// two that miss together both read it. Absence gives nullopt and is not cached, while an
// unreadable entry is an error.
std::optional<Credential> load_credential() {
  {
    std::lock_guard lock(g_cache_mutex);
    if (g_cache) return g_cache;
  }
  std::optional<std::string> secret = credential_store().get(kAppIdentifier, kCredentialAccount);
  if (!secret) return std::nullopt;
  std::optional<Credential> credential = read_credential(*secret);
  if (!credential) fail(ErrorKind::ReleaseInvalid, "stored remote credential does not read");
  std::lock_guard lock(g_cache_mutex);
  g_cache = credential;
  return credential;
}

// The cache changes last: when the text cannot be built or the store throws, it keeps the
// credential it had.
void store_credential(const Credential& credential) {
  const std::string text = credential_json(credential);
  credential_store().set(kAppIdentifier, kCredentialAccount, text);
  std::lock_guard lock(g_cache_mutex);
  g_cache = credential;
}

namespace remote_detail {

void forget_cached_credential() {
  std::lock_guard lock(g_cache_mutex);
  g_cache.reset();
}

int credential_callback(git_credential** out, const char* url, const char*, unsigned int allowed_types,
                        void* payload) {
  auto* p = static_cast<CredentialPayload*>(payload);
  // libgit2 asks again when the server rejected the first answer; without the count the same token
  // would be offered over and over. The payload therefore serves one operation.
  if (++p->requests > 1) {
    p->refused = true;
    git_error_set_str(GIT_ERROR_HTTP, "the remote refused the stored credential");
    return GIT_EAUTH;
  }
  const Credential* c = p->credential;
  const std::optional<std::string> asked = url ? credential_origin(url) : std::nullopt;
  bool allowed = c && c->origin && asked && *asked == *c->origin;
  if (allowed) {
    // The token never travels in the clear, except to this computer itself.
    const std::string& origin = *c->origin;
    if (origin.rfind("https://", 0) != 0) {
      std::string host = origin.rfind("http://", 0) == 0 ? origin.substr(7) : std::string();
      host = host.substr(0, host.rfind(':'));
      allowed = !host.empty() && is_loopback_host(host);
    }
  }
  if (!allowed || !(allowed_types & GIT_CREDENTIAL_USERPASS_PLAINTEXT)) {
    p->refused = true;
    git_error_set_str(GIT_ERROR_HTTP, "no stored credential for this remote");
    return GIT_EAUTH;
  }
  return git_credential_userpass_plaintext_new(out, c->username.c_str(), c->token.c_str());
}

}  // namespace remote_detail

#ifdef PEXA_TEST_BUILD
void reset_credential_cache_for_tests() { remote_detail::forget_cached_credential(); }
#endif

}  // namespace pexa
