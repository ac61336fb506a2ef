// The peer of the cold-start benchmark: the smallest WebKitGTK 4.1 program that does what the
// application's first screen needs of the web view: a window with a web view that loads a page,
// whose script sends one message and gets its answer. Prints the monotonic clock (nanoseconds) when
// the answer is handed back, then ends at once; with --stay it keeps its window open instead (the
// first-paint benchmark ends it).
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

long long now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1'000'000'000LL + ts.tv_nsec;
}

bool g_stay = false;

gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
  JSCValue* answer = jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  std::printf("%lld\n", now_ns());
  std::fflush(stdout);
  if (!g_stay) _exit(0);
  return TRUE;
}

constexpr const char* kPage =
    "<!doctype html><html><body><div id=app>ready</div><script>"
    "window.webkit.messageHandlers.probe.postMessage({name: 'first'});"
    "</script></body></html>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_stay = argc > 1 && std::strcmp(argv[1], "--stay") == 0;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "probe", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::probe", G_CALLBACK(on_message), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "about:blank");
  gtk_main();
  return 1;
}
