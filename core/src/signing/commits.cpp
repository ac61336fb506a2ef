#include "signing/commits.h"

#include "base/crash_point.h"
#include "base/error.h"
#include "version_control/git.h"
#include "base/paths.h"
#include "signing/device_key.h"

namespace pexa {

std::string commit_message(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return one_line(text) + "\n";
}

namespace {

git_oid write_signed(git_repository* repo, const std::string& update_ref, const git_tree* tree,
                     const std::vector<const git_commit*>& parents, const std::string& msg,
                     std::string_view signer_name, const DeviceKey& key, const git_time* when) {
  const std::string name = person_name(signer_name);
  git_signature* raw_sig = nullptr;
  if (when) {
    git::check(git_signature_new(&raw_sig, name.c_str(), PEXA_NOREPLY_EMAIL, when->time, when->offset),
               "commit signature");
  } else {
    git::check(git_signature_now(&raw_sig, name.c_str(), PEXA_NOREPLY_EMAIL), "commit signature");
  }
  git::Signature who(raw_sig);

  git::Buf text;
  std::vector<const git_commit*> parent_list = parents;
  git::check(git_commit_create_buffer(&text, repo, who.get(), who.get(), nullptr, msg.c_str(), tree,
                                      parent_list.size(), parent_list.data()),
             "commit text");
  std::string signature = sign_commit_with(key, text.str());
  // libgit2 ends the header field with its own line feed; stock git consumes the armour's last one.
  if (!signature.empty() && signature.back() == '\n') signature.pop_back();

  git_oid id;
  git::check(git_commit_create_with_signature(&id, repo, text.str().c_str(), signature.c_str(), "gpgsig"),
             "signed commit");
  testing_hooks::crash_point();
  git_reference* raw_ref = nullptr;
  git::check(git_reference_create(&raw_ref, repo, update_ref.c_str(), &id, 1, msg.c_str()), "move branch");
  git::Reference moved(raw_ref);
  testing_hooks::crash_point();
  return id;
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
  git_reference* raw_head = nullptr;
  git::check(git_repository_head(&raw_head, repo), "resolve HEAD");
  git::Reference head(raw_head);
  const std::string ref_name = git_reference_name(head.get());
  git_object* raw_parent = nullptr;
  git::check(git_reference_peel(&raw_parent, head.get(), GIT_OBJECT_COMMIT), "HEAD commit");
  git::Commit parent(reinterpret_cast<git_commit*>(raw_parent));

  git_index* raw_index = nullptr;
  git::check(git_repository_index(&raw_index, repo), "index");
  git::Index index(raw_index);
  git_oid tree_id;
  git::check(git_index_write_tree(&tree_id, index.get()), "tree from index");
  testing_hooks::crash_point();
  git_tree* raw_tree = nullptr;
  git::check(git_tree_lookup(&raw_tree, repo, &tree_id), "tree");
  git::Tree tree(raw_tree);
  return write_signed_commit(repo, ref_name, tree.get(), {parent.get()}, message, signer_name, key);
}

void commit_file_if_changed(const std::filesystem::path& repo_path, std::string_view relative_path,
                            std::string_view message, std::string_view signer_name, const DeviceKey& key) {
  git::Repository repo = git::discover_repository(repo_path, ErrorKind::GitFailed);
  const char* workdir = git_repository_workdir(repo.get());
  if (!workdir) fail(ErrorKind::GitFailed, "repository has no work tree");

  git_reference* raw_head = nullptr;
  int rc = git_repository_head(&raw_head, repo.get());
  if (rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND) return;
  git::check(rc, "resolve HEAD");
  git::Reference head(raw_head);
  git_object* raw_commit = nullptr;
  git::check(git_reference_peel(&raw_commit, head.get(), GIT_OBJECT_COMMIT), "HEAD commit");
  git::Commit head_commit(reinterpret_cast<git_commit*>(raw_commit));

  checked_worktree_path(workdir, relative_path);  // no escape, no .git, no link on the way
  git_index* raw_index = nullptr;
  git::check(git_repository_index(&raw_index, repo.get()), "index");
  git::Index index(raw_index);
  const std::string rel(relative_path);
  git::check(git_index_add_bypath(index.get(), rel.c_str()), "stage file");
  git::check(git_index_write(index.get()), "write index");
  testing_hooks::crash_point();
  git_oid tree_id;
  git::check(git_index_write_tree(&tree_id, index.get()), "tree from index");
  if (git_oid_equal(&tree_id, git_commit_tree_id(head_commit.get()))) return;

  commit_index_on_head(repo.get(), message, signer_name, key);
}

}  // namespace pexa
