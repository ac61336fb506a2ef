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

}  // namespace git
}  // namespace pexa
