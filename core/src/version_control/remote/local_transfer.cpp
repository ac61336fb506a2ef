/*
 * Moves git objects and references straight between two repositories on one file system. Fetch and
 * push take the same path: refspecs are parsed, a revision walk is told which branch tips the
 * receiver has, a Shipment gathers the missing objects and writes them as one pack into the
 * receiver's object folder, and only then are references created, moved or deleted. That order
 * keeps a new reference from naming an object the receiver does not have yet. After a transfer
 * that shipped something, small packs may be merged. A failed transfer throws, while the
 * housekeeping functions give up quietly and leave the repository usable.
 */
#include "version_control/remote/local_transfer.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "version_control/git.h"
#include "version_control/remote/remote.h"
#include "version_control/remote/transport.h"

namespace pexa::remote_detail {
namespace {

namespace fs = std::filesystem;

using Odb = std::unique_ptr<git_odb, git::Deleter<git_odb, git_odb_free>>;
using PackBuilder = std::unique_ptr<git_packbuilder, git::Deleter<git_packbuilder, git_packbuilder_free>>;

// More packs than this and the small ones are merged into one.
constexpr std::size_t kMaxPacks = 12;
// More references as files of their own than this and they are packed.
constexpr std::size_t kMaxLooseRefs = 64;

// git_oid has no ordering of its own, so the set compares the raw ids through git_oid_cmp.
struct OidLess {
  bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_cmp(&a, &b) < 0; }
};
using OidSet = std::set<git_oid, OidLess>;

// libgit2 keeps only the last error of a thread, so this has to run directly after the failing
// call, before another libgit2 call can replace the message. `operation` also decides the error
// code: "push" has one of its own.
[[noreturn]] void fail_at(std::string_view operation, int rc) {
  throw remote_failed(operation, capture_failure(rc));
}

git::Repository open_folder(const fs::path& folder, std::string_view operation) {
  git_repository* raw = nullptr;
  // NO_SEARCH opens exactly this folder. Without it libgit2 would climb to the parent folders and
  // could open a repository that merely encloses the given one.
  int rc = git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc < 0) fail_at(operation, rc);
  return git::Repository(raw);
}

Odb odb_of(git_repository* repo, std::string_view operation) {
  git_odb* raw = nullptr;
  int rc = git_repository_odb(&raw, repo);
  if (rc < 0) fail_at(operation, rc);
  return Odb(raw);
}

// The objects one repository (`from`) must hand to another whose object store is `to`: collected
// into a pack builder on `from`, so libgit2 writes them (with deltas among them) as one pack.
class Shipment {
 public:
  // Both repositories are borrowed and must outlive the shipment. The calls go in order: want()
  // for each tip, commits() once the walk has all its tips, then write(). count() keeps its value
  // after write(), so callers can still ask whether anything was shipped.
  Shipment(git_repository* from, git_odb* to, std::string_view operation)
      : from_(from), to_(to), operation_(operation) {
    git_packbuilder* raw = nullptr;
    check(git_packbuilder_new(&raw, from));
    builder_.reset(raw);
  }

  // A reference's target: its tag objects, then the commits the receiver lacks.
  void want(const git_oid& tip, git_revwalk* walk) {
    git_oid id = tip;
    // An annotated tag on a commit takes two passes: the first adds the tag object and moves `id`
    // to its target, the second pushes the commit onto the walk. Commits are only queued here;
    // commits() adds them. The bound limits how long a chain of tags on tags is followed.
    for (int depth = 0; depth < 16; ++depth) {
      if (has(id)) return;
      git_object* raw = nullptr;
      check(git_object_lookup(&raw, from_, &id, GIT_OBJECT_ANY));
      git::Object object(raw);
      switch (git_object_type(object.get())) {
        case GIT_OBJECT_TAG:
          add(id);
          // The target id points into the tag object, so it is copied before `object` is released
          // at the end of this pass.
          id = *git_tag_target_id(reinterpret_cast<git_tag*>(object.get()));
          continue;
        case GIT_OBJECT_COMMIT:
          check(git_revwalk_push(walk, &id));
          return;
        case GIT_OBJECT_TREE:
          // A reference straight to a tree has no parent commits to compare with, so each entry is
          // tested against the receiver alone.
          tree(id, {});
          return;
        default:
          add(id);
          return;
      }
    }
  }

