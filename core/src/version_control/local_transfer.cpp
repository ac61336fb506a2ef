#include "version_control/local_transfer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>

#include "version_control/checkpoint.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/lock_files.h"
#include "version_control/remote.h"
#include "version_control/transport.h"

namespace pexa::remote_detail {
namespace {

namespace fs = std::filesystem;

using Odb = std::unique_ptr<git_odb, git::Deleter<git_odb, git_odb_free>>;
using PackBuilder = std::unique_ptr<git_packbuilder, git::Deleter<git_packbuilder, git_packbuilder_free>>;

// More packs than this and the small ones are merged into one.
constexpr std::size_t kMaxPacks = 12;
// More references as files of their own than this and they are packed.
constexpr std::size_t kMaxLooseRefs = 64;

struct OidLess {
  bool operator()(const git_oid& a, const git_oid& b) const { return git_oid_cmp(&a, &b) < 0; }
};
using OidSet = std::set<git_oid, OidLess>;

[[noreturn]] void fail_at(std::string_view operation, int rc) {
  throw remote_failed(operation, capture_failure(rc));
}

git::Repository open_folder(const fs::path& folder, std::string_view operation) {
  git_repository* raw = nullptr;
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

bool missing_object(int rc) {
  const git_error* e = git_error_last();
  return rc == GIT_ENOTFOUND || (e && (e->klass == GIT_ERROR_ODB || e->klass == GIT_ERROR_OBJECT ||
                                       e->klass == GIT_ERROR_TREE || e->klass == GIT_ERROR_ZLIB));
}

git::RevWalk new_walk(git_repository* repo, std::string_view operation) {
  git_revwalk* raw = nullptr;
  int rc = git_revwalk_new(&raw, repo);
  if (rc < 0) fail_at(operation, rc);
  return git::RevWalk(raw);
}

// Hides from `walk` (a walk of `repo`) the branch tips of `holder` that `repo` holds: the holder
// has everything they reach. Tags are left out: the releases they name lie on the released line,
// and hiding each of them would make the walk read every release's tree. Answers how many it hid.
std::size_t hide_known(git_revwalk* walk, git_repository* holder, git_odb* repo_odb) {
  std::size_t hidden = 0;
  for (const char* glob : {"refs/heads/*", "refs/remotes/*"}) {
    git_reference_iterator* raw = nullptr;
    if (git_reference_iterator_glob_new(&raw, holder, glob) < 0) continue;
    git::ReferenceIterator iter(raw);
    git_reference* raw_ref = nullptr;
    while (git_reference_next(&raw_ref, iter.get()) == 0) {
      git::Reference ref(raw_ref);
      git_object* peeled = nullptr;
      if (git_reference_peel(&peeled, ref.get(), GIT_OBJECT_COMMIT) < 0) continue;
      git::Object commit(peeled);
      if (git_odb_exists(repo_odb, git_object_id(commit.get())) == 1 &&
          git_revwalk_hide(walk, git_object_id(commit.get())) == 0)
        ++hidden;
    }
  }
  return hidden;
}

// Sets `out` to a walk of `repo` from `commits` that hides only the commits bounding what is new
// to `holder`: the parents, outside the new commits, of the commits `commits` reach and no branch
// tip of `holder` reaches. Each such parent is reached from one of those tips, so `holder` has
// everything it reaches, and libgit2's pack builder, which leaves out the trees of a walk's hidden
// commits, reads only theirs (git's own check marks the same boundary's trees known). Hiding
// every branch tip would make it read the whole tree of each, however few of them the new
// commits stand on. Only commits are read here; answers libgit2's error code.
int bounded_walk(git::RevWalk& out, git_repository* repo, git_repository* holder,
                 const std::vector<git_oid>& commits, std::string_view operation) {
  git::RevWalk known = new_walk(repo, operation);
  Odb odb = odb_of(repo, operation);
  int rc = 0;
  if (hide_known(known.get(), holder, odb.get()) == 0) {
    // Nothing is known there (a clone's first receive): every commit is new and none bounds them.
    out = std::move(known);
    for (const git_oid& id : commits)
      if ((rc = git_revwalk_push(out.get(), &id)) < 0) return rc;
    return 0;
  }
  for (const git_oid& id : commits)
    if ((rc = git_revwalk_push(known.get(), &id)) < 0) return rc;
  OidSet fresh;
  git_oid id;
  while ((rc = git_revwalk_next(&id, known.get())) == 0) fresh.insert(id);
  if (rc != GIT_ITEROVER) return rc;
  OidSet bound;
  for (const git_oid& c : fresh) {
    git_commit* raw = nullptr;
    if ((rc = git_commit_lookup(&raw, repo, &c)) < 0) return rc;
    git::Commit commit(raw);
    for (unsigned i = 0; i < git_commit_parentcount(commit.get()); ++i)
      if (const git_oid* parent = git_commit_parent_id(commit.get(), i); !fresh.count(*parent))
        bound.insert(*parent);
  }
  out = new_walk(repo, operation);
  for (const git_oid& c : commits)
    if (fresh.count(c) && (rc = git_revwalk_push(out.get(), &c)) < 0) return rc;
  for (const git_oid& b : bound)
    if ((rc = git_revwalk_hide(out.get(), &b)) < 0) return rc;
  return 0;
}

// The objects that a repository must hand to a receiver: libgit2's pack builder walks from the
// wanted tips down to the commits the receiver already has (bounded_walk) and leaves out every
// tree and blob those reach, so a commit that shares its parent's tree still brings whatever the
// receiver lacks.
class Shipment {
 public:
  Shipment(git_repository* from, git_repository* to, std::string_view operation)
      : from_(from), to_(to), operation_(operation) {
    git_packbuilder* raw = nullptr;
    check(git_packbuilder_new(&raw, from));
    builder_.reset(raw);
    from_odb_ = odb_of(from, operation);
    to_odb_ = odb_of(to, operation);
  }

  // A reference's target: its tag objects, then the commit (or tree or blob) they name.
  void want(const git_oid& tip) {
    git_oid id = tip;
    for (int depth = 0; depth < 16; ++depth) {
      if (git_odb_exists(to_odb_.get(), &id) == 1) return;
      git_object* raw = nullptr;
      check(git_object_lookup(&raw, from_, &id, GIT_OBJECT_ANY));
      git::Object object(raw);
      switch (git_object_type(object.get())) {
        case GIT_OBJECT_TAG:
          check(git_packbuilder_insert(builder_.get(), &id, nullptr));
          id = *git_tag_target_id(reinterpret_cast<git_tag*>(object.get()));
          continue;
        case GIT_OBJECT_COMMIT:
          commits_.push_back(id);
          return;
        default:
          check(git_packbuilder_insert_recur(builder_.get(), &id, nullptr));
          return;
      }
    }
  }

  // Writes the pack into the object folder `pack_dir` of the receiver, noted in the journal of
  // `journal` (this computer's repository); answers the number of objects sent.
  std::size_t write(const fs::path& pack_dir, git_repository* journal) {
    if (!commits_.empty()) {
      git::RevWalk walk;
      check(bounded_walk(walk, from_, to_, commits_, operation_));
      check(git_packbuilder_insert_walk(builder_.get(), walk.get()));
    }
    const std::size_t count = git_packbuilder_object_count(builder_.get());
    if (count == 0) return 0;
    git::LockNote note(journal, pack_dir.parent_path().parent_path(), {});
    check(git_packbuilder_write(builder_.get(), pack_dir.c_str(), 0, nullptr, nullptr));
    (void)git_odb_refresh(to_odb_.get());
    return count;
  }

 private:
  void check(int rc) {
    if (rc >= 0) return;
    // What the sending side cannot read is missing there, not a connection that failed.
    if (operation_ == "fetch" && missing_object(rc))
      fail(ErrorKind::RemoteDamaged, "fetch: " + capture_failure(rc).message);
    fail_at(operation_, rc);
  }

  git_repository* from_;
  git_repository* to_;
  std::string operation_;
  PackBuilder builder_;
  Odb from_odb_, to_odb_;
  std::vector<git_oid> commits_;
};

fs::path pack_folder(git_repository* repo) {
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
  if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) return std::nullopt;
  return *git_reference_target(ref.get());
}

// The object ids of a version-2 pack index; empty when the file is not one.
std::vector<git_oid> pack_index_ids(const fs::path& idx) {
  std::ifstream in(idx, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  constexpr std::size_t kHeader = 8, kFanout = 256 * 4;
  if (bytes.size() < kHeader + kFanout || std::memcmp(bytes.data(), "\377tOc\0\0\0\2", 8) != 0) return {};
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

// Git's lock protocol: the ".lock" file is created exclusively, so a lock another program holds
// is never overwritten, and what the file will hold is read only once the lock is ours. The text
// is flushed before the rename puts it in place, and the folder after it, so the new name points
// at data on disk. A lock not committed is removed.
class GitLock {
 public:
  explicit GitLock(fs::path target) : target_(std::move(target)), lock_(target_.string() + ".lock") {
    const int rc = git::retry_while_locked([&] {
      fd_ = ::open(lock_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      return fd_ >= 0 ? 0 : errno == EEXIST ? GIT_ELOCKED : -1;
    });
    if (rc == 0) return;
    if (rc == GIT_ELOCKED) git::fail_foreign_lock(lock_);
    fail_os(errno, ErrorKind::GitFailed, "cannot create " + lock_.string());
  }
  ~GitLock() {
    if (fd_ >= 0) ::close(fd_);
    if (!committed_) ::unlink(lock_.c_str());
  }
  GitLock(const GitLock&) = delete;
  GitLock& operator=(const GitLock&) = delete;

  void commit(std::string_view text) {
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    ok = ok && ::fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    ok = ok && ::rename(lock_.c_str(), target_.c_str()) == 0;
    if (!ok) fail(ErrorKind::GitFailed, "cannot write " + target_.string() + ": " + std::strerror(errno));
    committed_ = true;
    const int dir = ::open(target_.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      (void)::fsync(dir);
      ::close(dir);
    }
  }

 private:
  fs::path target_, lock_;
  int fd_ = -1;
  bool committed_ = false;
};

int walk_received(git_repository* repo, const std::vector<git_oid>& tips, bool hide,
                  std::string_view operation) {
  git_packbuilder* raw = nullptr;
  if (int rc = git_packbuilder_new(&raw, repo); rc < 0) fail_at(operation, rc);
  PackBuilder builder(raw);
  // Collecting the objects into a pack builder reads every commit and tree the new tips reach
  // beyond the commits already here, and the header of every blob; nothing is written.
  std::vector<git_oid> commits;
  for (const git_oid& tip : tips) {
    git_oid id = tip;
    for (int depth = 0; depth < 16; ++depth) {
      git_object* raw_object = nullptr;
      if (int rc = git_object_lookup(&raw_object, repo, &id, GIT_OBJECT_ANY); rc < 0) return rc;
      git::Object object(raw_object);
      const git_object_t type = git_object_type(object.get());
      if (type == GIT_OBJECT_TAG) {
        id = *git_tag_target_id(reinterpret_cast<git_tag*>(object.get()));
        continue;
      }
      if (type == GIT_OBJECT_COMMIT) {
        commits.push_back(id);
      } else if (int rc = git_packbuilder_insert_recur(builder.get(), &id, nullptr); rc < 0) {
        return rc;
      }
      break;
    }
  }
  if (commits.empty()) return 0;
  git::RevWalk walk;
  if (hide) {
    if (int rc = bounded_walk(walk, repo, repo, commits, operation); rc < 0) return rc;
  } else {
    walk = new_walk(repo, operation);
    for (const git_oid& id : commits)
      if (int rc = git_revwalk_push(walk.get(), &id); rc < 0) return rc;
  }
  return git_packbuilder_insert_walk(builder.get(), walk.get());
}

}  // namespace

void check_received(git_repository* repo, const std::vector<git_oid>& tips, ErrorKind kind,
                    std::string_view operation) {
  if (tips.empty()) return;
  auto missing = [&](int rc) {
    fail(kind, std::string(operation) +
                   ": an object the new references reach is missing: " + capture_failure(rc).message);
  };
  // A known tip whose own history does not read (a malformed commit someone pushed, which a
  // restore of main is about to replace) stops a walk that hides it; the new tips are then walked
  // whole, hiding nothing.
  for (const bool hide : {true, false}) {
    const int rc = walk_received(repo, tips, hide, operation);
    if (rc >= 0) return;
    if (!hide) missing(rc);
  }
}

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
    if (url.empty() || (colon != std::string_view::npos && colon < url.find('/'))) return std::nullopt;
    path = std::string(url);
  }
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0)
    return std::nullopt;
  git_repository_free(raw);
  return fs::path(path);
}

std::vector<KeptReference> local_fetch(git_repository* repo, const fs::path& folder,
                                       std::string_view refspec_text, bool prune,
                                       std::vector<IncomingRefusal>* refused) {
  const Refspec spec = parse_refspec(refspec_text);
  git::Repository remote = open_folder(folder, "fetch");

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
    if (rc != GIT_ITEROVER) fail_at("fetch", rc);
  }

