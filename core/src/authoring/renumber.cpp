#include "authoring/renumber.h"

#include "authoring/numbers.h"
#include "version_control/checkpoint.h"
#include "signing/commits.h"
#include "store/document.h"
#include "base/error.h"
#include "base/files.h"
#include "version_control/opened_repository.h"
#include "base/paths.h"
#include "signing/approvals.h"

namespace pexa {
namespace {

std::string blob_text(git_repository* repo, const git_tree* tree, const std::string& path) {
  git_tree_entry* raw_entry = nullptr;
  if (git_tree_entry_bypath(&raw_entry, tree, path.c_str()) < 0) fail(ErrorKind::NotADraft, "no " + path);
  git::TreeEntry entry(raw_entry);
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) fail(ErrorKind::NotADraft, path + " is no file");
  git_blob* raw_blob = nullptr;
  git::check(git_blob_lookup(&raw_blob, repo, git_tree_entry_id(entry.get())), "read document");
  git::Blob blob(raw_blob);
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                     static_cast<std::size_t>(git_blob_rawsize(blob.get())));
}

bool tree_has(const git_tree* tree, const std::string& path) {
  git_tree_entry* raw = nullptr;
  if (git_tree_entry_bypath(&raw, tree, path.c_str()) < 0) return false;
  git_tree_entry_free(raw);
  return true;
}

}  // namespace

CreatedDocument renumber_draft(const OpenedRepository& opened, std::string_view doc_id,
                               std::string_view signer_name, const DeviceKey& key) {
  if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, std::string(doc_id));
  const std::string old_id(doc_id);
  const std::size_t dash = old_id.find('-');
  if (dash == std::string::npos) fail(ErrorKind::InvalidPath, "document id without a type");
  const std::string doc_type = old_id.substr(0, dash);
  git_repository* repo = opened.handle();
  const std::filesystem::path& root = opened.root();

  const std::string old_branch = "wip/" + old_id;
  git::Reference draft = find_branch(repo, old_branch, GIT_BRANCH_LOCAL);
  if (!draft) fail(ErrorKind::NotADraft, "no draft " + old_id);
  git::Commit tip = peel_commit(draft.get());
  git_tree* raw_tree = nullptr;
  git::check(git_commit_tree(&raw_tree, tip.get()), "draft tree");
  git::Tree tree(raw_tree);

  const std::string old_file = old_id + ".md";
  const std::string text = blob_text(repo, tree.get(), old_file);
  DocumentMeta meta = parse(text).meta;
  // The local draft itself and its remote twin count, so the new number is past both.
  const std::string new_id = next_doc_id(opened, doc_type);
  meta.doc_id = new_id;
  const std::string new_text = meta_to_head(meta) + split_raw(text).body;
  const std::string new_file = new_id + ".md";

  git_oid blob_id;
  git::check(git_blob_create_from_buffer(&blob_id, repo, new_text.data(), new_text.size()), "write document");
  const std::string old_approvals = std::string(kApprovalsFolder) + "/" + old_id;
  std::vector<git_tree_update> updates;
  git_tree_update remove_old{};
  remove_old.action = GIT_TREE_UPDATE_REMOVE;
  remove_old.path = old_file.c_str();
  updates.push_back(remove_old);
  git_tree_update add_new{};
  add_new.action = GIT_TREE_UPDATE_UPSERT;
  add_new.id = blob_id;
  add_new.filemode = GIT_FILEMODE_BLOB;
  add_new.path = new_file.c_str();
  updates.push_back(add_new);
  if (tree_has(tree.get(), old_approvals)) {
    git_tree_update drop{};
    drop.action = GIT_TREE_UPDATE_REMOVE;
    drop.path = old_approvals.c_str();
    updates.push_back(drop);
  }
  git_oid new_tree_id;
  git::check(git_tree_create_updated(&new_tree_id, repo, tree.get(), updates.size(), updates.data()),
             "renumbered tree");
  git_tree* raw_new_tree = nullptr;
  git::check(git_tree_lookup(&raw_new_tree, repo, &new_tree_id), "renumbered tree");
  git::Tree new_tree(raw_new_tree);

  git_reference* raw_head = nullptr;
  git::check(git_reference_lookup(&raw_head, repo, "HEAD"), "read HEAD");
  git::Reference head(raw_head);
  const char* head_target = git_reference_symbolic_target(head.get());
  const bool checked_out = head_target && std::string_view(head_target) == "refs/heads/" + old_branch;

  git::Checkpoint checkpoint(repo);
  const std::string new_branch = "wip/" + new_id;
  write_signed_commit(repo, "refs/heads/" + new_branch, new_tree.get(), {tip.get()},
                      "Renumber " + old_id + " to " + new_id, signer_name, key);
  if (checked_out) {
    checkpoint.checkout(new_tree.get(), GIT_CHECKOUT_SAFE);
    git::check(git_repository_set_head(repo, ("refs/heads/" + new_branch).c_str()), "point HEAD");
  }
  git::check(git_branch_delete(draft.get()), "delete the old draft branch");
  checkpoint.done();
  return CreatedDocument{new_id, utf8_lossy((root / new_file).string()), new_branch};
}

CreatedDocument renumber_draft(const std::filesystem::path& repo_path, std::string_view doc_id,
                               std::string_view signer_name, const DeviceKey& key) {
  return renumber_draft(OpenedRepository(repo_path), doc_id, signer_name, key);
}

}  // namespace pexa