  // Every commit of the walk with what its tree adds to its parents' trees.
  void commits(git_revwalk* walk) {
    git_oid id;
    int rc;
    while ((rc = git_revwalk_next(&id, walk)) == 0) {
      // The hidden tips only shorten the walk. A commit that the receiver holds but no hidden tip
      // reaches still turns up and is dropped here.
      if (has(id)) continue;
      git_commit* raw = nullptr;
      check(git_commit_lookup(&raw, from_, &id));
      git::Commit commit(raw);
      add(id);
      std::vector<git::Tree> parent_trees;
      for (unsigned i = 0, n = git_commit_parentcount(commit.get()); i < n; ++i) {
        git_commit* raw_parent = nullptr;
        // A parent that cannot be read, as at the edge of a shallow history, is passed over. That
        // costs nothing but comparisons: with fewer bases, more entries are checked one by one
        // against the receiver.
        if (git_commit_parent(&raw_parent, commit.get(), i) < 0) continue;
        git::Commit parent(raw_parent);
        git_tree* raw_tree = nullptr;
        if (git_commit_tree(&raw_tree, parent.get()) == 0) parent_trees.emplace_back(raw_tree);
      }
      std::vector<const git_tree*> bases;
      for (const git::Tree& t : parent_trees) bases.push_back(t.get());
      // Comparing with the parents is enough because a parent is either on the receiver already or
      // comes up in this same walk and ships its own tree. What a commit shares with a parent
      // therefore arrives with that parent.
      tree(*git_commit_tree_id(commit.get()), bases);
    }
    // GIT_ITEROVER is the normal end of the walk. Any other code means commits may be missing, so
    // it must throw before a pack is written or a reference moved.
    if (rc != GIT_ITEROVER) check(rc);
  }

  std::size_t count() const { return git_packbuilder_object_count(builder_.get()); }

  // Writes the pack into the object folder `pack_dir` of the receiver.
  void write(const fs::path& pack_dir) {
    // With nothing to send, no empty pack file is left in the receiver.
    if (count() == 0) return;
    // The refresh after the write makes the receiver's open object store notice the new pack,
    // which the later reference updates and ancestry tests rely on.
    check(git_packbuilder_write(builder_.get(), pack_dir.c_str(), 0, nullptr, nullptr));
    (void)git_odb_refresh(to_);
  }

 private:
  void check(int rc) {
    if (rc < 0) fail_at(operation_, rc);
  }

  // An object counts as present when it is already in this pack or in the receiver's store. For
  // commits, tags and trees this stands for everything below them too, so the callers do not
  // descend further.
  bool has(const git_oid& id) { return sent_.count(id) > 0 || git_odb_exists(to_, &id) == 1; }

  void add(const git_oid& id) {
    // The packbuilder gets each id once, however many trees or tips lead to it.
    if (!sent_.insert(id).second) return;
    check(git_packbuilder_insert(builder_.get(), &id, nullptr));
  }

