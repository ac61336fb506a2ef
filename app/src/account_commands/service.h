// The frame of every request to the accounts service: which service base a repository uses, the
// session's bearer token, one request through the shared HTTP client, and how a reply is judged.
// Service refusals reject with their code as text (Rejection); core failures stay CoreError.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/session.h"
#include "base/http.h"
#include "company/company.h"

namespace pexa::accounts {

// The two built-in bases (absolute "https://" addresses without a trailing "/"). Release builds
// take them from the build settings; test builds from PEXA_TEST_ACCOUNTS_PORTS, read on each use.
std::string default_api_base();
std::string staging_api_base();

struct ResolvedApi {
  std::string base;
  std::optional<AccountsBinding> binding;  // exactly as stored
};

// From the released company settings; Rejection("backend_not_allowed") for a binding whose base,
// trailing "/" removed, is neither built-in base byte for byte.
ResolvedApi resolve_api(const std::filesystem::path& repo);
ResolvedApi resolve_api(const OpenedRepository& repo);

// The stored session, Rejection("unauthorized") when there is none.
AccountSession require_session();

// The code of a refusal: the body's `error` text as sent when the body is an object with a text
// `error`, else "backend_status_" and the status.
std::string api_error(const http::Response& reply);

// One request body: keys go out in byte order whatever order they were set in.
using Body = nlohmann::json;

// Sends one request: no reply at all rejects with "backend_unreachable"; otherwise the reply,
// whatever its status. `path` is appended to `base` as it stands (see path_segment).
http::Response send(std::string_view method, const std::string& base, const std::string& path,
                    const std::optional<std::string>& bearer, const std::optional<Body>& body);

// A 2xx reply's body decoded strictly (one JSON object, no repeated key, nothing after it), or
// Rejection("error decoding response body"). A reply outside 2xx rejects with api_error.
nlohmann::ordered_json read_reply(const http::Response& reply);
// A reply whose body is not read: only the status is judged.
void expect_success(const http::Response& reply);

// Readers of reply records: a missing key or one of another JSON type rejects like an undecodable
// body.
std::string text_of(const nlohmann::ordered_json& record, std::string_view key);
std::optional<std::string> optional_text_of(const nlohmann::ordered_json& record, std::string_view key);
const nlohmann::ordered_json& object_of(const nlohmann::ordered_json& record, std::string_view key);
const nlohmann::ordered_json& array_of(const nlohmann::ordered_json& record, std::string_view key);
[[noreturn]] void undecodable();

// One path segment, percent-encoded so that no character of it changes the path.
std::string path_segment(std::string_view text);

// `text` without Unicode white space at either end, as the service gets names and addresses.
std::string trimmed(std::string_view text);

// The operating-system word of device labels: "<name> (linux)".
std::string device_label(std::string_view name);

}  // namespace pexa::accounts
