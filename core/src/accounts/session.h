// The account session of this computer at the accounts service: the bearer token issued at
// sign-in with the account's e-mail and name. It lives in the credential store, so it survives a
// restart, and in a process-wide cache, so the many commands that send the token do not ask the
// store each time. It belongs to the computer and its user, not to a repository.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json_fields.h"
#include "signing/roles.h"

namespace pexa::accounts {

struct AccountSession {
  std::string token;
  std::string email;
  std::string name;
  bool operator==(const AccountSession&) const = default;
};

// The account as the accounts service reports it.
struct AccountInfo {
  std::string name;
  std::string email;
  RoleWord role = Role::Reader;  // the role the account was invited with
  std::string company_id;
  std::string company_name;
  std::uint32_t passkeys = 0;
};
// The interface's form (the service's keys are camelCase).
constexpr auto describe(json::Type<AccountInfo>) {
  using A = AccountInfo;
  return json::record<A>(
      "AccountInfo", json::field("name", &A::name), json::field("email", &A::email),
      json::converted("role", &A::role, &RoleWord::text), json::field("company_id", &A::company_id),
      json::field("company_name", &A::company_name), json::field("passkeys", &A::passkeys));
}

inline constexpr const char* kSessionAccount = "pexa-account-session";

// The stored session, or nullopt when none is stored. Throws CoreError(KeyStorageFailed) when the
// store fails and CoreError(ReleaseInvalid) when the entry is not a session record.
std::optional<AccountSession> load_session();
// Writes the store first and the cache only once the store took it.
void store_session(const AccountSession& session);
// Empties the cache first and always, then removes the entry (a missing one is no failure).
void delete_session();

// The entry's secret: compact JSON with exactly token, email, name in this order.
std::string session_secret(const AccountSession& session);

struct PkcePair {
  std::string verifier;
  std::string challenge;
};
// A fresh S256 pair: 32 random bytes as unpadded base64url, and the base64url SHA-256 of that text.
PkcePair pkce_pair();
std::string pkce_challenge(std::string_view verifier);

// Forgets the cached session (tests swap credential stores between cases).
void reset_session_cache_for_tests();

}  // namespace pexa::accounts
