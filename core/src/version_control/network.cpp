#include "version_control/network.h"

#include <arpa/inet.h>
#include <git2.h>
#include <git2/sys/stream.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/test_hook.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Waits are cut into slices so a cancellation is seen within one slice.
constexpr std::chrono::milliseconds kSlice{100};

std::atomic<long long> g_connect_ms{kConnectTimeout.count()};
std::atomic<long long> g_stall_ms{kStallTimeout.count()};
std::atomic<long long> g_low_speed_bytes{kLowSpeedLimit};
std::atomic<long long> g_low_speed_ms{kLowSpeedTime.count()};
#ifdef PEXA_TEST_BUILD
std::atomic<long long> g_lookup_delay_ms{0};
TestHook<> g_wait_hook;
#endif

// A network operation starts waiting on the remote.
void waiting_on_remote() {
#ifdef PEXA_TEST_BUILD
  g_wait_hook.fire();
#endif
}

thread_local NetworkOperation* t_operation = nullptr;
thread_local bool t_gave_up = false;

std::mutex& registry_mutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}
std::set<NetworkOperation*>& registry() {
  static std::set<NetworkOperation*>* r = new std::set<NetworkOperation*>();
  return *r;
}

// The resolved common git folder of `repo`; nullopt when it does not resolve.
std::optional<std::string> common_key(git_repository* repo) {
  std::error_code ec;
  if (const char* common = git_repository_commondir(repo)) {
    fs::path resolved = fs::weakly_canonical(common, ec);
    if (!ec) return resolved.lexically_normal().string();
  }
  return std::nullopt;
}

// The common git folder of the repository holding `path`, else the path itself: one key for every
// way of naming a repository, and one for a clone's destination before it exists.
std::string key_of(const fs::path& path) {
  std::error_code ec;
  try {
    git::Repository repo = git::discover_repository(path);
    if (std::optional<std::string> key = common_key(repo.get())) return *key;
  } catch (const CoreError&) {
  }
  fs::path resolved = fs::weakly_canonical(path, ec);
  return (ec ? path : resolved).lexically_normal().string();
}

std::string key_of(const OpenedRepository& repo) {
  if (std::optional<std::string> key = common_key(repo.handle())) return *key;
  const char* folder = git_repository_path(repo.handle());
  return key_of(fs::path(folder ? folder : ""));
}

// The layout of libgit2's own socket stream: its SSH transport reads the socket from there.
struct TimedStream {
  git_stream parent;
  char* host;
  char* port;
  int socket;
  // The time spent in reads and writes since the window began, and the bytes they moved.
  Clock::duration window_busy;
  long long window_bytes;
};

int stream_error(const char* message) {
  git_error_set_str(GIT_ERROR_NET, message);
  return -1;
}

bool cancelled() { return t_operation && t_operation->cancelled(); }

// Waits until the socket is ready for `events` or `deadline` passes: 1 when it is ready, 0 when
// the deadline passed, else -1 with libgit2's error set.
int wait_until(int socket, short events, Clock::time_point deadline) {
  for (;;) {
    if (cancelled()) {
      t_gave_up = true;
      return stream_error("the network operation was cancelled");
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{socket, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::min(left, kSlice).count()));
    if (rc > 0) return 1;
    if (rc < 0 && errno != EINTR) return stream_error(std::strerror(errno));
  }
}

// Waits until the socket is ready for `events`; 1 when it is, else -1 with libgit2's error set.
int wait_for(int socket, short events, std::chrono::milliseconds limit, const char* timed_out) {
  const int rc = wait_until(socket, events, Clock::now() + limit);
  if (rc != 0) return rc;
  t_gave_up = true;
  return stream_error(timed_out);
}

// A transfer that moves fewer bytes than the low-speed limit asks for over its window ends, as
// one silent for the stall limit does. Only the time spent waiting on the network counts, so
// the work libgit2 does between reads (packing, indexing) never makes a transfer slow.
class Transfer {
 public:
  explicit Transfer(TimedStream* st) : st_(st), started_(Clock::now()) {}

