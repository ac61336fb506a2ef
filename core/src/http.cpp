/*
 * Runs blocking HTTP requests through libcurl and delivers the body in memory or in a new file.
 * The public methods each prepare a `Sink` and call `perform`, which sets up a fresh curl handle;
 * curl then feeds the body to `on_body`. The sink's flags carry the reason for a stopped transfer
 * back to `perform`, which turns it into an error. An HTTP error status is no failure here: it
 * comes back in the `Response`, and the caller has to look at it.
 */
#include "http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "error.h"

namespace pexa::http {
namespace {

// Where a body goes while it arrives, and how many bytes came.
struct Sink {
  // When this is set the body goes to memory; otherwise it goes to `fd`.
  std::string* memory = nullptr;
  int fd = -1;
  std::uint64_t received = 0;
  std::uint64_t cap = 0;
  bool over_cap = false;
  bool write_failed = false;
};

// Returning fewer bytes than were offered makes curl abort the transfer, so both failure paths set
// their flag and return 0.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t n = size * count;
  // Counted before storing, so no chunk that crosses the cap is kept. With a cap of 100 and two
  // chunks of 60, the second brings the count to 120 and is dropped whole.
  sink->received += n;
  if (sink->received > sink->cap) {
    sink->over_cap = true;
    return 0;
  }
  if (sink->memory) {
    sink->memory->append(data, n);
    return n;
  }
  // `write` may take only part of a chunk, so the loop continues from where it stopped.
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

}  // namespace

// Holds one mutex for each kind of data curl can share; the callbacks use curl's lock number
// directly as the index.
struct Client::Shared {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

Client::Client() : shared_(new Shared) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  shared_->share = curl_share_init();
  // Without a share handle the client still works: `perform` then passes null, and requests share
  // nothing.
  if (!shared_->share) return;
  // Requests on several threads share DNS answers and TLS sessions under these locks.
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  curl_share_setopt(shared_->share, CURLSHOPT_USERDATA, shared_);
  // The unary plus turns the lambda into a plain function pointer, which a variadic function such
  // as `curl_share_setopt` needs.
  curl_share_setopt(
      shared_->share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Shared*>(user)->locks[data].lock();
      });
  curl_share_setopt(
      shared_->share, CURLSHOPT_UNLOCKFUNC,
      +[](CURL*, curl_lock_data data, void* user) { static_cast<Shared*>(user)->locks[data].unlock(); });
}

Client::~Client() {
  // Must come before the delete, because curl may call the lock callbacks during cleanup and they
  // use the mutexes in `Shared`.
  if (shared_->share) curl_share_cleanup(shared_->share);
  delete shared_;
}

namespace {

// With `cap_is_answer`, a body over the cap yields a `Response` with the status and `too_large`
// instead of an error.
Response perform(CURLSH* share, const Request& request, Sink& sink, bool cap_is_answer = false) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) transfer_failed("cannot create a transfer");
  CURL* h = easy.get();
  curl_slist* headers = nullptr;
  for (const auto& line : request.headers) headers = curl_slist_append(headers, line.c_str());
  // A body goes at once, without waiting for a "100 Continue".
  if (request.body) headers = curl_slist_append(headers, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  char error[CURL_ERROR_SIZE] = {0};

  curl_easy_setopt(h, CURLOPT_SHARE, share);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (request.method != "GET") {
    // Replaces only the method word; a body set below is still sent the way a POST body is.
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body) {
    // Curl keeps the pointer and does not copy the bytes, so the request must stay unchanged until
    // the transfer ends. The explicit size lets a body contain NUL bytes.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  } else if (request.method == "POST") {
    // Without a size, curl would ask its read callback for the body of the POST.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
  }
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  // Redirects are held to the same protocols, so a redirect cannot switch to one the request does
  // not list.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, request.max_redirects);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request.timeout_ms);
  // Connecting gets at most 15 seconds and no more than the whole request: a limit of 60,000 ms
  // gives 15,000, one of 5,000 gives 5,000.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(request.timeout_ms, 15'000L));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request.low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request.low_speed_seconds);
  // Lets curl refuse a body by its announced size before it arrives; the sink's cap also covers a
  // body whose length is not announced.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.max_bytes));
  // Keeps curl from using signals for timeouts, which would not work with requests on several
  // threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (!request.user_agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, request.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
#ifdef PEXA_TEST_BUILD
  // The tests' loopback servers present certificates of a throwaway authority.
  if (const char* ca = std::getenv("PEXA_TEST_CA_FILE"); ca && *ca) curl_easy_setopt(h, CURLOPT_CAINFO, ca);
#endif

  CURLcode rc = curl_easy_perform(h);
  // The flags are read before `rc`, since an abort by `on_body` reaches this point as a mere write
  // error.
  if (sink.over_cap || rc == CURLE_FILESIZE_EXCEEDED) {
    long status = 0;
    // A status above 0 shows that the server did answer; without one the oversized transfer
    // remains a failure.
    if (cap_is_answer && curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status > 0) {
      Response response;
      response.status = status;
      response.too_large = true;
      return response;
    }
    transfer_failed("the answer is larger than allowed");
  }
  if (sink.write_failed) transfer_failed("cannot write the answer");
  // Curl may leave the buffer empty, and then the general text for the code is used.
  if (rc != CURLE_OK) transfer_failed(error[0] ? error : curl_easy_strerror(rc));
  Response response;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) response.content_type = type;
  return response;
}

}  // namespace

Response Client::get(const Request& request) {
  std::string body;
  Sink sink;
  sink.memory = &body;
  sink.cap = request.max_bytes;
  Response response = perform(shared_->share, request, sink);
  response.body = std::move(body);
  return response;
}

Response Client::send(const Request& request) {
  std::string body;
  Sink sink;
  sink.memory = &body;
  sink.cap = request.max_bytes;
  Response response = perform(shared_->share, request, sink, true);
  // Past the cap the body is only a fragment, so it is left out.
  if (!response.too_large) response.body = std::move(body);
  return response;
}

Response Client::get_to_file(const Request& request, const std::filesystem::path& file) {
  Sink sink;
  sink.cap = request.max_bytes;
  // `O_EXCL` refuses a path that already exists. The failure below is thrown before the `try`, so
  // the cleanup there only removes a file this call created.
  sink.fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (sink.fd < 0) transfer_failed("cannot create the download file");
  try {
    // The body of an error status, such as a 404 page, is written to the file too.
    Response response = perform(shared_->share, request, sink);
    // Flushes to disk before success is reported, as a late write error may show up only here.
    if (::fsync(sink.fd) != 0) transfer_failed("cannot write the answer");
    ::close(sink.fd);
    return response;
  } catch (...) {
    ::close(sink.fd);
    std::error_code ec;
    // The `error_code` form does not throw, so a failed removal cannot replace the original error.
    std::filesystem::remove(file, ec);
    throw;
  }
}

Client& client() {
  // Created on first use, which the language makes thread-safe, and never deleted, so requests
  // still running at process exit find it alive.
  static Client* shared = new Client();
  return *shared;
}

}  // namespace pexa::http
