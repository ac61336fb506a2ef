#include "authoring/renumber.h"

#include "authoring/numbers.h"
#include "base/error.h"
#include "base/files.h"
#include "base/paths.h"
#include "signing/approvals.h"
#include "signing/commits.h"
#include "store/document.h"
#include "version_control/draft_branch.h"
#include "version_control/libgit2.h"  // TEMPORARY
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/write_transaction.h"

namespace pexa {
namespace {

std::string blob_text(git_repository* repo, const git_tree* tree, const std::string& path) {
  git::TreeEntry entry = git::find_entry(tree, path);
  if (!entry) fail(ErrorKind::NotADraft, "no " + path);
  if (git::entry_type(entry.get()) != GIT_OBJECT_BLOB) fail(ErrorKind::NotADraft, path + " is no file");
  git::Blob blob = git::lookup_blob(repo, git::entry_id(entry.get()), "read document");
  return git::blob_bytes(blob.get());
}

bool tree_has(const git_tree* tree, const std::string& path) {
  return git::find_entry(tree, path) != nullptr;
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

  const std::string old_branch = draft_branch(old_id);
  git::Reference draft = find_branch(repo, old_branch, GIT_BRANCH_LOCAL);
  if (!draft) fail(ErrorKind::NotADraft, "no draft " + old_id);
  git::Commit tip = peel_commit(draft.get());
  git::Tree tree = git::commit_tree(tip.get(), "draft tree");

  const std::string old_file = old_id + ".md";
  const std::string text = blob_text(repo, tree.get(), old_file);
  DocumentMeta meta = parse(text).meta;
  // The local draft itself and its remote twin count, so the new number is past both.
  const std::string new_id = next_doc_id(RepositoryOnFirstUse(opened), doc_type);
  meta.doc_id = new_id;
  const std::string new_text = meta_to_head(meta) + split_raw(text).body;
  const std::string new_file = new_id + ".md";

  const git_oid blob_id = git::write_blob(repo, new_text, "write document");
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
  const git_oid new_tree_id = git::updated_tree(repo, tree.get(), updates, "renumbered tree");

  git::Reference head = git::lookup_reference(repo, "HEAD", "read HEAD");
  const char* head_target = git::symbolic_target(head.get());
  const bool checked_out = head_target && std::string_view(head_target) == "refs/heads/" + old_branch;

  git::WriteTransaction transaction(opened);
  const std::string new_branch = draft_branch(new_id);
  write_signed_commit(opened, "refs/heads/" + new_branch, new_tree_id, {git::commit_id(tip.get())},
                      "Renumber " + old_id + " to " + new_id, signer_name, key);
  if (checked_out) {
    transaction.checkout(new_tree_id, git::CheckoutStrategy::Safe);
    git::set_head(repo, "refs/heads/" + new_branch, "point HEAD");
  }
  git::remove_branch(draft.get(), "delete the old draft branch");
  transaction.commit();
  return CreatedDocument{new_id, utf8_lossy((root / new_file).string()), new_branch};
}

}  // namespace pexa
