// Approvals: a signer's signed statement that a draft body (by its SHA-256) is approved, one file
// per key under ".pexa/approvals/<doc id>/" on the draft branch. Owns building and reading them,
// the check of one approval against the trust list and a minimum role, the counting rule (once
// per person, the releaser counting as one), what a release embeds and the review pane's status.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"
#include "company/company.h"
#include "signing/keys.h"
#include "signing/records.h"
#include "signing/registry.h"

namespace pexa {

inline constexpr const char* kApprovalsFolder = ".pexa/approvals";

// One approval that counts: the person's identity, the trust-list name and the UTC date
// ("YYYY-MM-DD") of its signing.
struct CountedApproval {
  std::string identity;
  std::string name;
  std::string date;
  bool operator==(const CountedApproval&) const = default;
};

// The schema-1 record (no draft head, no approvals) and its signature in "pexa.approval.v1".
// "release_invalid" (JSON), "signing_failed".
ApprovalRecord approval_payload(std::string_view doc_id, const std::optional<std::string>& version,
                                std::string_view content_sha256, std::string_view approver_name,
                                const RoleWord& approver_role, std::int64_t signed_at, const DeviceKey& key);

// ".pexa/approvals/<doc id>/<key hash>.json" for a public-key line; "invalid_path" when the id is
// not one safe path component.
std::string approval_file_path(std::string_view doc_id, std::string_view public_key_line);

// Every readable record of the document's folder in the work tree, sorted by payload bytes
// (stably). Files that are not "*.json", not regular files or not records are skipped; no folder
// gives an empty list, and so does a document id that is not one safe path component.
// "not_in_git_repo", "invalid_path" (a symbolic link on the way), "read_failed".
std::vector<ApprovalRecord> read_approval_files(const OpenedRepository& repo, std::string_view doc_id);

// "email:" and the Unicode lower-cased e-mail, else "key:" and the normalized key line.
std::string distinct_identity(const Signer& signer);

// The rank a review policy's minimum role demands. A name outside the five roles fails closed
// and demands "admin".
int required_role_rank(std::string_view required_role) noexcept;

// The approval when it is for `doc_id` and `content_sha256`, its signature verifies with the key
// it names, the first released entry with that key was valid at its signing and the role (from
// the snapshot's first entry with that key when a snapshot is given and holds one, else the
// released entry's) ranks at least required_role_rank(min_role). nullopt otherwise.
std::optional<CountedApproval> check_approval(const ApprovalRecord& approval, std::string_view doc_id,
                                              std::string_view content_sha256,
                                              const std::vector<Signer>& released,
                                              const std::vector<Signer>* snapshot, std::string_view min_role);

// How many approvers a policy needs besides the releaser: required_approver_count minus one,
// never below zero.
std::uint32_t further_approvals_needed(const ReviewPolicy& policy) noexcept;

struct ApprovalsVerdict {
  std::vector<std::string> names;  // counted approvers, in record order
  bool satisfied = false;
};

// Re-checks the approvals a release embeds under `policy` (the caller decides which policy and
// which snapshot may be trusted). The releaser counts as one. Failures of reading the body.
ApprovalsVerdict verify_approvals(const std::filesystem::path& doc_path, std::string_view doc_id,
                                  const std::vector<ApprovalRecord>& approvals, const Signer& releaser,
                                  const std::vector<Signer>& released, const std::vector<Signer>* snapshot,
                                  const ReviewPolicy& policy);
// The same for a body already read. With `release_time` (the release's effective signing time),
// an approval whose signer is revoked or outside validity at that time does not count either.
ApprovalsVerdict verify_body_approvals(std::string_view body, std::string_view doc_id,
                                       const std::vector<ApprovalRecord>& approvals, const Signer& releaser,
                                       const std::vector<Signer>& released,
                                       const std::vector<Signer>* snapshot, const ReviewPolicy& policy,
                                       std::optional<std::int64_t> release_time = std::nullopt);

struct ReleasableApprovals {
  std::vector<ApprovalRecord> records;   // to embed, in file order
  std::vector<CountedApproval> counted;  // one per record, same order
};

// The draft's approvals that pass against the released trust list, at most one per person and
// none of the releaser's; with `release_time`, only those whose signer is also valid then, as the
// verification of the release will ask. Failures of reading the trust list and the approvals
// folder.
ReleasableApprovals releasable_approvals(const OpenedRepository& repo, std::string_view doc_id,
                                         std::string_view body_sha256, const PublicKey& releaser,
                                         std::string_view min_role,
                                         std::optional<std::int64_t> release_time = std::nullopt);
ReleasableApprovals releasable_approvals(const OpenedRepository& repo, std::string_view doc_id,
                                         std::string_view body_sha256, const DeviceKey& releaser,
                                         std::string_view min_role,
                                         std::optional<std::int64_t> release_time = std::nullopt);

// One row of the review pane; JSON keys in field order.
struct ApprovalView {
  std::string name;
  std::optional<std::string> email;
  std::int64_t signed_at = 0;
  bool fresh = false;
  bool authorized = false;
  bool mine = false;
  bool operator==(const ApprovalView&) const = default;
};
constexpr auto describe(json::Type<ApprovalView>) {
  using V = ApprovalView;
  return json::record<V>("ApprovalView", json::field("name", &V::name), json::field("email", &V::email),
                         json::field("signed_at", &V::signed_at), json::field("fresh", &V::fresh),
                         json::field("authorized", &V::authorized), json::field("mine", &V::mine));
}

struct ApprovalStatus {
  std::uint32_t required = 1;  // includes the releaser
  bool satisfied = false;
  std::vector<ApprovalView> approvals;  // newest first
  bool operator==(const ApprovalStatus&) const = default;
};
constexpr auto describe(json::Type<ApprovalStatus>) {
  using S = ApprovalStatus;
  return json::record<S>("ApprovalStatus", json::field("required", &S::required),
                         json::field("satisfied", &S::satisfied), json::field("approvals", &S::approvals));
}

// The approvals of the draft at `doc_path` under the released policy and trust list; the caller's
// key line marks their own rows, which never count for them. Failures of reading the released
// company settings and trust list, the head, the body and the approvals folder.
ApprovalStatus approval_status(const OpenedRepository& repo, const std::filesystem::path& doc_path,
                               const std::optional<std::string>& caller_public_key);

}  // namespace pexa
