// Approving the checked-out draft: a signed approval of the draft body, stored as one file per
// signing key under ".pexa/approvals/<doc id>/" and committed on the draft branch; and what the
// release takes from those approvals under the review policy.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "company/company.h"
#include "signing/approvals.h"
#include "signing/keys.h"

namespace pexa {

class OpenedRepository;
class RepositoryOnFirstUse;

// Signs and commits the caller's approval of the draft at `doc_path`. The current branch must be
// exactly "wip/" + the head's `doc_id` ("not_a_draft"); the caller's role must rank at least the
// released policy's `required_approver_role` ("cannot_approve"; a role name outside the five
// fails closed as "admin"). Approving again with the same key replaces the file. Also
// "key_storage_failed", "signing_failed", "not_in_git_repo", "invalid_path" (an unsafe id or a
// symbolic link on the way), "read_failed", "git_failed", and the head and body readers' codes.
// The repository is opened after the device key is read.
void approve_document(const RepositoryOnFirstUse& repo, const std::filesystem::path& doc_path,
                      std::string_view signer_name, const RoleWord& signer_role, std::int64_t signed_at);

// "Name (YYYY-MM-DD)" of a counted approval, as the released head's `also_approved_by` holds it.
std::string approval_text(const CountedApproval& approval);

// The approvals a release of `body` embeds and their texts, in the same order; "approvals_missing"
// when fewer than required_approver_count - 1 other people approved (the releaser counts as one),
// counting only approvers still valid at `signed_at`, the release's own time. Failures of reading
// the released trust list and the approvals folder.
std::pair<std::vector<ApprovalRecord>, std::vector<std::string>> required_approvals(
    const OpenedRepository& repo, std::string_view doc_id, std::string_view body, const DeviceKey& releaser,
    const ReviewPolicy& policy, std::optional<std::int64_t> signed_at = std::nullopt);

}  // namespace pexa
