#include "platform/web_view.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/context.h"
#include "platform/file_drop.h"
#include "platform/framework.h"
#include "platform/glib_holders.h"
#include "platform/host.h"
#include "platform/interface_files.h"
#include "platform/page_calls.h"
#include "platform/page_events.h"

namespace pexa::app {
namespace {

using pexa::cmd::RejectionCode;
using pexa::cmd::Reply;
using Json = nlohmann::ordered_json;

constexpr const char* kBridgeName = "pexa";
constexpr const char* kWindowLabelKey = "pexa-window-label";
constexpr std::string_view kAnswerPiece = "framework:answer_piece";

const AppContext* g_context = nullptr;
WebKitWebView* g_main_view = nullptr;

// The text as bytes without a copy: the bytes own it from here on.
GBytesPtr bytes_owning(std::string text) {
  auto* owned = new std::string(std::move(text));
  return GBytesPtr(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
}

void finish(WebKitURISchemeRequest* request, SchemeResponse&& r) {
  const GBytesPtr bytes = bytes_owning(std::move(r.body));
  const GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  const GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(r.status), nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), r.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer) {
  finish(request, serve_interface_file(g_context->files, webkit_uri_scheme_request_get_uri(request)));
}

void serve_local_scheme(WebKitURISchemeRequest* request, gpointer) {
  std::optional<std::string_view> range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request))
    if (const char* v = soup_message_headers_get_one(h, "Range")) range = v;
  finish(request,
         serve_local_file(local_file_allow_list(), webkit_uri_scheme_request_get_uri(request), range));
}

// ---- command bridge ----

// One pending page call: answered exactly once, always on the main loop.
struct PendingReply {
  // In this order, so the reply goes before the context it belongs to.
  GObjectPtr<JSCContext> js;
  Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply;
  std::atomic<bool> answered{false};
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c) : js(c), reply(r) {}
  PendingReply(const PendingReply&) = delete;
#ifdef PEXA_TEST_BUILD
  // JavaScriptCore is not thread-safe: a context or reply released on a worker thread can bring
  // the whole program down minutes later, far from its cause. The test build stops right here.
  ~PendingReply() {
    if (!g_main_context_is_owner(g_main_context_default())) {
      std::fputs("[pexa] a page call's reply was released off the main loop\n", stderr);
      std::abort();
    }
  }
#endif
};

// The last holder of a call is often the worker thread that ran its command (its copy of the
// answer function outlives the answer posted to the main loop), so the release itself is posted
// to the main loop too.
std::shared_ptr<PendingReply> pending_reply(WebKitScriptMessageReply* reply, JSCContext* js) {
  return std::shared_ptr<PendingReply>(new PendingReply(reply, js), [](PendingReply* p) {
    if (g_main_context_is_owner(g_main_context_default())) {
      delete p;
      return;
    }
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          delete static_cast<PendingReply*>(data);
          return G_SOURCE_REMOVE;
        },
        p, nullptr);
  });
}

// The answer crosses as one string that the page's bridge parses: building a JavaScript object
// here would walk a large answer (the document list, a search) in the main process and then
// have WebKit serialise that object graph across to the page again, stalling the window.
// The text is made on the thread that answers, so only the hand-over itself runs on the main loop.
std::string reply_text(Reply r) {
  if (r.kind != Reply::Kind::Bytes) return with_non_ascii_escaped(pexa::cmd::wire_text(std::move(r)));
  // The page cannot receive binary values over this channel, so raw bytes travel as Base64
  // text that the page's bridge turns back into an ArrayBuffer.
  const GCharPtr base64(g_base64_encode(r.bytes.data(), r.bytes.size()));
  std::string text = "{\"okBytes\":\"";
  text += base64.get();
  text += "\"}";
  return text;
}

// Handing a large answer over as one string costs the main loop (making the page's string and
// sending it) and the page (taking it in) a long step each, during which no key and no frame gets
// through. From this size on it goes in pieces the page asks for: the first reply says how many,
// and each piece is made and sent in a main-loop step of its own, below input and redraw.
constexpr std::size_t kPiecesFrom = 256 * 1024;
constexpr std::size_t kPieceBytes = 256 * 1024;
// Answers the page has not taken all pieces of; a page that never asks (it went away) must not
// hold memory for ever.
constexpr std::size_t kAnswersKept = 8;

