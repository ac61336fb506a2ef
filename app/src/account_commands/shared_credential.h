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

#include "base/json_fields.h"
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
struct SharedCredentialStatus {
  bool present = false;
  std::optional<std::string> url;
  std::optional<std::string> updated_at;
  std::optional<std::string> updated_by;
  std::optional<std::string> provider;
  nlohmann::ordered_json provider_token_id;  // null, or the service's integer as it sent it
  std::optional<std::string> provider_expires_at;
};
constexpr auto describe(json::Type<SharedCredentialStatus>) {
  using S = SharedCredentialStatus;
  return json::record<S>("SharedCredentialStatus", json::field("present", &S::present),
                         json::field("url", &S::url), json::field("updated_at", &S::updated_at),
                         json::field("updated_by", &S::updated_by), json::field("provider", &S::provider),
                         json::raw("provider_token_id", &S::provider_token_id, "number | null"),
                         json::field("provider_expires_at", &S::provider_expires_at));
}
SharedCredentialStatus shared_credential_status(const std::filesystem::path& repo);

// What the synchronisation's refresh gets for a repository: not refreshed without a binding, a
// session or a stored credential (404); the delivery; or the failure's code or text.
cmd::SharedCredentialAnswer deliver_shared_credential(const std::filesystem::path& repo);

// Installs deliver_shared_credential as the synchronisation's credential source (at start-up).
void install_shared_credential_source();

}  // namespace pexa::accounts
