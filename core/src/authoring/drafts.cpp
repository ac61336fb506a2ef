#include "authoring/drafts.h"

#include "base/crash_point.h"
#include "base/error.h"
#include "base/files.h"
#include "base/paths.h"
#include "signing/commits.h"
#include "signing/registry.h"
#include "version_control/draft_branch.h"
#include "version_control/libgit2.h"  // TEMPORARY
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/reference_moves.h"
#include "version_control/write_transaction.h"

namespace pexa {
namespace {

void require_safe_id(std::string_view doc_id) {
  if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, std::string(doc_id));
}

git::Reference require_branch(git_repository* repo, const std::string& name, git_branch_t type) {
  git::Reference ref = find_branch(repo, name, type);
  if (!ref) fail(ErrorKind::GitFailed, "no branch " + name);
  return ref;
}

git::Tree peel_tree(git_reference* ref) { return git::peeled_tree(ref, "branch tree"); }

void point_head(git_repository* repo, const std::string& branch) {
  git::set_head(repo, "refs/heads/" + branch, "point HEAD");
  testing_hooks::crash_point();
}

// Checks the local branch out in safe mode and points HEAD at it, within `transaction`.
void switch_on(git_repository* repo, git::WriteTransaction& transaction, const std::string& name) {
  git::Reference ref = require_branch(repo, name, GIT_BRANCH_LOCAL);
  git::Tree tree = peel_tree(ref.get());
  transaction.checkout(git::tree_id(tree.get()), git::CheckoutStrategy::Safe);
  point_head(repo, name);
}

}  // namespace

CreatedDocument seed_draft_with_files(const OpenedRepository& opened, std::string_view doc_id,
                                      std::string_view full_text, const std::vector<ExtraFile>& extra_files,
                                      std::string_view message, std::string_view signer_name,
                                      const DeviceKey& key) {
  git_repository* repo = opened.handle();
  require_safe_id(doc_id);
  const std::string id(doc_id);
  const std::string branch = draft_branch(id);
  const std::string file_name = id + ".md";
  const char* workdir_c = git::work_tree(repo);
  if (!workdir_c) fail(ErrorKind::NotInGitRepo, "repository has no work tree");
  const std::filesystem::path workdir(workdir_c);

  git::Commit base = released_commit(repo);
  git::Tree base_tree = git::commit_tree(base.get(), "released tree");

  git::WriteTransaction transaction(opened);
  git::Reference created = git::create_branch(repo, branch, base.get(), false, "create draft branch");
  testing_hooks::crash_point();
  transaction.checkout(git::tree_id(base_tree.get()), git::CheckoutStrategy::Safe);
  point_head(repo, branch);

  transaction.write_file(file_name, full_text);
  transaction.stage(file_name, "stage document");
  for (const ExtraFile& f : extra_files) {
    transaction.write_file(f.path, f.bytes);
    transaction.stage(f.path, "stage file");
  }
  transaction.write_index();
  const git_oid tree_id = transaction.index_tree();
  write_signed_commit(opened, "refs/heads/" + branch, tree_id, {git::commit_id(base.get())}, message,
                      signer_name, key);
  transaction.commit();

  return CreatedDocument{id, utf8_lossy((workdir / file_name).string()), branch};
}

void switch_to_branch(const OpenedRepository& repo, std::string_view branch) {
  git::WriteTransaction transaction(repo);
  switch_on(repo.handle(), transaction, std::string(branch));
  transaction.commit();
}

void switch_to_branch(const OpenedRepository& repo, std::string_view branch,
                      git::WriteTransaction& transaction) {
  switch_on(repo.handle(), transaction, std::string(branch));
}

void abandon_draft(const OpenedRepository& opened, std::string_view doc_id) {
  git_repository* repo = opened.handle();
  require_safe_id(doc_id);
  const std::string branch = draft_branch(doc_id);
  git::Reference draft = require_branch(repo, branch, GIT_BRANCH_LOCAL);

  git::Reference head = git::lookup_reference(repo, "HEAD", "read HEAD");
  const char* target = git::is_symbolic(head.get()) ? git::symbolic_target(head.get()) : nullptr;
  git::WriteTransaction transaction(opened);
  if (target && std::string_view(target) == "refs/heads/" + branch) {
    const std::string released = released_branch_name(repo);
    git::Reference released_ref = require_branch(repo, released, GIT_BRANCH_LOCAL);
    git::Tree tree = peel_tree(released_ref.get());
    transaction.checkout(git::tree_id(tree.get()), git::CheckoutStrategy::Force);
    point_head(repo, released);
  }
  git::delete_branch(draft.get(), "delete draft branch");
  git::delete_reference_if_present(repo, deleted_on_remote_ref(doc_id));
  transaction.commit();
}

