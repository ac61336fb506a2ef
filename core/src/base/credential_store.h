// The operating system's credential store as the core sees it: generic entries by service and
// account. "No entry" is an answer (std::nullopt), any other failure throws
// CoreError(KeyStorageFailed) carrying the store's message.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace pexa {

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual std::optional<std::string> get(const std::string& service, const std::string& account) = 0;
  virtual void set(const std::string& service, const std::string& account, const std::string& secret) = 0;
  // Deleting an entry that does not exist is not a failure.
  virtual void remove(const std::string& service, const std::string& account) = 0;
};

// The store every core operation uses; the application installs the system store at start-up,
// tests and the test bridge an in-memory one.
CredentialStore& credential_store();
void set_credential_store(std::shared_ptr<CredentialStore> store);

// Process-local store for tests and the test bridge.
std::shared_ptr<CredentialStore> make_memory_credential_store();

inline constexpr const char* kAppIdentifier = "com.brenvik.pexa";

}  // namespace pexa
