/*
 * Records a repository's state and puts it back unless the operation is marked done. The
 * constructor takes the refs, HEAD, HEAD's tree and the index bytes up front, while work-tree
 * paths are collected as the operation reports them. Checked-out paths are later restored from
 * HEAD's recorded tree, and individually written files from their saved bytes. Destruction without
 * done() triggers the restore, including while an exception unwinds the stack.
 */
#include "checkpoint.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "paths.h"

namespace pexa::git {
namespace {

namespace fs = std::filesystem;

bool restorable_ref(std::string_view name) {
  // A name shorter than the prefix simply compares unequal, since substr(0, n) does not throw.
  // Remote-tracking refs fail both tests, so they are neither recorded nor removed on restore.
  return name.substr(0, 11) == "refs/heads/" || name.substr(0, 10) == "refs/tags/";
}

std::map<std::string, git_oid> direct_refs(git_repository* repo) {
  std::map<std::string, git_oid> out;
  git_reference_iterator* raw = nullptr;
  check(git_reference_iterator_new(&raw, repo), "list references");
  ReferenceIterator it(raw);
  for (;;) {
    git_reference* ref_raw = nullptr;
    int rc = git_reference_next(&ref_raw, it.get());
    if (rc == GIT_ITEROVER) break;
    check(rc, "list references");
    Reference ref(ref_raw);
    const char* name = git_reference_name(ref.get());
    // A symbolic ref has no object id of its own, so git_reference_target would return null for it
    // and the dereference below would fail.
    if (!name || !restorable_ref(name) || git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) continue;
    out.emplace(name, *git_reference_target(ref.get()));
  }
  return out;
}

std::optional<std::string> read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int note_path(git_checkout_notify_t, const char* path, const git_diff_file*, const git_diff_file*,
              const git_diff_file*, void* payload) {
  if (path) static_cast<std::set<std::string>*>(payload)->insert(path);
  // A nonzero result would make libgit2 cancel the checkout.
  return 0;
}

fs::path index_file(git_repository* repo) { return fs::path(git_repository_path(repo)) / "index"; }

}  // namespace

// If this throws, the destructor does not run, which is fine because nothing has been changed yet.
Checkpoint::Checkpoint(git_repository* repo) : repo_(repo) {
  refs_ = direct_refs(repo);
  git_reference* head_raw = nullptr;
  // The lookup does not resolve HEAD, so the branch name is recorded even when that branch has no
  // commit yet. In that case the tree lookup below fails and head_tree_ stays empty.
  if (git_reference_lookup(&head_raw, repo, "HEAD") == 0) {
    Reference head(head_raw);
    if (git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC)
      head_symbolic_ = git_reference_symbolic_target(head.get());
    else if (const git_oid* id = git_reference_target(head.get()))
      head_detached_ = *id;
  }
  git_object* tree_raw = nullptr;
  if (git_revparse_single(&tree_raw, repo, "HEAD^{tree}") == 0) {
    Object tree(tree_raw);
    head_tree_ = *git_object_id(tree.get());
  }
  std::error_code ec;
  if (fs::exists(index_file(repo), ec)) {
    index_bytes_ = read_bytes(index_file(repo));
    // Stopping here matters: empty index_bytes_ means there was no index, and restore() would then
    // delete the existing file.
    if (!index_bytes_) fail(ErrorKind::GitFailed, "cannot read the index");
  }
}

Checkpoint::~Checkpoint() {
  if (!done_) restore();
}

// Returns an empty set when HEAD has no tree to compare with. Both sides of each delta are
// collected, and the set merges them when they are the same path.
std::set<std::string> Checkpoint::paths_from_head(const git_tree* tree) const {
  std::set<std::string> paths;
  git_object* from_raw = nullptr;
  if (git_revparse_single(&from_raw, repo_, "HEAD^{tree}") != 0) return paths;
  Object from(from_raw);
  git_diff* diff_raw = nullptr;
  check(git_diff_tree_to_tree(&diff_raw, repo_, reinterpret_cast<git_tree*>(from.get()),
                              const_cast<git_tree*>(tree), nullptr),
        "compare trees");
  Diff diff(diff_raw);
  for (size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
    const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
    if (delta->old_file.path) paths.insert(delta->old_file.path);
    if (delta->new_file.path) paths.insert(delta->new_file.path);
  }
  return paths;
}

void Checkpoint::checked_out(const git_tree* tree) {
  // The comparison uses HEAD as it is now; once HEAD has moved to this tree, the difference would
  // be empty and nothing would be recorded.
  std::set<std::string> paths = paths_from_head(tree);
  checked_out_.insert(paths.begin(), paths.end());
}

void Checkpoint::checkout(const git_tree* tree, unsigned strategy) {
  // Paths a checkout removes are not always announced, so the difference from HEAD's tree counts too.
  std::set<std::string> paths = paths_from_head(tree);
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy = strategy;
  opts.notify_flags = GIT_CHECKOUT_NOTIFY_UPDATED;
  opts.notify_cb = note_path;
  // The callback adds to the same set that already holds the tree difference, so it must outlive
  // the checkout call.
  opts.notify_payload = &paths;
  int rc = git_checkout_tree(repo_, reinterpret_cast<const git_object*>(tree), &opts);
  // A refused checkout (a local change in the way) has changed nothing; putting its paths back
  // would throw that very change away.
  if (rc != GIT_ECONFLICT) checked_out_.insert(paths.begin(), paths.end());
  // Throws only after the paths are recorded, because a checkout that failed for another reason
  // may already have changed some files.
  check(rc, "checkout");
}

void Checkpoint::before_write(std::string_view relative) {
  const std::string rel(relative);
  // Only the first state counts. On a second write, or after a checkout, the file already holds
  // what the operation put there, and saving that would make restore() bring back the wrong bytes.
  if (files_.count(rel) || checked_out_.count(rel)) return;
  const char* workdir = git_repository_workdir(repo_);
  if (!workdir) return;
  const fs::path file = fs::path(workdir) / rel;
  std::error_code ec;
  // Does not follow links, so a symbolic link is neither missing nor regular here and is not
  // recorded.
  const fs::file_status st = fs::symlink_status(file, ec);
  if (st.type() == fs::file_type::not_found) {
    files_.emplace(rel, std::nullopt);
  } else if (st.type() == fs::file_type::regular) {
    std::optional<std::string> bytes = read_bytes(file);
    // Fails before the caller writes, since a file whose bytes cannot be saved could not be put
    // back.
    if (!bytes) fail(ErrorKind::ReadFailed, rel);
    files_.emplace(rel, std::move(bytes));
  }
}

void Checkpoint::restore() noexcept {
  // Each step is attempted even when an earlier one fails: the more is put back, the better.
  const char* workdir = git_repository_workdir(repo_);
  try {
    // The emptiness test is essential: libgit2 takes an empty path list to mean the whole tree,
    // and a forced checkout would then overwrite unrelated local changes.
    if (!checked_out_.empty() && head_tree_) {
      git_tree* raw = nullptr;
      if (git_tree_lookup(&raw, repo_, &*head_tree_) == 0) {
        Tree tree(raw);
        std::vector<const char*> paths;
        for (const std::string& p : checked_out_) paths.push_back(p.c_str());
        git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
        // Paths are matched literally, so a file named "a*.txt" does not pull in "ab.txt".
        opts.checkout_strategy = GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
        opts.paths.strings = const_cast<char**>(paths.data());
        opts.paths.count = paths.size();
        (void)git_checkout_tree(repo_, reinterpret_cast<const git_object*>(tree.get()), &opts);
      }
    }
  } catch (...) {
  }
  if (workdir) {
    // Runs after the checkout so that saved bytes win for a path in both sets: a file recorded
    // before a write and then checked out gets its original content, not HEAD's.
    for (const auto& [rel, bytes] : files_) {
      try {
        if (bytes) {
          write_worktree_file(workdir, rel, *bytes);
        } else {
          std::error_code ec;
          const fs::path file = fs::path(workdir) / rel;
          // A file that did not exist before is removed, but a folder now standing at that path is
          // left alone.
          const fs::file_type type = fs::symlink_status(file, ec).type();
          if (type == fs::file_type::regular || type == fs::file_type::symlink) fs::remove(file, ec);
        }
      } catch (...) {
      }
    }
  }
  try {
    std::error_code ec;
    const fs::path index = index_file(repo_);
    if (index_bytes_) {
      // Comes after the forced checkout, which can itself update the index. The bytes go to a
      // neighbouring file first, so the rename replaces the index in one step.
      const fs::path temp = index.string() + ".rollback";
      {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << *index_bytes_;
      }
      fs::rename(temp, index, ec);
    } else {
      fs::remove(index, ec);
    }
    // The repository may hold an index in memory; the forced read makes it match the file just put
    // back.
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo_) == 0) {
      Index idx(raw);
      (void)git_index_read(idx.get(), 1);
    }
  } catch (...) {
  }
  try {
    git_reference* raw = nullptr;
    if (head_symbolic_) {
      if (git_reference_symbolic_create(&raw, repo_, "HEAD", head_symbolic_->c_str(), 1, "roll back") == 0)
        git_reference_free(raw);
    } else if (head_detached_) {
      if (git_reference_create(&raw, repo_, "HEAD", &*head_detached_, 1, "roll back") == 0)
        git_reference_free(raw);
    }
  } catch (...) {
  }
  try {
    // Iterates over a separate map, so removing refs does not disturb the loop. New refs go first
    // because a leftover "refs/heads/a/b" would block recreating "refs/heads/a".
    for (const auto& [name, id] : direct_refs(repo_)) {
      if (!refs_.count(name)) (void)git_reference_remove(repo_, name.c_str());
    }
    std::map<std::string, git_oid> now = direct_refs(repo_);
    for (const auto& [name, id] : refs_) {
      auto it = now.find(name);
      // Refs still pointing at their recorded object are skipped; moved or deleted ones are
      // written with the force flag.
      if (it != now.end() && git_oid_equal(&it->second, &id)) continue;
      git_reference* raw = nullptr;
      if (git_reference_create(&raw, repo_, name.c_str(), &id, 1, "roll back") == 0) git_reference_free(raw);
    }
  } catch (...) {
  }
}

}  // namespace pexa::git
