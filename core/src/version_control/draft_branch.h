// The names of draft branches: one branch "wip/<id>" per document's draft, and its copy
// "origin/wip/<id>" as synchronisation leaves it. Every layer builds and tells them apart here.
#pragma once

#include <string>
#include <string_view>

namespace pexa {

inline constexpr std::string_view kDraftPrefix = "wip/";
inline constexpr std::string_view kRemoteDraftPrefix = "origin/wip/";

// "wip/<doc_id>".
inline std::string draft_branch(std::string_view doc_id) { return std::string(kDraftPrefix).append(doc_id); }
// "origin/wip/<doc_id>".
inline std::string remote_draft_branch(std::string_view doc_id) {
  return std::string(kRemoteDraftPrefix).append(doc_id);
}
// The full reference names: "refs/heads/wip/<doc_id>" and "refs/remotes/origin/wip/<doc_id>".
inline std::string draft_ref(std::string_view doc_id) { return "refs/heads/" + draft_branch(doc_id); }
inline std::string remote_draft_ref(std::string_view doc_id) {
  return "refs/remotes/" + remote_draft_branch(doc_id);
}
// The mark a synchronisation leaves on this computer's draft "wip/<doc_id>" once it finds the draft
// deleted on the company remote (by someone else, not cleaned for a release): held until the person
// sends it again or discards it, so a deletion is never undone without her saying so.
inline std::string deleted_on_remote_ref(std::string_view doc_id) {
  return "refs/pexa/deleted-on-remote/" + draft_branch(doc_id);
}
// Whether `branch` is a local draft branch's short name (the id may still be empty or unsafe).
inline bool is_draft_branch(std::string_view branch) noexcept { return branch.starts_with(kDraftPrefix); }

}  // namespace pexa
