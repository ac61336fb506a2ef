#include "signing/commits.h"

#include "company/company.h"
#include "signing/believed.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "signing/sshsig.h"
#include "version_control/commit_writer.h"
#include "version_control/libgit2.h"  // TEMPORARY
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/tree_changes.h"

namespace pexa {

std::string commit_message(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return one_line(text) + "\n";
}

std::optional<PublicKey> commit_signer(const git::CommitSignature& signed_commit) {
  const std::string& armour = signed_commit.signature;
  std::optional<PublicKey> key = sshsig_public_key(armour);
  if (!key || !sshsig_verify(armour, kGitNamespace, signed_commit.signed_data, *key)) return std::nullopt;
  return key;
}

namespace {

// The governance files a commit may not change.
std::vector<const char*> carried_files(GovernanceFiles may) {
  std::vector<const char*> out;
  if (may == GovernanceFiles::Both) return out;
  if (may != GovernanceFiles::TrustList) out.push_back(kSignersFile);
  if (may != GovernanceFiles::Company) out.push_back(kCompanyFile);
  return out;
}

// `tree` with the governance entries `may` does not name as `source`'s root tree holds them. A
// name that tree holds twice carries no file anyone may believe, and neither of its entries is
// taken: the file gets the content believed at `source` (none when nothing is).
git_oid carried_tree(const OpenedRepository& opened, git_repository* repo, const git_tree* tree,
                     const git_commit* source, GovernanceFiles may) {
  const git::Tree from = git::commit_tree(source, "parent tree");
  const std::vector<const char*> names = carried_files(may);
  const std::vector<git::RootEntry> there = git::top_entries(from.get(), names);
  std::vector<const char*> as_they_stand;
  std::vector<const char*> repeated;
  for (std::size_t i = 0; i < names.size(); ++i)
    (there[i].repeated ? repeated : as_they_stand).push_back(names[i]);
  git_oid id = git::tree_with_entries_of(repo, tree, from.get(), as_they_stand, "carry governance files");
  if (repeated.empty()) return id;
  std::vector<git_tree_update> updates;
  for (const char* name : repeated) {
    const std::optional<std::string> text =
        believed::believed_file_text(opened, git::commit_id(source), name);
    git_tree_update u{};
    u.path = name;
    if (text) {
      u.action = GIT_TREE_UPDATE_UPSERT;
      u.id = git::write_blob(repo, *text, "believed governance file");
      u.filemode = GIT_FILEMODE_BLOB;
    } else {
      u.action = GIT_TREE_UPDATE_REMOVE;
      if (!git::top_entry(git::lookup_tree(repo, id, "carried tree").get(), name)) continue;
    }
    updates.push_back(u);
  }
  if (updates.empty()) return id;
  const git::Tree carried = git::lookup_tree(repo, id, "carried tree");
  return git::updated_tree(repo, carried.get(), updates, "carry governance files");
}

// Every commit takes the governance files it may not change from its first parent's tree, never
// from the index or the work tree, which a checkout of a tree naming a file twice (or anyone's
// hand) may have filled otherwise: a writer signs no governance change it did not make.
// `repo` is the opening that writes, `opened` the repository's opening the believed state is read
// through (the same, or the one a staging opening was made from).
git_oid write_signed(const OpenedRepository& opened, git_repository* repo, const std::string& update_ref,
                     const git_tree* tree, const std::vector<const git_commit*>& parents,
                     const std::string& msg, std::string_view signer_name, const DeviceKey& key,
                     const git::When* when, GovernanceFiles may) {
  git::Tree carried;
  if (!parents.empty()) {
    const git_oid id = carried_tree(opened, repo, tree, parents[0], may);
    if (!git::same_id(id, git::tree_id(tree))) {
      carried = git::lookup_tree(repo, id, "carried tree");
      tree = carried.get();
    }
  }
  const git::CommitSigner sign = [&](const std::string& text) { return sign_commit_with(key, text); };
  if (when) return git::write_commit(repo, update_ref, tree, parents, msg, signer_name, *when, sign);
  return git::write_commit(repo, update_ref, tree, parents, msg, signer_name, nullptr, sign);
}

// The tree and parents by id, read from the repository's object cache.
git_oid write_signed_ids(const OpenedRepository& opened, const std::string& update_ref,
                         const git::Id& tree_id, const std::vector<git::Id>& parent_ids,
                         const std::string& msg, std::string_view signer_name, const DeviceKey& key,
                         const git::When* when, GovernanceFiles may) {
  git_repository* repo = opened.handle();
  const git::Tree tree = git::lookup_tree(repo, tree_id, "tree");
  std::vector<git::Commit> held;
  std::vector<const git_commit*> parents;
  held.reserve(parent_ids.size());
  for (const git::Id& id : parent_ids)
    parents.push_back(held.emplace_back(git::lookup_commit(repo, id, "parent")).get());
  return write_signed(opened, repo, update_ref, tree.get(), parents, msg, signer_name, key, when, may);
}

git_oid commit_on_head(const OpenedRepository& opened, git_repository* repo, std::string_view message,
                       std::string_view signer_name, const DeviceKey& key, GovernanceFiles may) {
  git::IndexOnHead head = git::index_on_head(repo);
  return write_signed(opened, repo, head.ref_name, head.tree.get(), {head.parent.get()},
                      commit_message(message), signer_name, key, nullptr, may);
}

}  // namespace

git::Id write_signed_commit(const OpenedRepository& repo, const std::string& update_ref, const git::Id& tree,
                            const std::vector<git::Id>& parents, std::string_view message,
                            std::string_view signer_name, const DeviceKey& key, const git::When* when,
                            GovernanceFiles may) {
  return write_signed_ids(repo, update_ref, tree, parents, commit_message(message), signer_name, key, when,
                          may);
}

git::Id write_signed_commit_with_trailers(const OpenedRepository& repo, const std::string& update_ref,
                                          const git::Id& tree, const std::vector<git::Id>& parents,
                                          std::string_view subject, const std::vector<std::string>& trailers,
                                          std::string_view signer_name, const DeviceKey& key) {
  std::string msg = commit_message(subject);
  if (!trailers.empty()) msg += "\n";
  for (const std::string& t : trailers) msg += one_line(t) + "\n";
  return write_signed_ids(repo, update_ref, tree, parents, msg, signer_name, key, nullptr,
                          GovernanceFiles::None);
}

git::Id commit_index_on_head(const OpenedRepository& repo, std::string_view message,
                             std::string_view signer_name, const DeviceKey& key, GovernanceFiles may) {
  return commit_on_head(repo, repo.handle(), message, signer_name, key, may);
}

git::Id tree_with_governance_of(const OpenedRepository& repo, const git::Id& tree, const git::Id& commit) {
  const git::Tree given = git::lookup_tree(repo.handle(), tree, "tree");
  const git::Commit source = git::lookup_commit(repo.handle(), commit, "commit");
  return carried_tree(repo, repo.handle(), given.get(), source.get(), GovernanceFiles::None);
}

void commit_file_if_changed(const OpenedRepository& repo, std::string_view relative_path,
                            std::string_view message, std::string_view signer_name, const DeviceKey& key,
                            IndexUpdate index) {
  // The one file it stages is the one governance file it may change.
  const GovernanceFiles may = relative_path == kSignersFile   ? GovernanceFiles::TrustList
                              : relative_path == kCompanyFile ? GovernanceFiles::Company
                                                              : GovernanceFiles::None;
  if (index == IndexUpdate::ByCheckout) {
    git::IndexOnHead head = git::work_tree_file_on_head(repo.handle(), relative_path);
    if (!head.parent) return;
    if (git::same_id(carried_tree(repo, repo.handle(), head.tree.get(), head.parent.get(), may),
                     git::commit_tree_id(head.parent.get())))
      return;
    write_signed(repo, repo.handle(), head.ref_name, head.tree.get(), {head.parent.get()},
                 commit_message(message), signer_name, key, nullptr, may);
    return;
  }
  // Staged and committed through an opening of its own, whose index is read from the file as the
  // work tree's writers left it, not as this opening last saw it.
  git::Repository staged = git::stage_file_if_changed(repo.root(), relative_path);
  if (!staged) return;
  git::IndexOnHead head = git::index_on_head(staged.get());
  // What the index held of a governance file beside it is not this commit's change.
  if (git::same_id(carried_tree(repo, staged.get(), head.tree.get(), head.parent.get(), may),
                   git::commit_tree_id(head.parent.get())))
    return;
  commit_on_head(repo, staged.get(), message, signer_name, key, may);
}

}  // namespace pexa