  std::vector<KeptReference> kept;
  // References kept as they are need no object; only the missing ones are looked at further.
  if (!spec.force && spec.pattern) wanted = missing_here(repo, wanted, spec.dst + "*", kept);
  {
    Odb remote_odb = odb_of(remote.get(), "fetch");
    Odb local_odb = odb_of(repo, "fetch");
    const std::function<bool(const git_oid&)> is_new = [&](const git_oid& id) {
      return git_odb_exists(local_odb.get(), &id) != 1;
    };
    std::map<std::string, git_oid> moving;
    for (const auto& [name, id] : wanted) {
      std::optional<git_oid> current = direct_target(repo, name);
      if (!current || (spec.force && !git_oid_equal(&*current, &id))) moving.emplace(name, id);
    }
    const IntakeVerdict verdict = judge_incoming(remote_odb.get(), is_new, moving);
    for (const IncomingRefusal& r : verdict.refused) {
      // A refused reference stays where it was, and is not pruned either.
      if (std::optional<git_oid> current = direct_target(repo, r.ref)) {
        wanted[r.ref] = *current;
      } else {
        wanted.erase(r.ref);
      }
      if (refused) refused->push_back(r);
    }
  }
  Receipt receipt(repo);
  Shipment shipment(remote.get(), repo, "fetch");
  for (const auto& [name, id] : wanted) shipment.want(id);
  const std::size_t sent = shipment.write(pack_folder(repo), repo);
  check_received(repo, fetched_tips(repo, wanted, spec.force), ErrorKind::RemoteDamaged, "fetch");
  receipt.keep_whole();
  for (KeptReference& k :
       move_fetched(repo, wanted, spec.force, prune && spec.pattern ? spec.dst : std::string(), "fetch"))
    kept.push_back(std::move(k));
  if (sent > 0) consolidate_packs(repo, repo);
  return kept;
}

