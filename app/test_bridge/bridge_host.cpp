/*
 * Opens and reveals append to one JSON list under a mutex, and opened() returns a copy made under
 * the same lock, so a reader on another thread gets whole entries only.
 */
#include "bridge_host.h"

#include <cstdlib>

#include "base/credential_store.h"
#include "platform/forward_page.h"
#include "platform/interface_files.h"

namespace pexa::bridge {

// A sign-in's forwarding page is recorded as the address it leads to, where a browser would go.
std::optional<std::string> BridgeHost::open(const std::string& target) {
  const std::optional<std::string> address = app::forwarded_address(target);
  std::lock_guard lock(mutex_);
  // When no forwarded address comes back, the target itself is recorded.
  opened_.push_back({{"action", "open"}, {"target", address.value_or(target)}});
  return std::nullopt;
}

std::optional<std::string> BridgeHost::reveal(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  opened_.push_back({{"action", "reveal"}, {"target", path.string()}});
  return std::nullopt;
}

void BridgeHost::allow_folder(const std::filesystem::path& folder) {
  app::local_file_allow_list().allow(folder);
}

nlohmann::ordered_json BridgeHost::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

std::filesystem::path default_config_dir() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::filesystem::path base;
  // A relative or empty XDG_CONFIG_HOME is ignored, as the base directory specification asks; with
  // HOME unset or empty too, the base becomes "/.config".
  if (xdg && *xdg && std::filesystem::path(xdg).is_absolute()) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home && *home ? home : "/") / ".config";
  }
  return base / kAppIdentifier;
}

}  // namespace pexa::bridge
