/*
 * Creates, switches, takes over, reconciles and deletes the Git branches that hold drafts. An
 * operation that takes a document id checks it before building branch, reference or file names
 * from it. Those that touch HEAD or the work tree look up what they can first, then open a write
 * transaction, move references and files through it, and commit it as their last step, so a
 * failure in between leaves the transaction uncommitted. Reading a remote draft and asking who
 * owns it change nothing.
 */
#include "authoring/drafts.h"

#include "base/crash_point.h"
#include "base/error.h"
#include "base/files.h"
#include "base/paths.h"
#include "signing/commits.h"
#include "signing/registry.h"
#include "version_control/draft_branch.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/reference_moves.h"
#include "version_control/write_transaction.h"

namespace pexa {
namespace {

// The id becomes part of reference names and of a file name, so this has to run before either is
// built from it.
void require_safe_id(std::string_view doc_id) {
  if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, std::string(doc_id));
}

// Turns a missing branch into a failure, so callers can use the result without testing it.
OpenedReference require_branch(const OpenedRepository& repo, const std::string& name, git::BranchKind kind) {
  std::optional<OpenedReference> ref = find_branch(repo, name, kind);
  if (!ref) fail(ErrorKind::GitFailed, "no branch " + name);
  return std::move(*ref);
}

OpenedTree peel_tree(const OpenedReference& ref) { return ref.tree("branch tree"); }

// Whether HEAD points to the full reference name `ref`.
bool head_names(const OpenedRepository& repo, const std::string& ref) {
  // A detached HEAD names a commit and has no symbolic target, so the answer is false even when
  // that commit is the branch's tip.
  const OpenedReference head = OpenedReference::lookup(repo, "HEAD", "read HEAD");
  const std::optional<std::string> target = head.symbolic_target();
  return target && *target == ref;
}

// Takes the short name, such as "wip/X", and adds the prefix itself; a full reference name would
// get it twice.
void point_head(git::RepositoryRef repo, const std::string& branch) {
  git::set_head(repo, "refs/heads/" + branch, "point HEAD");
  testing_hooks::crash_point();
}

// Checks the local branch out in safe mode and points HEAD at it, within `transaction`.
void switch_on(const OpenedRepository& repo, git::WriteTransaction& transaction, const std::string& name) {
  // The branch must already exist locally. HEAD moves last, so a refused checkout never leaves it
  // naming a branch whose files are not in the work tree.
  const OpenedReference ref = require_branch(repo, name, git::BranchKind::Local);
  const OpenedTree tree = peel_tree(ref);
  transaction.checkout(tree, git::CheckoutStrategy::Safe);
  point_head(repo.handle(), name);
}

}  // namespace

CreatedDocument seed_draft_with_files(const OpenedRepository& opened, std::string_view doc_id,
                                      std::string_view full_text, const std::vector<ExtraFile>& extra_files,
                                      std::string_view message, std::string_view signer_name,
                                      const DeviceKey& key) {
  const git::RepositoryRef repo = opened.handle();
  require_safe_id(doc_id);
  const std::string id(doc_id);
  const std::string branch = draft_branch(id);
  const std::string file_name = id + ".md";
  const char* workdir_c = git::work_tree(repo);
  if (!workdir_c) fail(ErrorKind::NotInGitRepo, "repository has no work tree");
  const std::filesystem::path workdir(workdir_c);

  // The released commit serves three times: as the branch's start, as the tree checked out and as
  // the first commit's parent. Reading it before the transaction opens means a failure here has
  // nothing to undo.
  const OpenedCommit base = released_commit(opened);
  const OpenedTree base_tree = base.tree("released tree");

  git::WriteTransaction transaction(opened);
  OpenedReference::create_branch(opened, branch, base, false, "create draft branch");
  testing_hooks::crash_point();
  // The released tree goes in before the document is written, so the safe checkout is measured
  // against the person's own changes and not against the new files.
  transaction.checkout(base_tree, git::CheckoutStrategy::Safe);
  point_head(repo, branch);

  transaction.write_file(file_name, full_text);
  transaction.stage(file_name, "stage document");
  for (const ExtraFile& f : extra_files) {
    transaction.write_file(f.path, f.bytes);
    transaction.stage(f.path, "stage file");
  }
  transaction.write_index();
  // The commit's tree comes from the index, so a file that was written but not staged would be
  // missing from the draft.
  const git::Id tree_id = transaction.index_tree();
  write_signed_commit(opened, "refs/heads/" + branch, tree_id, {base.id()}, message, signer_name, key);
  transaction.commit();

  return CreatedDocument{id, utf8_lossy((workdir / file_name).string()), branch};
}