void copy_from_folder(git_repository* repo, const fs::path& folder, const std::vector<git_oid>& tips) {
  git::Repository remote = open_folder(folder, "fetch");
  Receipt receipt(repo);
  Shipment shipment(remote.get(), repo, "fetch");
  for (const git_oid& id : tips) shipment.want(id);
  shipment.write(pack_folder(repo), repo);
  check_received(repo, tips, ErrorKind::RemoteDamaged, "fetch");
  receipt.keep_whole();
}

std::map<std::string, git_oid> missing_here(git_repository* repo,
                                            const std::map<std::string, git_oid>& wanted,
                                            const std::string& glob, std::vector<KeptReference>& kept) {
  std::map<std::string, git_oid> local;
  git_reference_iterator* raw = nullptr;
  int rc = git_reference_iterator_glob_new(&raw, repo, glob.c_str());
  if (rc < 0) fail_at("fetch", rc);
  git::ReferenceIterator iter(raw);
  git_reference* raw_ref = nullptr;
  while ((rc = git_reference_next(&raw_ref, iter.get())) == 0) {
    git::Reference ref(raw_ref);
    if (git_reference_type(ref.get()) == GIT_REFERENCE_DIRECT)
      local.emplace(git_reference_name(ref.get()), *git_reference_target(ref.get()));
  }
  if (rc != GIT_ITEROVER) fail_at("fetch", rc);
  std::map<std::string, git_oid> missing;
  for (const auto& [name, id] : wanted) {
    auto found = local.find(name);
    if (found == local.end()) {
      missing.emplace(name, id);
    } else if (!git_oid_equal(&found->second, &id)) {
      kept.push_back({name, found->second, id});
    }
  }
  return missing;
}

