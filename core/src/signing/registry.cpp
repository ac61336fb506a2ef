#include "signing/registry.h"

#include <openssl/evp.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <unordered_map>

#include "base/error.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/resources.h"
#include "base/text.h"
#include "base/text_limits.h"
#include "signing/believed.h"
#include "signing/device_key.h"
#include "signing/identity.h"
#include "signing/roles.h"
#include "signing/wire.h"
#include "store/dates.h"
#include "version_control/git.h"
#include "version_control/opened_repository.h"

#ifndef PEXA_ATTESTATION_KEYS
#define PEXA_ATTESTATION_KEYS ""
#endif

namespace pexa {
namespace {

using json::Json;

// A trust list is a few kilobytes per person; anything near this is not one.
constexpr std::uint64_t kMaxSignersBytes = 16u * 1024 * 1024;

[[noreturn]] void unreadable(const std::string& why) { fail(ErrorKind::ReleaseInvalid, why); }

constexpr std::array<const char*, 8> kSignerKeys = {"name",        "role",       "public_key",  "email",
                                                    "attestation", "valid_from", "valid_until", "revoked_at"};

std::string required_text(const Json* v, const char* key) {
  if (!v) unreadable(std::string("missing field `") + key + "`");
  if (!v->is_string()) unreadable(std::string("invalid type for `") + key + "`: expected a string");
  return v->get<std::string>();
}

std::optional<std::string> optional_text(const Json* v, const char* key) {
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) unreadable(std::string("invalid type for `") + key + "`: expected a string");
  return v->get<std::string>();
}

Signer read_signer(const Json& v) {
  std::array<const Json*, 8> slot{};
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      for (std::size_t i = 0; i < kSignerKeys.size(); ++i) {
        if (it.key() != kSignerKeys[i]) continue;
        if (slot[i]) unreadable(std::string("duplicate field `") + kSignerKeys[i] + "`");
        slot[i] = &it.value();
      }
    }
    // Other keys are ignored whatever they hold, even when repeated; a known key counts once.
    for (const char* key : kSignerKeys)
      if (json::repeats_key(v, key)) unreadable(std::string("duplicate field `") + key + "`");
  } else if (v.is_array()) {
    if (v.size() < 3 || v.size() > 8) unreadable("a signer in sequence form holds 3 to 8 values");
    for (std::size_t i = 0; i < v.size(); ++i) slot[i] = &v[i];
  } else {
    unreadable("expected a signer as an object or an array");
  }
  Signer s;
  s.name = required_text(slot[0], "name");
  s.role = RoleWord::read(required_text(slot[1], "role"));
  s.public_key = required_text(slot[2], "public_key");
  s.email = optional_text(slot[3], "email");
  if (slot[4] && !slot[4]->is_null()) s.attestation = attestation_from_json(*slot[4]);
  s.valid_from = optional_text(slot[5], "valid_from");
  s.valid_until = optional_text(slot[6], "valid_until");
  s.revoked_at = optional_text(slot[7], "revoked_at");
  return s;
}

std::vector<std::string_view> split_keys(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view item = list.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

std::string_view assurance_text(IdentityAssurance a) noexcept {
  switch (a) {
    case IdentityAssurance::Attested:
      return "attested";
    case IdentityAssurance::DomainVerified:
      return "domain_verified";
    case IdentityAssurance::SelfAsserted:
      break;
  }
  return "self_asserted";
}

SignerView Signer::to_view(const CompanySettings& company) const {
  SignerView v;
  v.name = name;
  v.role = role;
  const std::optional<PublicKey> key = read_trust_key_line(public_key);
  v.fingerprint = key ? fingerprint(*key) : std::string();
  v.public_key = public_key;
  v.email = email;
  v.assurance = identity_assurance(*this, company);
  v.valid_from = valid_from;
  v.valid_until = valid_until;
  v.revoked_at = revoked_at;
  return v;
}

// --- The file format -----------------------------------------------------------------------

IdentityAttestation attestation_from_json(const Json& v) {
  if (v.is_array()) {
    if (v.size() != 2 || !v[0].is_string() || !v[1].is_string())
      unreadable("an attestation in sequence form is two strings");
    return IdentityAttestation{v[0].get<std::string>(), v[1].get<std::string>()};
  }
  if (!v.is_object()) unreadable("expected an attestation as an object or an array");
  const Json* payload = nullptr;
  const Json* signature = nullptr;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const Json** slot = it.key() == "payload" ? &payload : it.key() == "signature" ? &signature : nullptr;
    if (!slot) continue;
    if (*slot) unreadable("duplicate field `" + it.key() + "` in an attestation");
    *slot = &it.value();
  }
  for (const char* key : {"payload", "signature"})
    if (json::repeats_key(v, key)) unreadable(std::string("duplicate field `") + key + "` in an attestation");
  return IdentityAttestation{required_text(payload, "payload"), required_text(signature, "signature")};
}

