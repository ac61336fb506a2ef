#include "authoring/governance.h"

#include <string>

#include "commits.h"
#include "company.h"
#include "signing/device_key.h"
#include "signing/identity.h"

namespace pexa::governance {
namespace {

// The name under which a governance commit is authored: the released entry of the key.
std::string name_of_key(const std::filesystem::path& repo, std::string_view key_line) {
  std::optional<SignerView> me = my_signer(repo, key_line);
  return me ? me->name : std::string(kFallbackAuthor);
}

// The device's public-key line; "signing_failed" when it cannot be written.
std::string key_line_of(const DeviceKey& key) { return pexa::public_key_line(public_key_of(key)); }

void commit_trust_list(const std::filesystem::path& repo, const std::string& message, std::string_view author,
                       const DeviceKey& key) {
  commit_file_if_changed(repo, kSignersFile, message, author, key);
}

}  // namespace

std::string caller_name(const std::filesystem::path& repo) {
  return name_of_key(repo, key_line_of(device_key()));
}

SignerView setup_identity(const std::filesystem::path& repo, std::string_view name) {
  DeviceKey key = device_key();
  SignerView view = setup_identity_with_key(repo, name, public_key_of(key));
  // Committed also when the key was listed already, so a pending file from an earlier failed
  // attempt gets recorded; an unchanged file makes no commit.
  commit_trust_list(repo, "Set up signer " + std::string(name), name, key);
  return view;
}

void set_signer_role(const std::filesystem::path& repo, std::string_view public_key, std::string_view role) {
  require_released_branch(repo);
  DeviceKey key = device_key();
  signing::set_signer_role(repo, public_key, role);
  std::string author = name_of_key(repo, key_line_of(key));
  commit_trust_list(repo, "Set a signer's role to " + std::string(role), author, key);
}

bool attest_my_identity(const std::filesystem::path& repo, std::string_view email,
                        const IdentityAttestation& attestation) {
  DeviceKey key = device_key();
  require_released_branch(repo);
  std::string line = key_line_of(key);
  if (!set_my_account_identity(repo, line, email, attestation)) return false;
  std::string author = name_of_key(repo, line);
  commit_trust_list(repo, "Attach account identity", author, key);
  return true;
}

bool join_company_trust_list(const std::filesystem::path& repo, std::string_view name, std::string_view role,
                             std::string_view email, const IdentityAttestation& attestation,
                             std::string_view date) {
  DeviceKey key = device_key();
  require_released_branch(repo);
  std::string line = key_line_of(key);
  if (!join_signer_with_identity(repo, line, name, role, email, attestation, date)) return false;
  commit_trust_list(repo, "Add " + std::string(name) + " to the trust list", name, key);
  return true;
}

bool offboard_member(const std::filesystem::path& repo, std::string_view email, std::string_view name,
                     std::string_view date, bool for_cause) {
  DeviceKey key = device_key();
  require_released_branch(repo);
  if (offboard_signers_by_email(repo, email, date, for_cause) == 0) return false;
  std::string line = key_line_of(key);
  std::string author = name_of_key(repo, line);
  std::string message = for_cause ? "Revoke " + std::string(name) + "'s keys from " + std::string(date)
                                  : "Offboard " + std::string(name);
  commit_trust_list(repo, message, author, key);
  return true;
}

}  // namespace pexa::governance
