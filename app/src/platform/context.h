// The application context: the read-only description of the program built at start-up on the
// start-up thread (names, version, identifier, content-security policies, updater and package
// settings, the compiled-in interface files), handed to the window layer once.
#pragma once

#include <string>
#include <vector>

#include "platform/interface_files.h"

namespace pexa::app {

inline constexpr const char* kProductName = "pexa";
inline constexpr const char* kAppIdentifier = "com.brenvik.pexa";
inline constexpr const char* kVersionText = PEXA_VERSION;

// Where the web view finds the interface and repository files.
inline constexpr const char* kAppScheme = "pexa";
inline constexpr const char* kAppOrigin = "pexa://localhost";
inline constexpr const char* kEntryUrl = "pexa://localhost/";
inline constexpr const char* kLocalFileScheme = "asset";
inline constexpr const char* kLocalFileOrigin = "asset://localhost";

struct SemanticVersion {
  int major = 0, minor = 0, patch = 0;
  bool operator==(const SemanticVersion&) const = default;
};
// Throws std::invalid_argument unless the text is three decimal numbers joined by ".".
SemanticVersion parse_version(const std::string& text);

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // exactly one manifest address
  std::string pubkey;                  // minisign public key, standard Base64
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string backend_name;
};

struct DevServer {
  std::string host;
  int port = 0;
  std::string path;
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string policy;              // production content-security policy
  std::string development_policy;  // plus the development server's websocket
  DevServer dev_server;
  UpdaterSettings updater;
  PackageInfo package;
  InterfaceFileTable files;
};

std::string production_policy();
std::string development_policy();

// Assembles the context around the interface files; throws when a build value does not parse.
AppContext build_context(InterfaceFileTable files);

}  // namespace pexa::app
