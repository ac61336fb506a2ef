// The HTTP module: every call into libcurl, behind the one C entry point the core opens with dlopen
// on the first request or address check (see http_module.h). Nothing of the core is linked in; the
// body's sink, the cap's counting and the failures the caller sees stay in the core.
#include "base/http_module.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <type_traits>

namespace {

// libcurl's global setup must run once per process. Both share_new and perform come through here,
// so either may be the first call, from any thread.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void set_error(PexaHttpResult* result, const char* text) {
  std::snprintf(result->error, sizeof result->error, "%s", text);
}

// The copy is allocated by strdup, so it outlives the libcurl handle the text came from and is
// released with free. Null stays null.
char* copy_text(const char* text) {
  if (!text) return nullptr;
  return strdup(text);
}

// One mutex for each kind of shared data; libcurl's curl_lock_data value is the index into the
// array.
struct Share {
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
};

void* share_new() {
  global_init();
  auto* shared = new (std::nothrow) Share;
  if (!shared) return nullptr;
  shared->share = curl_share_init();
  if (!shared->share) {
    delete shared;
    return nullptr;
  }
  // Requests on several threads share DNS answers and TLS sessions under these locks.
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  // libcurl hands this pointer back to both lock callbacks as `user`, so the Share must keep its
  // address until share_free.
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared);
  curl_share_setopt(
      shared->share, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void* user) {
        static_cast<Share*>(user)->locks[data].lock();
      });
  curl_share_setopt(
      shared->share, CURLSHOPT_UNLOCKFUNC,
      +[](CURL*, curl_lock_data data, void* user) { static_cast<Share*>(user)->locks[data].unlock(); });
  return shared;
}

// No transfer may still use the share here. The cleanup comes before the delete because it can
// still call the lock callbacks, which need the mutexes.
void share_free(void* share) {
  auto* shared = static_cast<Share*>(share);
  if (!shared) return;
  curl_share_cleanup(shared->share);
  delete shared;
}

void perform(void* share, const PexaHttpRequest* request, PexaHttpWrite write, void* user,
             PexaHttpResult* result) {
  // Failure is the preset outcome, so an early return needs to set only the error text.
  result->outcome = PEXA_HTTP_FAILED;
  result->status = 0;
  result->content_type = nullptr;
  result->error[0] = '\0';
  global_init();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  if (!easy) {
    set_error(result, "cannot create a transfer");
    return;
  }
  CURL* h = easy.get();
  curl_slist* headers = nullptr;
  for (std::size_t i = 0; i < request->header_count; ++i)
    headers = curl_slist_append(headers, request->headers[i]);
  // A body goes at once, without waiting for a "100 Continue".
  if (request->body) headers = curl_slist_append(headers, "Expect:");
  // libcurl keeps a pointer to the list, not a copy, so the list has to live until the transfer
  // has ended.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> header_list(headers, curl_slist_free_all);
  char error[CURL_ERROR_SIZE] = {0};

  const std::string_view method = request->method;
  if (share) curl_easy_setopt(h, CURLOPT_SHARE, static_cast<Share*>(share)->share);
  curl_easy_setopt(h, CURLOPT_URL, request->url);
  if (method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request->method);
  }
  if (request->body) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request->body);
    // The explicit size lets a body hold zero bytes. The body itself is not copied and must stay
    // valid during the call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request->body_size));
  } else if (method == "POST") {
    // Without a size of 0, libcurl would try to read the POST body through its read callback.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, 0L);
  }
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, request->protocols);
  // Redirects are held to the same protocols as the first URL.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, request->protocols);
  // With max_redirects at 0, a 302 is not followed and comes back as a finished transfer with
  // status 302.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, request->max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, request->max_redirects);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, request->timeout_ms);
  // A timeout of 60000 ms leaves 15000 ms for connecting; one of 5000 ms leaves 5000 for both.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, std::min(request->timeout_ms, 15'000L));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, request->low_speed_bytes);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, request->low_speed_seconds);
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request->max_bytes));
  // Keeps libcurl from using signals for timeouts, which are unsuitable with several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 1L);
  curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  if (request->user_agent && *request->user_agent)
    curl_easy_setopt(h, CURLOPT_USERAGENT, request->user_agent);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, user);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  if (request->ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, request->ca_file);

  const CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // Read before rc is judged, so a transfer that broke off after the response headers still
  // reports its status; without a response it stays 0.
  if (curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) result->status = status;
  if (rc == CURLE_FILESIZE_EXCEEDED) {
    result->outcome = PEXA_HTTP_TOO_LARGE;
    return;
  }
  if (rc != CURLE_OK) {
    // The buffer holds the more detailed message but can be empty, and then the code's general
    // text serves.
    set_error(result, error[0] ? error : curl_easy_strerror(rc));
    return;
  }
  // This string belongs to the handle and goes with it on return, hence the copy.
  char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
    result->content_type = copy_text(type);
  result->outcome = PEXA_HTTP_DONE;
}

// Returns 1 and leaves `parts` untouched when the URL does not parse, which includes one without a
// scheme. On 0, a part the URL lacks, such as the user, is null.
int url_parts(const char* url, PexaHttpUrlParts* parts) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), curl_url_cleanup);
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return 1;
  auto part = [&](CURLUPart which) -> char* {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, 0) != CURLUE_OK || !text) return nullptr;
    char* copy = copy_text(text);
    curl_free(text);
    return copy;
  };
  parts->scheme = part(CURLUPART_SCHEME);
  parts->host = part(CURLUPART_HOST);
  parts->path = part(CURLUPART_PATH);
  parts->user = part(CURLUPART_USER);
  return 0;
}

// The initializers are positional and must follow the field order of PexaHttpApi.
constexpr PexaHttpApi kApi{share_new, share_free, perform, url_parts};

}  // namespace

extern "C" __attribute__((visibility("default"))) const PexaHttpApi* pexa_http_api_v1() { return &kApi; }

// The core calls the entry point through this type; a change to it must change the name's number.
static_assert(std::is_same_v<decltype(&pexa_http_api_v1), PexaHttpEntry>);
