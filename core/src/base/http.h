// The one HTTP client of the program, created on first use and shared by every request: the
// updater, the accounts service and GitLab. libcurl lives in a module opened on the first request
// (http_module.h); when it cannot be opened, every request fails as unreachable, with the reason. Each
// request states its own limits: a total timeout, a low-speed limit, a cap on the body's bytes (the length
// header is checked first, then the bytes are counted while they arrive), the protocols it and its redirects
// may use, and how many redirects it follows (none unless it says so).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct PexaHttpApi;

namespace pexa::http {

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"; never traced or logged
  std::optional<std::string> body;   // sent as it stands
  std::string user_agent;
  long timeout_ms = 30'000;     // the whole transfer
  long low_speed_bytes = 1;     // fail when slower than this many bytes per second …
  long low_speed_seconds = 30;  // … for this long
  std::uint64_t max_bytes = 1u << 20;
  long max_redirects = 0;
  std::string protocols = "https";  // for the request and every redirect
};

struct Response {
  long status = 0;
  std::string content_type;
  std::string body;  // empty when the body went to a file
  // Only from send(): the body was longer than the cap; `body` then holds nothing usable.
  bool too_large = false;
};

class Client {
 public:
  Client();
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // A GET with the body in memory. Any status is an answer; a transport failure, a refused
  // protocol or redirect, a timeout or a body over the cap throws CoreError (remote_unreachable).
  Response get(const Request& request);
  // The same, streaming the body into `file`, which must not exist yet (created 0600, never
  // through a link). On failure the partial file is removed.
  Response get_to_file(const Request& request, const std::filesystem::path& file);
  // Any method, with the request's body. As get(), except that a body over the cap is an answer
  // (status kept, `too_large` set) rather than a failure: a service's refusal stays a refusal.
  Response send(const Request& request);

 private:
  // The module, opened and given its cache on the first request; throws as a transport failure
  // when it cannot be opened.
  struct Module {
    const PexaHttpApi* api;
    void* share;
  };
  Module api();

  struct Shared;
  Shared* shared_;
};

// The parts of an address as the client reads it: nullopt when it is no address, or when the
// module that reads it cannot be opened.
struct UrlParts {
  std::optional<std::string> scheme, host, path, user;
};
std::optional<UrlParts> url_parts(std::string_view url);

// The process's client, created on first use.
Client& client();

}  // namespace pexa::http