void switch_to_branch(const OpenedRepository& repo, std::string_view branch) {
  git::WriteTransaction transaction(repo);
  switch_on(repo, transaction, std::string(branch));
  transaction.commit();
}

// Leaves the commit to the caller, whose later steps then stand or fall together with the switch.
void switch_to_branch(const OpenedRepository& repo, std::string_view branch,
                      git::WriteTransaction& transaction) {
  switch_on(repo, transaction, std::string(branch));
}

void abandon_draft(const OpenedRepository& opened, std::string_view doc_id) {
  const git::RepositoryRef repo = opened.handle();
  require_safe_id(doc_id);
  const std::string branch = draft_branch(doc_id);
  // Looked up before anything else, so an unknown draft fails while the work tree still has its
  // edits.
  OpenedReference draft = require_branch(opened, branch, git::BranchKind::Local);

  const bool checked_out = head_names(opened, "refs/heads/" + branch);
  git::WriteTransaction transaction(opened);
  // Git does not delete the branch HEAD is on, so HEAD has to move to the released branch first. A
  // draft that is not checked out skips this, and the work tree stays untouched.
  if (checked_out) {
    const std::string released = released_branch_name(repo);
    const OpenedReference released_ref = require_branch(opened, released, git::BranchKind::Local);
    const OpenedTree tree = peel_tree(released_ref);
    transaction.checkout(tree, git::CheckoutStrategy::Force);
    point_head(repo, released);
  }
  draft.delete_branch("delete draft branch");
  // Goes with the draft, since it would otherwise outlast the branch it belongs to; its absence is
  // no failure.
  git::delete_reference_if_present(repo, deleted_on_remote_ref(doc_id));
  transaction.commit();
}

// Goes from the tip's signing key to the entries holding that key, then compares names. With
// entries (name A, key 1) and (name A, key 2), a tip signed with key 2 belongs to a caller named A
// even if she now uses key 1.
bool owns_remote_draft(const OpenedRepository& opened, std::string_view doc_id, const SignerView& caller) {
  if (!is_safe_component(doc_id)) return false;
  const std::optional<git::Id> tip = git::direct_target(opened, remote_draft_ref(doc_id));
  if (!tip) return false;
  const std::optional<git::CommitSignature> signed_commit = git::commit_signature(opened.handle(), *tip);
  const std::optional<PublicKey> signer = signed_commit ? commit_signer(*signed_commit) : std::nullopt;
  if (!signer) return false;
  for (const SignerView& entry : list_signers(opened)) {
    const std::optional<PublicKey> key = read_public_key(entry.public_key);
    // An entry whose key cannot be read is skipped, and a key match under another name lets the
    // search go on.
    if (key && same_key(*key, *signer) && entry.name == caller.name) return true;
  }
  return false;
}

std::string adopt_remote_draft(const OpenedRepository& opened, std::string_view doc_id) {
  require_safe_id(doc_id);
  const std::string id(doc_id);
  const std::string branch = draft_branch(id);
  if (find_branch(opened, branch, git::BranchKind::Local)) fail(ErrorKind::DraftExists, branch);
  const OpenedReference remote = require_branch(opened, remote_draft_branch(id), git::BranchKind::Remote);
  const OpenedCommit tip = remote.commit();
  git::WriteTransaction transaction(opened);
  OpenedReference::create_branch(opened, branch, tip, false, "create draft branch");
  testing_hooks::crash_point();
  // Finds the branch by its local name, so it can only run once the branch has been created.
  switch_on(opened, transaction, branch);
  transaction.commit();
  return branch;
}

