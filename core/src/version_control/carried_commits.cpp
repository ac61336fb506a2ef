#include "version_control/carried_commits.h"

#include "version_control/libgit2.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/tree_changes.h"

namespace pexa::git {

namespace {

// `tree` with the carried entries as `source`'s root tree holds them. A name that tree holds twice
// carries no file anyone may believe, and neither of its entries is taken: the file gets the
// content believed at `source` (none when nothing is).
git_oid carried_tree(git_repository* repo, const git_tree* tree, const git_commit* source,
                     const CarriedFiles& carried) {
  const Tree from = commit_tree(source, "parent tree");
  const std::vector<const char*>& names = carried.names;
  const std::vector<RootEntry> there = top_entries(from.get(), names);
  std::vector<const char*> as_they_stand;
  std::vector<const char*> repeated;
  for (std::size_t i = 0; i < names.size(); ++i)
    (there[i].repeated ? repeated : as_they_stand).push_back(names[i]);
  git_oid id = tree_with_entries_of(repo, tree, from.get(), as_they_stand, "carry governance files");
  if (repeated.empty()) return id;
  std::vector<git_tree_update> updates;
  for (const char* name : repeated) {
    const std::optional<std::string> text = carried.believed_text(commit_id(source), name);
    git_tree_update u{};
    u.path = name;
    if (text) {
      u.action = GIT_TREE_UPDATE_UPSERT;
      u.id = write_blob(repo, *text, "believed governance file");
      u.filemode = GIT_FILEMODE_BLOB;
    } else {
      u.action = GIT_TREE_UPDATE_REMOVE;
      if (!top_entry(lookup_tree(repo, id, "carried tree").get(), name)) continue;
    }
    updates.push_back(u);
  }
  if (updates.empty()) return id;
  const Tree carried_one = lookup_tree(repo, id, "carried tree");
  return updated_tree(repo, carried_one.get(), updates, "carry governance files");
}

// Every commit takes the carried files from its first parent's tree, never from the index or the
// work tree, which a checkout of a tree naming a file twice (or anyone's hand) may have filled
// otherwise: a writer signs no governance change it did not make.
git_oid write_carried(git_repository* repo, const std::string& update_ref, const git_tree* tree,
                      const std::vector<const git_commit*>& parents, const std::string& msg,
                      std::string_view signer_name, const When* when, const CommitSigner& sign,
                      const CarriedFiles& carried) {
  Tree held;
  if (!parents.empty()) {
    const git_oid id = carried_tree(repo, tree, parents[0], carried);
    if (!same_id(id, tree_id(tree))) {
      held = lookup_tree(repo, id, "carried tree");
      tree = held.get();
    }
  }
  if (when) return write_commit(repo, update_ref, tree, parents, msg, signer_name, *when, sign);
  return write_commit(repo, update_ref, tree, parents, msg, signer_name, nullptr, sign);
}

git_oid commit_on_head(git_repository* repo, const std::string& msg, std::string_view signer_name,
                       const CommitSigner& sign, const CarriedFiles& carried) {
  IndexOnHead head = index_on_head(repo);
  return write_carried(repo, head.ref_name, head.tree.get(), {head.parent.get()}, msg, signer_name, nullptr,
                       sign, carried);
}

}  // namespace

Id tree_carrying(const OpenedRepository& repo, const Id& tree, const Id& commit,
                 const CarriedFiles& carried) {
  const Tree given = lookup_tree(repo.handle(), tree, "tree");
  const Commit source = lookup_commit(repo.handle(), commit, "commit");
  return carried_tree(repo.handle(), given.get(), source.get(), carried);
}

// The tree and parents by id, read from the repository's object cache.
Id write_carrying_commit(const OpenedRepository& repo, const std::string& update_ref, const Id& tree_of,
                         const std::vector<Id>& parent_ids, const std::string& msg,
                         std::string_view signer_name, const When* when, const CommitSigner& sign,
                         const CarriedFiles& carried) {
  git_repository* raw = repo.handle();
  const Tree tree = lookup_tree(raw, tree_of, "tree");
  std::vector<Commit> held;
  std::vector<const git_commit*> parents;
  held.reserve(parent_ids.size());
  for (const Id& id : parent_ids)
    parents.push_back(held.emplace_back(lookup_commit(raw, id, "parent")).get());
  return write_carried(raw, update_ref, tree.get(), parents, msg, signer_name, when, sign, carried);
}

Id commit_index_carrying(const OpenedRepository& repo, const std::string& msg, std::string_view signer_name,
                         const CommitSigner& sign, const CarriedFiles& carried) {
  return commit_on_head(repo.handle(), msg, signer_name, sign, carried);
}

void commit_file_carrying(const OpenedRepository& repo, std::string_view relative_path,
                          const std::string& msg, std::string_view signer_name, const CommitSigner& sign,
                          const CarriedFiles& carried, bool by_checkout) {
  if (by_checkout) {
    IndexOnHead head = work_tree_file_on_head(repo.handle(), relative_path);
    if (!head.parent) return;
    if (same_id(carried_tree(repo.handle(), head.tree.get(), head.parent.get(), carried),
                commit_tree_id(head.parent.get())))
      return;
    write_carried(repo.handle(), head.ref_name, head.tree.get(), {head.parent.get()}, msg, signer_name,
                  nullptr, sign, carried);
    return;
  }
  // Staged and committed through an opening of its own, whose index is read from the file as the
  // work tree's writers left it, not as this opening last saw it.
  Repository staged = stage_file_if_changed(repo.root(), relative_path);
  if (!staged) return;
  IndexOnHead head = index_on_head(staged.get());
  // What the index held of a governance file beside it is not this commit's change.
  if (same_id(carried_tree(staged.get(), head.tree.get(), head.parent.get(), carried),
              commit_tree_id(head.parent.get())))
    return;
  commit_on_head(staged.get(), msg, signer_name, sign, carried);
}

}  // namespace pexa::git
