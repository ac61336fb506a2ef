/*
 * Resolves a repository's GitLab endpoints, picks the token to send there, sends REST and form
 * requests, and turns replies into values or rejections. A command takes the endpoints from the
 * remote URL, asks fresh_bearer for a token for that host, and passes it to send. Replies come
 * back whatever their status, so a caller that gives 404 its own meaning must test it before
 * read_object or expect_success. The one state shared between calls is the stored connection
 * record, which fresh_bearer rewrites when it refreshes a token.
 */
#include "provider_commands/gitlab.h"

#include <limits>

#include "account_commands/service.h"
#include "account_commands/web_request.h"
#include "base/error.h"
#include "base/json_util.h"
#include "base/text_limits.h"
#include "commands/binding.h"
#include "commands/pool.h"
#include "compliance/search.h"
#include "version_control/remote.h"

namespace pexa::provider {
namespace {

using cmd::Rejection;
using cmd::RejectionCode;
using OJson = nlohmann::ordered_json;

// Seconds before expiry at which a token already counts as due: at time 1000 an expiry of 1060 is
// refreshed, one of 1061 is sent as it is.
constexpr std::int64_t kRefreshMarginS = 60;

// Ties the shared web helpers to GitLab's rejections: the code for a request without a reply, and
// the function that words a failed one.
const web::Service kGitLab{RejectionCode::ProviderUnreachable, &provider_error};

// The room left is tested before adding, because signed overflow is undefined; a huge lifetime
// from a server therefore stops at the limit instead of becoming a time in the past.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b)
    return std::numeric_limits<std::int64_t>::max();
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b)
    return std::numeric_limits<std::int64_t>::min();
  return a + b;
}

// An absent field and a null both give nullopt; any other non-integer, 1.0 included, is
// undecodable.
std::optional<std::int64_t> optional_int64_of(const OJson& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  if (!it->is_number_integer()) web::undecodable();
  // Values above the signed maximum are held as unsigned, and the conversion below would turn them
  // negative.
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    web::undecodable();
  return it->get<std::int64_t>();
}

// The detail of a refusal: error_description, else message (text as it stands, any other value
// as compact JSON), else error; empty when the body cannot be read.
std::string refusal_detail(const http::Response& reply) {
  if (reply.too_large) return {};
  std::optional<json::Json> body = json::parse_strict(reply.body);
  if (!body || !body->is_object()) return {};
  std::optional<std::string> description, error, message;
  for (auto [key, slot] : {std::pair{"error_description", &description}, std::pair{"error", &error}}) {
    auto it = body->find(key);
    if (it == body->end() || it->is_null()) continue;
    // A wrong type in either field drops the whole detail, even when "message" is readable.
    if (!it->is_string()) return {};
    *slot = it->get<std::string>();
  }
  if (auto it = body->find("message"); it != body->end() && !it->is_null())
    message = it->is_string() ? it->get<std::string>() : json::compact(*it);
  if (description) return *description;
  if (message) return *message;
  if (error) return *error;
  return {};
}

// Lower-casing first lets "Insufficient Permission" match as well.
bool mentions_permission(std::string_view detail) {
  return lower_text(detail).find("permission") != std::string::npos;
}

// The project goes into the path unchanged, so it must already be in the form a URL path takes, as
// project_id supplies it.
std::string protection_path(const std::string& api, const std::string& project) {
  return api + "/projects/" + project + "/protected_branches/main";
}

}  // namespace

std::string remote_https_url(const std::filesystem::path& repo) {
  std::optional<std::string> url = cmd::on_pool(ErrorKind::GitFailed, [&] { return remote_url(repo); });
  if (!url) throw Rejection(ErrorKind::NoRemote);
  return *url;
}

GitLabEndpoints require_endpoints(const std::string& url) {
  std::optional<GitLabEndpoints> endpoints = gitlab_endpoints(url);
  if (!endpoints) throw Rejection(RejectionCode::ProviderUnsupportedRemote);
  return *endpoints;
}

std::optional<ProviderConnection> load_connection() {
  return cmd::on_pool(ErrorKind::KeyStorageFailed, [] { return load_provider_connection(); });
}

void store_connection(const ProviderConnection& connection) {
  cmd::on_pool(ErrorKind::KeyStorageFailed, [&] { store_provider_connection(connection); });
}

ProviderStatus status_for(const std::filesystem::path& repo) {
  std::optional<GitLabEndpoints> endpoints;
  try {
    endpoints = gitlab_endpoints(remote_https_url(repo));
  } catch (const Rejection&) {
  } catch (const CoreError&) {
  }
  const std::optional<ProviderConnection> record = load_connection();
  ProviderStatus s;
  if (endpoints) {
    s.remote_host = endpoints->host;
    s.oauth_available = endpoints->host == hosted_host() && client_id().has_value();
  }
  if (record) {
    s.connected = true;
    s.username = record->username;
    s.method = record->method;
    // Without endpoints this is false, even though a record is connected.
    s.host_matches = endpoints && record->host == endpoints->host;
  }
  return s;
}

http::Response send(std::string_view method, const std::string& url, const std::string& bearer,
                    const std::optional<Body>& body) {
  http::Request request = web::request(method, url);
  web::add_bearer(request, bearer);
  if (body) web::add_json(request, *body);
  return web::transmit(kGitLab, request);
}