namespace {

// One signed commit on "wip/<id>" of the kept side's tree whose first parent is the kept tip and
// whose second is the other one, so the version not kept stays readable in the draft's history
// and the draft descends from the remote's tip: the next sync sends it without replacing anything.
// Answers the tree kept, for the caller's checkout.
OpenedTree commit_kept_side(const OpenedRepository& opened, const std::string& id, bool keep_remote,
                            std::string_view signer_name, const DeviceKey& key) {
  const std::optional<git::Id> mine = git::direct_target(opened, draft_ref(id));
  const std::optional<git::Id> theirs = git::direct_target(opened, remote_draft_ref(id));
  if (!mine || !theirs) fail(ErrorKind::NotADraft, "the draft is not on both sides");
  // With this computer's tip A and the remote's tip B, keeping the remote commits B's tree with
  // parents B, A; keeping the local one commits A's tree with parents A, B. Nothing is merged:
  // edits found only on the other side are absent from the new tree.
  const git::Id& kept_id = keep_remote ? *theirs : *mine;
  const git::Id& other_id = keep_remote ? *mine : *theirs;
  const OpenedCommit kept = OpenedCommit::lookup(opened, kept_id, "find the version kept");
  OpenedTree tree = kept.tree("tree of the version kept");
  write_signed_commit(opened, draft_ref(id), tree.id(), {kept_id, other_id},
                      keep_remote ? "Keep the version of " + id + " saved on another computer"
                                  : "Keep the version of " + id + " saved on this computer",
                      signer_name, key);
  testing_hooks::crash_point();
  return tree;
}

bool is_checked_out(const OpenedRepository& repo, const std::string& id) {
  return head_names(repo, draft_ref(id));
}

}  // namespace

std::string keep_remote_version(const OpenedRepository& opened, std::string_view doc_id,
                                std::string_view signer_name, const DeviceKey& key) {
  require_safe_id(doc_id);
  const std::string id(doc_id);
  const std::string branch = draft_branch(id);
  // Decides below between overwriting and a safe switch.
  const bool checked_out = is_checked_out(opened, id);
  git::WriteTransaction transaction(opened);
  const OpenedTree tree = commit_kept_side(opened, id, true, signer_name, key);
  if (checked_out) {
    // The person chose to drop this computer's text; it is in the history now.
    transaction.checkout(tree, git::CheckoutStrategy::Force);
  } else {
    // The work tree belongs to another branch here, and the choice did not cover its edits, so the
    // switch is a safe one. It reads the branch after the new commit and thus gets the kept tree.
    switch_on(opened, transaction, branch);
  }
  transaction.commit();
  return branch;
}

std::string keep_local_version(const OpenedRepository& opened, std::string_view doc_id,
                               std::string_view signer_name, const DeviceKey& key) {
  require_safe_id(doc_id);
  const std::string id(doc_id);
  // The tree is this computer's own, so neither the work tree nor HEAD changes.
  commit_kept_side(opened, id, false, signer_name, key);
  return draft_branch(id);
}

Document remote_draft_document(const OpenedRepository& opened, std::string_view doc_id) {
  require_safe_id(doc_id);
  const std::string id(doc_id);
  const std::string branch = remote_draft_branch(id);
  std::optional<std::string> text = draft_content(opened.handle(), branch, id);
  if (!text) fail(ErrorKind::NotADraft, branch);

  RepoInfo info;
  info.branch = branch;
  try {
    // Only the commit's facts may be lacking; the text was required above, and a head that cannot
    // be parsed still fails below, outside this block.
    if (const std::optional<OpenedCommit> tip = tip_of(opened, branch)) describe_commit(info, *tip);
  } catch (const CoreError&) {
    // The commit facts are optional.
  }
  return from_content(*text, id + ".md", info);
}

}  // namespace pexa