bool owns_remote_draft(const OpenedRepository& opened, std::string_view doc_id, const SignerView& caller) {
  if (!is_safe_component(doc_id)) return false;
  git_repository* repo = opened.handle();
  const std::optional<git_oid> tip = git::direct_target(repo, remote_draft_ref(doc_id));
  if (!tip) return false;
  const std::optional<git::CommitSignature> signed_commit = git::commit_signature(repo, *tip);
  const std::optional<PublicKey> signer = signed_commit ? commit_signer(*signed_commit) : std::nullopt;
  if (!signer) return false;
  for (const SignerView& entry : list_signers(opened)) {
    const std::optional<PublicKey> key = read_public_key(entry.public_key);
    if (key && same_key(*key, *signer) && entry.name == caller.name) return true;
  }
  return false;
}

std::string adopt_remote_draft(const OpenedRepository& opened, std::string_view doc_id) {
  git_repository* repo = opened.handle();
  require_safe_id(doc_id);
  const std::string id(doc_id);
  const std::string branch = draft_branch(id);
  if (find_branch(repo, branch, GIT_BRANCH_LOCAL)) fail(ErrorKind::DraftExists, branch);
  git::Reference remote = require_branch(repo, remote_draft_branch(id), GIT_BRANCH_REMOTE);
  git::Commit tip = peel_commit(remote.get());
  git::WriteTransaction transaction(opened);
  git::Reference created = git::create_branch(repo, branch, tip.get(), false, "create draft branch");
  testing_hooks::crash_point();
  switch_on(repo, transaction, branch);
  transaction.commit();
  return branch;
}

namespace {

// One signed commit on "wip/<id>" of the kept side's tree whose first parent is the kept tip and
// whose second is the other one, so the version not kept stays readable in the draft's history
// and the draft descends from the remote's tip: the next sync sends it without replacing anything.
// Answers the tree kept, for the caller's checkout.
git::Tree commit_kept_side(const OpenedRepository& opened, const std::string& id, bool keep_remote,
                           std::string_view signer_name, const DeviceKey& key) {
  git_repository* repo = opened.handle();
  const std::optional<git_oid> mine = git::direct_target(repo, draft_ref(id));
  const std::optional<git_oid> theirs = git::direct_target(repo, remote_draft_ref(id));
  if (!mine || !theirs) fail(ErrorKind::NotADraft, "the draft is not on both sides");
  const git_oid& kept_id = keep_remote ? *theirs : *mine;
  const git_oid& other_id = keep_remote ? *mine : *theirs;
  git::Commit kept = git::lookup_commit(repo, kept_id, "find the version kept");
  git::Tree tree = git::commit_tree(kept.get(), "tree of the version kept");
  write_signed_commit(opened, draft_ref(id), git::tree_id(tree.get()), {kept_id, other_id},
                      keep_remote ? "Keep the version of " + id + " saved on another computer"
                                  : "Keep the version of " + id + " saved on this computer",
                      signer_name, key);
  testing_hooks::crash_point();
  return tree;
}

bool is_checked_out(git_repository* repo, const std::string& id) {
  git::Reference head = git::lookup_reference(repo, "HEAD", "read HEAD");
  const char* target = git::is_symbolic(head.get()) ? git::symbolic_target(head.get()) : nullptr;
  return target && std::string_view(target) == draft_ref(id);
}

}  // namespace

std::string keep_remote_version(const OpenedRepository& opened, std::string_view doc_id,
                                std::string_view signer_name, const DeviceKey& key) {
  git_repository* repo = opened.handle();
  require_safe_id(doc_id);
  const std::string id(doc_id);
  const std::string branch = draft_branch(id);
  const bool checked_out = is_checked_out(repo, id);
  git::WriteTransaction transaction(opened);
  git::Tree tree = commit_kept_side(opened, id, true, signer_name, key);
  if (checked_out) {
    // The person chose to drop this computer's text; it is in the history now.
    transaction.checkout(git::tree_id(tree.get()), git::CheckoutStrategy::Force);
  } else {
    switch_on(repo, transaction, branch);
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
  git_repository* repo = opened.handle();
  require_safe_id(doc_id);
  const std::string id(doc_id);
  const std::string branch = remote_draft_branch(id);
  std::optional<std::string> text = draft_content(repo, branch, id);
  if (!text) fail(ErrorKind::NotADraft, branch);

  RepoInfo info;
  info.branch = branch;
  try {
    if (git::Commit tip = tip_of(repo, branch)) describe_commit(info, tip.get());
  } catch (const CoreError&) {
    // The commit facts are optional.
  }
  return from_content(*text, id + ".md", info);
}

}  // namespace pexa
