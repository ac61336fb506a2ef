/*
 * Signs and commits an approval of the checked-out draft, and later gathers the approvals that a
 * release needs. approve_document checks branch, document and role before it builds the record,
 * then writes, stages and commits the file in one transaction. The record holds a hash of the
 * body, and required_approvals looks approvals up by the hash of the body being released, so both
 * must hash the same text.
 */
#include "authoring/approve.h"

#include <limits>

#include "base/error.h"
#include "base/hash.h"
#include "base/paths.h"
#include "signing/believed.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "store/document.h"
#include "version_control/draft_branch.h"
#include "version_control/git.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/write_transaction.h"

namespace pexa {

void approve_document(const RepositoryOnFirstUse& at, const std::filesystem::path& doc_path,
                      std::string_view signer_name, const RoleWord& signer_role, std::int64_t signed_at) {
  const DeviceKey key = signing_key();

  const OpenedRepository& repo = at.get(ErrorKind::NotInGitRepo);
  const RepoInfo info = discover(repo.handle());
  if (!info.branch || !is_draft_branch(*info.branch)) fail(ErrorKind::NotADraft, "not on a draft branch");
  const DocumentMeta meta = read_meta(doc_path);
  if (!meta.doc_id) fail(ErrorKind::NotADraft, "the head has no doc_id");
  const std::string& doc_id = *meta.doc_id;
  // An approval on another document's branch would be committed where that draft's release
  // never looks, or carried into it.
  if (*info.branch != draft_branch(doc_id))
    fail(ErrorKind::NotADraft, "the branch is not this document's draft");

  // The required role comes from the released settings, so an edit on the draft branch cannot
  // lower the bar for its own approval.
  const CompanySettings company = read_company_released(repo);
  if (role_rank(signer_role) < required_role_rank(company.review_policy.required_approver_role))
    fail(ErrorKind::CannotApprove);

  // Covers the body without the head; the document id and version go into the record separately.
  const std::string body_hash = hash_bytes(read_body(doc_path));
  const ApprovalRecord approval =
      approval_payload(doc_id, meta.version, body_hash, signer_name, signer_role, signed_at, key);

  const git::RepositoryRef repository = repo.handle();
  const char* root = git::work_tree(repository);
  if (!root) fail(ErrorKind::NotInGitRepo, "repository has no work tree");
  const std::string relative = approval_file_path(doc_id, public_key_line(key));
  git::WriteTransaction transaction(repo, {relative});
  // The order matters: the file must be on disk to be staged, and the index must be written before
  // the commit is made from it. The transaction is committed last, so an exception at any earlier
  // step skips that.
  transaction.write_file(relative, approval_record_pretty(approval));
  transaction.stage(relative, "stage approval");
  transaction.write_index();
  commit_index_on_head(repo, "Approve " + doc_id + "\n", signer_name, key);
  transaction.commit();
}

std::string approval_text(const CountedApproval& approval) {
  return approval.name + " (" + approval.date + ")";
}

std::pair<std::vector<ApprovalRecord>, std::vector<std::string>> required_approvals(
    const OpenedRepository& repo, std::string_view doc_id, std::string_view body, const DeviceKey& releaser,
    const ReviewPolicy& policy, std::optional<std::int64_t> signed_at) {
  ReleasableApprovals found = releasable_approvals(repo, doc_id, hash_bytes(body), releaser,
                                                   policy.required_approver_role, signed_at);
  const std::size_t have = found.counted.size();
  // Caps the count instead of letting the cast wrap, which would turn 2^32 + 1 approvals into 1.
  const std::uint32_t counted = have > std::numeric_limits<std::uint32_t>::max()
                                    ? std::numeric_limits<std::uint32_t>::max()
                                    : static_cast<std::uint32_t>(have);
  // The releaser counts as one approver, so a policy asking for three needs two counted approvals
  // here.
  if (counted < further_approvals_needed(policy)) fail(ErrorKind::ApprovalsMissing);
  std::vector<std::string> texts;
  texts.reserve(found.counted.size());
  // Follows the order of `counted`, which must match that of the records, since callers receive
  // both as parallel lists.
  for (const CountedApproval& c : found.counted) texts.push_back(approval_text(c));
  return {std::move(found.records), std::move(texts)};
}

}  // namespace pexa
