// Owners of what GLib and the libraries on it hand out, beside the core's holders (base/resources.h):
// the core does not link GLib. Each gives its reference up once, when its holder goes.
#pragma once

#include <glib-object.h>

#include <memory>

#include "base/resources.h"

namespace pexa::app {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

using GStrvPtr = Owned<gchar*, g_strfreev>;
using GBytesPtr = Owned<GBytes, g_bytes_unref>;
using GVariantPtr = Owned<GVariant, g_variant_unref>;
using GListPtr = Owned<GList, g_list_free>;

// The GError a call reports through its last argument (out()), freed with its holder.
class GErrorHolder {
 public:
  GErrorHolder() = default;
  ~GErrorHolder() { g_clear_error(&error_); }
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;

  GError** out() { return &error_; }
  GError* get() const { return error_; }
  GError* operator->() const { return error_; }
  explicit operator bool() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

}  // namespace pexa::app
