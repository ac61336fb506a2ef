/*
 * Reads the desktop portal's colour scheme over D-Bus and copies it into GTK's dark-theme setting.
 * The steps are asynchronous callbacks: creating the proxy leads to on_proxy, which subscribes to
 * changes and asks for the current value. The first answer and later changes both end in apply. A
 * failed step just ends the chain and leaves the GTK setting as it was.
 */
#include "platform/appearance.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>

#include "platform/glib_holders.h"

namespace pexa::app {
namespace {

constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// 1 asks for dark, 2 for light, 0 for no preference (the theme's own look).
void apply(GVariant* value) {
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) value = g_variant_get_variant(value);
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return;
  const guint32 scheme = g_variant_get_uint32(value);
  // Only 1 gives TRUE; 0, 2 and unknown numbers all give FALSE.
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", scheme == 1 ? TRUE : FALSE,
               nullptr);
}

void on_signal(GDBusProxy*, gchar*, gchar* signal, GVariant* params, gpointer) {
  if (std::strcmp(signal, "SettingChanged") != 0) return;
  const char *ns = nullptr, *key = nullptr;
  GVariant* got = nullptr;
  // "&s" lends pointers into params, valid only while params lives; "v" returns a reference that
  // must be released, hence the holder.
  g_variant_get(params, "(&s&sv)", &ns, &key, &got);
  const GVariantPtr value(got);
  if (std::strcmp(ns, kNamespace) == 0 && std::strcmp(key, kKey) == 0) apply(value.get());
}

void on_read(GObject* source, GAsyncResult* result, gpointer) {
  GErrorHolder error;
  const GVariantPtr reply(g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, error.out()));
  if (!reply) return;
  GVariant* got = nullptr;
  g_variant_get(reply.get(), "(v)", &got);
  const GVariantPtr value(got);
  apply(value.get());
}

void on_proxy(GObject*, GAsyncResult* result, gpointer) {
  GErrorHolder error;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, error.out());
  if (!proxy) return;
  // Subscribing before the Read call means a change made while the reply is under way still
  // arrives. The call gives up after 2000 ms, and on_read then gets no reply.
  g_signal_connect(proxy, "g-signal", G_CALLBACK(on_signal), nullptr);  // the proxy lives for the process
  g_dbus_proxy_call(proxy, "Read", g_variant_new("(ss)", kNamespace, kKey), G_DBUS_CALL_FLAGS_NONE, 2000,
                    nullptr, on_read, nullptr);
}

}  // namespace

void follow_desktop_color_scheme() {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;  // no session bus: the theme decides
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr,
                           "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", nullptr, on_proxy, nullptr);
}

}  // namespace pexa::app
