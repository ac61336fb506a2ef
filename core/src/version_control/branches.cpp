#include "version_control/branches.h"

#include <git2/sys/odb_backend.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/paths.h"
#include "base/text.h"
#include "version_control/draft_branch.h"
#include "version_control/libgit2.h"
#include "version_control/object_memo.h"
#include "version_control/objects.h"
#include "version_control/reference_range.h"
#include "version_control/released_branch.h"

namespace pexa {
namespace {

// The branches below `folder` ("refs/heads/" or "refs/remotes/") whose short name starts with
// `prefix`. Only the references below the drafts' own folder are read: a company keeps a release
// tag per document, and libgit2 parses every line of packed-refs for any listing.
std::vector<DraftBranch> list_prefixed(git_repository* repo, std::string_view folder,
                                       std::string_view prefix) {
  const std::string below = std::string(folder).append(prefix);
  std::vector<DraftBranch> out;
  auto take = [&](std::string_view full, const git_oid* target = nullptr) {
    if (!full.starts_with(folder)) return;
    std::string_view short_name = full.substr(folder.size());
    if (!is_valid_utf8(short_name) || short_name.substr(0, prefix.size()) != prefix) return;
    out.push_back({std::string(short_name.substr(prefix.size())), std::string(short_name)});
    // A name libgit2 refuses to look up is left to the lookup, which finds nothing.
    int valid = 0;
    if (target && git_reference_name_is_valid(&valid, std::string(full).c_str()) == 0 && valid)
      out.back().target = *target;
  };
  if (auto refs = git::references_in_folder_of(repo, below)) {
    for (const git::DirectReference& ref : *refs) take(ref.name, &ref.target);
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

// One entry of a tree's bytes: "<octal mode> <name>\0<20-byte id>".
struct TreeEntry {
  std::string_view name;
  unsigned kind = 0;     // the mode's type bits
  std::size_t size = 0;  // of the whole entry

  bool tree() const { return kind == 0040000; }
};

// The entry at the start of `bytes`; nothing for one that is anything but plain.
std::optional<TreeEntry> read_entry(std::string_view bytes) {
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
  return TreeEntry{bytes.substr(space + 1, nul - space - 1), mode & 0170000, nul + 1 + GIT_OID_RAWSZ};
}

git_oid entry_id(const TreeEntry& e) {
  git_oid id;
  git_oid_fromraw(&id, reinterpret_cast<const unsigned char*>(e.name.data() + e.name.size() + 1));
  return id;
}

// What a scan found of `name`: how often it is named, and the blob it names.
struct Found {
  int matches = 0;
  std::optional<git_oid> blob;

  // False once `name` is named twice.
  bool take(const TreeEntry& e) {
    if (++matches > 1) return false;
    if (!e.tree() && e.kind != 0160000) blob = entry_id(e);
    return true;
  }
};

// A tree every entry of which was read and found plain and in order, kept with where its entries
// start: the drafts' tip trees are the released tree with an entry or two changed, so a tree that is
// much like it is read by comparing bytes, entry by entry only where they differ.
struct KnownTree {
  std::string bytes;
  std::vector<std::uint32_t> starts;
  std::vector<TreeEntry> entries;  // naming into `bytes`

  std::size_t end_of(std::size_t i) const { return i + 1 < starts.size() ? starts[i + 1] : bytes.size(); }

  // The first entry that comes after (name, tree) in git's order.
  std::size_t after(std::string_view name, bool tree) const {
    return static_cast<std::size_t>(
        std::upper_bound(entries.begin(), entries.end(), std::pair(name, tree),
                         [](const std::pair<std::string_view, bool>& key, const TreeEntry& e) {
                           return entry_before(key.first, key.second, e.name, e.tree());
                         }) -
        entries.begin());
  }

  // The entry named `name` of this kind (a tree or not), if there is one.
  std::optional<std::size_t> named(std::string_view name, bool tree) const {
    const std::size_t at = static_cast<std::size_t>(
        std::lower_bound(entries.begin(), entries.end(), std::pair(name, tree),
                         [](const TreeEntry& e, const std::pair<std::string_view, bool>& key) {
                           return entry_before(e.name, e.tree(), key.first, key.second);
                         }) -
        entries.begin());
    if (at < entries.size() && entries[at].name == name && entries[at].tree() == tree) return at;
    return std::nullopt;
  }
};

// The blob `name` names in the tree's bytes, entries in git's order. Nothing (the caller asks
// libgit2) for entries that are anything but plain, out of order or naming `name` twice, where
// libgit2's reading could answer otherwise. With `known`, the tree's entries are kept there when
// the whole tree reads plain and in order.
std::optional<std::optional<git_oid>> scan_tree(std::string_view bytes, std::string_view name,
                                                KnownTree* known = nullptr) {
  Found found;
  std::optional<TreeEntry> previous;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::optional<TreeEntry> e = read_entry(bytes.substr(at));
    if (!e || (previous && !entry_before(previous->name, previous->tree(), e->name, e->tree())))
      return std::nullopt;
    if (e->name == name && !found.take(*e)) return std::nullopt;
    if (known) {
      known->starts.push_back(static_cast<std::uint32_t>(at));
      known->entries.push_back(*e);
    }
    previous = e;
    at += e->size;
  }
  return std::optional<std::optional<git_oid>>(std::in_place, found.blob);
}

// How many bytes from the start `a` and `b` share.
std::size_t shared_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  for (constexpr std::size_t kStep = 256;
       n - i >= kStep && std::memcmp(a.data() + i, b.data() + i, kStep) == 0;)
    i += kStep;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}

// scan_tree's answer for a tree much like `known`: the runs of entries whose bytes `known` holds
// too are passed over (each in order within itself, as `known` was), and only the entries where the
// bytes differ are read, each checked against the one before it as scan_tree checks them. Gives up
// (false) after `budget` such entries.
bool scan_like(std::string_view bytes, std::string_view name, const KnownTree& known, std::size_t budget,
               std::optional<std::optional<git_oid>>& answer) {
  answer.reset();
  const std::optional<std::size_t> named[] = {known.named(name, false), known.named(name, true)};
  const std::size_t n = known.entries.size();
  Found found;
  std::optional<TreeEntry> previous;
  std::size_t at = 0, next = 0;  // the entry of `known` that may continue the tree at `at`
  while (at < bytes.size()) {
    if (next < n) {
      const std::size_t from = known.starts[next];
      const std::size_t to =
          from + shared_prefix(bytes.substr(at), std::string_view(known.bytes).substr(from));
      // The entries of `known` from `next` on that lie wholly within the shared bytes.
      std::size_t last = static_cast<std::size_t>(
          std::upper_bound(known.starts.begin() + static_cast<std::ptrdiff_t>(next) + 1, known.starts.end(),
                           to) -
          known.starts.begin());
      if (last < n || known.bytes.size() > to) --last;
      if (last > next) {
        const TreeEntry& first = known.entries[next];
        if (previous && !entry_before(previous->name, previous->tree(), first.name, first.tree()))
          return true;
        for (const std::optional<std::size_t>& i : named)
          if (i && *i >= next && *i < last && !found.take(known.entries[*i])) return true;
        at += known.end_of(last - 1) - from;
        previous = known.entries[last - 1];
        next = last;
        continue;
      }
    }
    if (budget-- == 0) return false;
    const std::optional<TreeEntry> e = read_entry(bytes.substr(at));
    if (!e || (previous && !entry_before(previous->name, previous->tree(), e->name, e->tree()))) return true;
    if (e->name == name && !found.take(*e)) return true;
    previous = e;
    at += e->size;
    next = known.after(e->name, e->tree());
  }
  answer.emplace(found.blob);
  return true;
}

// The trees read whole most lately that are kept for scan_like.
class KnownTrees {
 public:
  std::optional<std::optional<git_oid>> scan(std::string_view bytes, std::string_view name) {
    if (bytes.size() < kSmall) return scan_tree(bytes, name);
    std::vector<std::shared_ptr<const KnownTree>> trees;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      trees = trees_;
    }
    for (const std::shared_ptr<const KnownTree>& known : trees) {
      std::optional<std::optional<git_oid>> answer;
      if (scan_like(bytes, name, *known, std::max<std::size_t>(16, known->entries.size() / 64), answer)) {
        keep(known);
        return answer;
      }
    }
    auto known = std::make_shared<KnownTree>();
    std::optional<std::optional<git_oid>> answer = scan_tree(bytes, name, known.get());
    if (answer) {
      // The entries name into the copy kept.
      known->bytes.assign(bytes);
      for (std::size_t i = 0; i < known->entries.size(); ++i)
        known->entries[i].name =
            std::string_view(known->bytes)
                .substr(static_cast<std::size_t>(known->entries[i].name.data() - bytes.data()),
                        known->entries[i].name.size());
      keep(known);
    }
    return answer;
  }

 private:
  static constexpr std::size_t kSmall = 16 * 1024;
  static constexpr std::size_t kKept = 4;

  void keep(const std::shared_ptr<const KnownTree>& known) {
    std::lock_guard<std::mutex> lock(mutex_);
    trees_.erase(std::remove(trees_.begin(), trees_.end(), known), trees_.end());
    trees_.insert(trees_.begin(), known);
    if (trees_.size() > kKept) trees_.pop_back();
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<const KnownTree>> trees_;  // the latest used first
};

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
    static KnownTrees known;
    return known.scan(std::string_view(static_cast<const char*>(data), size), name);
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
  if (std::optional<std::string> name = find_released_branch(repo)) return *name;
  fail(ErrorKind::NotInGitRepo, "no released branch");
}

git::Commit released_commit(git_repository* repo) {
  if (std::optional<std::string> name = find_released_branch(repo)) {
    if (git::Reference ref = find_branch(repo, *name, GIT_BRANCH_LOCAL)) return peel_commit(ref.get());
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
