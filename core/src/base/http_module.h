// The boundary to the HTTP module (libcurl and the TLS, LDAP, RTMP and SSH libraries behind it):
// a shared object the core opens with dlopen on the first request or address check, so the program
// starts without loading any of it. One C entry point answers the module's functions; the module is
// built from core/modules/ with the program. Nothing throws across this boundary.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// One request, as http::Request states it; every text NUL-terminated.
struct PexaHttpRequest {
  const char* method;
  const char* url;
  const char* const* headers;  // "Name: value"
  std::size_t header_count;
  const char* body;  // null: no body
  std::size_t body_size;
  const char* user_agent;  // empty: none
  long timeout_ms;
  long low_speed_bytes;
  long low_speed_seconds;
  std::uint64_t max_bytes;
  long max_redirects;
  const char* protocols;
  const char* ca_file;  // null: the system's authorities
};

// Takes `size * count` bytes of the body as they arrive; anything but that count stops the transfer.
using PexaHttpWrite = std::size_t (*)(char* data, std::size_t size, std::size_t count, void* user);

enum PexaHttpOutcome : int {
  PEXA_HTTP_DONE = 0,       // an answer came; `status` holds its code
  PEXA_HTTP_TOO_LARGE = 1,  // its announced length was over `max_bytes`
  PEXA_HTTP_FAILED = 2,     // the transfer failed (also when the writer stopped it); see `error`
};

struct PexaHttpResult {
  int outcome;
  long status;         // the answer's status code where one was read, else 0
  char* content_type;  // from malloc (the caller frees it); null when there is none
  char error[512];     // what failed, NUL-terminated, when the outcome is PEXA_HTTP_FAILED
};

// The parts of an address, each from malloc (the caller frees them); null where the address has none.
struct PexaHttpUrlParts {
  char* scheme;
  char* host;
  char* path;
  char* user;
};

struct PexaHttpApi {
  // A cache of DNS answers and TLS sessions shared by the transfers given it, on any thread;
  // null when it cannot be made.
  void* (*share_new)();
  void (*share_free)(void* share);
  // One transfer; `share` may be null.
  void (*perform)(void* share, const PexaHttpRequest* request, PexaHttpWrite write, void* user,
                  PexaHttpResult* result);
  // 0 when `url` parses as an address, with its parts set; non-zero (and nothing set) otherwise.
  int (*url_parts)(const char* url, PexaHttpUrlParts* parts);
};

using PexaHttpEntry = const PexaHttpApi* (*)();
}

namespace pexa {

// The module's file name (beside the program) and its entry point's name; the number changes with
// the signature of anything above, so a stale module is refused instead of called wrongly.
inline constexpr const char* HTTP_MODULE_FILE = "pexa-http.so";
inline constexpr const char* HTTP_MODULE_ENTRY = "pexa_http_api_v1";

}  // namespace pexa