std::vector<git_oid> fetched_tips(git_repository* repo, const std::map<std::string, git_oid>& wanted,
                                  bool force) {
  std::vector<git_oid> tips;
  for (const auto& [name, id] : wanted) {
    std::optional<git_oid> current = direct_target(repo, name);
    // A reference a fetch without "+" keeps never moves, so what it would point at is not needed.
    if (!current || (force && !git_oid_equal(&*current, &id))) tips.push_back(id);
  }
  return tips;
}

// The references move_fetched will write or delete, for the journal's note.
std::vector<std::string> fetched_moves(git_repository* repo, const std::map<std::string, git_oid>& wanted,
                                       bool force, const std::string& prune_prefix) {
  std::vector<std::string> names;
  for (const auto& [name, id] : wanted) {
    std::optional<git_oid> current = direct_target(repo, name);
    if (current && git_oid_equal(&*current, &id)) continue;
    if (!force && current) continue;
    names.push_back(name);
  }
  if (!prune_prefix.empty()) {
    git_reference_iterator* raw = nullptr;
    const std::string glob = prune_prefix + "*";
    if (git_reference_iterator_glob_new(&raw, repo, glob.c_str()) == 0) {
      git::ReferenceIterator iter(raw);
      const char* name = nullptr;
      bool pruned = false;
      while (git_reference_next_name(&name, iter.get()) == 0) {
        if (wanted.count(name)) continue;
        names.emplace_back(name);
        pruned = true;
      }
      // Deleting a packed reference rewrites the packed file.
      if (pruned) names.emplace_back("packed-refs");
    }
  }
  return names;
}

