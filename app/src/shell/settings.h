// The per-user settings file (config.json in the configuration folder): its record, how it is
// read (never failing: anything unaccepted reads as the default record) and how it is written.
// Every change goes through update_config, which serialises read-change-write under one lock
// and replaces the file atomically, so no writer loses another's change or leaves a torn file.
// A file that exists but is not accepted is moved aside before a writer replaces it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pexa::app {

struct WindowSize {
  double width = 0;
  double height = 0;
  bool operator==(const WindowSize&) const = default;
};

struct AppConfig {
  std::optional<std::string> repo_path;
  std::optional<std::string> device_public_key;
  bool remote_credential_set = false;
  std::optional<std::string> remote_username;
  std::optional<std::string> locale;
  std::optional<WindowSize> window_size;
  bool operator==(const AppConfig&) const = default;
};

// The settings file inside a configuration folder.
std::filesystem::path config_file(const std::filesystem::path& config_dir);

// The record as stored, or the default record when the file is missing or not accepted.
AppConfig read_config(const std::filesystem::path& config_dir);
// Writes the whole record; answers the error text on failure.
std::optional<std::string> write_config(const std::filesystem::path& config_dir, const AppConfig& config);
// Reads, lets `fn` change the record and writes it back, all under the settings lock. `fn` must
// not take any other lock nor call back into the settings functions.
std::optional<std::string> update_config(const std::filesystem::path& config_dir,
                                         const std::function<void(AppConfig&)>& fn);

// The same, in the configuration folder of the running host.
AppConfig read_config();
std::optional<std::string> write_config(const AppConfig& config);
std::optional<std::string> update_config(const std::function<void(AppConfig&)>& fn);

// Removes the temporary files that writers killed mid-write left in the configuration folder
// (".config.json.<process>.<n>.tmp" of processes no longer running). Run once at start-up.
void remove_stale_temp_files(const std::filesystem::path& config_dir);

// The largest settings file the reader accepts; no record that would be larger is written.
inline constexpr std::size_t kMaxConfigBytes = 1u << 20;

// The file's text for a record (two-blank indentation, no final line feed), and its reader:
// nullopt when the text is not an accepted settings file.
std::string encode_config(const AppConfig& config);
std::optional<AppConfig> decode_config(const std::string& text);

}  // namespace pexa::app
