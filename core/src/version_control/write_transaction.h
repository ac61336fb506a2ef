// The one way a writer changes a repository: it opens a transaction, says which work-tree files it
// will write, makes its changes through the transaction (files, checkouts, the index) or through
// this folder's functions that move branches and tags, and commits. Each change is noted in a
// journal inside the git folder, flushed to disk before the change begins; commit() answers once
// every change is on the disk, and a transaction that ends without it (a throw) puts every branch,
// tag, HEAD, the index and every work-tree file it touched back as it was. A process that dies
// half-way is undone the same way by the next opening of the repository.
//
// The caller holds the repository's write guard (RepositoryWriteGuard, taken where the command
// starts) for the transaction's whole span; the transaction does not take it, so a command that
// runs two writers in a row under one guard does not wait for itself. A transaction opened while
// another runs on the same repository in this process joins it: a failure of the inner one puts
// back its own changes, and a death undoes both.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "version_control/handles.h"
#include "version_control/opened_objects.h"

namespace pexa {

class OpenedRepository;

namespace git {

class Checkpoint;

// How a checkout treats the work tree.
enum class CheckoutStrategy {
  // Never overwrites a local change: a change in the way refuses the checkout before it changes
  // anything.
  Safe,
  // Makes the work tree match the tree, discarding local changes.
  Force,
};

class WriteTransaction {
 public:
  // Begins on `repo`, noting the work-tree files (relative, "/"-separated) the writer will write,
  // each as it is now. What a dead writer left half-done there is undone first; when that cannot
  // be done now, the transaction refuses to begin.
  explicit WriteTransaction(const OpenedRepository& repo, std::initializer_list<std::string_view> files = {});
  // Puts every change back unless commit() was answered.
  ~WriteTransaction();
  WriteTransaction(const WriteTransaction&) = delete;
  WriteTransaction& operator=(const WriteTransaction&) = delete;

  // Notes a work-tree file the writer is about to write some other way, as it is now (once; a
  // path that is no regular file now, a folder say, is left alone).
  void will_write(std::string_view relative);
  // Notes the file and writes `bytes` to it through the link-refusing work-tree writer.
  void write_file(std::string_view relative, std::string_view bytes);

  // Adds the work-tree file `relative` to the index as it is now; "git_failed" with `what`.
  void stage(std::string_view relative, const char* what);
  // Reads the index again from the disk, dropping what this process held of it, before staging.
  void reload_index();
  // Writes the index with what was staged, to the disk.
  void write_index();
  // Writes the tree of the index (after write_index) and answers its id.
  Id index_tree();

  // Checks `tree` out with `strategy`, noting every path the checkout changes; "git_failed".
  void checkout(const OpenedTree& tree, CheckoutStrategy strategy);
  void checkout(const Id& tree, CheckoutStrategy strategy);
  // Moves the work tree from `from` (the tree checked out, HEAD's) to `to`, touching only the
  // paths in which they differ and refusing, before it changes anything, when a local change is in
  // the way ("git_failed"); a refused move is no change to put back.
  void checkout_changes(const OpenedTree& from, const OpenedTree& to);
  void checkout_changes(const Id& from, const Id& to);

  // Everything the transaction changed is flushed to the disk, then it is kept for good. Throws
  // (and puts everything back when the transaction ends) when the flush fails.
  void commit();

 private:
  const OpenedRepository& repo_;
  std::unique_ptr<Checkpoint> checkpoint_;
  // The repository's index, opened at the first step that needs it.
  struct Index;
  Index& index();
  std::unique_ptr<Index> index_;
};

}  // namespace git
}  // namespace pexa
