/*
 * Opens repositories and gives each one a process-wide mutex, so that separate openings and linked
 * work trees that share a common git folder also share a lock. An opening and a write guard both
 * undo an interrupted write, but they do so only while they own that mutex. The opening merely
 * tries for it, whereas the guard waits.
 */
#include "opened_repository.h"

#include <map>
#include <system_error>

#include "checkpoint.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;

// One lock per repository, keyed by its resolved common git folder, alive while any opening or
// guard holds it.
std::shared_ptr<std::mutex> lock_for(git_repository* repo) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  const char* common = git_repository_commondir(repo);
  std::error_code ec;
  fs::path key = common ? fs::weakly_canonical(fs::path(common), ec) : fs::path();
  // Without a resolved path the plain one serves as key, and without a common folder the
  // repository's own path does.
  if (ec || key.empty()) key = common ? fs::path(common) : fs::path(git_repository_path(repo));
  std::string name = key.lexically_normal().string();
  while (name.size() > 1 && name.back() == '/') name.pop_back();

  std::lock_guard guard(registry_mutex);
  // Dropping expired entries on each call keeps the map from growing with every repository ever
  // opened.
  for (auto it = registry.begin(); it != registry.end();)
    it = it->second.expired() ? registry.erase(it) : ++it;
  std::weak_ptr<std::mutex>& slot = registry[name];
  // The registry mutex is still held here, so two threads cannot both find the slot expired and
  // create different mutexes for one repository.
  std::shared_ptr<std::mutex> lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  return lock;
}

bool has_local_branch(git_repository* repo, const char* name) {
  git_reference* raw = nullptr;
  int rc = git_branch_lookup(&raw, repo, name, GIT_BRANCH_LOCAL);
  // A name git rejects as invalid counts as an absent branch; other errors go on to the check.
  if (rc == GIT_ENOTFOUND || rc == GIT_EINVALIDSPEC) return false;
  git::check(rc, "look up branch");
  git::Reference ref(raw);
  return true;
}

}  // namespace

OpenedRepository::OpenedRepository(const fs::path& path, ErrorKind on_failure)
    : repo_(git::discover_repository(path, on_failure)) {
  const char* wd = git_repository_workdir(repo_.get());
  if (wd) {
    std::string root(wd);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    root_ = root;
  } else {
    bare_ = true;
  }
  lock_ = lock_for(repo_.get());
  // What a process that died while writing left half-done is undone before anyone reads it; a
  // writer of this process that holds the lock meanwhile undoes it when its guard is taken.
  if (git::Checkpoint::has_journal(repo_.get())) {
    // The journal was seen without the lock and may belong to a writer still at work, so recovery
    // needs ownership first.
    std::unique_lock<std::mutex> lock(*lock_, std::try_to_lock);
    if (lock.owns_lock()) git::Checkpoint::recover(repo_.get());
  }
}

const fs::path& OpenedRepository::root() const {
  if (bare_) fail(ErrorKind::NotInGitRepo, "bare repository");
  return root_;
}

std::string OpenedRepository::released_branch() const {
  if (has_local_branch(repo_.get(), "main")) return "main";
  if (has_local_branch(repo_.get(), "master")) return "master";
  fail(ErrorKind::NotInGitRepo, "no released branch");
}

// An opening handed in wins over the path. If opening by path throws, own_ stays empty and the
// next call tries again. Both pointers are borrowed, so their targets must outlive this object.
const OpenedRepository& RepositoryOnFirstUse::get(ErrorKind on_failure) {
  if (opened_) return *opened_;
  if (!own_) own_.emplace(*path_, on_failure);
  return *own_;
}

RepositoryWriteGuard::RepositoryWriteGuard(const fs::path& path) {
  try {
    git::Repository repo = git::discover_repository(path);
    mutex_ = lock_for(repo.get());
    lock_ = std::unique_lock<std::mutex>(*mutex_);
    if (git::Checkpoint::has_journal(repo.get())) git::Checkpoint::recover(repo.get());
  } catch (const CoreError&) {
  }
}

// mutex_ stays null in this form: the mutex is kept alive by repo, which must therefore outlive
// the guard.
RepositoryWriteGuard::RepositoryWriteGuard(const OpenedRepository& repo) : lock_(repo.write_lock()) {
  if (git::Checkpoint::has_journal(repo.handle())) git::Checkpoint::recover(repo.handle());
}

}  // namespace pexa