std::vector<KeptReference> move_fetched(git_repository* repo, const std::map<std::string, git_oid>& wanted,
                                        bool force, const std::string& prune_prefix, const char* reflog) {
  std::vector<KeptReference> kept;
  const std::vector<std::string> moves = fetched_moves(repo, wanted, force, prune_prefix);
  if (moves.empty()) return kept;
  git::LockNote note(repo, git_repository_commondir(repo), moves);
  for (const auto& [name, id] : wanted) {
    std::optional<git_oid> current = direct_target(repo, name);
    if (current && git_oid_equal(&*current, &id)) continue;
    if (!force && current) {
      kept.push_back({name, *current, id});
      continue;
    }
    git::Checkpoint::before_reference_move(repo, name);
    git_reference* raw = nullptr;
    int rc = git::retry_while_locked([&, &name = name, &id = id] {
      return git_reference_create(&raw, repo, name.c_str(), &id, force ? 1 : 0, reflog);
    });
    if (rc == GIT_EEXISTS && !force) {
      // Created meanwhile by someone else: it is theirs now, and kept as it is.
      if (std::optional<git_oid> now = direct_target(repo, name); now && !git_oid_equal(&*now, &id))
        kept.push_back({name, *now, id});
      continue;
    }
    if (rc == GIT_ELOCKED)
      git::fail_foreign_lock(fs::path(git_repository_commondir(repo)) / (name + ".lock"));
    if (rc < 0) fail_at("fetch", rc);
    git::Reference moved(raw);
  }
  if (!prune_prefix.empty()) {
    git_reference_iterator* raw = nullptr;
    const std::string glob = prune_prefix + "*";
    if (git_reference_iterator_glob_new(&raw, repo, glob.c_str()) == 0) {
      git::ReferenceIterator iter(raw);
      std::vector<std::string> gone;
      git_reference* raw_ref = nullptr;
      while (git_reference_next(&raw_ref, iter.get()) == 0) {
        git::Reference ref(raw_ref);
        if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) continue;
        if (!wanted.count(git_reference_name(ref.get()))) gone.emplace_back(git_reference_name(ref.get()));
      }
      for (const std::string& name : gone) {
        git_reference* raw_gone = nullptr;
        if (git_reference_lookup(&raw_gone, repo, name.c_str()) == 0) {
          git::Reference ref(raw_gone);
          git::Checkpoint::before_reference_move(repo, name);
          (void)git_reference_delete(ref.get());
        }
      }
    }
  }
  return kept;
}

