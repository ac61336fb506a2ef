// The test bridge's host: dialogs answer what the command line scripted (or cancel), opening and
// revealing are recorded instead of reaching the system's handler, and folders join the same
// local-file allow-list the window uses.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>

#include "platform/host.h"

namespace pexa::bridge {

struct DialogAnswers {
  std::optional<std::filesystem::path> folder;
  std::optional<std::vector<std::filesystem::path>> files;
  std::optional<std::filesystem::path> save;
};

class BridgeHost : public app::Host {
 public:
  BridgeHost(std::filesystem::path config_dir, DialogAnswers answers)
      : config_dir_(std::move(config_dir)), answers_(std::move(answers)) {}

  std::filesystem::path config_dir() override { return config_dir_; }
  std::optional<std::filesystem::path> choose_folder() override { return answers_.folder; }
  std::optional<std::vector<std::filesystem::path>> choose_files() override { return answers_.files; }
  // The single-file dialog answers the first of the scripted files.
  std::optional<std::filesystem::path> choose_file() override {
    if (!answers_.files || answers_.files->empty()) return std::nullopt;
    return answers_.files->front();
  }
  std::optional<std::filesystem::path> save_file(const std::string&, const app::FileFilter&) override {
    return answers_.save;
  }
  std::optional<std::string> open(const std::string& target) override;
  std::optional<std::string> reveal(const std::filesystem::path& path) override;
  void allow_folder(const std::filesystem::path& folder) override;

  // [{"action": "open" | "reveal", "target": text}] in call order.
  nlohmann::ordered_json opened() const;

 private:
  std::filesystem::path config_dir_;
  DialogAnswers answers_;
  mutable std::mutex mutex_;
  nlohmann::ordered_json opened_ = nlohmann::ordered_json::array();
};

// "$XDG_CONFIG_HOME/com.brenvik.pexa", else "~/.config/com.brenvik.pexa".
std::filesystem::path default_config_dir();

}  // namespace pexa::bridge