  // The tree and, of its entries, those that no base tree holds under the same name with the same
  // id and that the receiver lacks; sub-trees are compared with the bases' sub-trees of that name.
  void tree(const git_oid& id, const std::vector<const git_tree*>& bases) {
    // Example: a commit changes only a/b.txt. The root tree is new and added; its other entries
    // equal the parent's and are skipped; "a" differs, so it is added and compared with the
    // parent's "a"; there only the blob b.txt is new. Three objects go out besides the commit.
    if (has(id)) return;
    git_tree* raw = nullptr;
    check(git_tree_lookup(&raw, from_, &id));
    git::Tree tree(raw);
    add(id);
    for (std::size_t i = 0, n = git_tree_entrycount(tree.get()); i < n; ++i) {
      const git_tree_entry* entry = git_tree_entry_byindex(tree.get(), i);
      const git_oid* entry_id = git_tree_entry_id(entry);
      const char* name = git_tree_entry_name(entry);
      const git_object_t type = git_tree_entry_type(entry);
      if (type == GIT_OBJECT_COMMIT) continue;  // a submodule's commit lives elsewhere
      bool unchanged = false;
      std::vector<const git_tree_entry*> same_name;
      for (const git_tree* base : bases) {
        const git_tree_entry* b = git_tree_entry_byname(base, name);
        if (!b) continue;
        // One base with the same id is enough, so in a merge an entry taken over from either
        // parent is skipped.
        if (git_oid_equal(git_tree_entry_id(b), entry_id)) {
          unchanged = true;
          break;
        }
        // Only a base entry that is itself a tree can serve as a base further down. Where a file
        // has become a folder, the new folder is compared with nothing and its contents are tested
        // against the receiver.
        if (git_tree_entry_type(b) == GIT_OBJECT_TREE) same_name.push_back(b);
      }
      if (unchanged) continue;
      if (type == GIT_OBJECT_BLOB) {
        if (!has(*entry_id)) add(*entry_id);
        continue;
      }
      std::vector<git::Tree> sub_trees;
      for (const git_tree_entry* b : same_name) {
        git_tree* raw_sub = nullptr;
        if (git_tree_lookup(&raw_sub, from_, git_tree_entry_id(b)) == 0) sub_trees.emplace_back(raw_sub);
      }
      std::vector<const git_tree*> sub_bases;
      for (const git::Tree& t : sub_trees) sub_bases.push_back(t.get());
      // The local variable `tree` hides the method of that name, so the recursive call needs
      // `this->`.
      this->tree(*entry_id, sub_bases);
    }
  }

  git_repository* from_;
  git_odb* to_;
  std::string operation_;
  PackBuilder builder_;
  OidSet sent_;
};

// The commit a reference leads to, when `other` (an object store) holds it too.
std::optional<git_oid> shared_commit(git_reference* ref, git_odb* other) {
  git_object* raw = nullptr;
  // Peeling follows annotated tags down to their commit. A reference that leads to a tree or blob
  // fails here and simply yields nothing to hide.
  if (git_reference_peel(&raw, ref, GIT_OBJECT_COMMIT) < 0) return std::nullopt;
  git::Object commit(raw);
  const git_oid id = *git_object_id(commit.get());
  if (git_odb_exists(other, &id) != 1) return std::nullopt;
  return id;
}

// Hides from `walk` (a walk of `from`) the branch tips of `holder` that `from` knows: the holder
// has everything they reach. Tags are left out: the releases they name lie on the released line.
void hide_known(git_revwalk* walk, git_repository* holder, const char* glob, git_odb* from_odb) {
  git_reference_iterator* raw = nullptr;
  // Failures in this function are ignored because hiding only saves work: with nothing hidden, the
  // walk is longer but has() still keeps out what the receiver holds.
  if (git_reference_iterator_glob_new(&raw, holder, glob) < 0) return;
  git::ReferenceIterator iter(raw);
  git_reference* raw_ref = nullptr;
  while (git_reference_next(&raw_ref, iter.get()) == 0) {
    git::Reference ref(raw_ref);
    // The holder may have commits that `from` has never seen. A walk of `from` cannot hide those,
    // hence the check in shared_commit first.
    if (std::optional<git_oid> id = shared_commit(ref.get(), from_odb)) (void)git_revwalk_hide(walk, &*id);
  }
}

git::RevWalk new_walk(git_repository* repo, std::string_view operation) {
  git_revwalk* raw = nullptr;
  int rc = git_revwalk_new(&raw, repo);
  if (rc < 0) fail_at(operation, rc);
  git::RevWalk walk(raw);
  // The walk starts empty. Callers hide the known tips and push the wanted ones before the first
  // git_revwalk_next.
  git_revwalk_sorting(walk.get(), GIT_SORT_TIME);
  return walk;
}

