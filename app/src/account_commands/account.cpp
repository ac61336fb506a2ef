/*
 * Ties this device's signing key to an account at the service and decodes the account records the
 * service returns. Attaching an identity runs in two stages: the public key is registered over the
 * network, then the returned attestation is handed to governance to be written into the
 * repository. Both registration overloads end in the same request.
 */
#include "account_commands/account.h"

#include <string>

#include "account_commands/service.h"
#include "authoring/governance.h"
#include "base/error.h"
#include "commands/pool.h"
#include "signing/device_key.h"
#include "version_control/opened_repository.h"

namespace pexa::accounts {

IdentityAttestation register_device_key(const std::string& base, const std::string& token,
                                        std::string_view name) {
  return register_device_key(base, token, name,
                             cmd::on_pool(ErrorKind::KeyStorageFailed, [] { return device_public_key(); }));
}

IdentityAttestation register_device_key(const std::string& base, const std::string& token,
                                        std::string_view name, const std::string& key) {
  Body body = {{"label", device_label(name)}, {"publicKey", key}};
  const nlohmann::ordered_json reply = read_reply(send("POST", base, "/v1/devices/keys", token, body));
  const nlohmann::ordered_json& attestation = object_of(reply, "attestation");
  return IdentityAttestation{text_of(attestation, "payload"), text_of(attestation, "signature")};
}

bool attach_account_identity(const std::filesystem::path& repo, const std::string& base,
                             const std::string& token, std::string_view email, std::string_view name) {
  // Registration comes before the lock, so a slow service does not hold up other writers and a
  // failed request leaves the repository untouched.
  const IdentityAttestation attestation = register_device_key(base, token, name);
  return cmd::on_pool(ErrorKind::GitFailed, [&] {
    // Held until the lambda returns, so it covers the whole governance step.
    auto guard = cmd::lock_for_writing(repo);
    return governance::attest_my_identity(RepositoryOnFirstUse(repo), email, attestation);
  });
}

AccountInfo account_info_from(const nlohmann::ordered_json& record) {
  if (!record.is_object()) undecodable();
  AccountInfo info;
  info.name = text_of(record, "name");
  info.email = text_of(record, "email");
  info.role = RoleWord::read(text_of(record, "role"));
  info.company_id = text_of(record, "companyId");
  info.company_name = text_of(record, "companyName");
  auto it = record.find("passkeys");
  if (it != record.end()) {
    // Only an absent key is tolerated: null, negative or fractional values are refused. 4294967295
    // passes, while 4294967296 is refused instead of wrapping to 0 in the 32-bit field.
    if (!it->is_number_unsigned() || it->get<std::uint64_t>() > 0xffffffffu) undecodable();
    info.passkeys = it->get<std::uint32_t>();
  }
  return info;
}

}  // namespace pexa::accounts