std::map<std::string, git::Id> local_remote_refs(const fs::path& folder) {
  git::Repository remote = open_folder(folder, "list");
  std::map<std::string, git::Id> out;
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
  if (git_reference_name_to_id(&head, remote.get(), "HEAD") == 0) out["HEAD"] = head;
  return out;
}

std::vector<std::string> local_push(git_repository* repo, const fs::path& folder,
                                    const std::vector<std::string>& refspecs) {
  git::Repository remote = open_folder(folder, "push");

  struct Update {
    std::string name;
    std::optional<git_oid> id;  // absent: delete
  };
  std::vector<Update> updates;
  Shipment shipment(repo, remote.get(), "push");
  std::vector<git_oid> tips;
  for (const std::string& text : refspecs) {
    const Refspec spec = parse_refspec(text);
    if (spec.src.empty()) {
      updates.push_back({spec.dst, std::nullopt});
      continue;
    }
    std::optional<git_oid> id = direct_target(repo, spec.src);
    if (!id) continue;
    shipment.want(*id);
    tips.push_back(*id);
    updates.push_back({spec.dst, *id});
  }
  const std::size_t sent = shipment.write(pack_folder(remote.get()), repo);
  // The remote's references move only onto objects its own store now holds.
  check_received(remote.get(), tips, ErrorKind::RemotePushFailed, "push");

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
  // The lock files these updates take lie in the company folder; a note here names them, so the
  // next opening of this repository removes what a process killed meanwhile left there.
  std::vector<std::string> locked;
  for (const Update& u : updates) locked.push_back(u.name);
  if (std::any_of(updates.begin(), updates.end(), [](const Update& u) { return !u.id; }))
    locked.emplace_back("packed-refs");
  const fs::path remote_common(git_repository_commondir(remote.get()));
  std::optional<git::LockNote> note;
  if (!updates.empty()) note.emplace(repo, remote_common, locked);
  // A lock another program holds on the remote is no refusal of this computer's work: the push
  // waits for it a moment, then fails naming it.
  const auto locked_out = [&](int rc, const std::string& name) {
    if (rc != GIT_ELOCKED) return;
    const std::optional<fs::path> file = git::lock_file_named(capture_failure(rc).message);
    git::fail_foreign_lock(file.value_or(remote_common / (name + ".lock")));
  };
  for (const Update& u : updates) {
    if (u.name == checked_out) {
      refused.push_back(u.name);
      continue;
    }
    git_reference* raw = nullptr;
    const bool exists = git_reference_lookup(&raw, remote.get(), u.name.c_str()) == 0;
    git::Reference current(raw);
    if (!u.id) {
      if (!exists) continue;
      const int rc = git::retry_while_locked([&] { return git_reference_delete(current.get()); });
      locked_out(rc, u.name);
      if (rc < 0) refused.push_back(u.name);
      continue;
    }
    if (!exists) {
      git_reference* created_raw = nullptr;
      const int rc = git::retry_while_locked([&] {
        return git_reference_create(&created_raw, remote.get(), u.name.c_str(), &*u.id, 0, reflog.c_str());
      });
      git::Reference created(created_raw);
      locked_out(rc, u.name);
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
    if (!is_branch || git_graph_descendant_of(remote.get(), &*u.id, &old) != 1) {
      refused.push_back(u.name);
      continue;
    }
    git_reference* moved_raw = nullptr;
    const int rc = git::retry_while_locked([&] {
      return git_reference_create_matching(&moved_raw, remote.get(), u.name.c_str(), &*u.id, 1, &old,
                                           reflog.c_str());
    });
    git::Reference moved(moved_raw);
    locked_out(rc, u.name);
    if (rc < 0) refused.push_back(u.name);
  }
  if (sent > 0) consolidate_packs(remote.get(), repo);
  return refused;
}

void consolidate_packs(git_repository* repo, git_repository* journal) {
  const fs::path dir = pack_folder(repo);
  std::error_code ec;
  struct Pack {
    fs::path pack;
    std::uintmax_t size;
  };
  std::vector<Pack> packs;
  for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
    const fs::path& p = e.path();
    if (p.extension() != ".pack") continue;
    fs::path keep = p;
    if (fs::exists(keep.replace_extension(".keep"), ec)) continue;
    packs.push_back({p, e.file_size(ec)});
  }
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
      if (seen.insert(id).second && git_packbuilder_insert(builder.get(), &id, nullptr) < 0) return;
    }
  }
  std::optional<git::LockNote> note;
  try {
    note.emplace(journal, fs::path(git_repository_commondir(repo)), std::vector<std::string>{});
  } catch (const CoreError&) {
    return;
  }
  if (git_packbuilder_write(builder.get(), dir.c_str(), 0, nullptr, nullptr) < 0) return;
  const std::string written = std::string("pack-") + git_packbuilder_name(builder.get());
  for (const Pack& p : packs) {
    if (p.pack.stem() == written) continue;
    for (const char* ext : {".pack", ".idx", ".rev", ".bitmap"}) {
      fs::path f = p.pack;
      fs::remove(f.replace_extension(ext), ec);
    }
  }
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) == 0) {
    (void)git_odb_refresh(raw_odb);
    git_odb_free(raw_odb);
  }
}

