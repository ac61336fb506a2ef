// Changes of people's entries in the trust list of the work tree: first set-up of a device key,
// attested account identities, joining by invitation and offboarding. These only write the file;
// the governance operations (authoring/governance.h) commit it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "signing/registry.h"

namespace pexa {

// Full Unicode default lower case of UTF-8 text (ill-formed bytes become U+FFFD).
std::string unicode_lower(std::string_view text);
// The stored form of an e-mail address: Unicode white space trimmed, then unicode_lower.
std::string normalized_email(std::string_view email);

// The view of the entry holding `key`; appends {name, "admin" for an empty list else "reader",
// key line} when none does. Nothing is written when the key is already listed.
SignerView setup_identity_with_key(const OpenedRepository& repo, std::string_view name, const PublicKey& key);

// Attaches the normalised e-mail and the attestation to the first entry holding the key line.
// False when the line is not a key, no entry holds it, or the entry already carries exactly both;
// "attestation_invalid" (nothing written) when the attestation does not verify for the entry.
bool set_my_account_identity(const OpenedRepository& repo, std::string_view key_line, std::string_view email,
                             const IdentityAttestation& attestation);

// Joins (or rejoins) the list by invitation. "signing_failed" for a line that is not a key,
// "key_revoked" for a revoked entry, "attestation_invalid" when the attestation does not verify.
// An active entry only gains the identity (as set_my_account_identity); a former one is
// reactivated with the new name, role and identity, keeping its key and valid_from; a new key is
// appended with valid_from = date. True when the file changed.
bool join_signer_with_identity(const OpenedRepository& repo, std::string_view key_line, std::string_view name,
                               std::string_view role, std::string_view email,
                               const IdentityAttestation& attestation, std::string_view date);

// Sets revoked_at (for cause) or valid_until on every entry whose e-mail equals `email` ignoring
// ASCII case; answers how many entries changed (an entry already holding that date is not counted).
std::uint32_t offboard_signers_by_email(const OpenedRepository& repo, std::string_view email,
                                        std::string_view date, bool for_cause);

}  // namespace pexa