fs::path pack_folder(git_repository* repo) {
  // A linked work tree has a git directory of its own but shares the object store, which lies in
  // the common directory.
  return fs::path(git_repository_commondir(repo)) / "objects" / "pack";
}

struct Refspec {
  bool force = false;
  std::string src, dst;  // without the trailing "*" for a pattern
  bool pattern = false;
};

Refspec parse_refspec(std::string_view text) {
  Refspec r;
  if (!text.empty() && text.front() == '+') {
    r.force = true;
    text.remove_prefix(1);
  }
  const std::size_t colon = text.find(':');
  r.src = std::string(text.substr(0, colon));
  r.dst = colon == std::string_view::npos ? r.src : std::string(text.substr(colon + 1));
  if (!r.src.empty() && r.src.back() == '*' && !r.dst.empty() && r.dst.back() == '*') {
    r.pattern = true;
    r.src.pop_back();
    r.dst.pop_back();
  }
  return r;
}

std::optional<git_oid> direct_target(git_repository* repo, const std::string& name) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, name.c_str()) < 0) return std::nullopt;
  git::Reference ref(raw);
  // A symbolic reference gives nullopt just like a missing one, so callers cannot tell the two
  // apart from this result.
  if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) return std::nullopt;
  return *git_reference_target(ref.get());
}

// The object ids of a version-2 pack index; empty when the file is not one.
std::vector<git_oid> pack_index_ids(const fs::path& idx) {
  std::ifstream in(idx, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t kHeader = 8, kFanout = 256 * 4;
  if (bytes.size() < kHeader + kFanout || std::memcmp(bytes.data(), "\377tOc\0\0\0\2", 8) != 0) return {};
  // The fan-out table has 256 big-endian counters, and the last one is the total number of
  // objects. Its bytes 0, 0, 1, 2 mean 258 ids, so the file must hold at least 8 + 1024 + 258 * 20
  // = 6192 bytes before the ids are read.
  const auto* last = reinterpret_cast<const unsigned char*>(bytes.data() + kHeader + kFanout - 4);
  const std::size_t n =
      (std::size_t(last[0]) << 24) | (std::size_t(last[1]) << 16) | (std::size_t(last[2]) << 8) | last[3];
  if (bytes.size() < kHeader + kFanout + n * GIT_OID_RAWSZ) return {};
  std::vector<git_oid> ids(n);
  for (std::size_t i = 0; i < n; ++i)
    git_oid_fromraw(&ids[i], reinterpret_cast<const unsigned char*>(bytes.data() + kHeader + kFanout +
                                                                    i * GIT_OID_RAWSZ));
  return ids;
}

}  // namespace

// Answers with the folder only when a repository opens exactly there; otherwise nullopt, which
// means the address is not a local one.
std::optional<fs::path> local_remote_folder(git_remote* remote) {
  const char* url_c = git_remote_url(remote);
  if (!url_c) return std::nullopt;
  std::string_view url(url_c);
  std::string path;
  if (const std::size_t sep = url.find("://"); sep != std::string_view::npos) {
    if (url.substr(0, sep) != "file") return std::nullopt;
    std::string_view rest = url.substr(sep + 3);
    if (rest.substr(0, 9) == "localhost") rest.remove_prefix(9);
    if (rest.empty() || rest.front() != '/') return std::nullopt;
    path = std::string(rest);
  } else {
    // "host:path" is an SSH address.
    const std::size_t colon = url.find(':');
    // A colon before the first slash, or with no slash at all, marks a host. "./a:b" has its slash
    // first and so stays a path.
    if (url.empty() || (colon != std::string_view::npos && colon < url.find('/'))) return std::nullopt;
    path = std::string(url);
  }
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
    return std::nullopt;
  git_repository_free(raw);
  return fs::path(path);
}

