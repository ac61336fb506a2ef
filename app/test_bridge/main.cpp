// pexa-test-bridge: a test-only HTTP server on 127.0.0.1 that serves the compiled-in interface
// and forwards the page's calls to the real dispatcher, so end-to-end tests drive the real
// interface and back end from a headless browser. Never shipped or installed.
//
//   pexa-test-bridge [--port N] [--choose-folder PATH] [--choose-files PATH[:PATH…]]
//                    [--save-file PATH] [--secret-service]
//
// POST /drop {"uris": [...]} delivers files dropped on the window, as the window's own drag
// handling does: only local "file:" URIs become paths, and only while the page listens.
// POST /close asks to close the window as the window manager does ({asked}: whether the page was
// asked); GET /closed answers {closed}: whether the close went ahead since the last request.
//
// Prints "listening http://127.0.0.1:PORT/ token TOKEN" once it accepts connections and runs
// until SIGTERM or SIGINT. Calls need the token: the header X-Bridge-Token, or the same-site
// cookie that opening "/?token=TOKEN" sets.
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "account_commands/shared_credential.h"
#include "base/credential_store.h"
#include "base/parallel.h"
#include "bridge_host.h"
#include "commands/dispatcher.h"
#include "commands/identity_check.h"
#include "export/engine.h"
#include "platform/file_drop.h"
#include "platform/framework.h"
#include "platform/glib_holders.h"
#include "platform/interface_files.h"
#include "platform/page_events.h"
#include "platform/secret_store.h"

namespace pexa::bridge {
namespace {

using Json = nlohmann::ordered_json;
using cmd::Reply;

constexpr const char* kCookieName = "pexa-bridge-token";
constexpr std::size_t kLargeBodyBytes = 1 << 20;

struct Options {
  int port = 0;
  DialogAnswers answers;
  bool secret_service = false;
};

struct Server {
  std::string token;
  app::InterfaceFileTable files;
  BridgeHost* host = nullptr;
};

void usage() {
  std::fprintf(stderr,
               "usage: pexa-test-bridge [--port N] [--choose-folder PATH] [--choose-files PATH[:PATH...]]"
               " [--save-file PATH] [--secret-service]\n");
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    if (arg == "--secret-service") {
      o.secret_service = true;
      continue;
    }
    auto v = value();
    if (!v) return std::nullopt;
    if (arg == "--port") {
      try {
        std::size_t used = 0;
        o.port = std::stoi(*v, &used);
        if (used != v->size() || o.port < 0 || o.port > 65535) return std::nullopt;
      } catch (const std::exception&) {
        return std::nullopt;
      }
    } else if (arg == "--choose-folder") {
      o.answers.folder = *v;
    } else if (arg == "--choose-files") {
      std::vector<std::filesystem::path> files;
      std::size_t start = 0;
      for (;;) {
        std::size_t colon = v->find(':', start);
        std::string part = v->substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!part.empty()) files.emplace_back(part);
        if (colon == std::string::npos) break;
        start = colon + 1;
      }
      o.answers.files = std::move(files);
    } else if (arg == "--save-file") {
      o.answers.save = *v;
    } else {
      return std::nullopt;
    }
  }
  return o;
}

std::string random_token() {
  unsigned char raw[24];
  if (RAND_bytes(raw, sizeof raw) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xf]);
  }
  return out;
}

bool same_token(std::string_view given, const std::string& token) {
  return given.size() == token.size() && CRYPTO_memcmp(given.data(), token.data(), token.size()) == 0;
}