struct PiecedAnswer {
  std::uint64_t id = 0;
  std::string text;
  std::vector<std::size_t> ends;
  std::vector<bool> taken;
  std::size_t left = 0;
};
// Touched only on the main loop.
std::deque<PiecedAnswer> g_pieced;
std::uint64_t g_last_pieced = 0;

void hand_over_text(const std::shared_ptr<PendingReply>& pending, std::string text) {
  const GObjectPtr<JSCValue> value(
      jsc_value_new_string_from_bytes(pending->js.get(), bytes_owning(std::move(text)).get()));
  webkit_script_message_reply_return_value(pending->reply.get(), value.get());
}

void answer_on_main(const std::shared_ptr<PendingReply>& pending, std::string text) {
  if (text.size() < kPiecesFrom) return hand_over_text(pending, std::move(text));
  PiecedAnswer a;
  a.id = ++g_last_pieced;
  a.ends = answer_piece_ends(text, kPieceBytes);
  a.taken.assign(a.ends.size(), false);
  a.left = a.ends.size();
  a.text = std::move(text);
  const std::string header =
      "{\"pieces\":" + std::to_string(a.ends.size()) + ",\"answer\":" + std::to_string(a.id) + "}";
  if (g_pieced.size() >= kAnswersKept) g_pieced.pop_front();
  g_pieced.push_back(std::move(a));
  hand_over_text(pending, header);
}

// One piece of a large answer, raw text the page reads on from the piece before: made and sent in
// an idle step, so keys and frames waiting on the main loop go first.
void answer_piece(const std::shared_ptr<PendingReply>& pending, const Json& args) {
  const auto number = [&](const char* key) -> std::optional<std::uint64_t> {
    const auto it = args.find(key);
    if (it == args.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
  };
  const auto id = number("answer");
  const auto piece = number("piece");
  struct Step {
    std::shared_ptr<PendingReply> pending;
    std::uint64_t id, piece;
  };
  if (!id || !piece) {
    webkit_script_message_reply_return_error_message(pending->reply.get(), "invalid answer piece request");
    return;
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        const auto* step = static_cast<Step*>(data);
        const auto a = std::find_if(g_pieced.begin(), g_pieced.end(),
                                    [&](const PiecedAnswer& p) { return p.id == step->id; });
        if (a == g_pieced.end() || step->piece >= a->ends.size() || a->taken[step->piece]) {
          // Its page went away or asked twice: the page's call fails instead of waiting.
          webkit_script_message_reply_return_error_message(step->pending->reply.get(),
                                                           "answer piece no longer held");
          return G_SOURCE_REMOVE;
        }
        const std::size_t begin = step->piece == 0 ? 0 : a->ends[step->piece - 1];
        hand_over_text(step->pending, a->text.substr(begin, a->ends[step->piece] - begin));
        a->taken[step->piece] = true;
        if (--a->left == 0) g_pieced.erase(a);
        return G_SOURCE_REMOVE;
      },
      new Step{pending, *id, *piece}, [](gpointer data) { delete static_cast<Step*>(data); });
}

pexa::cmd::Respond make_respond(std::shared_ptr<PendingReply> pending) {
  return [pending](Reply r) {
    if (pending->answered.exchange(true)) return;
    struct Job {
      std::shared_ptr<PendingReply> pending;
      std::string text;
    };
    g_main_context_invoke_full(
        g_main_context_default(), G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* job = static_cast<Job*>(data);
          answer_on_main(job->pending, std::move(job->text));
          return G_SOURCE_REMOVE;
        },
        new Job{pending, reply_text(std::move(r))}, [](gpointer data) { delete static_cast<Job*>(data); });
  };
}

