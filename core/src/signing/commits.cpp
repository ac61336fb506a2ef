#include "signing/commits.h"

#include "signing/device_key.h"
#include "signing/sshsig.h"
#include "version_control/commit_writer.h"
#include "version_control/objects.h"

namespace pexa {

std::string commit_message(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return one_line(text) + "\n";
}

std::optional<PublicKey> commit_signer(git_repository* repo, const git_oid& id) {
  std::optional<git::CommitSignature> signed_commit = git::commit_signature(repo, id);
  if (!signed_commit) return std::nullopt;
  const std::string& armour = signed_commit->signature;
  std::optional<PublicKey> key = sshsig_public_key(armour);
  if (!key || !sshsig_verify(armour, kGitNamespace, signed_commit->signed_data, *key)) return std::nullopt;
  return key;
}

namespace {

git_oid write_signed(git_repository* repo, const std::string& update_ref, const git_tree* tree,
                     const std::vector<const git_commit*>& parents, const std::string& msg,
                     std::string_view signer_name, const DeviceKey& key, const git_time* when) {
  return git::write_commit(repo, update_ref, tree, parents, msg, signer_name, when,
                           [&](const std::string& text) { return sign_commit_with(key, text); });
}

}  // namespace

git_oid write_signed_commit(git_repository* repo, const std::string& update_ref, const git_tree* tree,
                            const std::vector<const git_commit*>& parents, std::string_view message,
                            std::string_view signer_name, const DeviceKey& key, const git_time* when) {
  return write_signed(repo, update_ref, tree, parents, commit_message(message), signer_name, key, when);
}

git_oid write_signed_commit_with_trailers(git_repository* repo, const std::string& update_ref,
                                          const git_tree* tree, const std::vector<const git_commit*>& parents,
                                          std::string_view subject, const std::vector<std::string>& trailers,
                                          std::string_view signer_name, const DeviceKey& key) {
  std::string msg = commit_message(subject);
  if (!trailers.empty()) msg += "\n";
  for (const std::string& t : trailers) msg += one_line(t) + "\n";
  return write_signed(repo, update_ref, tree, parents, msg, signer_name, key, nullptr);
}

git_oid commit_index_on_head(git_repository* repo, std::string_view message, std::string_view signer_name,
                             const DeviceKey& key) {
  git::IndexOnHead head = git::index_on_head(repo);
  return write_signed_commit(repo, head.ref_name, head.tree.get(), {head.parent.get()}, message, signer_name,
                             key);
}

void commit_file_if_changed(const std::filesystem::path& repo_path, std::string_view relative_path,
                            std::string_view message, std::string_view signer_name, const DeviceKey& key) {
  git::Repository repo = git::stage_file_if_changed(repo_path, relative_path);
  if (repo) commit_index_on_head(repo.get(), message, signer_name, key);
}

}  // namespace pexa
