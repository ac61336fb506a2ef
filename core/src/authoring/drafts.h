// Draft branches: where the released line lives, how a draft branch "wip/<id>" is listed, read,
// summarised, seeded with its first signed commit, checked out, taken over from the company remote
// and deleted. HEAD is the only selection state; nothing here keeps state between calls.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/draft_list.h"
#include "base/json_fields.h"
#include "signing/keys.h"
#include "signing/registry.h"
#include "store/document.h"
#include "version_control/branches.h"
#include "version_control/git.h"

namespace pexa::git {
class WriteTransaction;
}

namespace pexa {

class OpenedRepository;

// The answer of every operation that starts a draft.
struct CreatedDocument {
  std::string doc_id;
  std::string path;  // absolute path of the document file in the work tree (lossy UTF-8)
  std::string branch;
};
constexpr auto describe(json::Type<CreatedDocument>) {
  using C = CreatedDocument;
  return json::record<C>("CreatedDocument", json::field("doc_id", &C::doc_id), json::field("path", &C::path),
                         json::field("branch", &C::branch));
}

// A file written into a new draft besides the document file: path relative to the work tree.
struct ExtraFile {
  std::string path;
  std::string bytes;
};

// Creates "wip/<id>" at the released commit, checks it out safely, writes "<id>.md" and every extra
// file through the link-refusing writer, and commits them signed with the released commit as the
// only parent. "invalid_path" (unsafe id or extra path), "not_in_git_repo" (no work tree),
// "git_failed" (among them: the branch exists, local changes would be overwritten), "read_failed",
// "signing_failed". A failure after the first change puts branches, HEAD, index and work tree back.
CreatedDocument seed_draft_with_files(const OpenedRepository& repo, std::string_view doc_id,
                                      std::string_view full_text, const std::vector<ExtraFile>& extra_files,
                                      std::string_view message, std::string_view signer_name,
                                      const DeviceKey& key);

// Checks the local branch out in safe mode (never overwriting local changes; refusing before
// changing anything) and points HEAD at it. Every failure is "git_failed".
void switch_to_branch(const OpenedRepository& repo, std::string_view branch);
// The same as a step of `transaction`, which notes what the switch changes.
void switch_to_branch(const OpenedRepository& repo, std::string_view branch,
                      git::WriteTransaction& transaction);

// Deletes the local branch "wip/<id>"; when it is checked out, first makes the work tree match the
// released branch (discarding local edits) and points HEAD there. "git_failed" (no such branch),
// "invalid_path" (unsafe id).
void abandon_draft(const OpenedRepository& repo, std::string_view doc_id);

// Whether the company remote's draft of `doc_id`, as the last synchronisation saw it, is `caller`'s:
// the believed trust-list entry whose key signed its latest commit bears her name (her entries of
// other computers share it). False when the draft, its signature or its signer cannot be told.
bool owns_remote_draft(const OpenedRepository& repo, std::string_view doc_id, const SignerView& caller);

// Creates "wip/<id>" at the tip of "origin/wip/<id>" and switches to it; answers "wip/<id>".
// "draft_exists" when the local branch exists, "git_failed", "invalid_path" (unsafe id).
std::string adopt_remote_draft(const OpenedRepository& repo, std::string_view doc_id);

// Keeps the remote's version of a draft changed on both sides: "wip/<id>" gets one signed commit
// of the remote draft's tree whose parents are the remote's tip and this computer's, so that this
// computer's version stays in the draft's history; the draft is checked out. Answers the branch.
// "invalid_path", "not_a_draft" (no local or no remote draft), "git_failed", "signing_failed".
std::string keep_remote_version(const OpenedRepository& repo, std::string_view doc_id,
                                std::string_view signer_name, const DeviceKey& key);

// The mirror: keeps this computer's version, and the remote's stays in the draft's history as the
// second parent of one signed commit of this computer's tree. Work tree, index and HEAD stay as
// they are; the next sync sends the draft as a fast-forward. Answers "wip/<id>". The same failures.
std::string keep_local_version(const OpenedRepository& repo, std::string_view doc_id,
                               std::string_view signer_name, const DeviceKey& key);

// The Document of "<id>.md" on "origin/wip/<id>", without touching work tree, index or HEAD.
// "git_failed", "not_a_draft" (no such branch, file or UTF-8 text), "invalid_path" (unsafe id),
// "frontmatter_invalid".
Document remote_draft_document(const OpenedRepository& repo, std::string_view doc_id);

}  // namespace pexa
