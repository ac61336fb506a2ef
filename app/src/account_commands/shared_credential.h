// The company's shared repository credential at the accounts service: administrators store,
// replace and remove it; every member's synchronisation fetches it again when the remote refuses
// the one this computer holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "commands/credential_refresh.h"

namespace pexa::accounts {

// The facts of a token minted at a repository host (GitLab team tokens).
struct ProviderTokenInfo {
  std::string provider;
  std::int64_t token_id = 0;
  std::string expires_at;
};

// Stores the credential at the service, then connects this computer's repository with it and
// records it in the settings file. Callers check the administrator role themselves.
void put_shared_credential(const std::filesystem::path& repo, const std::string& url,
                           const std::string& username, const std::string& secret,
                           const std::optional<ProviderTokenInfo>& provider);

// The service's view of the stored credential, in the interface form.
nlohmann::ordered_json shared_credential_status(const std::filesystem::path& repo);

// What the synchronisation's refresh gets for a repository: not refreshed without a binding, a
// session or a stored credential (404); the delivery; or the failure's code or text.
cmd::SharedCredentialAnswer deliver_shared_credential(const std::filesystem::path& repo);

// Installs deliver_shared_credential as the synchronisation's credential source (at start-up).
void install_shared_credential_source();

}  // namespace pexa::accounts