std::optional<std::string> cookie_value(const char* header, std::string_view name) {
  if (!header) return std::nullopt;
  std::string_view rest(header);
  while (!rest.empty()) {
    std::size_t end = rest.find(';');
    std::string_view item = rest.substr(0, end);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    if (item.size() > name.size() && item.substr(0, name.size()) == name && item[name.size()] == '=') {
      return std::string(item.substr(name.size() + 1));
    }
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return std::nullopt;
}

bool authorised(const Server& s, SoupServerMessage* msg) {
  SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
  if (const char* header = soup_message_headers_get_one(h, "X-Bridge-Token"))
    return same_token(header, s.token);
  auto cookie = cookie_value(soup_message_headers_get_one(h, "Cookie"), kCookieName);
  return cookie && same_token(*cookie, s.token);
}

void set_body(SoupServerMessage* msg, int status, const std::string& type, std::string_view body) {
  soup_server_message_set_status(msg, status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  // The server would otherwise keep every idle connection's socket open until its descriptors
  // run out; each answer ends its connection instead.
  soup_message_headers_replace(headers, "Connection", "close");
  soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_COPY, body.data(), body.size());
}

// A body the message owns from here on, without a copy: a search or document list answer runs to
// tens of megabytes.
// Once a large body is sent its memory goes back to the system, so the next large answer does not
// find the heap holding the last one's pages.
template <class Buffer>
GBytes* owned_bytes(Buffer buffer) {
  auto* owned = new Buffer(std::move(buffer));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) {
        auto* done = static_cast<Buffer*>(p);
        const bool large = done->size() >= kLargeBodyBytes;
        delete done;
        if (large) pexa::release_free_memory();
      },
      owned);
}

void set_owned_body(SoupServerMessage* msg, const char* type, std::initializer_list<GBytes*> parts) {
  set_body(msg, 200, type, {});
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  for (GBytes* part : parts) {
    soup_message_body_append_bytes(body, part);
    g_bytes_unref(part);
  }
}

void send_reply(SoupServerMessage* msg, Reply r) {
  if (r.kind == Reply::Kind::Bytes)
    return set_owned_body(msg, "application/octet-stream", {owned_bytes(std::move(r.bytes))});
  if (r.kind == Reply::Kind::Json && r.json_text) {
    // The wrapper wire_text would write around the text goes out as pieces of its own, so the
    // text is neither moved nor copied.
    static constexpr std::string_view kOpen = "{\"ok\":", kClose = "}";
    return set_owned_body(
        msg, "application/json",
        {g_bytes_new_static(kOpen.data(), kOpen.size()), owned_bytes(std::move(*r.json_text)),
         g_bytes_new_static(kClose.data(), kClose.size())});
  }
  set_body(msg, 200, "application/json", pexa::cmd::wire_text(std::move(r)));
}

// One call's way back: answered at once when the command finishes inside the request handler,
// otherwise on the main loop, where the paused message is resumed.
struct Pending {
  pexa::app::GObjectPtr<SoupServerMessage> msg;
  std::atomic<bool> answered{false};
  bool sent = false;    // main thread only
  bool paused = false;  // main thread only
  explicit Pending(SoupServerMessage* m) : msg(SOUP_SERVER_MESSAGE(g_object_ref(m))) {}
};

void finish(const std::shared_ptr<Pending>& p, Reply r) {
  send_reply(p->msg.get(), std::move(r));
  p->sent = true;
  if (p->paused) soup_server_message_unpause(p->msg.get());
}

cmd::Respond make_respond(std::shared_ptr<Pending> pending) {
  return [pending](Reply r) {
    if (pending->answered.exchange(true)) return;
    if (g_main_context_is_owner(g_main_context_default())) {
      finish(pending, std::move(r));
      return;
    }
    struct Job {
      std::shared_ptr<Pending> pending;
      Reply reply;
    };
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          finish(job->pending, std::move(job->reply));
          return G_SOURCE_REMOVE;
        },
        new Job{pending, std::move(r)}, [](gpointer data) { delete static_cast<Job*>(data); });
  };
}

