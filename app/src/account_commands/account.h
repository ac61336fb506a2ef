// The account's two forms (the service's and the interface's), and the device-key attestation
// steps that the sign-in paths and joining share.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "accounts/session.h"
#include "signing/registry.h"

namespace pexa::accounts {

// From the service form (camelCase; `passkeys` 0 when absent). Undecodable otherwise.
AccountInfo account_info_from(const nlohmann::ordered_json& record);
// The interface form: name, email, role, company_id, company_name, passkeys.
nlohmann::ordered_json account_info_json(const AccountInfo& info);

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
