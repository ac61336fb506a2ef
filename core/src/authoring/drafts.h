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
#include "base/json_util.h"
#include "signing/keys.h"
#include "store/document.h"
#include "version_control/branches.h"
#include "version_control/git.h"

namespace pexa::git {
class Checkpoint;
}

namespace pexa {

class OpenedRepository;

// The answer of every operation that starts a draft.
struct CreatedDocument {
  std::string doc_id;
  std::string path;  // absolute path of the document file in the work tree (lossy UTF-8)
  std::string branch;
};
void to_json(nlohmann::ordered_json& j, const CreatedDocument& c);

// A file written into a new draft besides the document file: path relative to the work tree.
struct ExtraFile {
  std::string path;
  std::string bytes;
};

// --- On an opened repository ---

// Creates "wip/<id>" at the released commit, checks it out safely, writes "<id>.md" and every extra
// file through the link-refusing writer, and commits them signed with the released commit as the
// only parent. "invalid_path" (unsafe id or extra path), "not_in_git_repo" (no work tree),
// "git_failed" (among them: the branch exists, local changes would be overwritten), "read_failed",
// "signing_failed". A failure after the first change puts branches, HEAD, index and work tree back.
CreatedDocument seed_draft_with_files(const OpenedRepository& repo, std::string_view doc_id,
                                      std::string_view full_text, const std::vector<ExtraFile>& extra_files,
                                      std::string_view message, std::string_view signer_name,
                                      const DeviceKey& key);

// The same as switch_to_branch below, on an opened repository.
void switch_to_branch(git_repository* repo, std::string_view branch);
// The same within an operation that `checkpoint` covers, which notes what the switch changes.
void switch_to_branch(git_repository* repo, std::string_view branch, git::Checkpoint& checkpoint);

// The same as abandon_draft and adopt_remote_draft below, on the repository a command opened.
void abandon_draft(const OpenedRepository& repo, std::string_view doc_id);
std::string adopt_remote_draft(const OpenedRepository& repo, std::string_view doc_id);

// --- On a repository path (discovered upwards) ---

// Checks the local branch out in safe mode (never overwriting local changes; refusing before
// changing anything) and points HEAD at it. Every failure is "git_failed".
void switch_to_branch(const std::filesystem::path& repo_path, std::string_view branch);

// Deletes the local branch "wip/<id>"; when it is checked out, first makes the work tree match the
// released branch (discarding local edits) and points HEAD there. "git_failed" (no such branch),
// "not_in_git_repo", "invalid_path" (unsafe id).
void abandon_draft(const std::filesystem::path& repo_path, std::string_view doc_id);

// Creates "wip/<id>" at the tip of "origin/wip/<id>" and switches to it; answers "wip/<id>".
// "draft_exists" when the local branch exists, "git_failed", "invalid_path" (unsafe id).
std::string adopt_remote_draft(const std::filesystem::path& repo_path, std::string_view doc_id);

// The Document of "<id>.md" on "origin/wip/<id>", without touching work tree, index or HEAD.
// "git_failed", "not_a_draft" (no such branch, file or UTF-8 text), "invalid_path" (unsafe id),
// "frontmatter_invalid".
Document remote_draft_document(const std::filesystem::path& repo_path, std::string_view doc_id);

}  // namespace pexa
