// The reads and writes of objects and references that code above this folder calls, in the value
// types of handles.h and opened_objects.h on a repository a command opened: the same functions as
// objects.h, branches.h, reference_moves.h and git.h, which take and give libgit2's own types.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "version_control/handles.h"
#include "version_control/opened_objects.h"

namespace pexa {

class OpenedRepository;

// The branch `name` of that kind; nullopt when it does not exist, "git_failed" on other failures.
std::optional<OpenedReference> find_branch(const OpenedRepository& repo, const std::string& name,
                                           git::BranchKind kind);
// The commit of a branch name read as a local branch (unless `local_first` is false), else as a
// remote-tracking one; nullopt when neither exists, "git_failed" when the one found leads to none.
std::optional<OpenedCommit> tip_of(const OpenedRepository& repo, const std::string& branch,
                                   bool local_first = true);
// The tip of "main", else of "master", else the commit HEAD resolves to; "git_failed".
OpenedCommit released_commit(const OpenedRepository& repo);
// The tree of the tip of the released branch as released_tip_tree_id finds it; nullopt when there
// is none or it does not read.
std::optional<OpenedTree> released_tip_tree(const OpenedRepository& repo);

namespace git {

// The object the direct reference `name` points to; nullopt when it is missing or symbolic.
std::optional<Id> direct_target(const OpenedRepository& repo, const std::string& name);
// The id `name` resolves to; nullopt on any failure.
std::optional<Id> reference_id(const OpenedRepository& repo, const std::string& name);
// The full names of the direct references below `folder` (ending in "/"), as read from the
// reference files without libgit2's own listing; nullopt when only that listing answers right.
std::optional<std::vector<std::string>> reference_names_in_folder(const OpenedRepository& repo,
                                                                  const std::string& folder);
// Writes `bytes` as a blob; "git_failed" with `what`.
Id write_blob(const OpenedRepository& repo, std::string_view bytes, const char* what);
// Creates the annotated tag `name` (below refs/tags/) of the commit `commit`, its tagger `tagger_name`
// <`tagger_email`> now in the local UTC offset; fails when it exists ("git_failed": "tagger",
// "release commit", "create release tag").
void create_release_tag(const OpenedRepository& repo, const std::string& name, const Id& commit,
                        const std::string& tagger_name, const char* tagger_email, const std::string& message);
// The best common ancestor of two commits; nullopt when they have none or it cannot be found.
std::optional<Id> merge_base(const OpenedRepository& repo, const Id& a, const Id& b);
// The commits `tip` has in its history (itself included) that `hidden` has not, newest first.
// "git_failed" when the history does not read.
std::vector<Id> commits_not_in(const OpenedRepository& repo, const Id& tip, const Id& hidden);

// One line of a difference between two texts: its side and its bytes as the texts hold them (the
// line break included), valid during the call that hands it over.
struct TextDiffLine {
  enum class Kind { Context, Addition, Deletion };
  Kind kind = Kind::Context;
  std::string_view content;
};
// Calls `line` for every line of every hunk of the difference between two texts, in order, as
// for_each_diff_line does (a line that is neither added nor deleted counts as context).
void for_each_text_diff_line(std::string_view old_text, std::string_view new_text, const char* what,
                             const std::function<void(const TextDiffLine&)>& line);

// ---- What a synchronisation reads and writes besides ----------------------------------------

// direct_target, when that object is a commit of the object store.
std::optional<Id> direct_commit(const OpenedRepository& repo, const std::string& name);
// Whether `commit` has `ancestor` in its history (a commit is not its own descendant); "git_failed"
// with `what` when the history does not read.
bool is_descendant(const OpenedRepository& repo, const Id& commit, const Id& ancestor, const char* what);
// The same where a history that does not read holds nothing.
bool descends_from(const OpenedRepository& repo, const Id& commit, const Id& ancestor);
// The id of the commit the revision `spec` names, through tags; nullopt when it names none.
std::optional<Id> revision_commit(const OpenedRepository& repo, const std::string& spec);
// The id written by the 40 hex digits `text` begins with; nullopt when it does not begin so.
std::optional<Id> leading_id(std::string_view text);

// The tree of the merge of `ours` and `theirs` (libgit2's default merge, in memory); nullopt when
// it has conflicts. "git_failed" ("merge", "write merged tree").
std::optional<Id> merged_tree(const OpenedRepository& repo, const OpenedCommit& ours,
                              const OpenedCommit& theirs);
// Writes a commit of `tree` with `parents`, author and committer `name` <`email`> now, signed by
// `sign`; no reference moves. "git_failed" ("signature", "merge commit text", "signed merge
// commit"), or what `sign` throws.
Id write_signed_merge(const OpenedRepository& repo, const std::string& name, const char* email,
                      const std::string& message, const OpenedTree& tree,
                      const std::vector<const OpenedCommit*>& parents,
                      const std::function<std::string(const std::string&)>& sign);

}  // namespace git
}  // namespace pexa
