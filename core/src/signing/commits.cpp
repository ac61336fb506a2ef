#include "signing/commits.h"

#include "signing/device_key.h"
#include "signing/sshsig.h"
#include "version_control/commit_writer.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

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

git_oid write_signed(git_repository* repo, const std::string& update_ref, const git_tree* tree,
                     const std::vector<const git_commit*>& parents, const std::string& msg,
                     std::string_view signer_name, const DeviceKey& key, const git_time* when) {
  return git::write_commit(repo, update_ref, tree, parents, msg, signer_name, when,
                           [&](const std::string& text) { return sign_commit_with(key, text); });
}

// The tree and parents by id, read from the repository's object cache.
git_oid write_signed_ids(git_repository* repo, const std::string& update_ref, const git_oid& tree_id,
                         const std::vector<git_oid>& parent_ids, const std::string& msg,
                         std::string_view signer_name, const DeviceKey& key, const git_time* when) {
  const git::Tree tree = git::lookup_tree(repo, tree_id, "tree");
  std::vector<git::Commit> held;
  std::vector<const git_commit*> parents;
  held.reserve(parent_ids.size());
  for (const git_oid& id : parent_ids)
    parents.push_back(held.emplace_back(git::lookup_commit(repo, id, "parent")).get());
  return write_signed(repo, update_ref, tree.get(), parents, msg, signer_name, key, when);
}

git_oid commit_on_head(git_repository* repo, std::string_view message, std::string_view signer_name,
                       const DeviceKey& key) {
  git::IndexOnHead head = git::index_on_head(repo);
  return write_signed(repo, head.ref_name, head.tree.get(), {head.parent.get()}, commit_message(message),
                      signer_name, key, nullptr);
}

}  // namespace

git_oid write_signed_commit(const OpenedRepository& repo, const std::string& update_ref, const git_oid& tree,
                            const std::vector<git_oid>& parents, std::string_view message,
                            std::string_view signer_name, const DeviceKey& key, const git_time* when) {
  return write_signed_ids(repo.handle(), update_ref, tree, parents, commit_message(message), signer_name, key,
                          when);
}

git_oid write_signed_commit_with_trailers(const OpenedRepository& repo, const std::string& update_ref,
                                          const git_oid& tree, const std::vector<git_oid>& parents,
                                          std::string_view subject, const std::vector<std::string>& trailers,
                                          std::string_view signer_name, const DeviceKey& key) {
  std::string msg = commit_message(subject);
  if (!trailers.empty()) msg += "\n";
  for (const std::string& t : trailers) msg += one_line(t) + "\n";
  return write_signed_ids(repo.handle(), update_ref, tree, parents, msg, signer_name, key, nullptr);
}

git_oid commit_index_on_head(const OpenedRepository& repo, std::string_view message,
                             std::string_view signer_name, const DeviceKey& key) {
  return commit_on_head(repo.handle(), message, signer_name, key);
}

void commit_file_if_changed(const OpenedRepository& repo, std::string_view relative_path,
                            std::string_view message, std::string_view signer_name, const DeviceKey& key) {
  // Staged and committed through an opening of its own, whose index is read from the file as the
  // work tree's writers left it, not as this opening last saw it.
  git::Repository staged = git::stage_file_if_changed(repo.root(), relative_path);
  if (staged) commit_on_head(staged.get(), message, signer_name, key);
}

}  // namespace pexa
