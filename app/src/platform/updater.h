// Self-update of the installed form: a release is a minisign-signed tar.gz of the application
// folder (the folder that holds the program, the export engine and the platform marker).
// `check` reads the manifest and offers a release only when it is newer than the running one;
// `install` downloads it into a staging folder beside the application folder, verifies it
// against the compiled-in key before anything else, unpacks and checks it, and swaps it in with
// one atomic exchange. On any failure the staging folder goes and the application folder stays
// as it was, byte for byte.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "signing/minisign.h"

namespace pexa::app::updater {

using Json = nlohmann::ordered_json;

// The file in an application folder that packaging writes; it names the platform.
inline constexpr const char* kMarkerFile = "pexa-platform";
inline constexpr std::uint64_t kManifestMaxBytes = 1u << 20;
inline constexpr std::uint64_t kPackageMaxBytes = 512ull << 20;
inline constexpr long kMaxRedirects = 5;

// "linux-<processor>" of this build.
std::string platform_name();

// An address the updater may read its manifest from: https, a path ending in "/latest.json".
bool usable_endpoint(std::string_view url);

// The folder of `program` when it is an application folder: it holds the marker naming this
// platform, and it and its parent are writable by us. Otherwise nullopt (a build tree, a
// system-wide install), and the updater offers nothing.
std::optional<std::filesystem::path> application_folder(const std::filesystem::path& program);

// Removes the staging folder beside an application folder that an install cut short (a killed
// program) left behind; it can hold a whole downloaded release.
void remove_staging_folder(const std::filesystem::path& folder) noexcept;

// SemVer 2.0.0: nullopt when `text` is no version; else the sign of a's precedence against b's.
bool is_semver(std::string_view text);
int compare_semver(std::string_view a, std::string_view b);

// RFC 3339 date and time ("2026-01-31T12:00:00Z", fractions and offsets allowed).
bool is_rfc3339(std::string_view text);

struct Settings {
  std::string endpoint;                         // used only if usable_endpoint
  std::optional<signing::MinisignKey> key;      // nullopt: no usable key, nothing is offered
  std::filesystem::path program;                // the running program, resolved at start-up
  std::optional<std::filesystem::path> folder;  // its application folder, if it is one
  std::string running_version;
  std::uint64_t package_max_bytes = kPackageMaxBytes;
};

// What a manifest offers for this platform.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;  // Base64 of the signature file
  Json raw;
};

// Reads a manifest: nullopt when the version is not newer than `running`; throws
// std::runtime_error when it is no manifest or has no usable entry for this platform.
std::optional<Release> read_manifest(const Json& manifest, const std::string& running);

struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Updater {
 public:
  explicit Updater(Settings settings);

  // Whether the check would send a request at all.
  bool active() const;

  // Null when nothing is offered; else {handle, current_version, version, date, notes, raw}.
  // Throws Failure (and the HTTP client's error) when the manifest cannot be read.
  Json check();

  // Installs the release held under `handle`; throws Failure, leaving the folder unchanged.
  void install(std::int64_t handle);

  const Settings& settings() const { return settings_; }

 private:
  void install_release(const Release& release);

  Settings settings_;
  std::mutex lock_;
  std::map<std::int64_t, Release> held_;
  std::int64_t next_handle_ = 1;
  std::atomic<bool> installing_{false};
};

// The process's updater, set at start-up; nullptr where none was set (the test bridge).
Updater* current();
void set_current(std::unique_ptr<Updater> updater);

// The settings of this start: the build's (or, in test builds, the environment's) endpoint and
// key (the key checked, the endpoint when first used), with the program's own path and application folder.
Settings settings_for(const std::string& endpoint, const std::string& pubkey, const std::string& version,
                      const std::filesystem::path& program);

#ifdef PEXA_TEST_BUILD
// Test builds only: called on an install's thread once it is the one install under way, before it
// fetches anything.
void set_install_started_hook_for_tests(std::function<void()> hook);
#endif

}  // namespace pexa::app::updater