std::optional<AttestationClaims> claims_from_text(std::string_view text) noexcept {
  try {
    auto v = json::parse_strict(text);
    if (!v) return std::nullopt;
    std::array<const Json*, 4> slot{};
    constexpr std::array<const char*, 4> keys = {"schema", "company", "email", "public_key"};
    if (v->is_object()) {
      for (auto it = v->begin(); it != v->end(); ++it) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
          if (it.key() != keys[i]) continue;
          if (slot[i]) return std::nullopt;
          slot[i] = &it.value();
        }
      }
    } else if (v->is_array() && v->size() == 4) {
      for (std::size_t i = 0; i < 4; ++i) slot[i] = &(*v)[i];
    } else {
      return std::nullopt;
    }
    for (const Json* s : slot)
      if (!s) return std::nullopt;
    if (!slot[0]->is_number_unsigned() || slot[0]->get<std::uint64_t>() > 0xFFFFFFFFull) return std::nullopt;
    for (std::size_t i = 1; i < 4; ++i)
      if (!slot[i]->is_string()) return std::nullopt;
    return AttestationClaims{static_cast<std::uint32_t>(slot[0]->get<std::uint64_t>()),
                             slot[1]->get<std::string>(), slot[2]->get<std::string>(),
                             slot[3]->get<std::string>()};
  } catch (...) {
    return std::nullopt;
  }
}

std::vector<Signer> signers_from_json(const Json& value) {
  if (!value.is_array()) unreadable("the trust list is not an array");
  std::vector<Signer> out;
  out.reserve(value.size());
  for (const Json& item : value) out.push_back(read_signer(item));
  return out;
}

std::vector<Signer> signers_from_text(std::string_view text) {
  std::string why;
  auto value = json::parse_keeping_repeats(text, 128, &why);
  if (!value) unreadable("trust list: " + why);
  return signers_from_json(*value);
}

