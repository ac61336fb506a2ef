#include "platform/appearance.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>

namespace pexa::app {
namespace {

constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

// 1 asks for dark, 2 for light, 0 for no preference (the theme's own look).
void apply(GVariant* value) {
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) value = g_variant_get_variant(value);
  if (!value || !g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) return;
  const guint32 scheme = g_variant_get_uint32(value);
  g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", scheme == 1 ? TRUE : FALSE, nullptr);
}

void on_signal(GDBusProxy*, gchar*, gchar* signal, GVariant* params, gpointer) {
  if (std::strcmp(signal, "SettingChanged") != 0) return;
  const char *ns = nullptr, *key = nullptr;
  GVariant* value = nullptr;
  g_variant_get(params, "(&s&sv)", &ns, &key, &value);
  if (std::strcmp(ns, kNamespace) == 0 && std::strcmp(key, kKey) == 0) apply(value);
  if (value) g_variant_unref(value);
}

void on_read(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, &error);
  if (!reply) {
    g_clear_error(&error);
    return;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  apply(value);
  if (value) g_variant_unref(value);
  g_variant_unref(reply);
}

void on_proxy(GObject*, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
  if (!proxy) {
    g_clear_error(&error);
    return;
  }
  g_signal_connect(proxy, "g-signal", G_CALLBACK(on_signal), nullptr);  // the proxy lives for the process
  g_dbus_proxy_call(proxy, "Read", g_variant_new("(ss)", kNamespace, kKey), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
                    on_read, nullptr);
}

}  // namespace

void follow_desktop_color_scheme() {
  if (!g_getenv("DBUS_SESSION_BUS_ADDRESS")) return;  // no session bus: the theme decides
  g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_LOAD_PROPERTIES, nullptr,
                           "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                           "org.freedesktop.portal.Settings", nullptr, on_proxy, nullptr);
}

}  // namespace pexa::app
