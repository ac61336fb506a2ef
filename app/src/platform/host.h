// What commands need of the running application, whichever program hosts the dispatcher:
// the desktop window (GTK/WebKit) or the test bridge server. Commands never touch GTK
// directly; they ask the host, which marshals onto the main loop where it must.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace pexa::app {

struct FileFilter {
  std::string name;                     // shown to the person, e.g. "PDF"
  std::vector<std::string> extensions;  // without dot, e.g. {"pdf"}
};

class Host {
 public:
  virtual ~Host() = default;

  // Per-user configuration folder (".../com.brenvik.pexa"); created on first write.
  virtual std::filesystem::path config_dir() = 0;
  // Per-user data folder ($XDG_DATA_HOME, else ~/.local/share, + "/com.brenvik.pexa"): where
  // the web view keeps its storage and joined company repositories live ("companies").
  virtual std::filesystem::path data_dir();

  // Native dialogs. They block the calling job until the person answers, so call them only
  // from a blocking-pool job, never on the main thread. Cancel answers nullopt.
  virtual std::optional<std::filesystem::path> choose_folder() = 0;
  virtual std::optional<std::vector<std::filesystem::path>> choose_files() = 0;
  // One existing file. An accepted choice that is no local file answers an empty path. Hosts
  // without a single-file dialog of their own fall back to the first of choose_files().
  virtual std::optional<std::filesystem::path> choose_file() {
    auto files = choose_files();
    if (!files) return std::nullopt;
    return files->empty() ? std::filesystem::path() : files->front();
  }
  virtual std::optional<std::filesystem::path> save_file(const std::string& suggested_name,
                                                         const FileFilter& filter) = 0;

  // Hands a URL or file to the system's default handler / shows a file in the file manager.
  // Returns an error text on failure.
  virtual std::optional<std::string> open(const std::string& target) = 0;
  virtual std::optional<std::string> reveal(const std::filesystem::path& path) = 0;

  // Adds a folder (resolved through symlinks) to the local-file scheme's allow-list.
  virtual void allow_folder(const std::filesystem::path& folder) = 0;
};

// The host of this process; installed once at start-up before any command runs.
Host& host();
void set_host(Host* host);

}  // namespace pexa::app
