// The one frame of the requests this program sends to a web service of its own world: the accounts
// service and GitLab (its REST API and its OAuth token endpoint). Every request goes through the
// shared HTTP client with the same limits and headers, a JSON body is written one way, and a reply
// is judged one way. A service names only what differs: its code for "no reply" and how a refusal
// (a status outside 200-299) reads. Refusals reject with their text (Rejection).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/http.h"
#include "platform/rejections.h"

namespace pexa::web {

struct Service {
  cmd::RejectionCode unreachable;                       // no reply at all
  std::string (*refusal)(const http::Response& reply);  // the text a refused reply rejects with
};

// A request with the frame's limits: 10 seconds for the whole transfer, a body of at most 1 MiB,
// HTTPS only and no redirect (a bearer token or a refresh token never reaches another address),
// and "Accept: application/json".
http::Request request(std::string_view method, std::string url);
// "Authorization: Bearer <token>"; the client never traces or logs a header.
void add_bearer(http::Request& request, const std::string& token);
// The body as JSON. nlohmann::json keeps object keys sorted by byte, nested objects included, so
// the keys go out in byte order whatever order they were set in.
void add_json(http::Request& request, const nlohmann::json& body);

// Sends the request: no reply at all rejects with the service's `unreachable`; otherwise the reply,
// whatever its status.
http::Response transmit(const Service& service, const http::Request& request);

// Judges a reply whose body is not needed: 2xx passes, anything else rejects with the service's
// refusal.
void expect_success(const Service& service, const http::Response& reply);
// A 2xx reply's body as one JSON object read strictly; a refusal as expect_success.
nlohmann::ordered_json read_object(const Service& service, const http::Response& reply);
// The body as one JSON object read strictly (no repeated key, nothing after it), whatever the
// status; else Rejection("error decoding response body").
nlohmann::ordered_json decoded_object(const http::Response& reply);
[[noreturn]] void undecodable();

}  // namespace pexa::web
