// The host of the desktop window: configuration folder, native dialogs (GtkFileChooserNative on
// the GTK main loop while the calling job waits), the system's handler for URLs and files, the
// file manager, and the local-file scheme's allow-list.
#pragma once

#include <gtk/gtk.h>

#include <atomic>

#include "platform/host.h"

namespace pexa::app {

class GtkHost : public Host {
 public:
  std::filesystem::path config_dir() override;
  std::optional<std::filesystem::path> choose_folder() override;
  std::optional<std::vector<std::filesystem::path>> choose_files() override;
  std::optional<std::filesystem::path> choose_file() override;
  std::optional<std::filesystem::path> save_file(const std::string& suggested_name,
                                                 const FileFilter& filter) override;
  std::optional<std::string> open(const std::string& target) override;
  std::optional<std::string> reveal(const std::filesystem::path& path) override;
  void allow_folder(const std::filesystem::path& folder) override;

  // Dialogs are made transient for this window.
  void set_parent(GtkWindow* window) { parent_.store(window); }

 private:
  std::atomic<GtkWindow*> parent_{nullptr};
};

}  // namespace pexa::app