// Fetches the references that match one refspec. Without "+", a local reference that already has a
// different target is not touched but returned, with its own id and the remote's, for the caller
// to settle.
std::vector<KeptReference> local_fetch(git_repository* repo, const fs::path& folder,
                                       std::string_view refspec_text, bool prune) {
  const Refspec spec = parse_refspec(refspec_text);
  git::Repository remote = open_folder(folder, "fetch");
  Odb local_odb = odb_of(repo, "fetch");
  Odb remote_odb = odb_of(remote.get(), "fetch");

  std::map<std::string, git_oid> wanted;  // local name → id
  {
    git_reference_iterator* raw = nullptr;
    const std::string glob = spec.pattern ? spec.src + "*" : spec.src;
    int rc = git_reference_iterator_glob_new(&raw, remote.get(), glob.c_str());
    if (rc < 0) fail_at("fetch", rc);
    git::ReferenceIterator iter(raw);
    git_reference* raw_ref = nullptr;
    while ((rc = git_reference_next(&raw_ref, iter.get())) == 0) {
      git::Reference ref(raw_ref);
      if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) continue;
      const std::string name = git_reference_name(ref.get());
      const std::string local_name = spec.pattern ? spec.dst + name.substr(spec.src.size()) : spec.dst;
      wanted[local_name] = *git_reference_target(ref.get());
    }
    // An incomplete listing must not go on: pruning below would take the unlisted references for
    // deleted ones.
    if (rc != GIT_ITEROVER) fail_at("fetch", rc);
  }

  Shipment shipment(remote.get(), local_odb.get(), "fetch");
  git::RevWalk walk = new_walk(remote.get(), "fetch");
  // Both the local branches and the remote-tracking ones are hidden, since either may already
  // reach most of the remote's history.
  hide_known(walk.get(), repo, "refs/heads/*", remote_odb.get());
  hide_known(walk.get(), repo, "refs/remotes/*", remote_odb.get());
  for (const auto& [name, id] : wanted) shipment.want(id, walk.get());
  shipment.commits(walk.get());
  // The pack has to be in place before the loop below creates references to its objects.
  shipment.write(pack_folder(repo));

  std::vector<KeptReference> kept;
  for (const auto& [name, id] : wanted) {
    std::optional<git_oid> current = direct_target(repo, name);
    if (current && git_oid_equal(&*current, &id)) continue;
    if (!spec.force && current) {
      kept.push_back({name, *current, id});
      continue;
    }
    git_reference* raw = nullptr;
    int rc = git_reference_create(&raw, repo, name.c_str(), &id, spec.force ? 1 : 0, "fetch");
    // The name was free, or symbolic, when direct_target looked, yet it exists now. Without force,
    // whatever stands there is kept.
    if (rc == GIT_EEXISTS && !spec.force) continue;
    if (rc < 0) fail_at("fetch", rc);
    git::Reference moved(raw);
  }
  // Only a pattern can prune, because a single name says nothing about its neighbours. If the
  // remote has no matching reference at all, every direct one under the destination prefix goes.
  // Symbolic ones stay.
  if (prune && spec.pattern) {
    git_reference_iterator* raw = nullptr;
    const std::string glob = spec.dst + "*";
    if (git_reference_iterator_glob_new(&raw, repo, glob.c_str()) == 0) {
      git::ReferenceIterator iter(raw);
      std::vector<std::string> gone;
      git_reference* raw_ref = nullptr;
      while (git_reference_next(&raw_ref, iter.get()) == 0) {
        git::Reference ref(raw_ref);
        if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) continue;
        if (!wanted.count(git_reference_name(ref.get()))) gone.emplace_back(git_reference_name(ref.get()));
      }
      // Deletion waits until the iteration is over, so the iterator never runs over references
      // being removed beneath it.
      for (const std::string& name : gone) {
        git_reference* raw_gone = nullptr;
        if (git_reference_lookup(&raw_gone, repo, name.c_str()) == 0) {
          git::Reference ref(raw_gone);
          (void)git_reference_delete(ref.get());
        }
      }
    }
  }
  if (shipment.count() > 0) consolidate_packs(repo);
  return kept;
}

