// The main window's remembered size: updated in memory on every qualifying resize, written to the
// settings file only on a close or exit request and only when it differs from the stored one.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "shell/settings.h"

namespace pexa::app {

inline constexpr double kDefaultWidth = 1280, kDefaultHeight = 800;
inline constexpr int kMinWidth = 720, kMinHeight = 480;

struct InitialSize {
  int width, height;
};
// The stored size rounded for the window system; the default when none is stored or when a side
// is not a positive number of at most 100,000 logical pixels.
InitialSize initial_window_size(const AppConfig& config);

class WindowSizeMemory {
 public:
  // A resize to a logical size; ignored in fullscreen and for a side that is not positive.
  void resized(double width, double height, bool fullscreen);
  std::optional<WindowSize> remembered() const;
  // Writes the remembered size when it differs from the stored one; true when it wrote.
  bool persist(const std::filesystem::path& config_dir) const;
  bool persist() const;  // in the host's configuration folder

 private:
  mutable std::mutex lock_;  // only to copy the pair in or out
  std::optional<WindowSize> last_;
};

// The process's one remembered size.
WindowSizeMemory& last_window_size();

}  // namespace pexa::app
