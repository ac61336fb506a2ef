// The signer registry (trust list) ".pexa-signers.json": who may sign for the company, in which
// role and from when to when. Owns the file format, the Signer record and its interface view,
// the work-tree and released readers, the two registry writers, role ranks, the validity test and
// identity assurance with the attestation check. Nothing here commits; callers do.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_fields.h"
#include "base/text.h"  // base64url_decode and _encode, which attestations are written in
#include "company/company.h"
#include "signing/ed25519.h"  // the check attestations are verified with
#include "signing/keys.h"
#include "signing/roles.h"

namespace pexa {

class OpenedRepository;
class RepositoryOnFirstUse;

inline constexpr const char* kSignersFile = ".pexa-signers.json";

// The accounts service's signed statement that an e-mail address of a company controls a key:
// `payload` is the claims JSON exactly as issued, `signature` Ed25519 over its bytes in unpadded
// base64url. Equal when both texts are byte for byte equal.
struct IdentityAttestation {
  std::string payload;
  std::string signature;
  bool operator==(const IdentityAttestation&) const = default;
};

// The record inside an attestation's payload. The system only reads it.
struct AttestationClaims {
  std::uint32_t schema = 0;
  std::string company;
  std::string email;
  std::string public_key;
  bool operator==(const AttestationClaims&) const = default;
};

// How a signer's identity is established, weakest first.
enum class IdentityAssurance { SelfAsserted, DomainVerified, Attested };
// "self_asserted", "domain_verified", "attested".
std::string_view assurance_text(IdentityAssurance a) noexcept;

// A signer as the interface sees it; JSON keys in field order, absent values as null.
struct SignerView {
  std::string name;
  RoleWord role = Role::Reader;
  std::string fingerprint;  // "SHA256:…", empty when public_key does not read
  std::string public_key;
  std::optional<std::string> email;
  IdentityAssurance assurance = IdentityAssurance::SelfAsserted;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_until;
  std::optional<std::string> revoked_at;
  // Another entry's name is the same after Unicode normalisation and case folding while the two
  // do not share one e-mail address (or either has none): two people the screen could confuse.
  // A second computer or a rejoin of one person, under one address, is not marked.
  bool lookalike_name = false;
  bool operator==(const SignerView&) const = default;
};

constexpr auto describe(json::Type<SignerView>) {
  using V = SignerView;
  return json::record<V>(
      "SignerView", json::field("name", &V::name), json::converted("role", &V::role, &RoleWord::text),
      json::field("fingerprint", &V::fingerprint), json::field("public_key", &V::public_key),
      json::field("email", &V::email), json::converted("assurance", &V::assurance, assurance_text),
      json::field("valid_from", &V::valid_from), json::field("valid_until", &V::valid_until),
      json::field("revoked_at", &V::revoked_at), json::field("lookalike_name", &V::lookalike_name));
}

// One trust-list entry. Dates are "YYYY-MM-DD" texts compared as text.
struct Signer {
  std::string name;
  RoleWord role = Role::Reader;
  std::string public_key;  // the stored OpenSSH public-key line
  std::optional<std::string> email;
  std::optional<IdentityAttestation> attestation;
  std::optional<std::string> valid_from;
  std::optional<std::string> valid_until;
  std::optional<std::string> revoked_at;
  bool operator==(const Signer&) const = default;

  SignerView to_view(const CompanySettings& company) const;
};

// --- The file format -----------------------------------------------------------------------

// Readers of the list (any JSON layout; each entry an object or an array of 3 to 8 fields). They
// throw CoreError(ReleaseInvalid) for anything else. Also used on the copy a release tag records.
std::vector<Signer> signers_from_text(std::string_view text);
std::vector<Signer> signers_from_json(const json::Json& value);
// The same, answering nullopt instead of throwing (snapshots that do not read count as absent).
std::optional<std::vector<Signer>> try_signers_from_text(std::string_view text) noexcept;

// What a reader that parses one version of a large list after another (the believed walk of one
// repository) keeps of the list it read last: its entries by their exact text. Each reader keeps
// its own, used by one thread at a time.
class KeptSigners {
 public:
  void clear() noexcept { by_text_.clear(); }

