#include "signing/verify.h"

#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>

#include "base/error.h"
#include "base/hash.h"
#include "company/company.h"
#include "signing/approvals.h"
#include "signing/believed.h"
#include "signing/records.h"
#include "signing/roles.h"
#include "signing/sshsig.h"
#include "store/assets.h"
#include "store/document.h"
#include "store/document_file.h"
#include "version_control/branches.h"
#include "version_control/git.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/released_branch.h"
#include "version_control/versions.h"

namespace pexa {
namespace {

std::optional<git::Id> commit_of_ref(git::RepositoryRef repo, const std::string& ref_name) {
  return git::reference_commit_id(repo, ref_name);
}

// Whether the commit a release tag points at is the released branch's tip or one of its
// ancestors. Only there could the tag's snapshots have passed through the released line; a tag
// anyone pushed onto another commit must not choose the role or the policy it is judged by.
bool tag_on_released_line(git::RepositoryRef repo, const std::string& tag_name) {
  auto tagged = commit_of_ref(repo, "refs/tags/" + tag_name);
  if (!tagged) return false;
  // A released branch without a commit is no released line.
  const std::optional<std::string> line = find_released_branch(repo);
  auto tip = line ? commit_of_ref(repo, "refs/heads/" + *line) : std::nullopt;
  if (!tip) return false;
  if (*tip == *tagged) return true;
  return git::descendant_of(repo, *tip, *tagged) == 1;
}

// The same, answered by the kept walk where it knows the released line: git's answer walks the
// whole history between the tip and an old release.
bool tag_on_released_line(const OpenedRepository& opened, const std::string& tag_name) {
  if (const auto tagged = commit_of_ref(opened.handle(), "refs/tags/" + tag_name))
    if (const std::optional<bool> kept = believed::released_line_holds(opened, *tagged)) return *kept;
  return tag_on_released_line(opened.handle(), tag_name);
}

// The later of the record's signing time and the effective time of the commit the tag points at.
std::int64_t effective_signing_time(const OpenedRepository& repo, const std::string& tag_name,
                                    std::int64_t signed_at) {
  const std::optional<git::Id> tagged = commit_of_ref(repo.handle(), "refs/tags/" + tag_name);
  if (!tagged) return signed_at;
  return std::max(signed_at, believed::state_at(repo, *tagged)->effective_time);
}

// The tag's trust-list snapshot when it is what the believed history holds at the tagged commit.
std::optional<std::vector<Signer>> believed_snapshot(const OpenedRepository& repo,
                                                     const std::optional<git::Id>& tagged,
                                                     const std::optional<std::string>& text) {
  if (!tagged || !text) return std::nullopt;
  std::optional<std::vector<Signer>> snapshot = try_signers_from_text(*text);
  if (!snapshot) return std::nullopt;
  std::shared_ptr<const believed::State> then = believed::state_at(repo, *tagged);
  if (!then->signers->established || then->signers->list != *snapshot) return std::nullopt;
  return snapshot;
}

// Whether the tag's company-settings text (or its absence) is what the believed history holds at
// the tagged commit.
bool company_snapshot_believed(const OpenedRepository& repo, const std::optional<git::Id>& tagged,
                               const std::optional<std::string>& text) {
  if (!tagged) return false;
  const std::optional<CompanySettings>& then = believed::state_at(repo, *tagged)->company->settings;
  if (!text) return !then;
  try {
    return then && company_from_text(*text) == *then;
  } catch (const CoreError&) {
    return false;
  }
}

// The role a release is judged by: the tag's snapshot entry for the key when the snapshot may be
// trusted and holds one, else the current released entry's.
const RoleWord& effective_role(const Signer& current, const std::vector<Signer>* snapshot,
                               const PublicKey& key) {
  if (snapshot) {
    if (const Signer* then = first_signer_with_key(*snapshot, key)) return then->role;
  }
  return current.role;
}

// The policy a release is judged by. On the released line the tag's own company settings hold
// (a text that does not read, or none, needs no further approvals); elsewhere the current
// released settings do.
ReviewPolicy release_policy(bool on_line, const std::optional<std::string>& company_text,
                            const CompanySettings& current) {
  if (!on_line) return current.review_policy;
  if (company_text) {
    try {
      return company_from_text(*company_text).review_policy;
    } catch (const CoreError&) {
    }
  }
  ReviewPolicy none;
  none.required_approver_role = to_text(Role::Approver);
  none.required_approver_count = 1;
  return none;
}

// Settings that do not read at the tagged commit (a byte-order mark, a repeated key, anything the
// reader refuses) cannot lower what is required: the release needs at least what the settings
// believed there required, and with none believed, more than any release can carry.
ReviewPolicy at_least_believed(ReviewPolicy policy, const OpenedRepository& repo,
                               const std::optional<git::Id>& tagged, const std::optional<std::string>& text) {
  if (!text) return policy;
  try {
    (void)company_from_text(*text);
    return policy;
  } catch (const CoreError&) {
  }
  const std::optional<CompanySettings> then =
      tagged ? believed::state_at(repo, *tagged)->company->settings : std::nullopt;
  if (!then) {
    policy.required_approver_count = std::numeric_limits<std::uint32_t>::max();
    return policy;
  }
  const ReviewPolicy& was = then->review_policy;
  policy.required_approver_count = std::max(policy.required_approver_count, was.required_approver_count);
  if (required_role_rank(was.required_approver_role) > required_role_rank(policy.required_approver_role))
    policy.required_approver_role = was.required_approver_role;
  return policy;
}

// Whether a release tag may stand as the document's latest: a version name, a record whose
// signature verifies, by a key the believed trust list holds now or held at the tagged commit.
// Anything else is a tag anyone with push access could have made.
bool release_candidate(const OpenedRepository& repo, const std::vector<Signer>& believed_now,
                       std::string_view doc_id, const std::string& version, const std::string& message,
                       const std::optional<git::Id>& tagged) {
  if (!is_release_version(version)) return false;
  // A tag on a commit outside the trust root's history carries dates and files nobody believed
  // made: what descends from another root is trusted for nothing, a release neither.
  if (!tagged || !believed::state_at(repo, *tagged)->rooted) return false;
  auto parts = split_release_text(message);
  if (!parts) return false;
  // The record must name the tag's own document and version: a signed record copied under
  // another name is a release of what it names, not of the tag.
  const std::optional<ReleaseRecord> record = read_release_record(parts->record);
  if (!record || !record_names_tag(*record, "release/" + std::string(doc_id) + "/" + version)) return false;
  auto key = sshsig_public_key(parts->armour);
  if (!key || !sshsig_verify(parts->armour, kReleaseNamespace, parts->record, *key)) return false;
  if (first_signer_with_key(believed_now, *key)) return true;
  std::shared_ptr<const believed::State> then = believed::state_at(repo, *tagged);
  return then && then->signers->established && first_signer_with_key(then->signers->list, *key);
}

}  // namespace

std::string_view verification_status_text(VerificationStatus status) noexcept {
  switch (status) {
    case VerificationStatus::Verified:
      return "verified";
    case VerificationStatus::NoRelease:
      return "no_release";
    case VerificationStatus::ContentChanged:
      return "content_changed";
    case VerificationStatus::BadSignature:
      return "bad_signature";
    case VerificationStatus::UntrustedSigner:
      return "untrusted_signer";
    case VerificationStatus::UnauthorizedRole:
      return "unauthorized_role";
    case VerificationStatus::SignedOutsideValidity:
      return "signed_outside_validity";
    case VerificationStatus::SignedAfterRevocation:
      return "signed_after_revocation";
    case VerificationStatus::MissingApprovals:
      return "missing_approvals";
  }
  return "no_release";
}

VerificationResult verify_document(const OpenedRepository& repo, DocumentFile& file,
                                   ReleasePayloadFiles* release_out) {
  VerificationResult result;
  const DocumentMeta& meta = file.meta;
  if (!meta.doc_id) return result;
  const std::string& doc_id = *meta.doc_id;

  // The believed trust list and settings decide, never the files as they stand. A document
  // without a release tag reads neither.
  std::optional<std::vector<Signer>> believed_list;
  auto believed_signers = [&]() -> const std::vector<Signer>& {
    if (!believed_list) believed_list = read_signers_released(repo);
    return *believed_list;
  };
  // The tag's governance files are read only where they can count, on the released line.
  auto release = release_tag_payload_and_files(
      repo.handle(), doc_id, {},
      [&](const std::string& version, const std::string& message, const std::optional<git::Id>& tagged) {
        return release_candidate(repo, believed_signers(), doc_id, version, message, tagged);
      },
      result.skipped_releases);
  if (!release) return result;
  const std::vector<Signer>& released = believed_signers();
  auto parts = split_release_text(release->message);
  if (!parts) return result;
  auto record = read_release_record(parts->record);
  if (!record) fail(ErrorKind::ReleaseInvalid, "release record does not read");
  auto key = sshsig_public_key(parts->armour);
  if (!key) fail(ErrorKind::SigningFailed, "release signature does not decode");

  result.version = record->version;
  result.signed_at = record->signed_at;
  if (!sshsig_verify(parts->armour, kReleaseNamespace, parts->record, *key)) {
    result.status = VerificationStatus::BadSignature;
    return result;
  }

  const Signer* entry = first_signer_with_key(released, *key);
  if (!entry) {
    result.status = VerificationStatus::UntrustedSigner;
    return result;
  }
  result.signer_name = entry->name;
  result.role = entry->role;
  const CompanySettings company = read_company_released(repo);
  result.identity_assurance = identity_assurance(*entry, company);

  // Nothing that descends from a revocation counts as signed before it, whatever the record says.
  const std::string tag_name = "release/" + doc_id + "/" + release->version;
  const std::int64_t effective = effective_signing_time(repo, tag_name, record->signed_at);
  if (auto violation = window_violation(*entry, effective)) {
    result.status = *violation == WindowViolation::SignedAfterRevocation
                        ? VerificationStatus::SignedAfterRevocation
                        : VerificationStatus::SignedOutsideValidity;
    return result;
  }

  const bool on_line = tag_on_released_line(repo, tag_name);
  const std::optional<git::Id> tagged =
      on_line ? commit_of_ref(repo.handle(), "refs/tags/" + tag_name) : std::nullopt;
  std::optional<std::string> tag_signers, tag_company;
  if (tagged) {
    tag_signers = believed::governance_file_at(repo, *tagged, kSignersFile);
    tag_company = believed::governance_file_at(repo, *tagged, kCompanyFile);
  }
  std::optional<std::vector<Signer>> snapshot = believed_snapshot(repo, tagged, tag_signers);
  const std::vector<Signer>* trusted_snapshot = snapshot ? &*snapshot : nullptr;

  const RoleWord& role = effective_role(*entry, trusted_snapshot, *key);
  if (!role_authorizes_release(role)) {
    result.status = VerificationStatus::UnauthorizedRole;
    return result;
  }
  result.role = role;

  if (hash_bytes(file.text) != record->content_sha256) {
    result.status = VerificationStatus::ContentChanged;
    return result;
  }
  if (!file.tree) file.tree = parse_body(file.body());
  if (!verify_referenced_assets(repo, referenced_assets(file.tree.get()), meta.imported_original)) {
    result.status = VerificationStatus::ContentChanged;
    return result;
  }

  // Every record meets the required approvals, whatever its schema: one that cannot carry any
  // verifies only where none are required.
  {
    const bool company_believed = company_snapshot_believed(repo, tagged, tag_company);
    const std::optional<git::Id> tag_commit =
        tagged ? tagged : commit_of_ref(repo.handle(), "refs/tags/" + tag_name);
    const std::optional<std::string> tag_company_any =
        tagged ? tag_company
               : (tag_commit ? believed::governance_file_at(repo, *tag_commit, kCompanyFile) : std::nullopt);
    const ReviewPolicy policy = at_least_believed(
        release_policy(on_line && company_believed, tag_company, company), repo, tag_commit, tag_company_any);
    ApprovalsVerdict verdict = verify_body_approvals(file.body(), doc_id, record->approvals, *entry, released,
                                                     trusted_snapshot, policy, effective);
    result.approver_names = std::move(verdict.names);
    if (!verdict.satisfied) {
      result.status = VerificationStatus::MissingApprovals;
      return result;
    }
  }
  if (release_out) *release_out = std::move(*release);
  result.status = VerificationStatus::Verified;
  return result;
}

std::vector<VerifiedDraftHead> verified_draft_heads(const OpenedRepository& opened, bool earlier_tips) {
  git::RepositoryRef repo = opened.handle();
  std::vector<VerifiedDraftHead> out;

  // The tips of the draft branches, by document id: only records naming one of them can matter.
  std::map<std::string, std::set<std::string>> tips;
  auto add_tip = [&](const DraftBranch& d, const std::string& ref_name) {
    // A commit the listing read the branch naming is the commit the branch leads to.
    if (d.target && git::find_commit(repo, *d.target)) {
      tips[d.doc_id].insert(d.target->hex());
      return;
    }
    if (auto oid = commit_of_ref(repo, ref_name)) tips[d.doc_id].insert(git::oid_hex(*oid));
  };
  for (const DraftBranch& d : wip_branches(repo)) add_tip(d, "refs/heads/" + d.branch);
  for (const DraftBranch& d : remote_wip_branches(repo)) add_tip(d, "refs/remotes/" + d.branch);
  if (tips.empty()) return out;

  // A record counts only under the tag that names its own document ("release/<doc_id>/<version>"),
  // so the tags of the documents that have a draft are all that can name a draft's head.
  std::optional<std::vector<Signer>> released;
  std::set<std::pair<std::string, std::string>> seen;
  std::set<std::string> doc_ids;
  for (const auto& [doc_id, doc_tips] : tips) doc_ids.insert(doc_id);
  const std::map<std::string, std::vector<ReleaseTag>> tags = document_release_tag_messages(repo, doc_ids);
  for (const auto& [doc_id, doc_tips] : tips) {
    for (const ReleaseTag& tag : tags.at(doc_id)) {
      auto parts = split_release_text(tag.message);
      if (!parts) continue;
      auto record = read_release_record(parts->record);
      if (!record || record->doc_id != doc_id || !record->draft_head || !record_names_tag(*record, tag.name))
        continue;
      // The tips this record accounts for: its own head, and with `earlier_tips` every tip its head
      // descends from.
      std::vector<std::string> covered;
      if (doc_tips.count(*record->draft_head)) covered.push_back(*record->draft_head);
      if (earlier_tips) {
        const std::optional<git::Id> head = git::full_id(record->draft_head->c_str());
        for (const std::string& tip : doc_tips) {
          if (tip == *record->draft_head || !head) continue;
          const std::optional<git::Id> at = git::full_id(tip.c_str());
          if (at && git::descendant_of(repo, *head, *at) == 1) covered.push_back(tip);
        }
      }
      if (covered.empty()) continue;
      if (seen.count({*record->doc_id, *record->draft_head})) continue;

      auto key = sshsig_public_key(parts->armour);
      if (!key || !sshsig_verify(parts->armour, kReleaseNamespace, parts->record, *key)) continue;
      if (!released) {
        // Nothing verifies against a trust list that does not read, and no draft may vanish then.
        try {
          released = read_signers_released(opened);
        } catch (const CoreError&) {
          return out;
        }
      }
      const Signer* entry = first_signer_with_key(*released, *key);
      if (!entry || window_violation(*entry, effective_signing_time(opened, tag.name, record->signed_at)))
        continue;

      std::optional<std::vector<Signer>> snapshot;
      if (tag_on_released_line(repo, tag.name)) {
        if (git::Object tag_object = git::find_revision(repo, ("refs/tags/" + tag.name).c_str())) {
          snapshot = believed_snapshot(opened, commit_of_ref(repo, "refs/tags/" + tag.name),
                                       file_at_tag_target(repo, tag_object.get(), kSignersFile));
        }
      }
      if (!role_authorizes_release(effective_role(*entry, snapshot ? &*snapshot : nullptr, *key))) continue;

      seen.insert({*record->doc_id, *record->draft_head});
      for (std::string& tip : covered) out.push_back({*record->doc_id, std::move(tip)});
    }
  }
  return out;
}

std::map<std::string, git::Id> latest_release_commits(const OpenedRepository& opened,
                                                      const std::set<std::string>& doc_ids) {
  git::RepositoryRef repo = opened.handle();
  std::map<std::string, git::Id> out;
  if (doc_ids.empty()) return out;
  std::optional<std::vector<Signer>> believed;
  for (const std::string& doc_id : doc_ids) {
    std::vector<std::string> skipped;
    bool unreadable = false;
    auto release = release_tag_payload_and_files(
        repo, doc_id, {},
        [&](const std::string& version, const std::string& message, const std::optional<git::Id>& tagged) {
          if (!believed) {
            try {
              believed = read_signers_released(opened);
            } catch (const CoreError&) {
              unreadable = true;
              return false;
            }
          }
          return release_candidate(opened, *believed, doc_id, version, message, tagged);
        },
        skipped);
    if (unreadable) return {};
    if (!release) continue;
    if (const std::optional<git::Id> commit =
            git::reference_commit_id(repo, "refs/tags/release/" + doc_id + "/" + release->version))
      out[doc_id] = *commit;
  }
  return out;
}

}  // namespace pexa