void handle_invoke(Server& s, SoupServerMessage* msg, std::string_view encoded_name) {
  if (!authorised(s, msg)) return set_body(msg, 403, "text/plain", "forbidden");
  std::string name = app::percent_decode(encoded_name);
  cmd::Payload payload;
  payload.json = Json::object();
  GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  const char* type =
      soup_message_headers_get_content_type(soup_server_message_get_request_headers(msg), nullptr);
  if (type && std::strcmp(type, "application/octet-stream") == 0) {
    payload.is_bytes = true;
  } else if (size > 0) {
    payload.json = Json::parse(data, data + size, nullptr, false);
  }
  g_bytes_unref(body);

  auto pending = std::make_shared<Pending>(msg);
  auto respond = make_respond(pending);
  if (payload.json.is_discarded()) {
    respond(Reply::reject(cmd::RejectionCode::InvalidArguments, "invalid JSON arguments"));
    return;
  }
  try {
    if (!app::invoke_framework(name, payload.json, respond) &&
        !cmd::invoke_handler(name, std::move(payload), respond)) {
      respond(Reply::reject(cmd::RejectionCode::CommandNotFound, cmd::not_found_text(name)));
    }
  } catch (const std::exception& e) {
    respond(Reply::reject(e.what()));
  }
  // A worker's answer is marked before the main loop sends it: only a reply already sent lets the
  // request go back unpaused, else it would leave without a status.
  if (!pending->sent) {
    soup_server_message_pause(msg);
    pending->paused = true;
  }
}

void handle_drop(Server& s, SoupServerMessage* msg) {
  if (!authorised(s, msg)) return set_body(msg, 403, "text/plain", "forbidden");
  GBytes* body = soup_message_body_flatten(soup_server_message_get_request_body(msg));
  gsize size = 0;
  const char* data = static_cast<const char*>(g_bytes_get_data(body, &size));
  Json args = size ? Json::parse(data, data + size, nullptr, false) : Json::object();
  g_bytes_unref(body);
  std::vector<std::string> uris;
  if (args.is_object() && args.contains("uris") && args["uris"].is_array())
    for (const auto& u : args["uris"])
      if (u.is_string()) uris.push_back(u.get<std::string>());
  std::vector<const char*> list;
  for (const auto& u : uris) list.push_back(u.c_str());
  list.push_back(nullptr);
  Json paths = Json::array();
  for (const auto& p : app::dropped_local_paths(list.data())) paths.push_back(p);
  bool delivered = false;
  if (app::page_listens(app::kDragDrop)) {
    app::emit_page_event(app::kDragEnter, Json::object());
    Json payload = Json::object();
    payload["paths"] = std::move(paths);
    delivered = app::emit_page_event(app::kDragDrop, std::move(payload));
  }
  Json answer = Json::object();
  answer["delivered"] = delivered;
  set_body(msg, 200, "application/json", answer.dump());
}

std::atomic<bool> g_closed{false};

void handle_close(Server& s, SoupServerMessage* msg) {
  if (!authorised(s, msg)) return set_body(msg, 403, "text/plain", "forbidden");
  g_closed = false;
  const bool asked =
      app::page_listens(app::kCloseRequested) && app::emit_page_event(app::kCloseRequested, Json::object());
  g_closed = !asked;
  Json answer = Json::object();
  answer["asked"] = asked;
  set_body(msg, 200, "application/json", answer.dump());
}

void send_scheme_response(SoupServerMessage* msg, app::SchemeResponse r) {
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  for (auto& [key, value] : r.headers) {
    // The page's own calls go to this server, so its origin joins connect-src.
    if (key == "Content-Security-Policy") {
      std::size_t at = value.find("connect-src ");
      if (at != std::string::npos) value.insert(at + std::strlen("connect-src "), "'self' ");
    }
    soup_message_headers_append(headers, key.c_str(), value.c_str());
  }
  set_body(msg, r.status, r.content_type.empty() ? "application/octet-stream" : r.content_type, r.body);
}