std::map<std::string, git_oid> local_remote_refs(const fs::path& folder) {
  git::Repository remote = open_folder(folder, "list");
  std::map<std::string, git_oid> out;
  git_reference_iterator* raw = nullptr;
  int rc = git_reference_iterator_new(&raw, remote.get());
  if (rc < 0) fail_at("list", rc);
  git::ReferenceIterator iter(raw);
  git_reference* raw_ref = nullptr;
  while ((rc = git_reference_next(&raw_ref, iter.get())) == 0) {
    git::Reference ref(raw_ref);
    if (git_reference_type(ref.get()) == GIT_REFERENCE_DIRECT)
      out[git_reference_name(ref.get())] = *git_reference_target(ref.get());
  }
  if (rc != GIT_ITEROVER) fail_at("list", rc);
  git_oid head;
  // The iterator yields only names under "refs/", so HEAD is added separately, resolved to its
  // commit. It is left out when it leads nowhere, as in a repository without commits.
  if (git_reference_name_to_id(&head, remote.get(), "HEAD") == 0) out["HEAD"] = head;
  return out;
}

// Pushes the refspecs and returns the remote names that were refused. Each reference is decided on
// its own, so some may have moved while others are reported. The "+" of a refspec has no effect
// here: no branch is ever forced.
std::vector<std::string> local_push(git_repository* repo, const fs::path& folder,
                                    const std::vector<std::string>& refspecs) {
  git::Repository remote = open_folder(folder, "push");
  Odb local_odb = odb_of(repo, "push");
  Odb remote_odb = odb_of(remote.get(), "push");

  struct Update {
    std::string name;
    std::optional<git_oid> id;  // absent: delete
  };
  std::vector<Update> updates;
  Shipment shipment(repo, remote_odb.get(), "push");
  git::RevWalk walk = new_walk(repo, "push");
  hide_known(walk.get(), remote.get(), "refs/heads/*", local_odb.get());
  for (const std::string& text : refspecs) {
    const Refspec spec = parse_refspec(text);
    if (spec.src.empty()) {
      updates.push_back({spec.dst, std::nullopt});
      continue;
    }
    std::optional<git_oid> id = direct_target(repo, spec.src);
    // A source that does not exist locally, or is symbolic, is skipped and does not appear among
    // the refused names.
    if (!id) continue;
    shipment.want(*id, walk.get());
    updates.push_back({spec.dst, *id});
  }
  shipment.commits(walk.get());
  // Written before any reference is looked at: the ancestry test below runs in the remote
  // repository and needs the new commits there.
  shipment.write(pack_folder(remote.get()));

  // A folder whose work tree has a branch checked out keeps that branch: moving it would leave the
  // work tree behind its own history, as git refuses too.
  std::string checked_out;
  if (!git_repository_is_bare(remote.get())) {
    git_reference* raw_head = nullptr;
    if (git_reference_lookup(&raw_head, remote.get(), "HEAD") == 0) {
      git::Reference head(raw_head);
      if (const char* target = git_reference_symbolic_target(head.get())) checked_out = target;
    }
  }
  std::vector<std::string> refused;
  const std::string reflog = "push";
  for (const Update& u : updates) {
    // This stands before the deletion case too, so the checked-out branch can be neither moved nor
    // deleted.
    if (u.name == checked_out) {
      refused.push_back(u.name);
      continue;
    }
    git_reference* raw = nullptr;
    const bool exists = git_reference_lookup(&raw, remote.get(), u.name.c_str()) == 0;
    git::Reference current(raw);
    if (!u.id) {
      // Deleting a name the remote does not have counts as done, not as refused.
      if (exists && git_reference_delete(current.get()) < 0) refused.push_back(u.name);
      continue;
    }
    if (!exists) {
      git_reference* created_raw = nullptr;
      const int rc =
          git_reference_create(&created_raw, remote.get(), u.name.c_str(), &*u.id, 0, reflog.c_str());
      git::Reference created(created_raw);
      if (rc < 0) refused.push_back(u.name);
      continue;
    }
    if (git_reference_type(current.get()) != GIT_REFERENCE_DIRECT) {
      refused.push_back(u.name);
      continue;
    }
    const git_oid old = *git_reference_target(current.get());
    if (git_oid_equal(&old, &*u.id)) continue;
    // Tags are never moved; a branch only forward, and only from the value just read.
    const bool is_branch = u.name.rfind("refs/heads/", 0) == 0;
    // Only an answer of 1 means the new commit descends from the old one. 0 for a diverged history
    // and a negative error code are both refusals. Equal ids were handled above, since a commit is
    // not its own descendant.
    if (!is_branch || git_graph_descendant_of(remote.get(), &*u.id, &old) != 1) {
      refused.push_back(u.name);
      continue;
    }
    git_reference* moved_raw = nullptr;
    // The force flag allows overwriting, while `old` makes the call fail if another process moved
    // the branch after it was read. Such a branch is reported as refused and not overwritten.
    const int rc = git_reference_create_matching(&moved_raw, remote.get(), u.name.c_str(), &*u.id, 1, &old,
                                                 reflog.c_str());
    git::Reference moved(moved_raw);
    if (rc < 0) refused.push_back(u.name);
  }
  if (shipment.count() > 0) consolidate_packs(remote.get());
  return refused;
}

