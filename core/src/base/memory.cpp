/*
 * Trims the malloc heap once for however many requests came before, through one atomic flag that
 * the exchange clears.
 */
#include "base/memory.h"

#include <malloc.h>

#include <atomic>

namespace pexa {
namespace {
std::atomic<bool> g_asked{false};
}  // namespace

void give_back_memory_later() noexcept { g_asked.store(true, std::memory_order_relaxed); }

void give_back_memory_if_asked() noexcept {
  if (g_asked.exchange(false, std::memory_order_relaxed)) ::malloc_trim(0);
}

}  // namespace pexa
