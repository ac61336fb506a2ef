// Commits that take some governance files from their first parent's tree, whatever the index, the
// work tree or the given tree holds of them: the tree work of the signed-commit writer, which
// decides what is carried and how a commit is signed.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "version_control/commit_writer.h"
#include "version_control/handles.h"

namespace pexa {

class OpenedRepository;

namespace git {

// The top-level files a commit may not change, and the content believed of one of them at a
// commit (nullopt when none is), which a source tree naming the file twice is given instead.
struct CarriedFiles {
  std::vector<const char*> names;
  std::function<std::optional<std::string>(const Id& commit, const char* name)> believed_text;
};

// `tree` with the carried entries as `commit`'s root tree holds them.
Id tree_carrying(const OpenedRepository& repo, const Id& tree, const Id& commit, const CarriedFiles& carried);

// Writes the commit of `tree` (its carried entries taken from the first parent's tree) on
// `parents` and moves `update_ref` to it.
Id write_carrying_commit(const OpenedRepository& repo, const std::string& update_ref, const Id& tree,
                         const std::vector<Id>& parents, const std::string& msg, std::string_view signer_name,
                         const When* when, const CommitSigner& sign, const CarriedFiles& carried);

// The same of the index's tree on HEAD's branch.
Id commit_index_carrying(const OpenedRepository& repo, const std::string& msg, std::string_view signer_name,
                         const CommitSigner& sign, const CarriedFiles& carried);

// Commits the file `relative_path` as the work tree holds it on HEAD's branch unless the tree
// comes out as HEAD's: through the index of an opening of its own, or, `by_checkout`, from HEAD's
// tree and the file alone.
void commit_file_carrying(const OpenedRepository& repo, std::string_view relative_path,
                          const std::string& msg, std::string_view signer_name, const CommitSigner& sign,
                          const CarriedFiles& carried, bool by_checkout);

}  // namespace git
}  // namespace pexa
