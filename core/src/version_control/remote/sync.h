// The synchronisation with the company remote (fetch, clean-up of released drafts, fast-forward
// or signed comment merge of "main", push under the push rules) and the deletion of a remote draft.
#pragma once

#include <git2.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signing/verify.h"
#include "version_control/remote/remote.h"

namespace pexa {

// --- Synchronisation --------------------------------------------------------------------------

// A draft of this computer the remote refused: its tip does not follow the remote's draft of the
// same number, as when a colleague created that number while both were offline. The titles are
// those of this computer's draft and of the remote's, absent when unreadable.
struct RefusedDraft {
  std::string doc_id;
  std::optional<std::string> title;
  std::optional<std::string> remote_title;
  bool operator==(const RefusedDraft&) const = default;
};

// A release tag the remote holds with another object than this computer's tag of the same name.
// The local tag stays: a signed release is never replaced. Targets are full object ids.
struct TagConflict {
  std::string tag;  // "release/POL-001/1.0"
  std::string local_target;
  std::string remote_target;
  bool operator==(const TagConflict&) const = default;
};

// The remote's main the sync did not take: a path of its tree cannot be checked out safely on this
// computer. `path` is shown with ill-formed UTF-8 replaced; `commit` is the remote main's id and
// `author` its author's name.
struct RefusedMain {
  std::string path;
  std::string commit;
  std::string author;
  bool operator==(const RefusedMain&) const = default;
};

// The first path of the tree `tree_id` that cannot be checked out safely here (not UTF-8, empty,
// "." or "..", ".git" in any case, a "/" inside a name, longer than a name may be, a symbolic
// link or a submodule, a tree that does not read); nullopt when there is none.
std::optional<std::string> unsafe_checkout_path(git_repository* repo, const git_oid& tree_id);

struct SyncReport {
  std::vector<std::string> pushed;
  std::vector<std::string> rejected;
  bool main_fast_forwarded = false;
  bool main_diverged = false;
  std::vector<std::string> cleaned;
  bool comments_merged = false;
  std::vector<RefusedDraft> refused_drafts;  // one per "wip/<id>" in `rejected`, in that order
  std::vector<TagConflict> tag_conflicts;    // in the order of the tag names
  std::optional<RefusedMain> main_refused;
  bool operator==(const SyncReport&) const = default;
};
void to_json(nlohmann::ordered_json& j, const SyncReport& report);

// The RefusedDraft of every "wip/<id>" among `rejected`, in order.
std::vector<RefusedDraft> refused_drafts(git_repository* repo, const std::vector<std::string>& rejected);

// One synchronisation of the repository holding `repo` with "origin". "no_remote", "git_failed",
// "key_storage_failed", "release_invalid", "not_in_git_repo", "remote_auth", "remote_unreachable",
// "remote_push_failed", "signing_failed".
SyncReport sync(const std::filesystem::path& repo);

struct PushResult {
  std::vector<std::string> pushed;
  std::vector<std::string> rejected;
};
// Pushes "main", the draft branches and the release tags the remote lacks, never forcing; a draft
// whose tip is a verified released draft head of its document is never pushed again. What the
// remote holds is `advertised` (full name → object, as the synchronisation's fetch heard it
// moments before) or, without it, asked of the remote. "git_failed", "remote_auth",
// "remote_unreachable", "remote_push_failed".
PushResult push(git_repository* repo, const Credential& credential,
                const std::vector<VerifiedDraftHead>& released_heads,
                const std::map<std::string, git_oid>* advertised = nullptr);

// Deletes "wip/<doc_id>" on "origin" and its remote-tracking branch. "invalid_path" (unsafe id),
// "no_remote", "key_storage_failed", "release_invalid", "git_failed", "remote_auth",
// "remote_push_failed".
void delete_remote_draft(const std::filesystem::path& repo, std::string_view doc_id);

}  // namespace pexa