  // Waits for `events` within the stall limit and the rest of the window; -1 with the error set.
  int wait(short events) {
    waiting_on_remote();
    const Clock::time_point stall = started_ + std::chrono::milliseconds(g_stall_ms.load());
    for (;;) {
      const Clock::time_point window_end = Clock::now() + window_left();
      const int rc = wait_until(st_->socket, events, std::min(stall, window_end));
      if (rc != 0) return rc;
      if (!account(0)) return -1;
      if (Clock::now() >= stall) {
        t_gave_up = true;
        return stream_error("the remote stopped answering");
      }
    }
  }

  // Counts what moved since the last count; false (with the error set) when the window ended
  // below the limit.
  bool account(long long bytes) {
    const Clock::time_point now = Clock::now();
    st_->window_busy += now - counted_;
    counted_ = now;
    st_->window_bytes += bytes;
    const auto window = std::chrono::milliseconds(g_low_speed_ms.load());
    if (st_->window_busy < window) return true;
    const long long needed = g_low_speed_bytes.load() * window.count() / 1000;
    if (st_->window_bytes < needed) {
      t_gave_up = true;
      stream_error("the remote answers too slowly");
      return false;
    }
    st_->window_busy = Clock::duration::zero();
    st_->window_bytes = 0;
    return true;
  }

 private:
  Clock::duration window_left() const {
    const auto window = std::chrono::milliseconds(g_low_speed_ms.load());
    const Clock::duration busy = st_->window_busy + (Clock::now() - counted_);
    return busy >= window ? Clock::duration::zero() : window - busy;
  }

  TimedStream* st_;
  Clock::time_point started_;
  Clock::time_point counted_ = started_;
};

int connect_one(const addrinfo* a) {
  const int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
  if (s < 0) return -1;
  // A request goes out as its head and then its body, each written on its own: without this the
  // body waits for the server's delayed acknowledgement of the head (some 40 ms a request), which
  // git's own client does not wait for either.
  const int one = 1;
  (void)::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(s, a->ai_addr, a->ai_addrlen) == 0) return s;
  if (errno != EINPROGRESS) {
    ::close(s);
    return -1;
  }
  if (wait_for(s, POLLOUT, std::chrono::milliseconds(g_connect_ms.load()), "the connection timed out") < 0) {
    ::close(s);
    return -2;
  }
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    ::close(s);
    return -1;
  }
  return s;
}

// One name lookup, shared by the connection that waits for it and the thread that makes it.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  int rc = 0;
  addrinfo* found = nullptr;
  ~Lookup() {
    if (found) ::freeaddrinfo(found);
  }
};

