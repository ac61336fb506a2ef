// The signed-commit writer of every operation that commits: the commit text comes from libgit2, its
// SSH signature (namespace "git") goes into the header "gpgsig" exactly as stock git writes it, and
// the branch reference is moved with the message as its reflog text.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "signing/keys.h"
#include "version_control/commit_text.h"
#include "version_control/commit_writer.h"
#include "version_control/git.h"
#include "version_control/handles.h"

namespace pexa::git {
struct CommitSignature;
}  // namespace pexa::git

namespace pexa {

class OpenedRepository;

// The message as committed: one_line of the text (one final line feed of the text dropped first)
// followed by exactly one line feed, so no message can grow extra lines or trailers.
std::string commit_message(std::string_view text);

// The commit's signing key when its "gpgsig" header (git::commit_signature) is an SSH signature in
// namespace "git" over the commit text, made by the key it names.
std::optional<PublicKey> commit_signer(const git::CommitSignature& signed_commit);

// The governance files (".pexa-signers.json", ".pexa-company.json") a commit may change. Every
// commit takes the others from its first parent's root tree as they stand there (the first entry
// of a tree that names one twice, the blob the believed state reads), whatever the tree handed in
// holds: only the governance operations change one, each its own file.
// Both is for the benchmarks' hand-made histories; the program's own operations change one.
enum class GovernanceFiles { None, TrustList, Company, Both };

// Writes a commit of the tree `tree` with the commits `parents`, author and committer
// person_name(signer_name) with the fixed no-reply address at `when` (the current time and local
// UTC offset when null), signed with `key`, and moves `update_ref` (a full reference name, e.g.
// "refs/heads/main") to it unconditionally. The tree and the parents are objects the caller has
// just read or written, so reading them here costs no more than a look into libgit2's cache.
// "git_failed" for libgit2 failures, "signing_failed" when signing fails (nothing is stored then).
git::Id write_signed_commit(const OpenedRepository& repo, const std::string& update_ref, const git::Id& tree,
                            const std::vector<git::Id>& parents, std::string_view message,
                            std::string_view signer_name, const DeviceKey& key,
                            const git::When* when = nullptr, GovernanceFiles may = GovernanceFiles::None);

// The same with a message of one subject line, a blank line and one line per trailer ("Name: value");
// it changes no governance file.
git::Id write_signed_commit_with_trailers(const OpenedRepository& repo, const std::string& update_ref,
                                          const git::Id& tree, const std::vector<git::Id>& parents,
                                          std::string_view subject, const std::vector<std::string>& trailers,
                                          std::string_view signer_name, const DeviceKey& key);

// Commits the index held in memory on HEAD: HEAD's commit is the one parent, the reference HEAD
// points at is moved. Does not write the index file. Answers the new commit's id.
git::Id commit_index_on_head(const OpenedRepository& repo, std::string_view message,
                             std::string_view signer_name, const DeviceKey& key,
                             GovernanceFiles may = GovernanceFiles::None);

// `tree` with both governance files as the root tree of `commit` holds them: the tree of a merge
// that takes them from the side that already holds the others' last change.
git::Id tree_with_governance_of(const OpenedRepository& repo, const git::Id& tree, const git::Id& commit);

// Stages one work-tree file (path relative to the work-tree root), writes the index and commits it
// on HEAD's branch with commit_message(message) unless the resulting tree equals HEAD's. A
// governance file may change only when it is the file staged. Does
// nothing when HEAD is unborn. "git_failed", "invalid_path" for a path that leaves the work tree or
// passes a symbolic link, "signing_failed".
// With IndexUpdate::ByCheckout the commit is made from HEAD's tree and the file alone: the index
// is neither read nor written, and a checkout of the new HEAD over the tree it was made on (as a
// clone's checkout of the rest of its work tree is) brings the index up to date.
enum class IndexUpdate { Staged, ByCheckout };
void commit_file_if_changed(const OpenedRepository& repo, std::string_view relative_path,
                            std::string_view message, std::string_view signer_name, const DeviceKey& key,
                            IndexUpdate index = IndexUpdate::Staged);

}  // namespace pexa
