// The frame of every GitLab request: the repository's endpoints and the stored connection as
// the commands see them (blocking work on the pool), the token to send to a host (refreshed when
// an OAuth token is about to expire), one request through the shared HTTP client, and how a
// refusal becomes "provider_denied:", "provider_error:" or "provider_not_found". Refusals reject
// with their text (Rejection); core failures stay CoreError.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/http.h"
#include "base/json_fields.h"
#include "provider/connection.h"
#include "provider/endpoints.h"

namespace pexa::provider {

// The repository's remote URL on the blocking pool: "no_remote" when it has none (or no URL),
// the core code when it cannot be read ("git_failed" outside a repository).
std::string remote_https_url(const std::filesystem::path& repo);

// The remote's endpoints, or Rejection("provider_unsupported_remote").
GitLabEndpoints require_endpoints(const std::string& url);

// The record operations on the blocking pool.
std::optional<ProviderConnection> load_connection();
void store_connection(const ProviderConnection& connection);

struct ProviderStatus {
  std::optional<std::string> remote_host;
  bool oauth_available = false;
  bool connected = false;
  std::optional<std::string> username;
  std::optional<std::string> method;
  bool host_matches = false;
};
constexpr auto describe(json::Type<ProviderStatus>) {
  using S = ProviderStatus;
  return json::record<S>("ProviderStatus", json::field("remote_host", &S::remote_host),
                         json::field("oauth_available", &S::oauth_available),
                         json::field("connected", &S::connected), json::field("username", &S::username),
                         json::field("method", &S::method), json::field("host_matches", &S::host_matches));
}

// The status of the repository's remote and the stored record. A remote that cannot be read only
// means no endpoints; a record that cannot be loaded fails the status.
ProviderStatus status_for(const std::filesystem::path& repo);

// One request body: keys go out in byte order whatever order they were set in, nested ones too.
using Body = nlohmann::json;

// One REST request with the bearer token (never logged): no reply rejects with
// "provider_unreachable"; otherwise the reply, whatever its status. No redirect is followed.
http::Response send(std::string_view method, const std::string& url, const std::string& bearer,
                    const std::optional<Body>& body);

// application/x-www-form-urlencoded, the fields in the order given.
std::string form_body(const std::vector<std::pair<std::string, std::string>>& fields);
// A POST of a form body without Authorization (the OAuth token endpoint); "provider_unreachable"
// when no reply arrives.
http::Response post_form(const std::string& url,
                         const std::vector<std::pair<std::string, std::string>>& fields);

// The text a failed reply rejects with; GitLab's explanation follows the colon directly.
std::string provider_error(const http::Response& reply);
// Judges a reply whose body is not needed: 2xx passes, anything else rejects with provider_error.
void expect_success(const http::Response& reply);
// A 2xx reply's body as one JSON object read strictly, else "error decoding response body"; a
// reply outside 2xx rejects with provider_error.
nlohmann::ordered_json read_object(const http::Response& reply);

// The access token to send to `host` (the remote's endpoints' host), refreshing an OAuth token
// that expires within a minute and storing the refreshed record first. "provider_not_connected",
// "provider_host_mismatch", "provider_reconnect", "provider_unreachable".
std::string fresh_bearer(const std::string& host);

// The user name of the token's owner at the API base.
std::string gitlab_username(const std::string& api, const std::string& token);

struct ProtectionStatus {
  bool developers_can_push = false;
  bool force_push_blocked = false;
};
// Only a protected branch has a status; the answer says so for the interface's sake.
constexpr auto describe(json::Type<ProtectionStatus>) {
  using S = ProtectionStatus;
  return json::record<S>("ProtectionStatus", json::field("protected", [](const S&) { return true; }),
                         json::field("developers_can_push", &S::developers_can_push),
                         json::field("force_push_blocked", &S::force_push_blocked));
}

// The protection of "main" in the project, nullopt when it is not protected.
std::optional<ProtectionStatus> read_protection(const std::string& api, const std::string& project,
                                                const std::string& token);

}  // namespace pexa::provider