std::string packed_refs_text(const PackedRefs& refs) {
  std::string text = "# pack-refs with: peeled fully-peeled sorted \n";
  for (const auto& [name, ids] : refs) {
    text += std::string(git_oid_tostr_s(&ids.first)) + " " + name + "\n";
    if (ids.second) text += "^" + std::string(git_oid_tostr_s(&*ids.second)) + "\n";
  }
  return text;
}

void write_packed_refs(git_repository* repo, const PackedRefs& refs) {
  git::LockNote note(repo, git_repository_commondir(repo), {"packed-refs"});
  GitLock lock(fs::path(git_repository_commondir(repo)) / "packed-refs");
  lock.commit(packed_refs_text(refs));
}

void pack_loose_refs(git_repository* repo) {
  std::error_code ec;
  const fs::path common(git_repository_commondir(repo));
  const fs::path refs = common / "refs";
  std::vector<fs::path> loose_files, folders;
  for (auto it = fs::recursive_directory_iterator(refs, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->is_directory(ec)) {
      folders.push_back(it->path());
    } else if (it->is_regular_file(ec) && it->path().extension() != ".lock") {
      loose_files.push_back(it->path());
    }
  }
  if (loose_files.size() <= kMaxLooseRefs) return;

  // libgit2's own packing takes a lock per reference and is far slower for thousands of tags; the
  // file is written whole under its lock name and renamed, as git writes it.
  const fs::path packed = common / "packed-refs";
  std::vector<std::string> locked = {"packed-refs"};
  for (const fs::path& file : loose_files)
    locked.push_back("refs/" + file.lexically_relative(refs).generic_string());
  git::LockNote note(repo, common, locked);
  GitLock lock(packed);
  PackedRefs direct;
  {
    git_reference_iterator* raw = nullptr;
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
          if (!git_oid_equal(git_object_id(target), &id)) peeled = *git_object_id(target);
          git_object_free(target);
        }
      }
      direct[git_reference_name(ref.get())] = {id, peeled};
    }
    if (rc != GIT_ITEROVER) return;
  }
  lock.commit(packed_refs_text(direct));
  // A loose file still naming what was packed is dropped; one that changed meanwhile stays.
  for (const fs::path& file : loose_files) {
    // Lexically: every path lies below `refs` as the walk named it, and resolving each through the
    // file system would cost a look at every folder of every reference.
    const std::string name = "refs/" + file.lexically_relative(refs).generic_string();
    auto found = direct.find(name);
    if (found == direct.end()) continue;
    // Under the reference's own lock; one another program holds keeps its loose file.
    const fs::path ref_lock = file.string() + ".lock";
    const int fd = ::open(ref_lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    ::close(fd);
    std::ifstream in(file, std::ios::binary);
    std::string line;
    std::getline(in, line);
    in.close();
    if (line == git_oid_tostr_s(&found->second.first)) fs::remove(file, ec);
    ::unlink(ref_lock.c_str());
  }
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return std::distance(a.begin(), a.end()) > std::distance(b.begin(), b.end());
  });
  for (const fs::path& folder : folders) {
    const fs::path rel = folder.lexically_relative(refs);
    if (std::distance(rel.begin(), rel.end()) >= 2) fs::remove(folder, ec);  // only an empty one goes
  }
}

