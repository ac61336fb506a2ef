// Release records: the signed statement of a release (schema 2, the tag message) and of an
// approval (schema 1, the payload of an approval file). Owns their exact JSON bytes, which are
// what gets signed, the strict readers every consumer uses, the release text and the readers of
// release texts that check no signature.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_util.h"
#include "signing/keys.h"
#include "signing/roles.h"

namespace pexa {

class OpenedRepository;

// A signed approval: `payload` is the compact JSON of a schema-1 ReleaseRecord, `signature` the
// SSH signature armour over its bytes in namespace "pexa.approval.v1".
struct ApprovalRecord {
  std::string payload;
  std::string signature;
  bool operator==(const ApprovalRecord&) const = default;
};

struct ReleaseRecord {
  std::uint32_t schema = 2;
  std::optional<std::string> doc_id;
  std::optional<std::string> version;
  std::string content_sha256;
  std::string approver_name;
  RoleWord approver_role = Role::Reader;
  std::int64_t signed_at = 0;
  std::optional<std::string> draft_head;  // releases only; left out of the JSON when absent
  std::vector<ApprovalRecord> approvals;  // releases only; left out of the JSON when empty
  bool operator==(const ReleaseRecord&) const = default;
};

// --- Writers (the signed bytes) ---

json::Json approval_record_to_json(const ApprovalRecord& record);
json::Json release_record_to_json(const ReleaseRecord& record);
// Compact JSON, keys in field order, `doc_id`/`version` as null when absent. "release_invalid"
// when a text is not valid UTF-8.
std::string release_record_json(const ReleaseRecord& record);
// {"payload":…,"signature":…}.
std::string approval_record_compact(const ApprovalRecord& record);
// The approval file: the two keys over four lines, two-space indent, no final line feed.
std::string approval_record_pretty(const ApprovalRecord& record);

// --- Readers ---

// An object (keys in any order, unknown keys ignored, no key twice) or an array of 7 to 9 values
// in field order; only white space after the value. nullopt for anything else.
std::optional<ReleaseRecord> read_release_record(std::string_view text) noexcept;
std::optional<ReleaseRecord> release_record_from_json(const json::Json& value) noexcept;
// {payload, signature} in any order (other keys ignored) or an array of exactly two strings.
std::optional<ApprovalRecord> read_approval_record(std::string_view text) noexcept;
std::optional<ApprovalRecord> approval_record_from_json(const json::Json& value) noexcept;

// --- Release texts ---

// The tag message of a release: the schema-2 record's JSON, a line feed, and its signature armour
// in namespace "pexa.release.v1". "release_invalid" (JSON), "signing_failed".
std::string release_payload(std::string_view doc_id, std::string_view version,
                            std::string_view content_sha256, std::string_view approver_name,
                            const RoleWord& approver_role, std::int64_t signed_at,
                            const std::optional<std::string>& draft_head,
                            const std::vector<ApprovalRecord>& approvals, const DeviceKey& key);

// A release text split at its first line feed; nullopt when it has none.
struct ReleaseTextParts {
  std::string_view record;
  std::string_view armour;
};
std::optional<ReleaseTextParts> split_release_text(std::string_view text) noexcept;

// SHA-256 hex of the whole file (head and body): what a release binds. "read_failed".
std::string hash_document(const std::filesystem::path& path);

// `signed_at` of the record on the first line (the whole text when it has no line feed).
std::optional<std::int64_t> release_signed_at(std::string_view text) noexcept;

// What the verification annex shows of a release; the signature is decoded, not verified.
struct ReleaseFacts {
  std::string content_sha256;
  std::string approver_name;
  RoleWord approver_role = Role::Reader;
  std::string fingerprint;  // of the key inside the signature
  std::int64_t signed_at = 0;
  bool operator==(const ReleaseFacts&) const = default;
};
std::optional<ReleaseFacts> release_facts(std::string_view text) noexcept;

// Whether the record names exactly the document and version of the tag it stands under
// ("release/<doc_id>/<version>"): a record copied under another tag name, or one naming another
// document or version, is no release of that tag. Both must be present.
bool record_names_tag(const ReleaseRecord& record, std::string_view tag_name) noexcept;
// The same for a whole release text (its first line read as a record); false when it does not read.
bool release_text_names_tag(std::string_view text, std::string_view tag_name) noexcept;

// Every `draft_head` named by a readable release-tag record, in tag order, duplicates kept. Trusts
// nothing: hiding drafts or deleting branches must use verified_draft_heads (signing/verify.h).
// Failures of the tag listing.
std::vector<std::string> recorded_draft_heads(const OpenedRepository& repo);

}  // namespace pexa
