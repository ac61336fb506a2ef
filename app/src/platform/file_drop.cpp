/*
 * Claims file drags coming from other programs and reports them to the page as enter, over, leave
 * and drop events. on_motion claims a drag, on_drop requests its URI list, and on_data turns the
 * delivered list into paths and finishes the drag. The handlers share two file-wide pointers,
 * which are only compared with the current context, never followed. A drag that was not claimed
 * passes through to the handlers behind these.
 */
#include "platform/file_drop.h"

#include <cstring>

#include "platform/glib_holders.h"
#include "platform/page_events.h"

namespace pexa::app {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kUriList = "text/uri-list";

// The drag this view has taken over, if any; a drag is one GdkDragContext from motion to drop.
GdkDragContext* g_taken = nullptr;
// The drag whose data has been requested; it lets the idle callback in on_leave tell a drop from a
// drag that merely left.
GdkDragContext* g_dropping = nullptr;

bool offers_uri_list(GdkDragContext* context) {
  const GdkAtom wanted = gdk_atom_intern_static_string(kUriList);
  for (GList* t = gdk_drag_context_list_targets(context); t; t = t->next)
    if (GDK_POINTER_TO_ATOM(t->data) == wanted) return true;
  return false;
}

// A null source widget means the drag began in another program. on_drop asks again, so a page that
// stopped listening in the middle of a drag gets no drop.
bool ours(GdkDragContext* context) {
  return gtk_drag_get_source_widget(context) == nullptr && offers_uri_list(context) &&
         page_listens(kDragDrop);
}

Json position(gint x, gint y) {
  Json p = Json::object();
  p["x"] = x;
  p["y"] = y;
  return p;
}

gboolean on_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer) {
  if (!ours(context)) return FALSE;
  // The first motion of a drag is reported as enter, later ones as over. After a real leave
  // g_taken is null, so coming back counts as entering again.
  const bool entering = g_taken != context;
  g_taken = context;
  Json payload = Json::object();
  payload["position"] = position(x, y);
  emit_page_event(entering ? kDragEnter : kDragOver, std::move(payload));
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer) {
  if (context != g_taken) return;
  // GTK sends leave just before a drop, so the drag stays ours until the drop has been read.
  emit_page_event(kDragLeave, Json::object());
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // A drag that left without a drop is forgotten once this event has been handled.
  g_idle_add(
      [](gpointer) -> gboolean {
        // On a drop, on_drop has run by now and both pointers are equal, so the claim stays for
        // on_data. On a plain leave g_dropping is still null and the claim is dropped.
        if (g_dropping != g_taken) g_taken = nullptr;
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (context != g_taken || !ours(context)) return FALSE;
  g_dropping = context;
  // This only requests the list; it arrives later in on_data, which must finish the drag.
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string(kUriList), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint x, gint y, GtkSelectionData* data, guint,
             guint time, gpointer) {
  if (context != g_taken) return;
  // Cleared before the rest, so the next drag starts as a new one even if its context has the same
  // address.
  g_taken = g_dropping = nullptr;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const GStrvPtr uris(gtk_selection_data_get_uris(data));
  Json paths = Json::array();
  for (const std::string& p : dropped_local_paths(uris.get())) paths.push_back(p);
  // TRUE reports success, even when no URI gave a local path; FALSE tells the source not to delete
  // its files, as this is a copy.
  gtk_drag_finish(context, TRUE, FALSE, time);
  Json payload = Json::object();
  payload["paths"] = std::move(paths);
  payload["position"] = position(x, y);
  emit_page_event(kDragDrop, std::move(payload));
}

}  // namespace

std::optional<std::string> dropped_local_path(const char* uri) {
  if (!uri || g_ascii_strncasecmp(uri, "file:", 5) != 0) return std::nullopt;
  gchar* host_text = nullptr;
  const GCharPtr path(g_filename_from_uri(uri, &host_text, nullptr));
  const GCharPtr host(host_text);
  const bool local = path && (!host || std::strcmp(host.get(), "localhost") == 0);
  std::optional<std::string> out;
  if (local) out = std::string(path.get());
  return out;
}

std::vector<std::string> dropped_local_paths(const char* const* uris) {
  std::vector<std::string> out;
  // A null list, as when the selection holds no URIs, gives an empty result.
  for (const char* const* u = uris; u && *u; ++u)
    if (auto p = dropped_local_path(*u)) out.push_back(std::move(*p));
  return out;
}

void install_file_drop(WebKitWebView* view) {
  // Connected handlers run before the widget class's default ones for these signals. Returning
  // TRUE from motion or drop ends the emission; leave and data return nothing, so they stop it by
  // name.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), nullptr);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), nullptr);
}

}  // namespace pexa::app
