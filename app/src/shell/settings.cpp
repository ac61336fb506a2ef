#include "shell/settings.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <limits>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/process.h"
#include "platform/host.h"

namespace pexa::app {
namespace {

using Json = nlohmann::ordered_json;

// Held across read, change and write of every update; never together with another lock.
std::mutex g_settings_lock;

constexpr std::array<const char*, 6> kKeys = {
    "repo_path", "device_public_key", "remote_credential_set", "remote_username", "locale", "window_size"};

// Reads one value into its field; false when the value has the wrong type.
bool read_field(std::size_t index, const Json& v, AppConfig& c) {
  auto text = [&](std::optional<std::string>& out) {
    if (v.is_null()) return out.reset(), true;
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
  };
  switch (index) {
    case 0:
      return text(c.repo_path);
    case 1:
      return text(c.device_public_key);
    case 2:
      if (!v.is_boolean()) return false;
      c.remote_credential_set = v.get<bool>();
      return true;
    case 3:
      return text(c.remote_username);
    case 4:
      return text(c.locale);
    case 5:
      if (v.is_null()) return c.window_size.reset(), true;
      if (!v.is_array() || v.size() != 2 || !v[0].is_number() || !v[1].is_number()) return false;
      c.window_size = WindowSize{v[0].get<double>(), v[1].get<double>()};
      return true;
  }
  return false;
}

Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

std::string errno_text(int err) { return std::strerror(err); }

enum class Stored { Missing, Accepted, Unreadable };

// The stored record into `out`, and whether there was one to read.
Stored read_stored(const std::filesystem::path& config_dir, AppConfig& out) {
  std::error_code ec;
  const auto path = config_file(config_dir);
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return Stored::Missing;
  if (!std::filesystem::is_regular_file(status)) return Stored::Unreadable;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Stored::Unreadable;
  std::string text;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return Stored::Unreadable;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    // A settings record is a few hundred bytes; a huge file is not one.
    if (text.size() > kMaxConfigBytes) {
      ::close(fd);
      return Stored::Unreadable;
    }
  }
  ::close(fd);
  std::optional<AppConfig> decoded = decode_config(text);
  if (!decoded) return Stored::Unreadable;
  out = std::move(*decoded);
  return Stored::Accepted;
}

// A regular settings file that is not accepted is renamed beside itself
// ("config.json.unreadable-<UTC time>", "-2", "-3" … when taken), so what it held is not lost
// without a trace when the next write replaces it. Anything else in its place is left alone.
std::optional<std::string> move_aside_if_unreadable(const std::filesystem::path& config_dir) {
  AppConfig ignored;
  const auto target = config_file(config_dir);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(target, ec))) return std::nullopt;
  if (read_stored(config_dir, ignored) != Stored::Unreadable) return std::nullopt;
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = "config.json.unreadable-" + std::string(stamp);
  for (int n = 1; n < 1000; ++n) {
    const auto aside = config_dir / (n == 1 ? base : base + "-" + std::to_string(n));
    // link + unlink never replaces an earlier copy, unlike rename.
    // The rename of the new file then replaces the original.
    if (::link(target.c_str(), aside.c_str()) == 0) return std::nullopt;
    if (errno != EEXIST) return errno_text(errno);
  }
  return std::string("no free name beside the settings file");
}

// Writes beside the target, flushes to disk and renames over it, so a reader sees either the old
// or the new file, never a part of one.
std::optional<std::string> write_unlocked(const std::filesystem::path& config_dir, const AppConfig& config) {
  std::error_code ec;
  std::filesystem::create_directories(config_dir, ec);
  if (ec) return ec.message();
  static std::atomic<unsigned> counter{0};
  // Named after the process, so remove_stale_temp_files can tell a dead writer's left-over.
  const std::string temp_name =
      ".config.json." + std::to_string(::getpid()) + "." + std::to_string(counter.fetch_add(1)) + ".tmp";
  const std::string content = encode_config(config);
  if (content.size() > kMaxConfigBytes) return std::string("the settings would be too large to read back");
  if (auto error = move_aside_if_unreadable(config_dir)) return error;
  const int dir = ::open(config_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno_text(errno);
  ReplaceOptions options;
  options.fixed_name = temp_name.c_str();
  const std::optional<ReplaceFailure> failure =
      replace_file_in(dir, config_file(config_dir).filename().string(), content, options);
  ::close(dir);
  if (failure) return errno_text(failure->error);
  return std::nullopt;
}

AppConfig read_unlocked(const std::filesystem::path& config_dir) {
  AppConfig config;
  if (read_stored(config_dir, config) != Stored::Accepted) return {};
  return config;
}

}  // namespace

