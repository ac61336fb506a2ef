/*
 * Creates signed approvals of a document's exact text, reads them back from the work tree and
 * decides which of them count. check_approval judges one approval by itself; its callers then
 * count distinct identities, so several keys or files of one person count once. The releaser
 * stands for one approver, which is why the other functions look for one approval fewer than the
 * policy's number. verify_body_approvals checks records handed to it, releasable_approvals
 * collects usable ones from the work tree, and approval_status lists them for display, unusable
 * ones included.
 */
#include "signing/approvals.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "base/error.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/paths.h"
#include "signing/believed.h"
#include "signing/identity.h"
#include "signing/roles.h"
#include "signing/sshsig.h"
#include "store/dates.h"
#include "store/document.h"
#include "version_control/git.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

// An approval file is two short texts; anything far larger is not one.
constexpr std::uint64_t kApprovalFileLimit = 1 << 20;

}  // namespace

ApprovalRecord approval_payload(std::string_view doc_id, const std::optional<std::string>& version,
                                std::string_view content_sha256, std::string_view approver_name,
                                const RoleWord& approver_role, std::int64_t signed_at, const DeviceKey& key) {
  ReleaseRecord record;
  record.schema = 1;
  record.doc_id = std::string(doc_id);
  record.version = version;
  record.content_sha256 = std::string(content_sha256);
  record.approver_name = std::string(approver_name);
  record.approver_role = approver_role;
  record.signed_at = signed_at;
  std::string payload = release_record_json(record);
  // The payload has the same layout as a release record, so the signature's namespace is what
  // marks it as an approval. The signature covers these exact bytes: the record must keep the
  // payload as it is, since writing the JSON again could change a byte and break verification.
  std::string signature = sshsig_sign(key, kApprovalNamespace, payload);
  return ApprovalRecord{std::move(payload), std::move(signature)};
}

// The file is named after the key's hash, so a key has one path per document and a later approval
// with it leads to the same file. The id becomes a folder name and is checked first.
std::string approval_file_path(std::string_view doc_id, std::string_view public_key_line) {
  if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, "document id is not a path component");
  return std::string(kApprovalsFolder) + "/" + std::string(doc_id) + "/" + key_sha256_hex(public_key_line) +
         ".json";
}

namespace {

// `root_of` gives the work-tree root, asked for only once the id is known to be safe.
template <class Root>
std::vector<ApprovalRecord> approval_files(Root&& root_of, std::string_view doc_id) {
  std::vector<ApprovalRecord> records;
  // An unsafe id means no approvals here, whereas approval_file_path fails on it.
  if (!is_safe_component(doc_id)) return records;
  const std::filesystem::path root = root_of();
  // Refuses a symbolic link on the way, so no approval is read from outside the work tree.
  const std::filesystem::path folder =
      checked_worktree_path(root, std::string(kApprovalsFolder) + "/" + std::string(doc_id));
  std::error_code ec;
  auto status = std::filesystem::symlink_status(folder, ec);
  // Tested before ec, because a missing folder may set ec as well and simply means that nobody has
  // approved yet.
  if (status.type() == std::filesystem::file_type::not_found) return records;
  if (ec) fail(ErrorKind::ReadFailed, "list " + folder.string() + ": " + ec.message());
  if (status.type() != std::filesystem::file_type::directory) fail(ErrorKind::ReadFailed, "not a folder");

  std::vector<std::filesystem::path> files;
  std::filesystem::directory_iterator it(folder, ec);
  if (ec) fail(ErrorKind::ReadFailed, "list " + folder.string() + ": " + ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) fail(ErrorKind::ReadFailed, "list " + folder.string() + ": " + ec.message());
    const std::filesystem::path& p = it->path();
    if (p.extension() != ".json") continue;
    std::error_code sec;
    // symlink_status does not follow links, so a link named like an approval is skipped, as is a
    // folder.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(p, sec)) || sec) continue;
    files.push_back(p);
  }
  // A failed increment turns the iterator into the end iterator, which ends the loop before the
  // check inside it runs. Without this test a listing broken off halfway would pass for a complete
  // one.
  if (ec) fail(ErrorKind::ReadFailed, "list " + folder.string() + ": " + ec.message());

  for (const auto& p : files) {
    std::string bytes;
    try {
      // A file that cannot be read or exceeds the 1,048,576 byte limit is skipped, as is one that
      // does not parse below, so a single bad file does not hide the valid approvals beside it.
      bytes = read_regular_text_capped(p, kApprovalFileLimit);
    } catch (const CoreError&) {
      continue;
    }
    if (auto record = read_approval_record(bytes)) records.push_back(std::move(*record));
  }
  // Directory order is unspecified. Sorting by payload makes the result repeatable, which matters
  // because callers keep the first valid approval of each identity.
  std::stable_sort(records.begin(), records.end(),
                   [](const ApprovalRecord& a, const ApprovalRecord& b) { return a.payload < b.payload; });
  return records;
}

}  // namespace

