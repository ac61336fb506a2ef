#include "platform/host.h"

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

}  // namespace pexa::app