void handle_request(SoupServer*, SoupServerMessage* msg, const char* raw_path, GHashTable* query,
                    gpointer data) {
  Server& s = *static_cast<Server*>(data);
  std::string_view path(raw_path ? raw_path : "/");
  std::string_view method(soup_server_message_get_method(msg));

  if (path == "/drop") {
    if (method != "POST") return set_body(msg, 405, "text/plain", "method not allowed");
    return handle_drop(s, msg);
  }
  if (path == "/close") {
    if (method != "POST") return set_body(msg, 405, "text/plain", "method not allowed");
    return handle_close(s, msg);
  }
  if (path.substr(0, 8) == "/invoke/") {
    if (method != "POST") return set_body(msg, 405, "text/plain", "method not allowed");
    return handle_invoke(s, msg, path.substr(8));
  }
  if (method != "GET" && method != "HEAD") return set_body(msg, 405, "text/plain", "method not allowed");

  if (path == "/closed") {
    if (!authorised(s, msg)) return set_body(msg, 403, "text/plain", "forbidden");
    return set_body(msg, 200, "application/json", g_closed ? R"({"closed":true})" : R"({"closed":false})");
  }
  if (path == "/opened") {
    if (!authorised(s, msg)) return set_body(msg, 403, "text/plain", "forbidden");
    return set_body(msg, 200, "application/json",
                    s.host->opened().dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  if (path.substr(0, 7) == "/asset/") {
    if (!authorised(s, msg)) return set_body(msg, 403, "text/plain", "forbidden");
    const char* range = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range");
    std::string url = "asset://localhost/" + std::string(path.substr(7));
    return send_scheme_response(
        msg, app::serve_local_file(app::local_file_allow_list(), url,
                                   range ? std::optional<std::string_view>(range) : std::nullopt));
  }
  // A page load starts without listeners, as in the window.
  if (path == "/") app::reset_page_events();
  // Opening the page with the token hands the browser the cookie its own calls then carry.
  if (query) {
    auto* given = static_cast<const char*>(g_hash_table_lookup(query, "token"));
    if (given && same_token(given, s.token)) {
      std::string cookie = std::string(kCookieName) + "=" + s.token + "; Path=/; HttpOnly; SameSite=Strict";
      soup_message_headers_append(soup_server_message_get_response_headers(msg), "Set-Cookie",
                                  cookie.c_str());
    }
  }
  send_scheme_response(msg, app::serve_interface_file(s.files, "pexa://localhost" + std::string(path)));
}

gboolean quit_loop(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop*>(loop));
  return G_SOURCE_REMOVE;
}

}  // namespace
}  // namespace pexa::bridge

int main(int argc, char** argv) {
  using namespace pexa::bridge;
  auto options = parse_options(argc, argv);
  if (!options) {
    usage();
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);

  // Lives until the process ends: runtime threads may still use it while main returns.
  auto* host = new BridgeHost(default_config_dir(), options->answers);
  pexa::app::set_host(host);
  pexa::set_credential_store(options->secret_service ? pexa::app::make_secret_service_store()
                                                     : pexa::make_memory_credential_store());
  pexa::cmd::install_identity_checker();
  pexa::app::set_window_closer([] { g_closed = true; });
  pexa::accounts::install_shared_credential_source();

  auto* server_state = new Server{random_token(), pexa::app::InterfaceFileTable::compiled_in(), host};
  if (server_state->token.empty()) {
    std::fprintf(stderr, "pexa-test-bridge: no random source\n");
    return 1;
  }

  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  SoupServer* server = soup_server_new("server-header", "pexa-test-bridge", nullptr);
  soup_server_add_handler(server, nullptr, handle_request, server_state, nullptr);
  pexa::app::GErrorHolder error;
  if (!soup_server_listen_local(server, static_cast<guint>(options->port), SOUP_SERVER_LISTEN_IPV4_ONLY,
                                error.out())) {
    std::fprintf(stderr, "pexa-test-bridge: cannot listen: %s\n", error ? error->message : "unknown error");
    return 1;
  }
  guint port = 0;
  GSList* uris = soup_server_get_uris(server);
  if (uris) port = static_cast<guint>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

  g_unix_signal_add(SIGTERM, quit_loop, loop);
  g_unix_signal_add(SIGINT, quit_loop, loop);
  std::printf("listening http://127.0.0.1:%u/ token %s\n", port, server_state->token.c_str());
  std::fflush(stdout);

  g_main_loop_run(loop);
  pexa::stop_engine();
  soup_server_disconnect(server);
  g_object_unref(server);
  g_main_loop_unref(loop);
  return 0;
}