// getaddrinfo has no limit of its own: a name server that never answers (a dead VPN, a captive
// network) holds it for as long as the system's resolver retries. It runs on a thread of its own
// and the connection waits for it within the connect limit, watching for a cancellation; a lookup
// given up on ends unattended and frees what it found.
std::shared_ptr<Lookup> look_up(const char* host, const char* port) {
  auto lookup = std::make_shared<Lookup>();
  try {
    std::thread([lookup, host = std::string(host), port = std::string(port)] {
#ifdef PEXA_TEST_BUILD
      std::this_thread::sleep_for(std::chrono::milliseconds(g_lookup_delay_ms.load()));
#endif
      addrinfo hints{};
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      const int rc = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
      std::lock_guard lock(lookup->mutex);
      lookup->rc = rc;
      lookup->found = found;
      lookup->done = true;
      lookup->finished.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    stream_error("the name lookup could not be started");
    return nullptr;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(g_connect_ms.load());
  std::unique_lock lock(lookup->mutex);
  if (!lookup->done) waiting_on_remote();
  while (!lookup->done) {
    if (cancelled()) {
      t_gave_up = true;
      stream_error("the network operation was cancelled");
      return nullptr;
    }
    const Clock::time_point now = Clock::now();
    if (now >= deadline) {
      t_gave_up = true;
      stream_error("the name lookup timed out");
      return nullptr;
    }
    lookup->finished.wait_for(lock, std::min<Clock::duration>(deadline - now, kSlice));
  }
  if (lookup->rc != 0) {
    stream_error(::gai_strerror(lookup->rc));
    return nullptr;
  }
  return lookup;
}

int stream_connect(git_stream* base) {
  auto* st = reinterpret_cast<TimedStream*>(base);
  const std::shared_ptr<Lookup> lookup = look_up(st->host, st->port);
  if (!lookup) return -1;
  int s = -1;
  for (const addrinfo* a = lookup->found; a; a = a->ai_next) {
    s = connect_one(a);
    // A timeout or a cancellation ends the attempt; a refusal tries the next address.
    if (s >= 0 || s == -2) break;
  }
  if (s == -2) return -1;
  if (s < 0) return stream_error("failed to connect to the remote");
  st->socket = s;
  return 0;
}

ssize_t stream_read(git_stream* base, void* data, size_t len) {
  auto* st = reinterpret_cast<TimedStream*>(base);
  Transfer transfer(st);
  for (;;) {
    if (transfer.wait(POLLIN) < 0) return -1;
    const ssize_t n = ::recv(st->socket, data, len, 0);
    if (n >= 0) return transfer.account(n) ? n : -1;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return stream_error(std::strerror(errno));
  }
}

ssize_t stream_write(git_stream* base, const char* data, size_t len, int) {
  auto* st = reinterpret_cast<TimedStream*>(base);
  Transfer transfer(st);
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::send(st->socket, data + done, len - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<size_t>(n);
      if (!transfer.account(n)) return -1;
      continue;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return stream_error(std::strerror(errno));
    if (transfer.wait(POLLOUT) < 0) return -1;
  }
  return static_cast<ssize_t>(done);
}

int stream_close(git_stream* base) {
  auto* st = reinterpret_cast<TimedStream*>(base);
  if (st->socket >= 0) ::close(st->socket);
  st->socket = -1;
  return 0;
}

void stream_free(git_stream* base) {
  auto* st = reinterpret_cast<TimedStream*>(base);
  if (st->socket >= 0) ::close(st->socket);
  std::free(st->host);
  std::free(st->port);
  std::free(st);
}

int stream_new(git_stream** out, const char* host, const char* port) {
  auto* st = static_cast<TimedStream*>(std::calloc(1, sizeof(TimedStream)));
  if (!st) return stream_error("out of memory");
  st->host = ::strdup(host ? host : "");
  st->port = ::strdup(port ? port : "");
  st->socket = -1;
  st->window_busy = Clock::duration::zero();
  st->window_bytes = 0;
  st->parent.version = GIT_STREAM_VERSION;
  st->parent.connect = stream_connect;
  st->parent.read = stream_read;
  st->parent.write = stream_write;
  st->parent.close = stream_close;
  st->parent.free = stream_free;
  if (!st->host || !st->port) {
    stream_free(&st->parent);
    return stream_error("out of memory");
  }
  *out = &st->parent;
  return 0;
}

// ---- TLS over the timed stream ---------------------------------------------------------------
//
// Our own TLS on OpenSSL, so the server's certificate is checked for the URL's host as stock git
// checks it: a host name against the certificate's DNS names, an IP address against its IP
// addresses (libgit2's own TLS matches names only). The bytes travel through the inner stream, so
// its timeouts and cancellation hold during the handshake too.

struct TlsStream {
  git_stream parent;
  git_stream* inner;
  bool owns_inner;
  bool inner_failed;  // the inner stream set libgit2's error already
  std::string host;
  SSL_CTX* context;
  SSL* ssl;
  std::vector<unsigned char> der;
  git_cert_x509 cert;
};

int bio_write(BIO* bio, const char* data, int len) {
  auto* st = static_cast<TlsStream*>(BIO_get_data(bio));
  const ssize_t n = st->inner->write(st->inner, data, static_cast<size_t>(len), 0);
  if (n < 0) st->inner_failed = true;
  return static_cast<int>(n);
}

int bio_read(BIO* bio, char* data, int len) {
  auto* st = static_cast<TlsStream*>(BIO_get_data(bio));
  const ssize_t n = st->inner->read(st->inner, data, static_cast<size_t>(len));
  if (n < 0) st->inner_failed = true;
  return static_cast<int>(n);
}

long bio_ctrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* bio_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pexa git stream");
    if (m) {
      BIO_meth_set_write(m, bio_write);
      BIO_meth_set_read(m, bio_read);
      BIO_meth_set_ctrl(m, bio_ctrl);
    }
    return m;
  }();
  return method;
}

bool is_ip_address(const std::string& host) {
  unsigned char buffer[sizeof(in6_addr)];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 || ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// The certificate authorities to trust: the system's, or in a test build the tests' own when named.
bool load_authorities(SSL_CTX* context) {
#ifdef PEXA_TEST_BUILD
  if (const char* ca = std::getenv("PEXA_TEST_CA_FILE"); ca && *ca)
    return SSL_CTX_load_verify_locations(context, ca, nullptr) == 1;
#endif
  return SSL_CTX_set_default_verify_paths(context) == 1;
}

int tls_failure(TlsStream* st, const char* message) {
  if (!st->inner_failed) stream_error(message);
  return -1;
}

int tls_connect(git_stream* base) {
  auto* st = reinterpret_cast<TlsStream*>(base);
  if (st->owns_inner && st->inner->connect(st->inner) < 0) return -1;
  st->context = SSL_CTX_new(TLS_client_method());
  if (!st->context || SSL_CTX_set_min_proto_version(st->context, TLS1_2_VERSION) != 1 ||
      !load_authorities(st->context))
    return stream_error("the TLS settings could not be made");
  st->ssl = SSL_new(st->context);
  BIO* bio = bio_method() ? BIO_new(bio_method()) : nullptr;
  if (!st->ssl || !bio) {
    BIO_free(bio);
    return stream_error("the TLS settings could not be made");
  }
  BIO_set_data(bio, st);
  BIO_set_init(bio, 1);
  SSL_set_bio(st->ssl, bio, bio);
  // The certificate is judged after the handshake, so libgit2 hears of a refusal as one.
  SSL_set_verify(st->ssl, SSL_VERIFY_NONE, nullptr);
  X509_VERIFY_PARAM* param = SSL_get0_param(st->ssl);
  const bool ip = is_ip_address(st->host);
  if (ip ? X509_VERIFY_PARAM_set1_ip_asc(param, st->host.c_str()) != 1
         : (SSL_set_tlsext_host_name(st->ssl, st->host.c_str()) != 1 ||
            SSL_set1_host(st->ssl, st->host.c_str()) != 1))
    return stream_error("the TLS settings could not be made");
  ERR_clear_error();
  if (SSL_connect(st->ssl) != 1) {
    ERR_clear_error();
    return tls_failure(st, "the TLS handshake failed");
  }
  X509* peer = SSL_get1_peer_certificate(st->ssl);
  const bool has_peer = peer != nullptr;
  if (peer) {
    const int size = i2d_X509(peer, nullptr);
    if (size > 0) {
      st->der.resize(static_cast<std::size_t>(size));
      unsigned char* at = st->der.data();
      i2d_X509(peer, &at);
    }
    X509_free(peer);
  }
  st->cert.parent.cert_type = GIT_CERT_X509;
  st->cert.data = st->der.data();
  st->cert.len = st->der.size();
  const long verdict = SSL_get_verify_result(st->ssl);
  if (!has_peer || verdict != X509_V_OK) {
    const std::string why =
        !has_peer ? std::string("the server sent no certificate")
        : verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH
            ? "the certificate does not name " + st->host
            : std::string("the certificate is not trusted: ") + X509_verify_cert_error_string(verdict);
    git_error_set_str(GIT_ERROR_SSL, why.c_str());
    return GIT_ECERTIFICATE;
  }
  return 0;
}

int tls_certificate(git_cert** out, git_stream* base) {
  auto* st = reinterpret_cast<TlsStream*>(base);
  *out = &st->cert.parent;
  return 0;
}

ssize_t tls_read(git_stream* base, void* data, size_t len) {
  auto* st = reinterpret_cast<TlsStream*>(base);
  const int n = SSL_read(st->ssl, data, static_cast<int>(std::min<size_t>(len, INT_MAX)));
  if (n > 0) return n;
  const int error = SSL_get_error(st->ssl, n);
  ERR_clear_error();
  if (error == SSL_ERROR_ZERO_RETURN) return 0;
  return tls_failure(st, "the TLS connection failed");
}

ssize_t tls_write(git_stream* base, const char* data, size_t len, int) {
  auto* st = reinterpret_cast<TlsStream*>(base);
  size_t done = 0;
  while (done < len) {
    const int n = SSL_write(st->ssl, data + done, static_cast<int>(std::min<size_t>(len - done, INT_MAX)));
    if (n <= 0) {
      ERR_clear_error();
      return tls_failure(st, "the TLS connection failed");
    }
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

int tls_close(git_stream* base) {
  auto* st = reinterpret_cast<TlsStream*>(base);
  if (st->ssl && !st->inner_failed) SSL_shutdown(st->ssl);
  ERR_clear_error();
  return st->owns_inner ? st->inner->close(st->inner) : 0;
}

void tls_free(git_stream* base) {
  auto* st = reinterpret_cast<TlsStream*>(base);
  SSL_free(st->ssl);
  SSL_CTX_free(st->context);
  if (st->owns_inner) st->inner->free(st->inner);
  delete st;
}

int tls_wrap_stream(git_stream** out, git_stream* in, const char* host, bool owns) {
  auto* st = new (std::nothrow) TlsStream{};
  if (!st) return stream_error("out of memory");
  st->inner = in;
  st->owns_inner = owns;
  st->host = host ? host : "";
  st->parent.version = GIT_STREAM_VERSION;
  st->parent.encrypted = 1;
  st->parent.connect = tls_connect;
  st->parent.certificate = tls_certificate;
  st->parent.read = tls_read;
  st->parent.write = tls_write;
  st->parent.close = tls_close;
  st->parent.free = tls_free;
  *out = &st->parent;
  return 0;
}

int tls_wrap(git_stream** out, git_stream* in, const char* host) {
  return tls_wrap_stream(out, in, host, false);
}

int tls_new(git_stream** out, const char* host, const char* port) {
  git_stream* inner = nullptr;
  if (stream_new(&inner, host, port) < 0) return -1;
  if (tls_wrap_stream(out, inner, host, true) < 0) {
    inner->free(inner);
    return -1;
  }
  return 0;
}

void register_stream() {
  static std::once_flag once;
  std::call_once(once, [] {
    git::init();
    git_stream_registration registration{};
    registration.version = GIT_STREAM_VERSION;
    registration.init = stream_new;
    git::check(git_stream_register(GIT_STREAM_STANDARD, &registration), "register the network stream");
    git_stream_registration tls{};
    tls.version = GIT_STREAM_VERSION;
    tls.init = tls_new;
    tls.wrap = tls_wrap;
    git::check(git_stream_register(GIT_STREAM_TLS, &tls), "register the TLS stream");
  });
}

}  // namespace

NetworkOperation::NetworkOperation(const fs::path& repo) : key_(key_of(repo)), outer_(t_operation) {
  start();
}

NetworkOperation::NetworkOperation(const OpenedRepository& repo) : key_(key_of(repo)), outer_(t_operation) {
  start();
}

void NetworkOperation::start() {
  register_stream();
  t_gave_up = false;
  {
    std::lock_guard lock(registry_mutex());
    registry().insert(this);
  }
  t_operation = this;
}

NetworkOperation::~NetworkOperation() {
  t_operation = outer_;
  std::lock_guard lock(registry_mutex());
  registry().erase(this);
}

bool network_gave_up() noexcept { return t_gave_up; }

void cancel_network_operations(const fs::path& repo) {
  const std::string key = key_of(repo);
  std::lock_guard lock(registry_mutex());
  for (NetworkOperation* op : registry())
    if (op->key() == key) op->cancel();
}

void cancel_all_network_operations() {
  std::lock_guard lock(registry_mutex());
  for (NetworkOperation* op : registry()) op->cancel();
}

#ifdef PEXA_TEST_BUILD
void set_network_timeouts_for_tests(std::chrono::milliseconds connect, std::chrono::milliseconds stall) {
  g_connect_ms = connect.count();
  g_stall_ms = stall.count();
}

void set_name_lookup_delay_for_tests(std::chrono::milliseconds delay) { g_lookup_delay_ms = delay.count(); }

void set_network_wait_hook_for_tests(std::function<void()> hook) { g_wait_hook.set(std::move(hook)); }

void set_low_speed_limit_for_tests(long long bytes_per_second, std::chrono::milliseconds time) {
  g_low_speed_bytes = bytes_per_second;
  g_low_speed_ms = time.count();
}
#endif

}  // namespace pexa
