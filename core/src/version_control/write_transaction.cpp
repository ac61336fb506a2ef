/*
 * Carries out a writer's steps on one repository with two helpers: a checkpoint that is told of a
 * work-tree change before it happens, and a libgit2 index that is opened on first use and then
 * shared by the staging, writing and tree steps. A writer notes or writes its files, stages them,
 * writes the index, takes its tree and commits last. Without commit(), undoing is left to the end
 * of the checkpoint.
 */
#include "version_control/write_transaction.h"

#include "base/crash_point.h"
#include "base/error.h"
#include "base/paths.h"
#include "version_control/checkpoint.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/tree_changes.h"

namespace pexa::git {

struct WriteTransaction::Index {
  git::Index index;
};

WriteTransaction::WriteTransaction(const OpenedRepository& repo,
                                   std::initializer_list<std::string_view> files)
    : repo_(repo), checkpoint_(std::make_unique<Checkpoint>(repo.handle())) {
  // A throw here skips ~WriteTransaction, but the checkpoint is already a complete member and is
  // still destroyed.
  for (std::string_view file : files) checkpoint_->before_write(file);
}

// Defaulted here because unique_ptr needs the complete Index and Checkpoint to delete them.
// Members end in reverse order, so the index goes before the checkpoint.
WriteTransaction::~WriteTransaction() = default;

WriteTransaction::Index& WriteTransaction::index() {
  if (!index_) index_ = std::make_unique<Index>(Index{repository_index(repo_.handle(), "index")});
  return *index_;
}

void WriteTransaction::will_write(std::string_view relative) { checkpoint_->before_write(relative); }

void WriteTransaction::write_file(std::string_view relative, std::string_view bytes) {
  // Has to come before the write, or the checkpoint would note the new bytes as the old state.
  checkpoint_->before_write(relative);
  const char* workdir = git::work_tree(repo_.handle());
  if (!workdir) fail(ErrorKind::NotInGitRepo, "repository has no work tree");
  write_worktree_file(workdir, relative, bytes);
}

void WriteTransaction::stage(std::string_view relative, const char* what) {
  git::stage(index().index.get(), std::string(relative), what);
}

void WriteTransaction::reload_index() { read_index(index().index.get(), true, "read index"); }

void WriteTransaction::write_index() {
  git::write_index(index().index.get(), "write index");
  testing_hooks::crash_point();  // the index on the disk, nothing committed yet
}

Id WriteTransaction::index_tree() { return write_index_tree(index().index.get(), "tree from index"); }

void WriteTransaction::checkout(const OpenedTree& tree, CheckoutStrategy strategy) {
  // Whatever is not Force falls back to the mode that keeps local changes.
  checkpoint_->checkout(ObjectAccess::handle(tree),
                        strategy == CheckoutStrategy::Force ? GIT_CHECKOUT_FORCE : GIT_CHECKOUT_SAFE);
}

void WriteTransaction::checkout(const Id& tree, CheckoutStrategy strategy) {
  checkout(OpenedTree::lookup(repo_, tree, "tree to check out"), strategy);
}

void WriteTransaction::checkout_changes(const OpenedTree& from, const OpenedTree& to) {
  checkpoint_->checked_out(to, [&] { checkout_safely(repo_.handle(), from, to); });
}

void WriteTransaction::checkout_changes(const Id& from, const Id& to) {
  checkout_changes(OpenedTree::lookup(repo_, from, "tree checked out"),
                   OpenedTree::lookup(repo_, to, "tree to check out"));
}

void WriteTransaction::commit() {
  // The index is written already; what this process holds of it goes before the flush.
  index_.reset();
  checkpoint_->done();
}

}  // namespace pexa::git
