// The libgit2 half of writing a signed commit: the commit text, the commit stored with its
// signature in the header "gpgsig" exactly as stock git writes it, and the branch moved with the
// message as its reflog text. What signs the text is handed in, so version control needs no keys.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "version_control/git.h"
#include "version_control/handles.h"

struct git_time;

namespace pexa::git {

// A commit's time: seconds since 1970 and the offset of its local time from UTC, in minutes.
struct When {
  std::int64_t seconds = 0;
  int offset_minutes = 0;
};

// Answers the armoured signature of a commit's text; throws when it cannot sign.
using CommitSigner = std::function<std::string(const std::string& commit_text)>;

// Writes a commit of `tree` with `parents` and the message `msg` as it stands, author and
// committer person_name(signer_name) with the fixed no-reply address at `when` (now, with the local
// offset, when null), signed by `sign`, and moves `update_ref` to it unconditionally.
git_oid write_commit(git_repository* repo, const std::string& update_ref, const git_tree* tree,
                     const std::vector<const git_commit*>& parents, const std::string& msg,
                     std::string_view signer_name, const git_time* when, const CommitSigner& sign);
// The same at `when`.
Id write_commit(git_repository* repo, const std::string& update_ref, const git_tree* tree,
                const std::vector<const git_commit*>& parents, const std::string& msg,
                std::string_view signer_name, const When& when, const CommitSigner& sign);

// HEAD's reference name and commit, and the tree of the index held in memory (the index file is
// not written): what a commit of the index on HEAD is made of.
struct IndexOnHead {
  std::string ref_name;
  Commit parent;
  Tree tree;
};
IndexOnHead index_on_head(git_repository* repo);

// Stages one work-tree file (path relative to the work-tree root, checked not to leave it) and
// writes the index. Answers the repository when the staged tree differs from HEAD's, null when it
// does not or HEAD is unborn.
Repository stage_file_if_changed(const std::filesystem::path& repo_path, std::string_view relative_path);

// HEAD's reference name and commit, and HEAD's tree with one work-tree file (path relative to the
// work-tree root, checked not to leave it) as staging it would record it; neither the index nor
// its file is read or written. For a writer whose index a checkout that follows brings up to date.
// Tree and parent are null when HEAD is unborn.
IndexOnHead work_tree_file_on_head(git_repository* repo, std::string_view relative_path);

}  // namespace pexa::git
