/*
 * Moves a draft to a new number by building new git objects and swapping branches. The document is
 * read from the draft's tip commit, not from the work tree, and only its head is rewritten. The
 * new blob and tree are written before the write transaction opens. Inside it the signed commit
 * creates the new branch, a checked-out draft takes the work tree and HEAD along, and the old
 * branch goes last, before the transaction commits.
 */
#include "authoring/renumber.h"

#include "authoring/numbers.h"
#include "base/error.h"
#include "base/files.h"
#include "base/paths.h"
#include "signing/approvals.h"
#include "signing/commits.h"
#include "store/document.h"
#include "version_control/draft_branch.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/write_transaction.h"

namespace pexa {
namespace {

std::string blob_text(const OpenedRepository& repo, const OpenedTree& tree, const std::string& path) {
  const std::optional<git::TreeEntryFacts> entry = tree.entry(path);
  if (!entry) fail(ErrorKind::NotADraft, "no " + path);
  if (entry->kind != git::ObjectKind::Blob) fail(ErrorKind::NotADraft, path + " is no file");
  return OpenedBlob::lookup(repo, entry->id, "read document").bytes();
}

}  // namespace

CreatedDocument renumber_draft(const OpenedRepository& opened, std::string_view doc_id,
                               std::string_view signer_name, const DeviceKey& key) {
  if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, std::string(doc_id));
  const std::string old_id(doc_id);
  // The type is everything before the first dash, so "AB-C-12" gives "AB"; next_doc_id looks for
  // the next number under it.
  const std::size_t dash = old_id.find('-');
  if (dash == std::string::npos) fail(ErrorKind::InvalidPath, "document id without a type");
  const std::string doc_type = old_id.substr(0, dash);
  const git::RepositoryRef repo = opened.handle();
  const std::filesystem::path& root = opened.root();

  const std::string old_branch = draft_branch(old_id);
  std::optional<OpenedReference> draft = find_branch(opened, old_branch, git::BranchKind::Local);
  if (!draft) fail(ErrorKind::NotADraft, "no draft " + old_id);
  const OpenedCommit tip = draft->commit();
  const OpenedTree tree = tip.tree("draft tree");

  const std::string old_file = old_id + ".md";
  const std::string text = blob_text(opened, tree, old_file);
  DocumentMeta meta = parse(text).meta;
  // The local draft itself and its remote twin count, so the new number is past both.
  const std::string new_id = next_doc_id(RepositoryOnFirstUse(opened), doc_type);
  meta.doc_id = new_id;
  const std::string new_text = meta_to_head(meta) + split_raw(text).body;
  const std::string new_file = new_id + ".md";

  const git::Id blob_id = git::write_blob(opened, new_text, "write document");
  const std::string old_approvals = std::string(kApprovalsFolder) + "/" + old_id;
  // Git trees have no rename, so the move is a removal of the old name and an insertion of the new
  // one in a single update.
  std::vector<git::TreeUpdate> updates{git::TreeUpdate::remove(old_file),
                                       git::TreeUpdate::upsert(new_file, blob_id)};
  if (tree.entry(old_approvals)) updates.push_back(git::TreeUpdate::remove(old_approvals));
  const git::Id new_tree_id = tree.updated(updates, "renumbered tree");
  const OpenedTree new_tree = OpenedTree::lookup(opened, new_tree_id, "renumbered tree");

  // A detached HEAD has no symbolic target, so it counts as not checked out, and the work tree and
  // HEAD then stay where they are.
  const std::optional<std::string> head_target =
      OpenedReference::lookup(opened, "HEAD", "read HEAD").symbolic_target();
  const bool checked_out = head_target && *head_target == "refs/heads/" + old_branch;

  git::WriteTransaction transaction(opened);
  const std::string new_branch = draft_branch(new_id);
  // The old tip is the parent, so the draft's earlier commits stay reachable once the old branch
  // is deleted.
  write_signed_commit(opened, "refs/heads/" + new_branch, new_tree_id, {tip.id()},
                      "Renumber " + old_id + " to " + new_id, signer_name, key);
  if (checked_out) {
    // Safe checkout refuses to overwrite local changes. It runs while HEAD still names the old
    // draft, the state libgit2 compares the work tree with by default.
    transaction.checkout(new_tree, git::CheckoutStrategy::Safe);
    git::set_head(repo, "refs/heads/" + new_branch, "point HEAD");
  }
  // libgit2 refuses to delete the branch HEAD points at, so this has to follow the move of HEAD.
  draft->remove_branch("delete the old draft branch");
  transaction.commit();
  return CreatedDocument{new_id, utf8_lossy((root / new_file).string()), new_branch};
}

}  // namespace pexa