std::vector<ApprovalRecord> read_approval_files(const OpenedRepository& repo, std::string_view doc_id) {
  // The root is passed as a lambda because root() fails on a bare repository, and an unsafe id
  // must return the empty list before that.
  return approval_files([&] { return repo.root(); }, doc_id);
}

// Entries whose e-mail differs only in letter case are one identity, even with different keys.
// Without an e-mail the key itself identifies the signer. The prefixes keep the two kinds from
// ever being equal.
std::string distinct_identity(const Signer& signer) {
  if (signer.email) return "email:" + unicode_lower(*signer.email);
  return "key:" + normalized_key_line(signer.public_key);
}

// An unknown role word is treated as Admin, so a misspelt policy asks for more authority, not
// less.
int required_role_rank(std::string_view required_role) noexcept {
  const std::optional<Role> known = role_of(required_role);
  return rank(known.value_or(Role::Admin));
}

// Returns nullopt at the first test that fails, without saying which. The approval must name this
// document and this body hash, carry a valid signature, and come from a released signer whose
// validity covers signed_at and whose role is high enough.
std::optional<CountedApproval> check_approval(const ApprovalRecord& approval, std::string_view doc_id,
                                              std::string_view content_sha256,
                                              const std::vector<Signer>& released,
                                              const std::vector<Signer>* snapshot,
                                              std::string_view min_role) {
  auto record = read_release_record(approval.payload);
  if (!record || !record->doc_id || *record->doc_id != doc_id) return std::nullopt;
  if (record->content_sha256 != content_sha256) return std::nullopt;
  // The key comes out of the signature itself, so verifying proves only that its holder signed
  // this payload. Authority comes from finding that key in the released list below.
  auto key = sshsig_public_key(approval.signature);
  if (!key || !sshsig_verify(approval.signature, kApprovalNamespace, approval.payload, *key))
    return std::nullopt;
  const Signer* entry = first_signer_with_key(released, *key);
  if (!entry) return std::nullopt;
  if (window_violation(*entry, record->signed_at)) return std::nullopt;
  const RoleWord* role = &entry->role;
  // When the snapshot lists the key, its role replaces the released one; a key missing there keeps
  // its released role. Validity, identity and name still come from the released entry.
  if (snapshot) {
    if (const Signer* then = first_signer_with_key(*snapshot, *key)) role = &then->role;
  }
  if (role_rank(*role) < required_role_rank(min_role)) return std::nullopt;
  return CountedApproval{distinct_identity(*entry), entry->name, utc_date_of_epoch(record->signed_at)};
}

namespace {

// Whether the approval's signer is outside validity or revoked at `when`: a `signed_at` written
// back into the signer's window does not make an approval count in a release made after it.
bool outside_window_at(const ApprovalRecord& approval, const std::vector<Signer>& released,
                       std::int64_t when) {
  // An unreadable key or an unlisted signer counts as outside, so the approval is dropped.
  auto key = sshsig_public_key(approval.signature);
  const Signer* entry = key ? first_signer_with_key(released, *key) : nullptr;
  return !entry || window_violation(*entry, when).has_value();
}

}  // namespace

// The releaser covers one of the required approvers: 3 leaves 2, and 1 leaves 0. Zero is handled
// apart because subtracting from it would wrap to 4,294,967,295.
std::uint32_t further_approvals_needed(const ReviewPolicy& policy) noexcept {
  return policy.required_approver_count == 0 ? 0 : policy.required_approver_count - 1;
}

ApprovalsVerdict verify_approvals(const std::filesystem::path& doc_path, std::string_view doc_id,
                                  const std::vector<ApprovalRecord>& approvals, const Signer& releaser,
                                  const std::vector<Signer>& released, const std::vector<Signer>* snapshot,
                                  const ReviewPolicy& policy) {
  return verify_body_approvals(read_body(doc_path), doc_id, approvals, releaser, released, snapshot, policy);
}

ApprovalsVerdict verify_body_approvals(std::string_view body, std::string_view doc_id,
                                       const std::vector<ApprovalRecord>& approvals, const Signer& releaser,
                                       const std::vector<Signer>& released,
                                       const std::vector<Signer>* snapshot, const ReviewPolicy& policy,
                                       std::optional<std::int64_t> release_time) {
  const std::uint32_t needed = further_approvals_needed(policy);
  const std::string body_hash = hash_bytes(body);
  // Starting with the releaser's identity keeps their own approvals from counting, under whichever
  // of their keys they were made. With 3 required, approvals by the releaser, by A with two keys
  // and by B leave A and B, which meets the 2 still needed.
  std::set<std::string> counted{distinct_identity(releaser)};
  ApprovalsVerdict verdict;
  for (const ApprovalRecord& approval : approvals) {
    auto ok = check_approval(approval, doc_id, body_hash, released, snapshot, policy.required_approver_role);
    // check_approval has tested the window at signed_at, a time the signer wrote; with a release
    // time given, the window must hold then too.
    if (ok && release_time && outside_window_at(approval, released, *release_time)) ok.reset();
    // insert reports whether the identity is new, so a repeated one adds no second name.
    if (ok && counted.insert(ok->identity).second) verdict.names.push_back(ok->name);
  }
  verdict.satisfied = verdict.names.size() >= needed;
  return verdict;
}

