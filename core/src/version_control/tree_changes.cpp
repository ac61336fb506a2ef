#include "version_control/tree_changes.h"

#include <memory>
#include <set>

#include "base/crash_point.h"
#include "version_control/libgit2.h"

namespace pexa::git {
namespace {

// The paths that differ between the trees, each with the folders above it: a safe checkout of a
// folder's file must still see an untracked file standing where the folder goes.
std::vector<std::string> changed_paths(git_repository* repo, git_tree* from, git_tree* to) {
  git_diff* raw = nullptr;
  check(git_diff_tree_to_tree(&raw, repo, from, to, nullptr), "diff");
  Diff diff(raw);
  std::set<std::string> paths;
  for (size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    for (const char* p : {d->old_file.path, d->new_file.path}) {
      if (!p) continue;
      std::string path(p);
      paths.insert(path);
      for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        paths.insert(path.substr(0, slash));
    }
  }
  return {paths.begin(), paths.end()};
}

TreeChange::Kind kind_of(git_delta_t status) {
  switch (status) {
    case GIT_DELTA_ADDED:
      return TreeChange::Kind::Added;
    case GIT_DELTA_DELETED:
      return TreeChange::Kind::Deleted;
    case GIT_DELTA_MODIFIED:
      return TreeChange::Kind::Modified;
    default:
      return TreeChange::Kind::Other;
  }
}

std::optional<std::string> path_of(const char* path) {
  if (!path) return std::nullopt;
  return std::string(path);
}

}  // namespace

std::vector<TreeChange> tree_changes(git_repository* repo, const git_tree* from, const git_tree* to) {
  git_diff* raw = nullptr;
  check(git_diff_tree_to_tree(&raw, repo, const_cast<git_tree*>(from), const_cast<git_tree*>(to), nullptr),
        "diff");
  Diff diff(raw);
  std::vector<TreeChange> out;
  const size_t deltas = git_diff_num_deltas(diff.get());
  out.reserve(deltas);
  for (size_t i = 0; i < deltas; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    out.push_back({kind_of(d->status), path_of(d->old_file.path), path_of(d->new_file.path)});
  }
  return out;
}

// Paths the two trees share are left to themselves by the safe strategy, so the checkout is
// limited to the paths that differ: a one-file change then costs one file, not a look at every
// file of the work tree.
void checkout_safely(git_repository* repo, git_tree* from, git_tree* to) {
  std::vector<std::string> paths = changed_paths(repo, from, to);
  if (paths.empty()) return;
  std::vector<char*> pointers;
  pointers.reserve(paths.size());
  for (std::string& p : paths) pointers.push_back(p.data());
  git_checkout_options options;
  git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
  options.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  options.paths = {pointers.data(), pointers.size()};
#ifdef PEXA_TEST_BUILD
  options.progress_cb = [](const char*, size_t, size_t, void*) { testing_hooks::crash_point(); };
#endif
  check(git_checkout_tree(repo, reinterpret_cast<const git_object*>(to), &options), "checkout");
  testing_hooks::crash_point();
}

bool has_uncommitted_changes(git_repository* repo) {
  git_status_options options;
  git_status_options_init(&options, GIT_STATUS_OPTIONS_VERSION);
  options.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
  options.flags = GIT_STATUS_OPT_EXCLUDE_SUBMODULES;
  git_status_list* raw = nullptr;
  check(git_status_list_new(&raw, repo, &options), "status");
  StatusList list(raw);
  return git_status_list_entrycount(list.get()) > 0;
}

git_oid commit_tree_id(const git_commit* commit) { return *git_commit_tree_id(commit); }

}  // namespace pexa::git
