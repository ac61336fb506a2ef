/*
 * Each operation here reads the whole trust list, finds entries by key or by e-mail, and writes
 * the whole list back only once its checks have passed and something has changed. Attested changes
 * are built on a candidate entry and verified in that form, so a failed check leaves the file as
 * it was. First set-up differs: it adds its entry through register_signer and needs no
 * attestation. Joining hands over to set_my_account_identity when the key already has an active
 * entry.
 */
#include "signing/identity.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <optional>
#include <vector>

#include "base/error.h"
#include "base/text.h"
#include "base/text_limits.h"
#include "signing/believed.h"
#include "signing/roles.h"

namespace pexa {
namespace {

// Answers an index, not a copy, so that callers can replace the entry in the list they write back.
// If several entries hold the key, only the first is found.
std::optional<std::size_t> first_with_key(const std::vector<Signer>& list, const PublicKey& key) {
  for (std::size_t i = 0; i < list.size(); ++i)
    if (signer_key_matches(list[i], key)) return i;
  return std::nullopt;
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same on every computer; under a Turkish locale "I" would
  // become a dotless i and stored addresses would stop matching.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string normalized_email(std::string_view email) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(email.data(), static_cast<int32_t>(email.size())));
  int32_t start = 0;
  // `start` and `end` count UTF-16 units, with `end` exclusive. moveIndex32 steps by whole code
  // points, so a surrogate pair is not cut in half. Text of white space alone ends with start ==
  // end and gives an empty string.
  int32_t end = u.length();
  while (start < end && u_isUWhiteSpace(u.char32At(start))) start = u.moveIndex32(start, 1);
  while (end > start) {
    int32_t prev = u.moveIndex32(end, -1);
    if (!u_isUWhiteSpace(u.char32At(prev))) break;
    end = prev;
  }
  icu::UnicodeString trimmed(u, start, end - start);
  std::string utf8;
  trimmed.toUTF8String(utf8);
  return unicode_lower(utf8);
}

SignerView setup_identity_with_key(const OpenedRepository& repo, std::string_view name,
                                   const PublicKey& key) {
  CompanySettings company = read_company_released(repo);
  std::vector<Signer> list = read_signers(repo);
  if (auto i = first_with_key(list, key)) return list[*i].to_view(company);
  // The first signer of a company administers it; everyone after starts with no rights.
  Signer entry;
  entry.name = std::string(name);
  // The role depends on the list read above, so this must be decided before register_signer adds
  // the entry.
  const Role role = list.empty() ? Role::Admin : Role::Reader;
  entry.role = role;
  entry.public_key = public_key_line(key);
  register_signer(repo, entry.name, role, key);
  return entry.to_view(company);
}

bool set_my_account_identity(const OpenedRepository& repo, std::string_view key_line, std::string_view email,
                             const IdentityAttestation& attestation) {
  std::optional<PublicKey> key = read_public_key(key_line);
  if (!key) return false;
  CompanySettings company = read_company_released(repo);
  std::vector<Signer> list = read_signers(repo);
  std::optional<std::size_t> i = first_with_key(list, *key);
  if (!i) return false;
  // The changes go into a copy: the attestation is checked against the entry with its new e-mail,
  // and the untouched original is still needed for the comparison below.
  Signer candidate = list[*i];
  candidate.email = normalized_email(email);
  candidate.attestation = attestation;
  // Checked before the comparison, so an attestation that does not verify is an error even when
  // the entry already carries it.
  if (!attestation_verifies(candidate, company)) fail(ErrorKind::AttestationInvalid);
  if (list[*i].email == candidate.email && list[*i].attestation == candidate.attestation) return false;
  list[*i] = std::move(candidate);
  write_signers(repo, list);
  return true;
}

bool join_signer_with_identity(const OpenedRepository& repo, std::string_view key_line, std::string_view name,
                               std::string_view role, std::string_view email,
                               const IdentityAttestation& attestation, std::string_view date) {
  require_shown_name(name);
  CompanySettings company = read_company_released(repo);
  std::optional<PublicKey> key = read_public_key(key_line);
  if (!key) fail(ErrorKind::SigningFailed, "not a public key");
  std::vector<Signer> list = read_signers(repo);
  if (std::optional<std::size_t> i = first_with_key(list, *key)) {
    const Signer& found = list[*i];
    // Revocation is tested before valid_until: an entry that has both dates is refused and cannot
    // be reactivated.
    if (found.revoked_at) fail(ErrorKind::KeyRevoked);
    // Without valid_until the member is active, and the given name, role and date are ignored. Any
    // valid_until, whatever its date, leads to the reactivation below.
    if (!found.valid_until) return set_my_account_identity(repo, key_line, email, attestation);
    // A former member comes back: new name, role and identity on the old entry, whose first
    // day of validity stays.
    Signer candidate = found;
    candidate.name = std::string(name);
    candidate.role = RoleWord::read(role);
    candidate.email = normalized_email(email);
    candidate.attestation = attestation;
    // Cleared before the check, so that the attestation is verified against the entry exactly as
    // it will be stored.
    candidate.valid_until.reset();
    if (!attestation_verifies(candidate, company)) fail(ErrorKind::AttestationInvalid);
    list[*i] = std::move(candidate);
    write_signers(repo, list);
    return true;
  }
  // The line goes into the list as given, so it must read there as exactly one key.
  if (!read_trust_key_line(key_line)) fail(ErrorKind::SigningFailed, "not a trust-list key line");
  Signer entry;
  entry.name = std::string(name);
  entry.role = RoleWord::read(role);
  entry.public_key = std::string(key_line);
  entry.email = normalized_email(email);
  entry.attestation = attestation;
  entry.valid_from = std::string(date);
  if (!attestation_verifies(entry, company)) fail(ErrorKind::AttestationInvalid);
  list.push_back(std::move(entry));
  write_signers(repo, list);
  return true;
}

std::uint32_t offboard_signers_by_email(const OpenedRepository& repo, std::string_view email,
                                        std::string_view date, bool for_cause) {
  std::vector<Signer> list = read_signers(repo);
  std::uint32_t count = 0;
  for (Signer& s : list) {
    if (!s.email || !ascii_iequal(*s.email, email)) continue;
    // Only the chosen date is touched. A member who left earlier and is now offboarded for cause
    // keeps valid_until and gains revoked_at.
    std::optional<std::string>& field = for_cause ? s.revoked_at : s.valid_until;
    // Makes a repeated call with the same date change nothing; a different date overwrites the old
    // one.
    if (field && *field == date) continue;
    field = std::string(date);
    ++count;
  }
  if (count > 0) write_signers(repo, list);
  return count;
}

}  // namespace pexa
