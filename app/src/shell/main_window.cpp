#include "shell/main_window.h"

#include "platform/framework.h"
#include "platform/page_events.h"
#include "shell/settings.h"
#include "shell/window_size.h"
#include "version_control/network.h"

namespace pexa::app {
namespace {

bool g_fullscreen = false;
GtkWidget* g_window = nullptr;

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
  g_fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

// GTK sizes are logical pixels already, whatever the display's scale factor.
void on_size_allocate(GtkWidget* window, GdkRectangle*, gpointer) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window), &width, &height);
  last_window_size().resized(width, height, g_fullscreen);
}

bool g_close_decided = false;

// A page that listens decides first, as leaving a draft inside the program asks first; a page that
// has not even collected an earlier request is not answering, and the close goes ahead.
bool close_waits_for_page() {
  if (g_close_decided || !page_listens(kCloseRequested) || page_event_queued(kCloseRequested)) return false;
  return emit_page_event(kCloseRequested, nlohmann::ordered_json::object());
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer) {
  if (close_waits_for_page()) return TRUE;  // the page answers with "window.close"
  persist_window_size();
  // Nothing waits for a remote any longer once the window is closing.
  cancel_all_network_operations();
  return FALSE;  // the close goes ahead
}

void close_decided(GtkWidget* window) {
  g_main_context_invoke(
      nullptr,
      [](gpointer w) -> gboolean {
        g_close_decided = true;
        gtk_window_close(GTK_WINDOW(w));
        return G_SOURCE_REMOVE;
      },
      window);
}

void on_destroy(GtkWidget*, gpointer) {
  g_window = nullptr;
  gtk_main_quit();
}

}  // namespace

void persist_window_size() { last_window_size().persist(); }

void present_main_window() {
  if (g_window) gtk_window_present(GTK_WINDOW(g_window));
}

std::optional<std::string> build_main_window(const AppContext& context, const WebViewOptions& options,
                                             GtkHost& host) {
  const InitialSize size = initial_window_size(read_config());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return "cannot create the main window";
  label_window(window, "main");
  gtk_window_set_title(GTK_WINDOW(window), context.product_name.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), size.width, size.height);
  GdkGeometry hints{};
  hints.min_width = kMinWidth;
  hints.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

  WebKitWebView* view = create_main_web_view(context, options);
  if (!view) return "cannot create the web view";
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
  g_signal_connect(window, "size-allocate", G_CALLBACK(on_size_allocate), nullptr);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), nullptr);

  host.set_parent(GTK_WINDOW(window));
  g_window = window;
  set_maximize_toggle([window] {
    g_main_context_invoke(
        nullptr,
        [](gpointer w) -> gboolean {
          GtkWindow* win = GTK_WINDOW(w);
          if (gtk_window_is_maximized(win))
            gtk_window_unmaximize(win);
          else
            gtk_window_maximize(win);
          return G_SOURCE_REMOVE;
        },
        window);
  });

  set_window_closer([window] { close_decided(window); });

  webkit_web_view_load_uri(view, kEntryUrl);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(GTK_WIDGET(view));
  return std::nullopt;
}

}  // namespace pexa::app
