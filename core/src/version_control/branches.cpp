#include "version_control/branches.h"

#include <git2/sys/odb_backend.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string_view>

#include "base/error.h"
#include "base/paths.h"
#include "base/text.h"
#include "version_control/draft_branch.h"
#include "version_control/object_memo.h"
#include "version_control/objects.h"
#include "version_control/reference_range.h"

namespace pexa {
namespace {

// The branches below `folder` ("refs/heads/" or "refs/remotes/") whose short name starts with
// `prefix`. Only the references below the drafts' own folder are read: a company keeps a release
// tag per document, and libgit2 parses every line of packed-refs for any listing.
std::vector<DraftBranch> list_prefixed(git_repository* repo, std::string_view folder,
                                       std::string_view prefix) {
  const std::string below = std::string(folder).append(prefix);
  std::vector<DraftBranch> out;
  auto take = [&](std::string_view full) {
    if (!full.starts_with(folder)) return;
    std::string_view short_name = full.substr(folder.size());
    if (!is_valid_utf8(short_name) || short_name.substr(0, prefix.size()) != prefix) return;
    out.push_back({std::string(short_name.substr(prefix.size())), std::string(short_name)});
  };
  if (auto refs = git::references_in_folder_of(repo, below)) {
    for (const git::DirectReference& ref : *refs) take(ref.name);
    return out;
  }
  // libgit2's glob lets "*" match "/" too, so this is every name that starts with the prefix.
  git_reference_iterator* raw = nullptr;
  git::check(git_reference_iterator_glob_new(&raw, repo, (below + "*").c_str()), "list branches");
  git::ReferenceIterator it(raw);
  for (;;) {
    const char* name = nullptr;
    int rc = git_reference_next_name(&name, it.get());
    if (rc == GIT_ITEROVER) break;
    git::check(rc, "list branches");
    take(name);
  }
  return out;
}

// Whether the entry (a, a_tree) comes before (b, b_tree) in git's order of tree entries, where a
// tree's name is compared as if it ended in "/".
bool entry_before(std::string_view a, bool a_tree, std::string_view b, bool b_tree) {
  const std::size_t common = std::min(a.size(), b.size());
  if (const int c = std::memcmp(a.data(), b.data(), common); c != 0) return c < 0;
  const auto after = [&](std::string_view n, bool tree) -> unsigned char {
    return n.size() > common ? static_cast<unsigned char>(n[common]) : tree ? '/' : '\0';
  };
  return after(a, a_tree) < after(b, b_tree);
}

// The blob `name` names in the tree's bytes: "<octal mode> <name>\0<20-byte id>" entries in git's
// order. Nothing (the caller asks libgit2) for entries that are anything but plain, out of order or
// naming `name` twice, where libgit2's reading could answer otherwise.
std::optional<std::optional<git_oid>> scan_tree(std::string_view bytes, std::string_view name) {
  std::optional<git_oid> found;
  int matches = 0;
  std::string_view previous;
  bool previous_tree = false, first = true;
  while (!bytes.empty()) {
    const std::size_t space = bytes.find(' ');
    if (space == std::string_view::npos || space == 0 || space > 6) return std::nullopt;
    unsigned mode = 0;
    for (char c : bytes.substr(0, space)) {
      if (c < '0' || c > '7') return std::nullopt;
      mode = mode * 8 + static_cast<unsigned>(c - '0');
    }
    if (mode > 0177777) return std::nullopt;
    const std::size_t nul = bytes.find('\0', space + 1);
    if (nul == std::string_view::npos || nul == space + 1 || nul - space - 1 > 0xffff ||
        bytes.size() - nul - 1 < GIT_OID_RAWSZ)
      return std::nullopt;
    const std::string_view entry = bytes.substr(space + 1, nul - space - 1);
    const unsigned kind = mode & 0170000;
    const bool tree = kind == 0040000;
    if (!first && !entry_before(previous, previous_tree, entry, tree)) return std::nullopt;
    if (entry == name) {
      if (++matches > 1) return std::nullopt;
      if (!tree && kind != 0160000) {
        git_oid id;
        git_oid_fromraw(&id, reinterpret_cast<const unsigned char*>(bytes.data() + nul + 1));
        found = id;
      }
    }
    previous = entry;
    previous_tree = tree;
    first = false;
    bytes.remove_prefix(nul + 1 + GIT_OID_RAWSZ);
  }
  return std::optional<std::optional<git_oid>>(std::in_place, found);
}

// The same answer from the tree's bytes as the object store hands them over, without hashing them
// again: libgit2's own reading hashes a large company's root tree on every read and builds every
// entry, which cost a draft list more than the rest of it; the store's packs were checked when they
// were indexed. Nothing where the store does not hand the tree over.
std::optional<std::optional<git_oid>> stored_tree_entry(git_repository* repo, const git_oid& tree,
                                                        std::string_view name) {
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) return std::nullopt;
  git::Odb odb(raw_odb);
  for (std::size_t i = 0, n = git_odb_num_backends(odb.get()); i < n; ++i) {
    git_odb_backend* backend = nullptr;
    if (git_odb_get_backend(&backend, odb.get(), i) < 0 || !backend || !backend->read) continue;
    void* data = nullptr;
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    if (backend->read(&data, &size, &type, backend, &tree) < 0) {
      git_error_clear();
      continue;
    }
    std::unique_ptr<void, std::function<void(void*)>> held(
        data, [backend](void* d) { git_odb_backend_data_free(backend, d); });
    if (type != GIT_OBJECT_TREE) return std::nullopt;
    return scan_tree(std::string_view(static_cast<const char*>(data), size), name);
  }
  return std::nullopt;
}

// The blob a root tree names under one file name (nullopt: no such entry, or not a blob). A
// draft's tip tree is read once, when the tip is new to this process; every later reading of the
// draft reads only its own document.
std::optional<git_oid> root_blob(git_repository* repo, const git_oid& tree, const std::string& name) {
  static git::ObjectMemo<std::optional<git_oid>> memo(20000);
  if (std::optional<std::optional<git_oid>> known = memo.find(repo, tree, name)) return *known;
  if (std::optional<std::optional<git_oid>> scanned = stored_tree_entry(repo, tree, name)) {
    memo.keep(repo, tree, name, *scanned);
    return *scanned;
  }
  git_tree* raw_tree = nullptr;
  if (git_tree_lookup(&raw_tree, repo, &tree) < 0) return std::nullopt;
  git::Tree read(raw_tree);
  const git_tree_entry* entry = git_tree_entry_byname(read.get(), name.c_str());
  std::optional<git_oid> out;
  if (entry && git_tree_entry_type(entry) == GIT_OBJECT_BLOB) out = *git_tree_entry_id(entry);
  memo.keep(repo, tree, name, out);
  return out;
}

// The tips of the released line, here and as last fetched: where every draft begins.
std::vector<git_oid> released_line_tips(git_repository* repo) {
  std::vector<git_oid> out;
  for (const char* name :
       {"refs/heads/main", "refs/heads/master", "refs/remotes/origin/main", "refs/remotes/origin/master"}) {
    git_oid id;
    if (git_reference_name_to_id(&id, repo, name) == 0) out.push_back(id);
  }
  return out;
}

// What a rebase keeps of a commit it copies.
std::string rebase_key(const git_commit* commit) {
  const git_signature* author = git_commit_author(commit);
  const char* message = git_commit_message(commit);
  if (!author) return {};
  return std::string(author->name ? author->name : "") + '\n' + (author->email ? author->email : "") + '\n' +
         std::to_string(author->when.time) + '\n' + (message ? message : "");
}

// The rebase keys of the draft's own commits: those of `tip` that neither `other` nor the released
// line holds, at most `limit` of them (a draft is a handful of commits).
std::set<std::string> own_commit_keys(git_repository* repo, const git_oid& tip, const git_oid& other,
                                      const std::vector<git_oid>& line, std::size_t limit) {
  git_revwalk* raw = nullptr;
  git::check(git_revwalk_new(&raw, repo), "walk draft history");
  git::RevWalk walk(raw);
  git::check(git_revwalk_push(walk.get(), &tip), "walk draft history");
  git::check(git_revwalk_hide(walk.get(), &other), "walk draft history");
  for (const git_oid& id : line) git::check(git_revwalk_hide(walk.get(), &id), "walk draft history");
  std::set<std::string> keys;
  git_oid id;
  for (std::size_t walked = 0; walked < limit && git_revwalk_next(&id, walk.get()) == 0; ++walked) {
    git_commit* raw_commit = nullptr;
    if (git_commit_lookup(&raw_commit, repo, &id) < 0) continue;
    git::Commit commit(raw_commit);
    if (std::string key = rebase_key(commit.get()); !key.empty()) keys.insert(std::move(key));
  }
  return keys;
}

}  // namespace