// Every early return comes before the first file is removed, so giving up leaves all existing
// packs in place.
void consolidate_packs(git_repository* repo) {
  const fs::path dir = pack_folder(repo);
  std::error_code ec;
  struct Pack {
    fs::path pack;
    std::uintmax_t size;
  };
  std::vector<Pack> packs;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const fs::path p = e.path();
    if (p.extension() != ".pack") continue;
    fs::path keep = p;
    // A pack with a ".keep" file beside it is neither counted nor merged, as git itself treats
    // such packs.
    if (fs::exists(keep.replace_extension(".keep"), ec)) continue;
    packs.push_back({p, e.file_size(ec)});
  }
  // Twelve packs are left alone. With 13, the largest stays and the other 12 become one, which
  // leaves two.
  if (packs.size() <= kMaxPacks) return;
  std::sort(packs.begin(), packs.end(), [](const Pack& a, const Pack& b) { return a.size > b.size; });
  packs.erase(packs.begin());  // the largest stays as it is

  git_packbuilder* raw = nullptr;
  if (git_packbuilder_new(&raw, repo) < 0) return;
  PackBuilder builder(raw);
  OidSet seen;
  for (const Pack& p : packs) {
    fs::path idx = p.pack;
    const std::vector<git_oid> ids = pack_index_ids(idx.replace_extension(".idx"));
    if (ids.empty()) return;  // an index this code does not read: leave the store alone
    for (const git_oid& id : ids) {
      // The same object may lie in several packs; it enters the merged one once. If a single
      // object cannot be added, the merge stops, because the old packs are removed below on the
      // understanding that the new one holds everything in them.
      if (seen.insert(id).second && git_packbuilder_insert(builder.get(), &id, nullptr) < 0) return;
    }
  }
  if (git_packbuilder_write(builder.get(), dir.c_str(), 0, nullptr, nullptr) < 0) return;
  const std::string written = std::string("pack-") + git_packbuilder_name(builder.get());
  for (const Pack& p : packs) {
    // A pack is named after its content, so the merged one can get the name of an old one. That
    // file is the result and must not be deleted.
    if (p.pack.stem() == written) continue;
    for (const char* ext : {".pack", ".idx", ".rev", ".bitmap"}) {
      fs::path f = p.pack;
      fs::remove(f.replace_extension(ext), ec);
    }
  }
  git_odb* raw_odb = nullptr;
  // The open object store still knows the removed files, and the refresh lets it find the merged
  // pack in their place.
  if (git_repository_odb(&raw_odb, repo) == 0) {
    (void)git_odb_refresh(raw_odb);
    git_odb_free(raw_odb);
  }
}

