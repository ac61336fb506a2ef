// The `git` module's reading side: repository discovery, HEAD facts and release tags, with
// libgit2's set-up and its last error (thread-local, so captured at the failing call, never later).
// The owning handles are in owned.h; where libgit2's failures become CoreError is libgit2.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json_fields.h"
#include "version_control/handles.h"
#include "version_control/lock_files.h"
#include "version_control/owned.h"

namespace pexa::git {

// Initialises libgit2 once per process (thread-safe). Every entry point that opens a
// repository calls it, so callers never have to.
void init();

// The message of libgit2's last error on this thread, or "" when none is set.
std::string last_error_message();

// Flushes the folders of `repo`'s git folder that can hold names libgit2 created (the git folder,
// objects, packs, every folder of references), so what it wrote is reachable after a power cut.
// Throws CoreError ("disk_full", "repository_read_only", else "git_failed").
void flush_git_folders(git_repository* repo);

#ifdef PEXA_TEST_BUILD
// Benchmarks and tests that build large fixtures: with `on` false, neither libgit2 nor this program
// flushes what it writes.
void set_flushes_for_tests(bool on);
#endif

// Opens the repository at exactly `path` (no upward search); "not_in_git_repo" when there is none.
Repository open(const std::string& path);

// Lower-case hex of an object id.
std::string oid_hex(const git_oid& oid);

}  // namespace pexa::git

// ---------------------------------------------------------------------------------------------
// Repository discovery and release tags. Every operation opens the repository anew and keeps
// nothing between calls.

namespace pexa::git {

// Whether `repo`'s work tree is not the folder that holds its git folder as ".git": a ".git" file
// pointing elsewhere (a moved git folder, a linked worktree) or a work tree configured elsewhere.
// A bare repository has no work tree and answers false.
bool work_tree_elsewhere(git_repository* repo);

// Finds the repository holding `path` (a folder or a file, searching upward) and opens it.
// Any failure, a missing path included, is "not_in_git_repo"; a repository whose git folder lies
// elsewhere is "git_folder_elsewhere" (also for the form with `on_failure`).
Repository discover_repository(const std::filesystem::path& path);
// The same, failing with `on_failure` instead (operations whose callers expect "git_failed").
Repository discover_repository(const std::filesystem::path& path, ErrorKind on_failure);
#ifdef PEXA_TEST_BUILD
// How many times discover_repository has tried to open a repository in this process: every
// opening of a command goes through it, so tests can hold a command to its one opening.
std::uint64_t repository_openings_for_tests() noexcept;
// Called with every repository discover_repository opens, before it is handed on (empty: none), so
// a test can watch what a command reads from it.
void set_repository_opened_hook_for_tests(std::function<void(git_repository*)> hook);
#endif

}  // namespace pexa::git