git::Reference find_branch(git_repository* repo, const std::string& name, git_branch_t type) {
  git_reference* raw = nullptr;
  int rc = git_branch_lookup(&raw, repo, name.c_str(), type);
  if (rc == GIT_ENOTFOUND || rc == GIT_EINVALIDSPEC) return git::Reference();
  git::check(rc, "look up branch");
  return git::Reference(raw);
}

git::Commit peel_commit(git_reference* ref) {
  git_object* raw = nullptr;
  git::check(git_reference_peel(&raw, ref, GIT_OBJECT_COMMIT), "branch tip");
  return git::Commit(reinterpret_cast<git_commit*>(raw));
}

git::Commit tip_of(git_repository* repo, const std::string& branch, bool local_first) {
  git::Reference ref;
  if (local_first) ref = find_branch(repo, branch, GIT_BRANCH_LOCAL);
  if (!ref) ref = find_branch(repo, branch, GIT_BRANCH_REMOTE);
  if (!ref) return git::Commit();
  return peel_commit(ref.get());
}

std::string released_branch_name(git_repository* repo) {
  if (find_branch(repo, "main", GIT_BRANCH_LOCAL)) return "main";
  if (find_branch(repo, "master", GIT_BRANCH_LOCAL)) return "master";
  fail(ErrorKind::NotInGitRepo, "no released branch");
}