ReleasableApprovals releasable_approvals(const OpenedRepository& repo, std::string_view doc_id,
                                         std::string_view body_sha256, const PublicKey& releaser,
                                         std::string_view min_role,
                                         std::optional<std::int64_t> release_time) {
  const std::vector<Signer> released = read_signers_released(repo);
  std::set<std::string> counted;
  // A releaser missing from the released list adds no identity here; this function does not refuse
  // them.
  if (const Signer* me = first_signer_with_key(released, releaser)) counted.insert(distinct_identity(*me));
  ReleasableApprovals out;
  for (ApprovalRecord& record : read_approval_files(repo, doc_id)) {
    // No snapshot is passed, so roles are those of the released list as it stands now.
    auto ok = check_approval(record, doc_id, body_sha256, released, nullptr, min_role);
    if (ok && release_time && outside_window_at(record, released, *release_time)) ok.reset();
    // Validity is tested before the insert, so a rejected approval does not use up its signer's
    // identity and a later valid one can still count.
    if (!ok || !counted.insert(ok->identity).second) continue;
    // The record is moved only after its last use. Both vectors grow together, so the same index
    // in each refers to the same approval.
    out.records.push_back(std::move(record));
    out.counted.push_back(std::move(*ok));
  }
  return out;
}

ReleasableApprovals releasable_approvals(const OpenedRepository& repo, std::string_view doc_id,
                                         std::string_view body_sha256, const DeviceKey& releaser,
                                         std::string_view min_role,
                                         std::optional<std::int64_t> release_time) {
  return releasable_approvals(repo, doc_id, body_sha256, public_key_of(releaser), min_role, release_time);
}

ApprovalStatus approval_status(const OpenedRepository& repo, const std::filesystem::path& doc_path,
                               const std::optional<std::string>& caller_public_key) {
  const CompanySettings company = read_company_released(repo);
  const ReviewPolicy& policy = company.review_policy;
  ApprovalStatus status;
  // The number shown is at least 1, for the releaser, even when the policy says 0; whether the
  // policy is met is decided by needed instead.
  status.required = std::max<std::uint32_t>(policy.required_approver_count, 1);
  const std::uint32_t needed = further_approvals_needed(policy);

  const DocumentMeta meta = read_meta(doc_path);
  // Approvals are filed by document id, so without one there is nothing to list, and the policy is
  // met only if no further approval is needed.
  if (!meta.doc_id) {
    status.satisfied = needed == 0;
    return status;
  }
  const std::string body_hash = hash_bytes(read_body(doc_path));
  const std::vector<Signer> released = read_signers_released(repo);

  std::optional<PublicKey> caller_key;
  if (caller_public_key) caller_key = read_public_key(*caller_public_key);
  std::optional<std::string> caller_identity;
  // The identity is kept beside the key so that approvals made with another key of the same person
  // can be recognised below.
  if (caller_key) {
    if (const Signer* me = first_signer_with_key(released, *caller_key))
      caller_identity = distinct_identity(*me);
  }

  std::set<std::string> counted;
  for (const ApprovalRecord& approval : read_approval_files(repo, *meta.doc_id)) {
    auto record = read_release_record(approval.payload);
    if (!record) continue;
    // The record's own hash is passed in, so the comparison inside holds by construction and an
    // approval of older text can still be authorized. Whether it matches the present text is
    // reported separately as fresh.
    auto ok = check_approval(approval, *meta.doc_id, record->content_sha256, released, nullptr,
                             policy.required_approver_role);
    ApprovalView row;
    row.authorized = ok.has_value();
    row.fresh = record->content_sha256 == body_hash;
    auto key = sshsig_public_key(approval.signature);
    const Signer* signer = key ? first_signer_with_key(released, *key) : nullptr;
    row.mine = caller_key && key && same_key(*caller_key, *key);
    // The row counts only if it is authorized, matches the current body and belongs to someone
    // other than the caller, who is taken as the releaser. An approval by the caller's second key
    // has mine false but is still left out through the shared identity.
    if (!row.mine && row.authorized && row.fresh && (!caller_identity || ok->identity != *caller_identity))
      counted.insert(ok->identity);
    // For an unlisted key the name is merely what the payload claims, and such a row is not
    // authorized.
    row.name = signer ? signer->name : record->approver_name;
    if (signer) row.email = signer->email;
    row.signed_at = record->signed_at;
    status.approvals.push_back(std::move(row));
  }
  // Newest first; approvals signed in the same second keep the payload order they were read in.
  std::stable_sort(status.approvals.begin(), status.approvals.end(),
                   [](const ApprovalView& a, const ApprovalView& b) { return a.signed_at > b.signed_at; });
  // Compares distinct identities, not rows, so the list may be longer than the number that
  // counted.
  status.satisfied = counted.size() >= needed;
  return status;
}

}  // namespace pexa
