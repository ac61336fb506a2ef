// This computer's one GitLab connection: the account and token the program acts with at GitLab.
// It belongs to the user account, not to a repository, so it lives in the credential store and in
// a process-wide cache that spares the store (which may ask the user) on every GitLab command.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pexa::provider {

struct ProviderConnection {
  std::string host;      // as it stood in the remote URL, a port included
  std::string username;  // as GitLab reported it for the token
  std::string method;    // "oauth" or "pat"; read back as any text
  std::string access_token;
  std::optional<std::string> refresh_token;  // OAuth only
  std::optional<std::int64_t> expires_at_s;  // OAuth only: Unix seconds
  bool operator==(const ProviderConnection&) const = default;
};

inline constexpr const char* kConnectionAccount = "pexa-provider-connection";

// The entry's secret: compact JSON, keys in declaration order, absent optionals left out (a
// personal-token record has exactly four keys).
std::string connection_secret(const ProviderConnection& connection);
// The record of a secret: the four texts required, the optionals absent or null, other keys
// ignored. CoreError(ReleaseInvalid) otherwise.
ProviderConnection decode_connection(std::string_view secret);

// The cached record, else the store's (then cached); nullopt when none is stored.
// "key_storage_failed", "release_invalid" (the cache then stays empty).
std::optional<ProviderConnection> load_provider_connection();
// The store first; the cache only once the store took it. "key_storage_failed".
void store_provider_connection(const ProviderConnection& connection);
// Empties the cache first and always, then removes the entry (a missing one is no failure), so
// this process forgets the record even when the store fails. "key_storage_failed".
void delete_provider_connection();

// Forgets the cached record without touching the store, as a new process would start.
void reset_connection_cache_for_tests();

}  // namespace pexa::provider