// Replaces many one-file references by a single packed-refs file. Loose files are removed only
// after the new file is in place, so a name can be resolved at every moment.
void pack_loose_refs(git_repository* repo) {
  std::error_code ec;
  const fs::path common(git_repository_commondir(repo));
  const fs::path refs = common / "refs";
  std::vector<fs::path> loose_files, folders;
  for (auto it = fs::recursive_directory_iterator(refs, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec)) {
      // Files ending in ".lock" belong to an update in progress and are neither counted nor
      // removed.
      folders.push_back(it->path());
    } else if (it->is_regular_file(ec) && it->path().extension() != ".lock") {
      loose_files.push_back(it->path());
    }
  }
  if (loose_files.size() <= kMaxLooseRefs) return;

  // libgit2's own packing takes a lock per reference and is far slower for thousands of tags; the
  // file is written whole under its lock name and renamed, as git writes it.
  std::map<std::string, std::pair<git_oid, std::optional<git_oid>>> direct;
  {
    git_reference_iterator* raw = nullptr;
    // The iterator yields loose and already packed references together. Both are needed, since the
    // new file replaces the old packed-refs as a whole.
    if (git_reference_iterator_new(&raw, repo) < 0) return;
    git::ReferenceIterator iter(raw);
    git_reference* raw_ref = nullptr;
    int rc;
    while ((rc = git_reference_next(&raw_ref, iter.get())) == 0) {
      git::Reference ref(raw_ref);
      if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) continue;
      const git_oid id = *git_reference_target(ref.get());
      std::optional<git_oid> peeled;
      if (std::string_view(git_reference_name(ref.get())).substr(0, 10) == "refs/tags/") {
        git_object* target = nullptr;
        if (git_reference_peel(&target, ref.get(), GIT_OBJECT_ANY) == 0) {
          // For an annotated tag the peeled id differs from the tag object's own and is kept for
          // the "^" line. A lightweight tag peels to itself and gets none.
          if (!git_oid_equal(git_object_id(target), &id)) peeled = *git_object_id(target);
          git_object_free(target);
        }
      }
      direct[git_reference_name(ref.get())] = {id, peeled};
    }
    // A listing cut short would drop already packed references from the new file, so nothing is
    // written then.
    if (rc != GIT_ITEROVER) return;
  }
  std::string text = "# pack-refs with: peeled fully-peeled sorted \n";
  // std::map iterates in byte order of the names, which is the order the "sorted" in the header
  // line promises to readers.
  for (const auto& [name, ids] : direct) {
    text += std::string(git_oid_tostr_s(&ids.first)) + " " + name + "\n";
    if (ids.second) text += "^" + std::string(git_oid_tostr_s(&*ids.second)) + "\n";
  }
  const fs::path packed = common / "packed-refs";
  const fs::path lock = common / "packed-refs.lock";
  {
    std::ofstream out(lock, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
      fs::remove(lock, ec);
      return;
    }
  }
  fs::rename(lock, packed, ec);
  if (ec) {
    fs::remove(lock, ec);
    return;
  }
  // A loose file still naming what was packed is dropped; one that changed meanwhile stays.
  for (const fs::path& file : loose_files) {
    const std::string name = "refs/" + fs::relative(file, refs, ec).generic_string();
    auto found = direct.find(name);
    // Symbolic references were not collected above, so their files are not found here and stay.
    if (found == direct.end()) continue;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    in.close();
    if (line == git_oid_tostr_s(&found->second.first)) fs::remove(file, ec);
  }
  // Deepest folders first, so that a parent emptied by the removal of its children can go in the
  // same pass.
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const fs::path& folder : folders) {
    const fs::path rel = fs::relative(folder, refs, ec);
    // The length is counted below "refs": "heads" has one part and stays even when empty, while
    // "heads/feature" has two and may go.
    if (std::distance(rel.begin(), rel.end()) >= 2) fs::remove(folder, ec);  // only an empty one goes
  }
}

}  // namespace pexa::remote_detail
