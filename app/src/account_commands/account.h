// The account's two forms (the service's and the interface's), and the device-key attestation
// steps that the sign-in paths and joining share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/session.h"
#include "base/json_fields.h"
#include "company/company.h"
#include "signing/registry.h"

namespace pexa::accounts {

// From the service form (camelCase; `passkeys` 0 when absent). Undecodable otherwise.
AccountInfo account_info_from(const nlohmann::ordered_json& record);

// accounts_status: the company's binding as stored, whether this computer is signed in (and
// whether the service could be asked), the account the service reported and the cached session's
// name and e-mail when the service could not be asked.
struct AccountsStatus {
  std::optional<AccountsBinding> binding;
  bool signed_in = false;
  bool offline = false;
  bool deactivated = false;
  std::optional<AccountInfo> account;
  std::optional<std::string> cached_name;
  std::optional<std::string> cached_email;
};
constexpr auto describe(json::Type<AccountsStatus>) {
  using S = AccountsStatus;
  return json::record<S>("AccountsStatus", json::field("binding", &S::binding),
                         json::field("signed_in", &S::signed_in), json::field("offline", &S::offline),
                         json::field("deactivated", &S::deactivated), json::field("account", &S::account),
                         json::field("cached_name", &S::cached_name),
                         json::field("cached_email", &S::cached_email));
}

// The account's credentials at the service in the interface's form (snake_case keys), with the
// fingerprint of this device's key, null when it cannot be read or made.
struct PasskeyInfo {
  std::string id;
  std::string transports;
  std::optional<std::string> created_at;
  std::optional<std::string> last_used_at;
};
constexpr auto describe(json::Type<PasskeyInfo>) {
  using P = PasskeyInfo;
  return json::record<P>("PasskeyInfo", json::field("id", &P::id), json::field("transports", &P::transports),
                         json::field("created_at", &P::created_at),
                         json::field("last_used_at", &P::last_used_at));
}
struct DeviceKeyInfo {
  std::string id;
  std::string label;
  std::string fingerprint;
  std::optional<std::string> created_at;
};
constexpr auto describe(json::Type<DeviceKeyInfo>) {
  using K = DeviceKeyInfo;
  return json::record<K>("DeviceKeyInfo", json::field("id", &K::id), json::field("label", &K::label),
                         json::field("fingerprint", &K::fingerprint),
                         json::field("created_at", &K::created_at));
}
struct AccountCredentials {
  std::vector<PasskeyInfo> passkeys;
  std::vector<DeviceKeyInfo> device_keys;
  std::optional<std::string> this_device_fingerprint;
};
constexpr auto describe(json::Type<AccountCredentials>) {
  using C = AccountCredentials;
  return json::record<C>("AccountCredentials", json::field("passkeys", &C::passkeys),
                         json::field("device_keys", &C::device_keys),
                         json::field("this_device_fingerprint", &C::this_device_fingerprint));
}

// An open invitation and a member of the company, as the service lists them.
struct InviteInfo {
  std::string id;
  std::string name;
  std::string email;
  std::string role;
  std::int64_t created_at_s = 0;
  std::int64_t expires_at_s = 0;
};
constexpr auto describe(json::Type<InviteInfo>) {
  using I = InviteInfo;
  return json::record<I>("InviteInfo", json::field("id", &I::id), json::field("name", &I::name),
                         json::field("email", &I::email), json::field("role", &I::role),
                         json::field("created_at_s", &I::created_at_s),
                         json::field("expires_at_s", &I::expires_at_s));
}
struct MemberInfo {
  std::string id;
  std::string name;
  std::string email;
  std::string role;
  std::string status;
};
constexpr auto describe(json::Type<MemberInfo>) {
  using M = MemberInfo;
  return json::record<M>("MemberInfo", json::field("id", &M::id), json::field("name", &M::name),
                         json::field("email", &M::email), json::field("role", &M::role),
                         json::field("status", &M::status));
}

// Registers this device's key under the account and answers the service's attestation.
IdentityAttestation register_device_key(const std::string& base, const std::string& token,
                                        std::string_view name);
// The same for the public-key line `key` of this computer's device key, read before.
IdentityAttestation register_device_key(const std::string& base, const std::string& token,
                                        std::string_view name, const std::string& key);
// Registers the key, then records the attestation and e-mail in this device's trust-list entry
// (one signed commit on the released branch). False when nothing needed to change.
bool attach_account_identity(const std::filesystem::path& repo, const std::string& base,
                             const std::string& token, std::string_view email, std::string_view name);

}  // namespace pexa::accounts
