/*
 * Builds JSON requests, sends them and judges the replies without knowing which service is behind
 * them. The Service value supplies what differs: the rejection for a missing reply and the
 * function that words a refusal. A caller starts with request, adds a bearer or body, calls
 * transmit and then passes the reply to read_object or expect_success, since transmit does not
 * look at the status.
 */
#include "account_commands/web_request.h"

#include <cstdint>
#include <optional>

#include "base/error.h"
#include "base/json_util.h"
#include "commands/binding.h"

namespace pexa::web {
namespace {

constexpr long kTimeoutMs = 10'000;
constexpr std::uint64_t kMaxBody = 1u << 20;

// Only 200 to 299 count as success, so a redirect such as 302 is treated as a refusal.
bool succeeded(const http::Response& reply) { return reply.status >= 200 && reply.status <= 299; }

}  // namespace

http::Request request(std::string_view method, std::string url) {
  http::Request request;
  request.method = std::string(method);
  request.url = std::move(url);
  request.timeout_ms = kTimeoutMs;
  request.low_speed_bytes = 0;  // only the total limit applies
  request.max_bytes = kMaxBody;
  request.max_redirects = 0;
  request.protocols = "https";
  request.headers.push_back("Accept: application/json");
  return request;
}

void add_bearer(http::Request& request, const std::string& token) {
  request.headers.push_back("Authorization: Bearer " + token);
}

void add_json(http::Request& request, const nlohmann::json& body) {
  request.body = body.dump();
  request.headers.push_back("Content-Type: application/json");
}

http::Response transmit(const Service& service, const http::Request& request) {
  try {
    return http::client().send(request);
  } catch (const CoreError&) {
    // The details of the core error are dropped; callers see only the service's own unreachable
    // code.
    throw cmd::Rejection(service.unreachable);
  }
}

void expect_success(const Service& service, const http::Response& reply) {
  if (!succeeded(reply)) throw cmd::Rejection(service.refusal(reply));
}

nlohmann::ordered_json read_object(const Service& service, const http::Response& reply) {
  // The status is judged first, so an error page that is not JSON is reported as a refusal and not
  // as an undecodable body.
  expect_success(service, reply);
  return decoded_object(reply);
}

nlohmann::ordered_json decoded_object(const http::Response& reply) {
  if (reply.too_large) undecodable();
  std::optional<json::Json> body = json::parse_strict(reply.body);
  if (!body || !body->is_object()) undecodable();
  return *body;
}

void undecodable() { throw cmd::Rejection("error decoding response body"); }

}  // namespace pexa::web