namespace pexa {

// The repository facts of a document view: the branch HEAD points to and HEAD's abbreviated
// commit id, and who last changed it and when (the commit's author, its time in seconds since
// 1970), which is what a person is shown. Each is absent when HEAD is detached (branch only),
// unborn or unreadable.
struct RepoInfo {
  std::optional<std::string> branch;
  std::optional<std::string> short_commit;
  std::optional<std::string> changed_by;
  std::optional<std::int64_t> changed_at;
  bool operator==(const RepoInfo&) const = default;
};

// {"branch":…,"short_commit":…,"changed_by":…,"changed_at":…}, absent values as null.
constexpr auto describe(json::Type<RepoInfo>) {
  using R = RepoInfo;
  return json::record<R>(
      "RepoInfo", json::field("branch", &R::branch), json::field("short_commit", &R::short_commit),
      json::field("changed_by", &R::changed_by), json::field("changed_at", &R::changed_at));
}

// Fills `info`'s commit facts (short id, author, time) from `commit`.
void describe_commit(RepoInfo& info, const git_commit* commit);

// HEAD's branch and short commit of the repository holding `path`. An unborn or broken HEAD is
// not an error: both fields are absent. No repository: "not_in_git_repo".
RepoInfo discover(const std::filesystem::path& path);

// The branch of `discover`.
std::optional<std::string> current_branch(const std::filesystem::path& path);

// The root folder of the work tree (without a trailing separator). A bare repository or none at
// all is "not_in_git_repo".
std::filesystem::path workdir(const std::filesystem::path& path);

// One release tag: its name without "refs/tags/" (release/POL-001/1.0) and its whole message.
struct ReleaseTag {
  std::string name;
  std::string message;
};

// The latest release of one document.
struct ReleasePayload {
  std::string version;
  std::string message;
};

struct ReleasePayloadFiles {
  std::string version;
  std::string message;
  std::vector<std::optional<std::string>> files;  // one per asked file, in the asked order
};

// Every annotated release tag with a UTF-8 name and message, in the order of the tag listing.
// "not_in_git_repo", "git_failed" (the listing).
std::vector<ReleaseTag> release_tag_messages(const std::filesystem::path& path);

// The release of `doc_id` with the greatest version (version_key; the first listed wins among
// equal keys), or nullopt when it has none. "not_in_git_repo", "git_failed".
std::optional<ReleasePayload> release_tag_payload(const std::filesystem::path& path, std::string_view doc_id);

// As release_tag_payload, with the UTF-8 text of each of `files` (paths relative to the tree root,
// "/"-separated) in the release's commit; absent where a file is missing, not a file or not UTF-8.
std::optional<ReleasePayloadFiles> release_tag_payload_and_files(const std::filesystem::path& path,
                                                                 std::string_view doc_id,
                                                                 const std::vector<std::string>& files);

// The UTF-8 text of `file_path` in the commit that the annotated tag `tag` points to. Every
// failure (not a tag, no commit, no such blob, not UTF-8) gives nullopt.
std::optional<std::string> file_at_tag_target(git_repository* repo, const git_object* tag,
                                              std::string_view file_path);

// The message of the annotated tag refs/tags/<tag_name> when it has a UTF-8 one; nullopt for a
// lightweight tag, a missing one or any other failure.
std::optional<std::string> annotated_tag_message(git_repository* repo, const std::string& tag_name);

// --- The same readers on a repository the caller has opened (the path forms open it once and
// call these). ---

RepoInfo discover(git_repository* repo);
std::vector<ReleaseTag> release_tag_messages(git_repository* repo);
// The same for the tags whose names begin with "release/<doc_id>/", for each of `doc_ids`: only
// that folder of the references is read for a document (one document's tags cost no read of
// another's), each in the order of its listing; for many documents, whose searches would read
// more than packed-refs holds, the range of the release tags once instead.
std::map<std::string, std::vector<ReleaseTag>> document_release_tag_messages(
    git_repository* repo, const std::set<std::string>& doc_ids);
// The release tags (names below refs/tags/, "release/POL-001/1.0", sorted) that tag a commit `to`
// holds and `from` does not: the releases and retirements a move of the released line from `from`
// to `to` took in. A release commits its document's file "<id>.md" at the top of the tree, so only
// the tags of the documents such a commit changed are read. "git_failed" (the walk).
std::vector<std::string> releases_between(git_repository* repo, const git_oid& from, const git_oid& to);
// The files of the chosen release are read from its tree, looked up once and only when files are
// asked.
std::optional<ReleasePayloadFiles> release_tag_payload_and_files(git_repository* repo,
                                                                 std::string_view doc_id,
                                                                 const std::vector<std::string>& files);

// Whether a release tag may be the latest release: its version, whole message and tag object.
using ReleaseCandidateTest =
    std::function<bool(const std::string& version, const std::string& message, const git_object* tag)>;
// As above, where a tag `acceptable` refuses is passed over and its name goes to `skipped` when it
// would otherwise have been chosen (its version not below the chosen one's). The test runs only
// for a tag that would replace the choice so far.
std::optional<ReleasePayloadFiles> release_tag_payload_and_files(git_repository* repo,
                                                                 std::string_view doc_id,
                                                                 const std::vector<std::string>& files,
                                                                 const ReleaseCandidateTest& acceptable,
                                                                 std::vector<std::string>& skipped);
// The same with the test given the commit the tag leads to (nullopt when it leads to none) in
// place of the tag.
using ReleaseCommitTest = std::function<bool(const std::string& version, const std::string& message,
                                             const std::optional<git::Id>& tagged)>;
std::optional<ReleasePayloadFiles> release_tag_payload_and_files(git_repository* repo,
                                                                 std::string_view doc_id,
                                                                 const std::vector<std::string>& files,
                                                                 const ReleaseCommitTest& acceptable,
                                                                 std::vector<std::string>& skipped);

// The tree id of the tip of the released branch as the released readers take it: the local
// branch "main" when it exists, else "master"; nullopt when neither exists or the one found does
// not lead to a commit.
std::optional<git_oid> released_tip_tree_id(git_repository* repo);
// The bytes of the top-level file `name` at that tip; nullopt when there is no tip or the file is
// not a blob there. Throws when the tip's tree cannot be read.
std::optional<std::string> released_tip_file(git_repository* repo, const char* name);
// The UTF-8 text of `file_path` (relative, "/"-separated) in `tree`; nullopt on any failure.
std::optional<std::string> file_in_tree(git_repository* repo, const git_tree* tree,
                                        std::string_view file_path);
// Every distinct content the top-level file `name` had in the commits reachable from the released
// tip (side branches included), oldest first; empty when there is no tip. Each commit is read once.
std::vector<std::string> released_file_versions(git_repository* repo, const char* name);

}  // namespace pexa