std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto encode = [](std::string_view text) {
    std::string out;
    // Unsigned, so that the shift below gives 0 to 15; a negative char would index outside the
    // table.
    for (unsigned char c : text) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' ||
          c == '-' || c == '.' || c == '_') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        // A literal plus must be escaped because a space becomes one: "a b+c" goes out as
        // "a+b%2Bc".
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += encode(name) + "=" + encode(value);
  }
  return out;
}

http::Response post_form(const std::string& url,
                         const std::vector<std::pair<std::string, std::string>>& fields) {
  http::Request request = web::request("POST", url);
  request.body = form_body(fields);
  request.headers.push_back("Content-Type: application/x-www-form-urlencoded");
  return web::transmit(kGitLab, request);
}

std::string provider_error(const http::Response& reply) {
  const long status = reply.status;
  // GitLab's words follow the code as they stand, only cleaned and capped: markup, line breaks
  // and direction controls stay out of the window.
  const std::string detail = outside_text(refusal_detail(reply));
  if (status == 404) return cmd::rejection_text(RejectionCode::ProviderNotFound);
  // A 400 counts as denied only when its detail speaks of permission; otherwise it falls through
  // to the general error.
  if (status == 401 || status == 403 || (status == 400 && mentions_permission(detail)))
    return cmd::rejection_text(RejectionCode::ProviderDenied, detail);
  return cmd::rejection_text(RejectionCode::ProviderError, detail);
}

void expect_success(const http::Response& reply) { web::expect_success(kGitLab, reply); }

OJson read_object(const http::Response& reply) { return web::read_object(kGitLab, reply); }

std::string fresh_bearer(const std::string& host) {
  const std::optional<ProviderConnection> record = load_connection();
  if (!record) throw Rejection(RejectionCode::ProviderNotConnected);
  // Checked before the token is used or refreshed, so neither it nor the refresh token goes to a
  // host other than the one it was stored for.
  if (record->host != host) throw Rejection(RejectionCode::ProviderHostMismatch);
  // A record with another method, or without an expiry, is never due and its token is returned
  // unchanged.
  const bool due = record->method == "oauth" && record->expires_at_s &&
                   *record->expires_at_s <= saturating_add(now_s(), kRefreshMarginS);
  if (!due) return record->access_token;

  const std::optional<std::string> app_id = client_id();
  if (!app_id || !record->refresh_token) throw Rejection(RejectionCode::ProviderReconnect);
  const http::Response reply = post_form(
      "https://" + host + "/oauth/token",
      {{"client_id", *app_id}, {"grant_type", "refresh_token"}, {"refresh_token", *record->refresh_token}});
  // A refused refresh leaves the record as it is; its body is not read.
  if (reply.status < 200 || reply.status > 299) throw Rejection(RejectionCode::ProviderReconnect);
  const OJson body = web::decoded_object(reply);

  // Starting from a copy keeps host, user name and method, and also the old refresh token when the
  // reply brings no new one.
  ProviderConnection next = *record;
  next.access_token = accounts::text_of(body, "access_token");
  if (std::optional<std::string> refresh = accounts::optional_text_of(body, "refresh_token"))
    next.refresh_token = refresh;
  const std::optional<std::int64_t> expires_in = optional_int64_of(body, "expires_in");
  // Without a lifetime the old expiry must go, or the new token would look due on every call.
  next.expires_at_s = expires_in ? std::optional(saturating_add(now_s(), *expires_in)) : std::nullopt;
  // Stored before the token is handed out, so a new refresh token is not lost if the caller's
  // request then fails.
  store_connection(next);
  return next.access_token;
}

// Any status outside 2xx rejects, so connecting with a token GitLab refuses ends here, before
// anything is stored.
std::string gitlab_username(const std::string& api, const std::string& token) {
  return accounts::text_of(read_object(send("GET", api + "/user", token, std::nullopt)), "username");
}

std::optional<ProtectionStatus> read_protection(const std::string& api, const std::string& project,
                                                const std::string& token) {
  const http::Response reply = send("GET", protection_path(api, project), token, std::nullopt);
  // Must come before read_object, which would reject a 404 instead of reporting an unprotected
  // branch.
  if (reply.status == 404) return std::nullopt;
  const OJson record = read_object(reply);
  ProtectionStatus s;
  // Holds when "allow_force_push" is absent or null; a boolean there replaces it with its
  // opposite.
  s.force_push_blocked = true;
  if (auto it = record.find("push_access_levels"); it != record.end() && !it->is_null()) {
    if (!it->is_array()) web::undecodable();
    for (const OJson& level : *it) {
      if (!level.is_object()) web::undecodable();
      const std::optional<std::int64_t> value = optional_int64_of(level, "access_level");
      if (!value) web::undecodable();
      // Only exactly 30, the level protect_main requests, sets the flag; a list holding just 40
      // leaves it false, as does an empty one.
      if (*value == 30) s.developers_can_push = true;
    }
  }
  if (auto it = record.find("allow_force_push"); it != record.end() && !it->is_null()) {
    if (!it->is_boolean()) web::undecodable();
    s.force_push_blocked = !it->get<bool>();
  }
  return s;
}

}  // namespace pexa::provider