// Calls are answered only for the window labelled "main" showing the embedded interface.
bool caller_permitted(WebKitWebView* view) {
  if (!view || view != g_main_view) return false;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  const char* label =
      top ? static_cast<const char*>(g_object_get_data(G_OBJECT(top), kWindowLabelKey)) : nullptr;
  if (!label || std::strcmp(label, "main") != 0) return false;
  const char* uri = webkit_web_view_get_uri(view);
  return uri && is_application_page(uri);
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer view) {
  auto pending = pending_reply(webkit_script_message_reply_ref(reply),
                               JSC_CONTEXT(g_object_ref(jsc_value_get_context(message))));
  auto respond = make_respond(pending);
  std::string name;
  if (jsc_value_is_object(message)) {
    const GObjectPtr<JSCValue> n(jsc_value_object_get_property(message, "name"));
    if (jsc_value_is_string(n.get())) name = GCharPtr(jsc_value_to_string(n.get())).get();
  }
  if (!caller_permitted(static_cast<WebKitWebView*>(view))) {
    respond(Reply::reject(refusal_text(name)));
    return TRUE;
  }
  if (name.empty()) {
    respond(Reply::reject(RejectionCode::InvalidArguments, "invalid command message: expected {name, args}"));
    return TRUE;
  }
  pexa::cmd::Payload payload;
  payload.json = Json::object();
  {
    const GObjectPtr<JSCValue> args(jsc_value_object_get_property(message, "args"));
    if (jsc_value_is_array_buffer(args.get()) || jsc_value_is_typed_array(args.get())) {
      payload.is_bytes = true;
    } else if (!jsc_value_is_undefined(args.get()) && !jsc_value_is_null(args.get())) {
      if (const GCharPtr json{jsc_value_to_json(args.get(), 0)})
        payload.json = pexa::cmd::parse_page_arguments(json.get());
    }
  }
  if (name == kAnswerPiece) {
    pending->answered = true;
    answer_piece(pending, payload.json);
    return TRUE;
  }
  try {
    if (invoke_framework(name, payload.json, respond)) return TRUE;
    if (!pexa::app::invoke_page_command(name, std::move(payload), respond))
      respond(Reply::reject(RejectionCode::CommandNotFound, pexa::cmd::not_found_text(name)));
  } catch (const std::exception& e) {
    respond(Reply::reject(e.what()));
  }
  return TRUE;
}

// ---- navigation ----

// The interface's own loads: the entry page the window opens with and a reload of the page it
// shows (which the page's guard may stop while edits are unsaved). A link, a form or a script
// taking the page elsewhere, to another page of the interface's own scheme too, would throw away
// what the page holds.
bool interface_load(WebKitNavigationType type, std::string_view uri) {
  if (type == WEBKIT_NAVIGATION_TYPE_RELOAD) return is_application_page(uri);
  return type == WEBKIT_NAVIGATION_TYPE_OTHER && uri == kEntryUrl;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          [[maybe_unused]] gpointer options_ptr) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // Nothing is downloaded into the user's folders from the page.
    auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const bool new_window = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
#ifdef PEXA_TEST_BUILD
  const bool foreign_allowed = static_cast<const WebViewOptions*>(options_ptr)->allow_foreign_pages;
#else
  constexpr bool foreign_allowed = false;
#endif
  if (!new_window && uri &&
      (interface_load(webkit_navigation_action_get_navigation_type(action), uri) || foreign_allowed)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  if (uri && webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
      link_goes_to_system(webkit_navigation_action_get_mouse_button(action),
                          webkit_navigation_action_get_modifiers(action), new_window, uri)) {
    try {
      host().open(uri);
    } catch (const std::exception&) {
    }
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Listeners and answers waiting for their pieces belong to the page that made them; a new page
// starts without any.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  reset_page_events();
  g_pieced.clear();
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // A reload or a history step would throw away unsaved edits; opening elsewhere is not ours.
  static const WebKitContextMenuAction kNavigating[] = {
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
      WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_STOP,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK,
      WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK,
  };
  const GListPtr items(g_list_copy(webkit_context_menu_get_items(menu)));
  for (GList* l = items.get(); l; l = l->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(l->data);
    const auto action = webkit_context_menu_item_get_stock_action(item);
    for (auto a : kNavigating)
      if (action == a) webkit_context_menu_remove(menu, item);
  }
  return FALSE;
}

#ifdef PEXA_TEST_BUILD
// ---- automation (test builds) ----

void on_automation_close(WebKitWebView* view, gpointer) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (GTK_IS_WINDOW(top)) gtk_window_close(GTK_WINDOW(top));
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) { return g_main_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  const Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), kProductName);
  const auto v = g_context->package.version;
  webkit_application_info_set_version(info.get(), v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), nullptr);
}
#endif

std::string user_folder(const char* base, const char* leaf) {
  return std::string(base) + "/" + kAppIdentifier + "/" + leaf;
}

}  // namespace

