// How one synchronisation settles each draft against the company remote before the push: released
// drafts are cleaned here and on the remote or held back, drafts the remote carried further are
// brought forward, and the rest is left to the push rules.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "signing/verify.h"
#include "sync/sync.h"
#include "version_control/opened_repository.h"
#include "version_control/write_transaction.h"

namespace pexa::remote_detail {

// The remote-tracking drafts as a fetch is about to replace them: "wip/<id>" to its tip. A draft
// the fetch prunes still tells what this computer last had from the remote.
using DraftTips = std::map<std::string, git::Id>;
DraftTips remote_draft_tips(const OpenedRepository& repo);

struct DraftSettlement {
  std::vector<VerifiedDraftHead> released_heads;  // never pushed again
  std::vector<std::string> remote_released;       // "wip/<id>" to delete on the remote
  DraftHolds holds;
};

// Settles the local drafts inside the local half of a sync (under its write lock and transaction):
// fills `cleaned`, `brought_forward` and `behind` of `report`. `head` is HEAD's branch.
DraftSettlement settle_drafts(const OpenedRepository& repo, const std::optional<std::string>& head,
                              git::WriteTransaction& transaction, const DraftTips& before_fetch,
                              SyncReport& report);

}  // namespace pexa::remote_detail