bool local_replace(git_repository* repo, const fs::path& folder, const std::string& name, const git_oid& id,
                   const git_oid& expected) {
  git::Repository remote = open_folder(folder, "push");
  auto current = [&]() -> std::optional<git_oid> {
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, remote.get(), name.c_str()) < 0) return std::nullopt;
    git::Reference ref(raw);
    if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) return std::nullopt;
    return *git_reference_target(ref.get());
  };
  std::optional<git_oid> now = current();
  if (!now || !git_oid_equal(&*now, &expected)) return false;
  if (git_oid_equal(&id, &expected)) return true;
  const bool forward = git_graph_descendant_of(remote.get(), &id, &expected) == 1;
  if (!forward) {
    int deny = 0;
    git_config* raw = nullptr;
    if (git_repository_config_snapshot(&raw, remote.get()) == 0) {
      std::unique_ptr<git_config, decltype(&git_config_free)> config(raw, git_config_free);
      if (git_config_get_bool(&deny, config.get(), "receive.denyNonFastForwards") < 0) deny = 0;
    }
    if (deny) fail(ErrorKind::RemoteForbidsReplace, "the remote denies non-fast-forward updates");
  }
  if (!git_repository_is_bare(remote.get())) {
    git_reference* raw_head = nullptr;
    if (git_reference_lookup(&raw_head, remote.get(), "HEAD") == 0) {
      git::Reference head(raw_head);
      const char* target = git_reference_symbolic_target(head.get());
      if (target && name == target) fail(ErrorKind::RemoteForbidsReplace, "the branch is checked out there");
    }
  }
  Shipment shipment(repo, remote.get(), "push");
  shipment.want(id);
  const std::size_t sent = shipment.write(pack_folder(remote.get()), repo);
  check_received(remote.get(), {id}, ErrorKind::RemotePushFailed, "push");
  const git::LockNote note(repo, git_repository_commondir(remote.get()), {name});
  git_reference* moved_raw = nullptr;
  const int rc = git_reference_create_matching(&moved_raw, remote.get(), name.c_str(), &id, 1, &expected,
                                               "push: restore the believed main");
  git::Reference moved(moved_raw);
  if (rc == GIT_EMODIFIED) return false;
  if (rc < 0) fail_at("push", rc);
  if (sent > 0) consolidate_packs(remote.get(), repo);
  return true;
}

}  // namespace pexa::remote_detail