bool is_application_page(std::string_view uri) {
  const std::string_view origin = kAppOrigin;
  return uri.substr(0, origin.size()) == origin &&
         (uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
          uri[origin.size()] == '#');
}

std::string with_non_ascii_escaped(std::string text) {
  const auto non_ascii = [](char c) { return static_cast<unsigned char>(c) >= 0x80; };
  auto at = std::find_if(text.begin(), text.end(), non_ascii);
  if (at == text.end()) return text;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  static const char kHex[] = "0123456789abcdef";
  const auto escape = [&](unsigned unit) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(unit >> shift) & 0xF];
  };
  // The text between two escapes is copied as one run, not byte by byte.
  auto run = text.begin();
  while (at != text.end()) {
    out.append(run, at);
    const auto b = static_cast<unsigned char>(*at);
    // The writers hand over valid UTF-8 only (invalid bytes were replaced by U+FFFD).
    const std::ptrdiff_t length = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    unsigned cp = b & (length == 4 ? 0x07 : length == 3 ? 0x0F : 0x1F);
    const auto end = text.end() - at < length ? text.end() : at + length;
    for (auto k = at + 1; k != end; ++k) cp = (cp << 6) | (static_cast<unsigned char>(*k) & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      escape(0xD800 + (cp >> 10));
      escape(0xDC00 + (cp & 0x3FF));
    } else {
      escape(cp);
    }
    run = end;
    at = std::find_if(run, text.end(), non_ascii);
  }
  out.append(run, text.end());
  return out;
}

std::vector<std::size_t> answer_piece_ends(std::string_view text, std::size_t piece_bytes) {
  std::vector<std::size_t> ends;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = std::min(text.size(), at + std::max<std::size_t>(piece_bytes, 4));
    // Never inside a character: the page gets each piece as a string of its own.
    while (end < text.size() && end > at && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    ends.push_back(end);
    at = end;
  }
  return ends;
}

bool link_goes_to_system(unsigned mouse_button, unsigned modifiers, bool new_window, std::string_view uri) {
  if (mouse_button != 1) return false;
  if (modifiers & (GDK_SUPER_MASK | GDK_META_MASK | GDK_MOD1_MASK | GDK_MOD4_MASK)) return false;
  if (!new_window && !(modifiers & (GDK_CONTROL_MASK | GDK_SHIFT_MASK))) return false;
  return url_in_scope(uri);
}

WebKitWebView* create_main_web_view(const AppContext& context, const WebViewOptions& options) {
  g_context = &context;
  static WebViewOptions kept;
  kept = options;

  // Local storage and the other website data live on across runs.
  const std::string data_dir = user_folder(g_get_user_data_dir(), "webview");
  const std::string cache_dir = user_folder(g_get_user_cache_dir(), "webview");
  const GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data.get());
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  webkit_web_context_register_uri_scheme(web_context, kAppScheme, serve_app_scheme, nullptr, nullptr);
  webkit_web_context_register_uri_scheme(web_context, kLocalFileScheme, serve_local_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  for (const char* scheme : {kAppScheme, kLocalFileScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }

#ifdef PEXA_TEST_BUILD
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context, TRUE);
    g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
#endif

  // The view takes its own references; these go when the view is set up.
  const GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const GObjectPtr<WebKitSettings> settings(webkit_settings_new());
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
#ifdef PEXA_TEST_BUILD
  webkit_settings_set_enable_developer_extras(settings.get(), TRUE);
#else
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
#endif

#ifdef PEXA_TEST_BUILD
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content.get(), "settings",
      settings.get(), "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr));
  // A driver that ends its session asks the web view to close: the window closes as a person's
  // close would (the unsaved-changes guard included), instead of staying up after the session.
  if (options.automation) g_signal_connect(view, "close", G_CALLBACK(on_automation_close), nullptr);
#else
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                   content.get(), "settings", settings.get(), nullptr));
#endif
  g_main_view = view;

  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kBridgeName, nullptr);
  g_signal_connect(content.get(), (std::string("script-message-with-reply-received::") + kBridgeName).c_str(),
                   G_CALLBACK(on_bridge_message), view);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &kept);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  install_file_drop(view);
  return view;
}

void label_window(GtkWidget* window, const char* label) {
  g_object_set_data_full(G_OBJECT(window), kWindowLabelKey, g_strdup(label), g_free);
}

}  // namespace pexa::app
