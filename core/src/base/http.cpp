/*
 * Sends requests through a separately loaded module with a C interface and turns its results into
 * Response values or RemoteUnreachable failures. Each request method calls Client::api(), which
 * loads the module and makes the client's share once, then perform(), during which the module
 * hands the body to on_body piece by piece. on_body stores the pieces in the Sink's string or file
 * and notes trouble as flags, which perform() turns into exceptions once the module has returned.
 */
#include "base/http.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/http_module.h"
#include "base/module_loader.h"

namespace pexa::http {
namespace {

// Where a body goes while it arrives, and how many bytes came.
struct Sink {
  // When set, the body is appended here; when null, it is written to `fd`.
  std::string* memory = nullptr;
  int fd = -1;
  // Also counts the piece that crossed the cap, so it can exceed what was stored.
  std::uint64_t received = 0;
  std::uint64_t cap = 0;
  bool over_cap = false;
  bool write_failed = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  sink->received += n;
  // With a cap of 100 and 60 bytes held, a piece of 50 makes 110 and is refused whole; returning 0
  // instead of n reports it as not taken.
  if (sink->received > sink->cap) {
    sink->over_cap = true;
    return 0;
  }
  if (sink->memory) {
    // Nothing may throw into the module: a body that cannot be held fails the transfer instead.
    try {
      sink->memory->append(data, n);
    } catch (...) {
      sink->write_failed = true;
      return 0;
    }
    return n;
  }
  // write may take fewer bytes than asked, so the rest is offered again until the piece is
  // finished.
  for (size_t done = 0; done < n;) {
    ssize_t w = ::write(sink->fd, data + done, n - done);
    if (w <= 0) {
      sink->write_failed = true;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  return n;
}

[[noreturn]] void transfer_failed(const std::string& what) { fail(ErrorKind::RemoteUnreachable, what); }

// The module is opened on the first request or address check and kept for the life of the process.
const PexaHttpApi* http_api(std::string& why) {
  static ModuleEntry<PexaHttpEntry> module(HTTP_MODULE_FILE, HTTP_MODULE_ENTRY);
  // Initialised once, even with several threads calling. A failed load is remembered too: later
  // calls get null and the reason without another attempt.
  static const PexaHttpApi* const api = [] {
    const PexaHttpEntry entry = module.get();
    return entry ? entry() : nullptr;
  }();
  if (!api)
    why = "HTTP library unavailable: " +
          (module.why().empty() ? std::string(HTTP_MODULE_FILE) + ": no interface" : module.why());
  return api;
}

}  // namespace

// The module and the client's cache of DNS answers and TLS sessions, made on its first request.
struct Client::Shared {
  std::once_flag once;
  const PexaHttpApi* api = nullptr;
  void* share = nullptr;
  std::string why;
};

Client::Client() : shared_(new Shared) {}

Client::~Client() {
  // A client that never sent a request has neither pointer set, so there is nothing to free.
  if (shared_->api && shared_->share) shared_->api->share_free(shared_->share);
  delete shared_;
}

namespace {

// A line break in a header line (a token a service answered, a name typed in) would let that text
// add header lines of its own, so no such request leaves this computer.
void refuse_line_breaks(const Request& request) {
  const auto holds_break = [](std::string_view text) { return text.find_first_of("\r\n", 0) != text.npos; };
  bool broken = holds_break(request.method) || holds_break(request.user_agent);
  for (const std::string& line : request.headers) broken = broken || holds_break(line);
  if (broken) transfer_failed("a header of the request holds a line break; nothing was sent");
}

Response perform(const PexaHttpApi& api, void* share, const Request& request, Sink& sink,
                 bool cap_is_answer = false) {
  refuse_line_breaks(request);
  // These pointers borrow from `request`, as do those in `r`, so the request must stay unchanged
  // until the module returns.
  std::vector<const char*> headers;
  headers.reserve(request.headers.size());
  for (const auto& line : request.headers) headers.push_back(line.c_str());
  PexaHttpRequest r{};
  r.method = request.method.c_str();
  r.url = request.url.c_str();
  r.headers = headers.data();
  r.header_count = headers.size();
  r.body = request.body ? request.body->data() : nullptr;
  r.body_size = request.body ? request.body->size() : 0;
  r.user_agent = request.user_agent.c_str();
  r.timeout_ms = request.timeout_ms;
  r.low_speed_bytes = request.low_speed_bytes;
  r.low_speed_seconds = request.low_speed_seconds;
  r.max_bytes = request.max_bytes;
  r.max_redirects = request.max_redirects;
  r.protocols = request.protocols.c_str();
  r.ca_file = nullptr;
#ifdef PEXA_TEST_BUILD
  // The tests' loopback servers present certificates of a throwaway authority.
  if (const char* ca = std::getenv("PEXA_TEST_CA_FILE"); ca && *ca) r.ca_file = ca;
#endif

  PexaHttpResult result{};
  api.perform(share, &r, on_body, &sink, &result);
  // Takes ownership of the malloc'ed text at once, so it is freed on the throwing paths below as
  // well.
  std::unique_ptr<char, decltype(&std::free)> type(result.content_type, &std::free);
  // Guarantees an end to the error text, which is later read as a C string.
  result.error[sizeof result.error - 1] = '\0';
  // Tested before the general outcome, so an oversized body gets its own message or, for send(), a
  // Response with the status and `too_large` set.
  if (sink.over_cap || result.outcome == PEXA_HTTP_TOO_LARGE) {
    if (cap_is_answer && result.status > 0) {
      Response response;
      response.status = result.status;
      response.too_large = true;
      return response;
    }
    transfer_failed("the answer is larger than allowed");
  }
  if (sink.write_failed) transfer_failed("cannot write the answer");
  if (result.outcome != PEXA_HTTP_DONE) transfer_failed(result.error);
  Response response;
  response.status = result.status;
  if (type) response.content_type = type.get();
  return response;
}

}  // namespace

Client::Module Client::api() {
  // Concurrent first requests wait here for one initialisation. A failed load also completes it,
  // so each later request throws with the stored reason.
  std::call_once(shared_->once, [this] {
    shared_->api = http_api(shared_->why);
    if (shared_->api) shared_->share = shared_->api->share_new();
  });
  if (!shared_->api) transfer_failed(shared_->why);
  return {shared_->api, shared_->share};
}

Response Client::get(const Request& request) {
  std::string body;
  const Module module = api();
  Sink sink;
  sink.memory = &body;
  sink.cap = request.max_bytes;
  Response response = perform(*module.api, module.share, request, sink);
  response.body = std::move(body);
  return response;
}

Response Client::send(const Request& request) {
  std::string body;
  const Module module = api();
  Sink sink;
  sink.memory = &body;
  sink.cap = request.max_bytes;
  // The final argument makes a body over the cap an answer instead of a failure, provided a status
  // arrived.
  Response response = perform(*module.api, module.share, request, sink, true);
  // A body cut off at the cap is dropped, so callers never mistake it for a complete one.
  if (!response.too_large) response.body = std::move(body);
  return response;
}

Response Client::get_to_file(const Request& request, const std::filesystem::path& file) {
  const Module module = api();
  Sink sink;
  sink.cap = request.max_bytes;
  // O_EXCL refuses an existing file, and that failure throws before the try block, so the clean-up
  // below removes only a file created here.
  sink.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (sink.fd < 0) transfer_failed("cannot create the download file");
  try {
    Response response = perform(*module.api, module.share, request, sink);
    // Flushed before returning, so a returned Response means the content has been synced.
    if (::fsync(sink.fd) != 0) transfer_failed("cannot write the answer");
    ::close(sink.fd);
    return response;
  } catch (...) {
    ::close(sink.fd);
    std::error_code ec;
    // The error_code overload does not throw for a failed removal, so the original exception is
    // the one passed on.
    std::filesystem::remove(file, ec);
    throw;
  }
}

std::optional<UrlParts> url_parts(std::string_view url) {
  std::string why;
  const PexaHttpApi* api = http_api(why);
  if (!api) return std::nullopt;
  PexaHttpUrlParts parts{};
  if (api->url_parts(std::string(url).c_str(), &parts) != 0) return std::nullopt;
  // Takes ownership of one malloc'ed part and frees it after copying; a null pointer becomes
  // nullopt, which keeps an absent part distinct from an empty one.
  auto take = [](char* text) -> std::optional<std::string> {
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    if (!text) return std::nullopt;
    return std::string(text);
  };
  UrlParts out;
  out.scheme = take(parts.scheme);
  out.host = take(parts.host);
  out.path = take(parts.path);
  out.user = take(parts.user);
  return out;
}

Client& client() {
  // Deliberately never deleted, so code running during static destruction can still use the
  // client.
  static Client* shared = new Client();
  return *shared;
}

}  // namespace pexa::http