 private:
  friend std::optional<std::vector<Signer>> try_signers_from_text_reusing(std::string_view text,
                                                                          KeptSigners& kept) noexcept;
  std::unordered_map<std::string, Signer> by_text_;
};
// As try_signers_from_text, for such a reader: an entry whose text is unchanged since the list
// `kept` holds is taken from there instead of being parsed again, so a signed change that touches
// a few entries of a large list costs a scan, not a parse. Any text not in the program's pretty
// layout, or whose pieces do not each read as one entry, is parsed whole: the answer is always
// exactly what try_signers_from_text gives.
std::optional<std::vector<Signer>> try_signers_from_text_reusing(std::string_view text,
                                                                 KeptSigners& kept) noexcept;

// An attestation in object form ({payload, signature}) or as an array of exactly two strings.
IdentityAttestation attestation_from_json(const json::Json& value);
// Claims in object form or as an array of the four values; nullopt when they do not read.
std::optional<AttestationClaims> claims_from_text(std::string_view text) noexcept;

json::Json signer_to_json(const Signer& signer);
json::Json signers_to_json(const std::vector<Signer>& signers);
// The file's exact form: two-space pretty JSON, optional fields left out, no final line feed.
std::string signers_pretty(const std::vector<Signer>& signers);

// --- Reading and writing -----------------------------------------------------------------

// The work tree's list; empty when the file does not exist. "read_failed", "release_invalid",
// "invalid_path" when the file or the way to it is a symbolic link.
std::vector<Signer> read_signers(const OpenedRepository& repo);
// The list at the tip of local "main", else "master"; the work tree's when neither exists, the
// branch has no commit, or its tree lacks the file. "git_failed", "release_invalid".
std::vector<Signer> read_signers_released(const OpenedRepository& repo);
// Replaces the work tree's file with the pretty form; never through a symbolic link
// ("invalid_path"); "read_failed" when it cannot be written.
void write_signers(const OpenedRepository& repo, const std::vector<Signer>& signers);

// The OpenSSH public-key line of a parsed key ("<algorithm> <base64>[ <comment>]").
std::string public_key_line(const PublicKey& key);

// Appends {name, role, key line} to the work tree's list unless an entry holds that key (key
// data compared, comments and spacing ignored); writes nothing then.
void register_signer(const OpenedRepository& repo, std::string_view name, Role role, const PublicKey& key);
void register_signer(const OpenedRepository& repo, std::string_view name, Role role, const DeviceKey& key);

namespace signing {
// Gives every work-tree entry holding the same key (key data; comments ignored) the role, any
// text. A text that is not a key, or a key no entry holds, changes nothing and writes nothing.
void set_signer_role(const OpenedRepository& repo, std::string_view public_key, std::string_view role);
}  // namespace signing

// --- Lookups -------------------------------------------------------------------------------

// Same key data as the entry's stored line; false when that line does not read.
bool signer_key_matches(const Signer& signer, const PublicKey& key);
// The key data of the entry's stored line (its wire blob: algorithm and key bytes), equal exactly
// when signer_key_matches would find the two the same key; nullopt when the line does not read.
// Lets a large list be looked up by key in one pass.
std::optional<std::string> key_data_of(const Signer& signer);
// The first entry holding the key, in registry order.
const Signer* first_signer_with_key(const std::vector<Signer>& signers, const PublicKey& key);

// A name as two names are compared for looking alike: NFKC with case folding, white space and
// the characters Unicode marks ignorable dropped.
std::string folded_name(std::string_view name);

// Every released entry as a view (revoked and expired ones included), in registry order, with
// look-alike names marked.
std::vector<SignerView> list_signers(const OpenedRepository& repo);
// The view of the first released entry holding that key; nullopt when the text is not a key (then
// nothing is read, and the repository is not opened: "git_failed" when it does not open).
std::optional<SignerView> my_signer(const RepositoryOnFirstUse& at, std::string_view public_key);
// True when an entry of the work tree's list holds this device's key and has `revoked_at`.
bool device_key_revoked(const OpenedRepository& repo);

// --- Roles, validity, assurance --------------------------------------------------------------

// A reader and any role the program does not know 0, an author 1, a reviewer 2, an approver 3,
// an administrator 4.
int role_rank(const RoleWord& role) noexcept;
// An approver and an administrator.
bool role_authorizes_release(const RoleWord& role) noexcept;
// The release right, wherever a release is decided: "cannot_release" unless role_authorizes_release.
void require_release_right(const RoleWord& role, const char* detail = "the role may not release");

enum class WindowViolation { SignedAfterRevocation, SignedOutsideValidity };
// "signed_after_revocation", "signed_outside_validity" (the verification status texts).
std::string_view violation_text(WindowViolation v) noexcept;
// Whether a signature made at `signed_at` (Unix seconds) falls outside the entry's validity, judged
// on its UTC date: revocation first (the revocation day is revoked), then valid_from and
// valid_until (both inclusive).
std::optional<WindowViolation> window_violation(const Signer& signer, std::int64_t signed_at);

// "attested" when the attestation verifies, else "domain_verified" when the e-mail's domain is a
// verified domain of the company (ASCII case ignored), else "self_asserted".
IdentityAssurance identity_assurance(const Signer& signer, const CompanySettings& company);
// The attestation is signed by a trusted service key (strict Ed25519) and its claims name the
// company's accounts binding, the entry's e-mail (ASCII case ignored) and the entry's key.
bool attestation_verifies(const Signer& signer, const CompanySettings& company);

// The trusted service keys of this build (32-byte Ed25519 public keys), entries that are not
// 32 bytes of base64url or are small-order points skipped.
std::vector<std::array<std::uint8_t, 32>> trusted_attestation_keys();

}  // namespace pexa
