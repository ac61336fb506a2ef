// Governance operations on the trust list: each loads the device key, checks the branch where it
// must, lets the registry change the work tree's ".pexa-signers.json" and records the change in one
// signed commit on the checked-out branch.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "signing/registry.h"

namespace pexa::governance {

inline constexpr const char* kFallbackAuthor = "pexa";

// The caller's name for commit authorship: the released entry of this device's key, else "pexa".
std::string caller_name(const std::filesystem::path& repo);

// Registers this device's key ("admin" first, "reader" after) and commits "Set up signer <name>"
// on whatever branch is checked out (nothing is committed while the branch has no commit).
SignerView setup_identity(const std::filesystem::path& repo, std::string_view name);

// On the released branch only ("not_on_released_branch"): sets the role of every entry of that
// key and commits "Set a signer's role to <role>".
void set_signer_role(const std::filesystem::path& repo, std::string_view public_key, std::string_view role);

// On the released branch: attaches the attested e-mail to this device's entry and commits
// "Attach account identity". False (no commit) when nothing changed.
bool attest_my_identity(const std::filesystem::path& repo, std::string_view email,
                        const IdentityAttestation& attestation);

// On the released branch: joins this device's key by invitation and commits
// "Add <name> to the trust list". False (no commit) when nothing changed.
bool join_company_trust_list(const std::filesystem::path& repo, std::string_view name, std::string_view role,
                             std::string_view email, const IdentityAttestation& attestation,
                             std::string_view date);

// On the released branch: ends (or, for cause, revokes) every key of the e-mail and commits
// "Offboard <name>" or "Revoke <name>'s keys from <date>". False (no commit) when no entry changed.
bool offboard_member(const std::filesystem::path& repo, std::string_view email, std::string_view name,
                     std::string_view date, bool for_cause);

}  // namespace pexa::governance
