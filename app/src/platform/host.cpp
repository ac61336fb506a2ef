/*
 * Holds the process's host as an atomic pointer it never deletes; host() throws while none is
 * installed, so set_host() must come first.
 */
#include "platform/host.h"

#include <glib.h>

#include <atomic>
#include <stdexcept>

namespace pexa::app {
namespace {
std::atomic<Host*> g_host{nullptr};
}

Host& host() {
  Host* h = g_host.load();
  if (!h) throw std::logic_error("no host installed");
  return *h;
}

void set_host(Host* h) { g_host.store(h); }

std::filesystem::path Host::data_dir() {
  return std::filesystem::path(g_get_user_data_dir()) / "com.brenvik.pexa";
}

}  // namespace pexa::app
