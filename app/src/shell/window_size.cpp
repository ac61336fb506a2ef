/*
 * Picks the size the window opens with and holds later resizes in memory until persist compares
 * the last one with the settings file.
 */
#include "shell/window_size.h"

#include <cmath>

#include "platform/host.h"

namespace pexa::app {
namespace {

// The upper bound also keeps the rounded value well inside int for the casts below.
bool usable_side(double v) { return std::isfinite(v) && v > 0 && v <= 100000; }

}  // namespace

InitialSize initial_window_size(const AppConfig& config) {
  if (config.window_size && usable_side(config.window_size->width) &&
      usable_side(config.window_size->height)) {
    // A side of 0.4 passes the check but rounds to 0, so it is raised to 1.
    return {std::max(1, static_cast<int>(std::lround(config.window_size->width))),
            std::max(1, static_cast<int>(std::lround(config.window_size->height)))};
  }
  return {static_cast<int>(kDefaultWidth), static_cast<int>(kDefaultHeight)};
}

void WindowSizeMemory::resized(double width, double height, bool fullscreen) {
  // Written as negated comparisons so that NaN is dropped too.
  if (fullscreen || !(width > 0) || !(height > 0)) return;
  std::lock_guard lock(lock_);
  last_ = WindowSize{width, height};
}

std::optional<WindowSize> WindowSizeMemory::remembered() const {
  std::lock_guard lock(lock_);
  return last_;
}

bool WindowSizeMemory::persist(const std::filesystem::path& config_dir) const {
  // Copied once, so lock_ is not held during file access.
  const auto size = remembered();
  if (!size) return false;
  bool wrote = false;
  // Only the window writes this key; a failed write is not retried nor reported.
  if (read_config(config_dir).window_size == size) return false;
  update_config(config_dir, [&](AppConfig& c) {
    // Compared again because update_config rereads the record under the settings lock.
    if (c.window_size != size) {
      c.window_size = size;
      wrote = true;
    }
  });
  return wrote;
}

bool WindowSizeMemory::persist() const {
  try {
    auto dir = host().config_dir();
    return !dir.empty() && persist(dir);
  } catch (const std::exception&) {
    return false;
  }
}

WindowSizeMemory& last_window_size() {
  static WindowSizeMemory memory;
  return memory;
}

}  // namespace pexa::app
