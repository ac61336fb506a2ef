// Giving a local draft a new document number, for the draft whose number a colleague's draft on the
// company remote already took while both worked offline: the draft moves to the next free id in one
// signed commit, and the colleague's draft is never touched.
#pragma once

#include <string_view>

#include "authoring/drafts.h"
#include "signing/keys.h"

namespace pexa {

class OpenedRepository;

// Moves the local draft "wip/<doc_id>" to the next free id of its type: one signed commit
// "Renumber <old> to <new>" on the draft's tip renames "<old>.md" to "<new>.md", sets the head's
// `doc_id` and drops the approvals filed under the old id (they are signed over it and count no
// more); the branch "wip/<new>" points at it and "wip/<old>" is deleted. When the draft was checked
// out, the work tree and HEAD follow it. Only local refs change; the remote-tracking branches stay.
// "invalid_path" (unsafe id), "not_a_draft" (no such local draft), "frontmatter_invalid",
// "git_failed" (among them: uncommitted changes in the way), "signing_failed"; a failure leaves
// everything as it was.
CreatedDocument renumber_draft(const OpenedRepository& repo, std::string_view doc_id,
                               std::string_view signer_name, const DeviceKey& key);

}  // namespace pexa