std::filesystem::path config_file(const std::filesystem::path& config_dir) {
  return config_dir / "config.json";
}

std::string encode_config(const AppConfig& c) {
  Json j = Json::object();
  j["repo_path"] = text_or_null(c.repo_path);
  j["device_public_key"] = text_or_null(c.device_public_key);
  j["remote_credential_set"] = c.remote_credential_set;
  j["remote_username"] = text_or_null(c.remote_username);
  j["locale"] = text_or_null(c.locale);
  j["window_size"] =
      c.window_size ? Json::array({c.window_size->width, c.window_size->height}) : Json(nullptr);
  return j.dump(2);
}

std::optional<AppConfig> decode_config(const std::string& text) {
  // The JSON reader keeps the last of two equal keys; a settings file with one is not accepted.
  std::vector<std::set<std::string>> seen;
  bool duplicate = false;
  Json::parser_callback_t cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key:
        if (depth == 1 && !seen.empty() && !seen.back().insert(parsed.get<std::string>()).second)
          duplicate = true;
        break;
      default:
        break;
    }
    return true;
  };
  Json j = Json::parse(text, cb, /*allow_exceptions=*/false);
  if (j.is_discarded() || duplicate) return std::nullopt;
  AppConfig c;
  if (j.is_object()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      auto it = j.find(kKeys[i]);
      if (it != j.end() && !read_field(i, *it, c)) return std::nullopt;
    }
    return c;
  }
  if (j.is_array() && !j.empty() && j.size() <= kKeys.size()) {
    for (std::size_t i = 0; i < j.size(); ++i)
      if (!read_field(i, j[i], c)) return std::nullopt;
    return c;
  }
  return std::nullopt;
}

AppConfig read_config(const std::filesystem::path& config_dir) {
  try {
    return read_unlocked(config_dir);
  } catch (...) {
    return {};
  }
}

std::optional<std::string> write_config(const std::filesystem::path& config_dir, const AppConfig& config) {
  std::lock_guard lock(g_settings_lock);
  return write_unlocked(config_dir, config);
}

std::optional<std::string> update_config(const std::filesystem::path& config_dir,
                                         const std::function<void(AppConfig&)>& fn) {
  std::lock_guard lock(g_settings_lock);
  AppConfig config = read_config(config_dir);
  fn(config);
  return write_unlocked(config_dir, config);
}

void remove_stale_temp_files(const std::filesystem::path& config_dir) {
  std::error_code ec;
  const std::string prefix = ".config.json.", suffix = ".tmp";
  for (const auto& entry : std::filesystem::directory_iterator(config_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= prefix.size() + suffix.size() || name.rfind(prefix, 0) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    // Our writers name the file after their process and a counter: "<pid>.<n>".
    const std::string middle = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    const std::size_t dot = middle.find('.');
    auto digits = [](std::string_view t) {
      return !t.empty() && t.size() <= 18 && t.find_first_not_of("0123456789") == std::string_view::npos;
    };
    if (dot == std::string::npos || !digits(std::string_view(middle).substr(0, dot)) ||
        !digits(std::string_view(middle).substr(dot + 1)))
      continue;
    // A writer that still runs may be about to rename its file into place.
    if (!process_runs(std::stoll(middle.substr(0, dot)))) std::filesystem::remove(entry.path(), ec);
  }
}

AppConfig read_config() {
  try {
    return read_config(host().config_dir());
  } catch (...) {
    return {};
  }
}

std::optional<std::string> write_config(const AppConfig& config) {
  std::filesystem::path dir;
  try {
    dir = host().config_dir();
  } catch (const std::exception&) {
    return "unknown path";
  }
  if (dir.empty()) return "unknown path";
  return write_config(dir, config);
}

std::optional<std::string> update_config(const std::function<void(AppConfig&)>& fn) {
  std::filesystem::path dir;
  try {
    dir = host().config_dir();
  } catch (const std::exception&) {
    return "unknown path";
  }
  if (dir.empty()) return "unknown path";
  return update_config(dir, fn);
}

}  // namespace pexa::app
