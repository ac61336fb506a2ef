// The journal under every WriteTransaction (write_transaction.h), which writers use; this folder's
// own code and its tests use it directly.
//
// All-or-nothing for operations that change a repository in several steps. A checkpoint notes
// HEAD and the index file when it begins and, as the operation goes, each branch or tag just before
// the operation moves it and each work-tree path it checks out or writes; unless the operation
// declares itself done, the checkpoint puts all of them back as they were when it goes out of
// scope, so a failure half-way leaves no trace. Each note reaches a journal inside the git folder
// (flushed to disk) before the change it covers, so a process that dies half-way is undone the
// same way by the next opening of the repository. The journal holds only what the operation moves:
// a file whose bytes the object store holds already (its blob in HEAD or the index) is noted by
// that blob's id, and only another file's bytes are copied.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/opened_objects.h"

namespace pexa::git {

class Journal;

class Checkpoint {
 public:
  explicit Checkpoint(git_repository* repo);
  ~Checkpoint();
  Checkpoint(const Checkpoint&) = delete;
  Checkpoint& operator=(const Checkpoint&) = delete;

  // Checks `tree` out with `strategy`, noting every path the checkout changes.
  void checkout(const git_tree* tree, unsigned strategy);
  void checkout(const OpenedTree& tree, unsigned strategy) { checkout(ObjectAccess::handle(tree), strategy); }
  // Runs `checkout`, a checkout of `tree` made elsewhere while HEAD is still where it was, noting
  // every path in which HEAD's tree and `tree` differ. A checkout that throws counts as refused
  // (it changed nothing), so its paths are not put back.
  void checked_out(const git_tree* tree, const std::function<void()>& checkout);
  void checked_out(const OpenedTree& tree, const std::function<void()>& checkout) {
    checked_out(ObjectAccess::handle(tree), checkout);
  }
  // Notes the state of a work-tree file (relative, "/"-separated) before the operation writes it.
  // Call it before each write; a path that is no regular file now (a folder, say) is left alone.
  void before_write(std::string_view relative);
  // The operation succeeded: what it wrote is flushed to the disk, then nothing is put back.
  // Throws (and puts everything back when the checkpoint goes) when the flush fails.
  void done();

  // Undoes what a process that died during an operation on `repo` left half-done, when the
  // journal of such a process is there; the caller holds the repository's write lock. Answers
  // whether something was undone. Never throws: a journal that cannot be undone now stays.
  static bool recover(git_repository* repo) noexcept;
  // Whether a journal, or what is left of one, lies in `repo`'s git folder (one file look-up).
  static bool has_journal(git_repository* repo) noexcept;
  // Notes where the branch or tag `name` ("refs/heads/...", "refs/tags/...") points now in every
  // checkpoint running on `repo`'s git folder in this process that has not noted it yet, before the
  // caller moves, creates or deletes it; nothing when no checkpoint runs there or `name` is no
  // branch or tag. Every move of a branch or tag goes through it. Throws when the journal cannot be
  // written: the reference must then not move.
  static void before_reference_move(git_repository* repo, std::string_view name);

 private:
  struct Recovered {};
  Checkpoint(git_repository* repo, Recovered);
  bool restore() noexcept;
  void flush_changes() const;
  void note_paths(const std::set<std::string>& paths, int group);
  std::set<std::string> paths_from_head(const git_tree* tree) const;

  // A work-tree file before the operation: absent, its bytes, or the blob that holds them.
  struct OldFile {
    std::optional<std::string> bytes;
    std::optional<git_oid> blob;
  };
  void note_reference(const std::string& name, const std::optional<git_oid>& id);
  std::optional<std::string> old_bytes(const OldFile& file) const;

  git_repository* repo_;
  bool done_ = false;
  // The branches and tags the operation moves, as they were before (absent: there was none or no
  // direct one). A journal of an earlier version of the program lists every reference instead
  // (`all_refs_`): then every other direct branch and tag is removed when put back.
  std::map<std::string, std::optional<git_oid>> refs_;
  bool all_refs_ = false;
  std::optional<std::string> head_symbolic_;
  std::optional<git_oid> head_detached_;
  std::optional<git_oid> head_tree_;
  std::optional<std::string> index_bytes_;  // absent: there was no index file
  std::set<std::string> checked_out_;
  std::map<std::string, OldFile> files_;
  // The journal on disk; shared with an enclosing checkpoint on the same repository, whose
  // state is the one a recovery goes back to.
  std::shared_ptr<Journal> journal_;
  bool owns_journal_ = false;
#ifdef PEXA_TEST_BUILD
  // Test builds: every branch and tag at the start, so done() can prove each one that moved was noted.
  std::optional<std::map<std::string, git_oid>> refs_at_start_;
#endif
};

}  // namespace pexa::git