git::Commit released_commit(git_repository* repo) {
  for (const char* name : {"main", "master"}) {
    if (git::Reference ref = find_branch(repo, name, GIT_BRANCH_LOCAL)) return peel_commit(ref.get());
  }
  git_object* raw = nullptr;
  git::check(git_revparse_single(&raw, repo, "HEAD^{commit}"), "HEAD commit");
  return git::Commit(reinterpret_cast<git_commit*>(raw));
}

std::vector<DraftBranch> wip_branches(git_repository* repo) {
  return list_prefixed(repo, "refs/heads/", kDraftPrefix);
}

std::vector<DraftBranch> remote_wip_branches(git_repository* repo) {
  return list_prefixed(repo, "refs/remotes/", kRemoteDraftPrefix);
}

std::optional<std::string> draft_content(git_repository* repo, std::string_view branch,
                                         std::string_view doc_id) {
  try {
    if (!is_safe_component(doc_id)) return std::nullopt;
    git::Commit tip = tip_of(repo, std::string(branch));
    if (!tip) return std::nullopt;
    return draft_content_at(repo, *git_commit_id(tip.get()), doc_id);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> draft_content_at(git_repository* repo, const git_oid& commit,
                                            std::string_view doc_id) {
  try {
    if (!is_safe_component(doc_id)) return std::nullopt;
    git::Commit tip = git::find_commit(repo, commit);
    if (!tip) return std::nullopt;
    const std::optional<git_oid> entry =
        root_blob(repo, *git_commit_tree_id(tip.get()), std::string(doc_id) + ".md");
    if (!entry) return std::nullopt;
    git_blob* raw_blob = nullptr;
    if (git::blob_too_large(repo, *entry) || git_blob_lookup(&raw_blob, repo, &*entry) < 0)
      return std::nullopt;
    git::Blob blob(raw_blob);
    std::string text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                     static_cast<size_t>(git_blob_rawsize(blob.get())));
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

bool same_draft(git_repository* repo, const git_oid& a, const git_oid& b) {
  try {
    const std::vector<git_oid> line = released_line_tips(repo);
    git_oid base;
    const int found = git_merge_base(&base, repo, &a, &b);
    if (found < 0 && found != GIT_ENOTFOUND) return true;
    if (found == 0) {
      bool on_line = false;
      for (const git_oid& tip : line) {
        if (git_oid_equal(&base, &tip) || git_graph_descendant_of(repo, &tip, &base) == 1) on_line = true;
      }
      if (!on_line) return true;
    }
    constexpr std::size_t kLimit = 1000;
    const std::set<std::string> mine = own_commit_keys(repo, a, b, line, kLimit);
    for (const std::string& key : own_commit_keys(repo, b, a, line, kLimit)) {
      if (mine.count(key)) return true;
    }
    return false;
  } catch (const CoreError&) {
    return true;
  }
}

}  // namespace pexa
