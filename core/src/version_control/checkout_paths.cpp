// Checking the tree a synchronisation would check out. Git stores any name in a tree, but a name
// this computer cannot write as it stands (or one that leads out of the work tree or into the git
// folder) would break every later checkout; the synchronisation leaves such a remote main alone
// and names it instead.
#include "version_control/checkout_paths.h"

#include <limits.h>

#include <cctype>
#include <set>

#include "base/text.h"
#include "version_control/libgit2.h"

namespace pexa {
namespace {

// Deeper than this and a tree is refused: no handbook nests folders so far.
constexpr int kMaxDepth = 64;

bool is_git_folder_name(std::string_view name) {
  if (name.size() != 4) return false;
  const char* git = ".git";
  for (std::size_t i = 0; i < 4; ++i)
    if (std::tolower(static_cast<unsigned char>(name[i])) != git[i]) return false;
  return true;
}

bool safe_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.size() <= NAME_MAX &&
         name.find('/') == std::string_view::npos && !is_git_folder_name(name) && is_valid_utf8(name);
}

struct OidLess {
  bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_cmp(&a, &b) < 0; }
};

// Trees already found sound are not read again: a handbook's folders repeat across its history.
std::optional<std::string> first_unsafe(git_repository* repo, const git_oid& id, const std::string& prefix,
                                        int depth, std::set<git_oid, OidLess>& sound) {
  if (sound.count(id)) return std::nullopt;
  git_tree* raw = nullptr;
  if (depth > kMaxDepth || git_tree_lookup(&raw, repo, &id) < 0) return prefix;
  git::Tree tree(raw);
  for (std::size_t i = 0, n = git_tree_entrycount(tree.get()); i < n; ++i) {
    const git_tree_entry* entry = git_tree_entry_byindex(tree.get(), i);
    const std::string name = git_tree_entry_name(entry);
    const std::string path = prefix.empty() ? name : prefix + "/" + name;
    const git_filemode_t mode = git_tree_entry_filemode_raw(entry);
    if (!safe_name(name) || path.size() >= PATH_MAX || mode == GIT_FILEMODE_LINK ||
        mode == GIT_FILEMODE_COMMIT)
      return path;
    if (mode == GIT_FILEMODE_TREE) {
      if (std::optional<std::string> bad =
              first_unsafe(repo, *git_tree_entry_id(entry), path, depth + 1, sound))
        return bad;
    }
  }
  sound.insert(id);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> unsafe_checkout_path(git_repository* repo, const git_oid& tree_id) {
  std::set<git_oid, OidLess> sound;
  return first_unsafe(repo, tree_id, "", 0, sound);
}

}  // namespace pexa
