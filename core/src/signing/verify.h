// Verification of a release from the repository alone: the latest release tag of a document
// against the work-tree file, the released trust list, the company's review policy and the
// embedded approvals, answered as one of nine statuses. Also the draft heads that verified
// release records name, which is all that may hide or clean up a draft.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"
#include "signing/registry.h"
#include "version_control/git.h"
#include "version_control/handles.h"

namespace pexa {

struct DocumentFile;
struct ReleasePayloadFiles;

enum class VerificationStatus {
  Verified,
  NoRelease,
  ContentChanged,
  BadSignature,
  UntrustedSigner,
  UnauthorizedRole,
  SignedOutsideValidity,
  SignedAfterRevocation,
  MissingApprovals,
};
// "verified", "no_release", "content_changed", …
std::string_view verification_status_text(VerificationStatus status) noexcept;

// JSON keys in field order, every key present, absent values null.
struct VerificationResult {
  VerificationStatus status = VerificationStatus::NoRelease;
  std::optional<std::string> signer_name;
  std::optional<RoleWord> role;
  std::optional<std::string> version;
  std::optional<std::int64_t> signed_at;
  std::optional<IdentityAssurance> identity_assurance;
  std::vector<std::string> approver_names;
  // Release tags of the document that would have been the latest but were passed over: their
  // record's signature fails, no believed trust list ever held their key, their record names
  // another document or version than the tag, or their name is no version
  // ("release/POL-004/9.9<svg>").
  std::vector<std::string> skipped_releases;
  bool operator==(const VerificationResult&) const = default;
};
constexpr auto describe(json::Type<VerificationResult>) {
  using R = VerificationResult;
  return json::record<R>(
      "VerificationResult", json::converted("status", &R::status, verification_status_text),
      json::field("signer_name", &R::signer_name), json::converted("role", &R::role, &RoleWord::text),
      json::field("version", &R::version), json::field("signed_at", &R::signed_at),
      json::converted("identity_assurance", &R::identity_assurance, assurance_text),
      json::field("approver_names", &R::approver_names),
      json::field("skipped_releases", &R::skipped_releases));
}

// Verifies the latest release of the document read into `file`, in the repository that holds it:
// the tag with the greatest version among those whose record is signed by a key a believed trust
// list holds or held at the tagged commit, under a version name (the others are
// `skipped_releases`). A trust-list or company-settings snapshot in the tag counts only when the
// tagged commit is on the released line (the tip of "main", else "master", or one of its
// ancestors); otherwise the current released role and policy decide. Errors: the tag listing, a
// first line that is no record ("release_invalid"), an armour that does not decode
// ("signing_failed"), the released trust list and company settings, the asset check. When the
// document verifies, the release that was judged goes to `release` if asked for.
VerificationResult verify_document(const OpenedRepository& repo, DocumentFile& file,
                                   ReleasePayloadFiles* release = nullptr);

// A draft head that a verified release record names, for the draft branch "wip/<doc_id>".
struct VerifiedDraftHead {
  std::string doc_id;
  std::string head;  // full commit id
  bool operator==(const VerifiedDraftHead&) const = default;
};

// The (doc id, head) pairs of release records whose `draft_head` is the tip of "wip/<doc_id>" or
// "origin/wip/<doc_id>" and whose signature verifies in "pexa.release.v1" by a released trust-list
// key that was valid at signing and whose effective role may release. Only such records are
// verified, and only the tags of the documents that have a draft branch are read, so this stays
// cheap. Answered by document id, then in the order of that document's tag listing. An unreadable
// released trust list verifies nothing (empty answer). Failures of the tag listing; "git_failed".
// With `earlier_tips`, a draft tip that a verified record's head descends from (the draft as last
// sent, edited further before its release) is answered too, as (doc id, that tip).
std::vector<VerifiedDraftHead> verified_draft_heads(const OpenedRepository& repo, bool earlier_tips = false);

// For each of `doc_ids` that has one, the commit its latest release tags: the release that
// verify_document would judge (a version name, a record signed by a key the believed trust list
// holds or held at the tagged commit). A draft of that document begun before this commit is one
// the release has overtaken. An unreadable released trust list answers nothing: no draft is
// judged released on a guess. "git_failed" (the tag listing).
std::map<std::string, git::Id> latest_release_commits(const OpenedRepository& repo,
                                                      const std::set<std::string>& doc_ids);

}  // namespace pexa