std::optional<std::vector<Signer>> try_signers_from_text(std::string_view text) noexcept {
  try {
    return signers_from_text(text);
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

// Lists below this size parse faster than they are cut into entries.
constexpr std::size_t kReuseFrom = 64 * 1024;

// The entries' texts of a list in the pretty layout ("[\n  {" ... "}\n]", entries parted by
// ",\n" between "  }" and "  {"); nullopt for any other layout. A raw line feed never stands
// inside a JSON string, so each cut falls between tokens; whether a piece is one whole entry is
// for the parse of the piece to say.
std::optional<std::vector<std::string_view>> entry_texts(std::string_view text) {
  constexpr std::string_view open = "[\n", close = "\n]", between = "\n  },\n  {";
  if (text.size() < open.size() + close.size() + 4 || text.substr(0, open.size()) != open ||
      text.substr(text.size() - close.size()) != close)
    return std::nullopt;
  std::string_view body = text.substr(open.size(), text.size() - open.size() - close.size());
  if (body.substr(0, 3) != "  {" || body.substr(body.size() - 3) != "  }") return std::nullopt;
  std::vector<std::string_view> out;
  for (std::size_t from = 0;;) {
    const std::size_t cut = body.find(between, from);
    if (cut == std::string_view::npos) {
      out.push_back(body.substr(from));
      return out;
    }
    out.push_back(body.substr(from, cut + 4 - from));  // up to and with "\n  }"
    from = cut + 6;                                    // from "  {"
  }
}

}  // namespace

std::optional<std::vector<Signer>> try_signers_from_text_reusing(std::string_view text,
                                                                 KeptSigners& kept) noexcept {
  try {
    std::optional<std::vector<std::string_view>> pieces;
    if (text.size() >= kReuseFrom) pieces = entry_texts(text);
    if (!pieces) return try_signers_from_text(text);
    std::unordered_map<std::string, Signer> next;
    next.reserve(pieces->size());
    std::vector<Signer> out;
    out.reserve(pieces->size());
    for (std::string_view piece : *pieces) {
      std::string key(piece);
      if (auto was = kept.by_text_.find(key); was != kept.by_text_.end()) {
        out.push_back(was->second);
      } else if (auto again = next.find(key); again != next.end()) {
        out.push_back(again->second);
      } else {
        // One entry parses alone as it would inside the list, one level less deep.
        std::optional<Json> value = json::parse_keeping_repeats(piece, 127);
        if (!value || !value->is_object()) {
          kept.by_text_.clear();
          return try_signers_from_text(text);
        }
        out.push_back(read_signer(*value));
      }
      next.try_emplace(std::move(key), out.back());
    }
    kept.by_text_ = std::move(next);
    return out;
  } catch (...) {
    return try_signers_from_text(text);
  }
}

Json signer_to_json(const Signer& s) {
  Json j = Json::object();
  j["name"] = s.name;
  j["role"] = std::string(s.role.text());
  j["public_key"] = s.public_key;
  if (s.email) j["email"] = *s.email;
  if (s.attestation)
    j["attestation"] = Json{{"payload", s.attestation->payload}, {"signature", s.attestation->signature}};
  if (s.valid_from) j["valid_from"] = *s.valid_from;
  if (s.valid_until) j["valid_until"] = *s.valid_until;
  if (s.revoked_at) j["revoked_at"] = *s.revoked_at;
  return j;
}

Json signers_to_json(const std::vector<Signer>& signers) {
  Json j = Json::array();
  for (const Signer& s : signers) j.push_back(signer_to_json(s));
  return j;
}

std::string signers_pretty(const std::vector<Signer>& signers) {
  try {
    return json::pretty(signers_to_json(signers));
  } catch (const CoreError&) {
    throw;
  } catch (const std::exception& e) {
    // Text that is not UTF-8 cannot be written as JSON.
    fail(ErrorKind::ReleaseInvalid, e.what());
  }
}

// --- Reading and writing -----------------------------------------------------------------

namespace {

std::vector<Signer> read_signers_at(const std::filesystem::path& root) {
  // Refuses a trust list that is (or lies behind) a symbolic link: it could point anywhere.
  std::filesystem::path file = checked_worktree_path(root, kSignersFile);
  std::error_code ec;
  auto st = std::filesystem::symlink_status(file, ec);
  if (st.type() == std::filesystem::file_type::not_found) return {};
  if (ec) fail(ErrorKind::ReadFailed, ec.message());
  std::string text =
      read_regular_text_capped(file, kMaxSignersBytes, ErrorKind::ReadFailed, ErrorKind::ReleaseInvalid);
  return signers_from_text(text);
}

void write_signers_at(const std::filesystem::path& root, const std::vector<Signer>& signers) {
  std::string text = signers_pretty(signers);
  write_worktree_file(root, kSignersFile, text);
}

// The released line's list; `work_tree` reads the work tree's when that line has none.
// The released line's list is the believed one; before any is believed, the file as it stands.
template <class WorkTree>
std::vector<Signer> released_signers(const OpenedRepository& r, WorkTree&& work_tree) {
  if (auto state = believed::released_state(r); state && state->signers->established)
    return state->signers->list;
  std::optional<std::string> text = believed::released_governance_file(r, kSignersFile);
  return text ? signers_from_text(*text) : work_tree();
}

// `root` gives the work-tree root each time the file is read or written.
template <class Root>
void register_at(Root&& root, std::string_view name, Role role, const PublicKey& key) {
  require_shown_name(name);
  std::string line = public_key_line(key);
  // A comment that would make the line unreadable in the list is left out; only Ed25519 keys
  // are kept there.
  if (!read_trust_key_line(line)) line = key.algorithm + " " + signing::wire::base64_encode(key.blob);
  if (!read_trust_key_line(line)) fail(ErrorKind::SigningFailed, "not an Ed25519 key");
  std::vector<Signer> list = read_signers_at(root());
  if (first_signer_with_key(list, key)) return;
  Signer entry;
  entry.name = std::string(name);
  entry.role = role;
  entry.public_key = std::move(line);
  list.push_back(std::move(entry));
  write_signers_at(root(), list);
}

}  // namespace

std::vector<Signer> read_signers(const OpenedRepository& repo) { return read_signers_at(repo.root()); }

std::vector<Signer> read_signers_released(const OpenedRepository& repo) {
  return released_signers(repo, [&] { return read_signers(repo); });
}

void write_signers(const OpenedRepository& repo, const std::vector<Signer>& signers) {
  write_signers_at(repo.root(), signers);
}

std::string public_key_line(const PublicKey& key) {
  if (key.algorithm.empty() || key.blob.empty()) fail(ErrorKind::SigningFailed, "no key to write");
  std::string line = key.algorithm + " " + signing::wire::base64_encode(key.blob);
  if (!key.comment.empty()) line += " " + key.comment;
  return line;
}

void register_signer(const OpenedRepository& repo, std::string_view name, Role role, const PublicKey& key) {
  register_at([&]() -> const std::filesystem::path& { return repo.root(); }, name, role, key);
}

void register_signer(const OpenedRepository& repo, std::string_view name, Role role, const DeviceKey& key) {
  register_signer(repo, name, role, public_key_of(key));
}

namespace signing {
void set_signer_role(const OpenedRepository& repo, std::string_view public_key, std::string_view role) {
  std::optional<PublicKey> key = read_public_key(public_key);
  if (!key) return;
  std::vector<Signer> list = read_signers(repo);
  bool matched = false;
  for (Signer& s : list) {
    if (!signer_key_matches(s, *key)) continue;
    s.role = RoleWord::read(role);
    matched = true;
  }
  if (matched) write_signers(repo, list);
}
}  // namespace signing

// --- Lookups -------------------------------------------------------------------------------

bool signer_key_matches(const Signer& signer, const PublicKey& key) {
  std::optional<PublicKey> stored = read_trust_key_line(signer.public_key);
  return stored && same_key(*stored, key);
}

std::optional<std::string> key_data_of(const Signer& signer) {
  std::optional<PublicKey> stored = read_trust_key_line(signer.public_key);
  if (!stored) return std::nullopt;
  return std::move(stored->blob);
}

const Signer* first_signer_with_key(const std::vector<Signer>& signers, const PublicKey& key) {
  for (const Signer& s : signers)
    if (signer_key_matches(s, key)) return &s;
  return nullptr;
}

std::string folded_name(std::string_view name) {
  // Printable ASCII folds to its lower case without blanks; only other text needs ICU.
  if (std::all_of(name.begin(), name.end(), [](char c) { return (c >= 0x21 && c < 0x7F) || c == ' '; })) {
    std::string out;
    out.reserve(name.size());
    for (char c : name)
      if (c != ' ') out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* fold = icu::Normalizer2::getNFKCCasefoldInstance(status);
  const icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  icu::UnicodeString folded = U_SUCCESS(status) ? fold->normalize(text, status) : text;
  if (U_FAILURE(status)) folded = text;
  icu::UnicodeString kept;
  for (int32_t i = 0; i < folded.length(); i = folded.moveIndex32(i, 1)) {
    const UChar32 c = folded.char32At(i);
    if (u_isUWhiteSpace(c) || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) continue;
    kept.append(c);
  }
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::vector<SignerView> list_signers(const OpenedRepository& repo) {
  CompanySettings company = read_company_released(repo);
  const std::vector<Signer> list = read_signers_released(repo);
  std::vector<SignerView> out;
  out.reserve(list.size());
  for (const Signer& s : list) out.push_back(s.to_view(company));
  // Entries by folded name, then each group's addresses: one shared address is one person.
  std::unordered_map<std::string, std::vector<std::size_t>> by_name;
  for (std::size_t i = 0; i < list.size(); ++i) by_name[folded_name(list[i].name)].push_back(i);
  for (const auto& [name, group] : by_name) {
    if (group.size() < 2) continue;
    std::optional<std::string> first =
        list[group[0]].email ? std::optional(unicode_lower(*list[group[0]].email)) : std::nullopt;
    bool one_person = first.has_value();
    for (std::size_t i : group)
      one_person = one_person && list[i].email && unicode_lower(*list[i].email) == *first;
    if (one_person) continue;
    for (std::size_t i : group) out[i].lookalike_name = true;
  }
  return out;
}

std::optional<SignerView> my_signer(const RepositoryOnFirstUse& at, std::string_view public_key) {
  std::optional<PublicKey> key = read_public_key(public_key);
  if (!key) return std::nullopt;
  const OpenedRepository& repo = at.get(ErrorKind::GitFailed);
  CompanySettings company = read_company_released(repo);
  std::vector<Signer> list = read_signers_released(repo);
  const Signer* s = first_signer_with_key(list, *key);
  if (!s) return std::nullopt;
  return s->to_view(company);
}

bool device_key_revoked(const OpenedRepository& repo) {
  PublicKey mine = public_key_of(device_key());
  for (const Signer& s : read_signers(repo))
    if (s.revoked_at && signer_key_matches(s, mine)) return true;
  return false;
}

// --- Roles, validity, assurance --------------------------------------------------------------

int role_rank(const RoleWord& role) noexcept { return rank(role.known().value_or(Role::Reader)); }

bool role_authorizes_release(const RoleWord& role) noexcept {
  return role == Role::Approver || role == Role::Admin;
}

void require_release_right(const RoleWord& role, const char* detail) {
  if (!role_authorizes_release(role)) fail(ErrorKind::CannotRelease, detail);
}

std::string_view violation_text(WindowViolation v) noexcept {
  return v == WindowViolation::SignedAfterRevocation ? "signed_after_revocation" : "signed_outside_validity";
}

std::optional<WindowViolation> window_violation(const Signer& signer, std::int64_t signed_at) {
  // std::string compares bytes as unsigned, shorter prefix first: the text order of dates.
  std::string date = utc_date_of_epoch(signed_at);
  if (signer.revoked_at && date >= *signer.revoked_at) return WindowViolation::SignedAfterRevocation;
  if (signer.valid_from && date < *signer.valid_from) return WindowViolation::SignedOutsideValidity;
  if (signer.valid_until && date > *signer.valid_until) return WindowViolation::SignedOutsideValidity;
  return std::nullopt;
}

IdentityAssurance identity_assurance(const Signer& signer, const CompanySettings& company) {
  if (attestation_verifies(signer, company)) return IdentityAssurance::Attested;
  if (signer.email) {
    std::size_t at = signer.email->find('@');
    if (at != std::string::npos) {
      std::string_view domain = std::string_view(*signer.email).substr(at + 1);
      for (const Domain& d : company.domains)
        if (d.verified_at && ascii_iequal(domain, d.domain)) return IdentityAssurance::DomainVerified;
    }
  }
  return IdentityAssurance::SelfAsserted;
}

bool attestation_verifies(const Signer& signer, const CompanySettings& company) {
  if (!signer.email || !signer.attestation || !company.accounts) return false;
  std::optional<std::string> signature = base64url_decode(signer.attestation->signature);
  if (!signature || signature->size() != 64) return false;
  const std::string& payload = signer.attestation->payload;
  bool signed_by_trusted = false;
  for (const auto& key : trusted_attestation_keys()) {
    if (ed25519_verify_strict(key, *signature, payload)) {
      signed_by_trusted = true;
      break;
    }
  }
  if (!signed_by_trusted) return false;
  std::optional<AttestationClaims> claims = claims_from_text(payload);
  if (!claims) return false;
  return claims->schema == 1 && claims->company == company.accounts->company_id &&
         ascii_iequal(claims->email, *signer.email) &&
         openssh_keys_match(claims->public_key, signer.public_key);
}

std::vector<std::array<std::uint8_t, 32>> trusted_attestation_keys() {
#ifdef PEXA_TEST_BUILD
  // Test builds trust only the test key; its private half exists only in the tests.
  constexpr std::string_view configured = "0459x9HI-tg6sCoBwrTx33NAT8h_2V3AuqDIe91TW6k";
#else
  constexpr std::string_view configured = PEXA_ATTESTATION_KEYS;
#endif
  std::vector<std::array<std::uint8_t, 32>> out;
  for (std::string_view text : split_keys(configured)) {
    std::optional<std::string> bytes = base64url_decode(text);
    if (!bytes || bytes->size() != 32) continue;
    std::array<std::uint8_t, 32> key{};
    std::memcpy(key.data(), bytes->data(), 32);
    if (ed25519_small_order(key.data())) continue;
    out.push_back(key);
  }
  return out;
}

}  // namespace pexa
