#include "version_control/opened_repository.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <map>
#include <optional>
#include <system_error>
#include <thread>

#include "base/memory.h"
#include "version_control/checkpoint.h"
#include "version_control/libgit2.h"
#include "version_control/lock_files.h"
#include "version_control/released_branch.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;

constexpr const char* kLockFileName = "pexa-write.lock";

std::atomic<long long> g_busy_wait_ms{kRepositoryBusyWait.count()};

// The resolved common git folder, without a trailing separator.
std::string common_folder(git_repository* repo) {
  const char* common = git_repository_commondir(repo);
  std::error_code ec;
  fs::path key = common ? fs::weakly_canonical(fs::path(common), ec) : fs::path();
  if (ec || key.empty()) key = common ? fs::path(common) : fs::path(git_repository_path(repo));
  std::string name = key.lexically_normal().string();
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

// One lock per repository, keyed by its resolved common git folder, alive while any opening or
// guard holds it.
std::shared_ptr<std::mutex> lock_for(const std::string& name) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;

  std::lock_guard guard(registry_mutex);
  for (auto it = registry.begin(); it != registry.end();)
    it = it->second.expired() ? registry.erase(it) : ++it;
  std::weak_ptr<std::mutex>& slot = registry[name];
  std::shared_ptr<std::mutex> lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::mutex>();
    slot = lock;
  }
  return lock;
}

}  // namespace

OpenedRepository::OpenedRepository(const fs::path& path, ErrorKind on_failure)
    : OpenedRepository(git::discover_repository(path, on_failure)) {
  // What a process that died while writing left half-done is undone before anyone reads it,
  // and the lock files its fetch or push left are removed, when no writer holds the repository;
  // a writer that holds it meanwhile does both when its guard is taken.
  const bool journal = git::Checkpoint::has_journal(repo_.get());
  if (journal || git::has_lock_notes(repo_.get())) {
    std::unique_lock<std::mutex> lock(*lock_, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const int fd = ::open(lock_file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      if (journal) git::Checkpoint::recover(repo_.get());
      git::clear_dead_locks(repo_.get());
    }
    ::close(fd);
  }
}

OpenedRepository::OpenedRepository(git::Repository repo) : repo_(std::move(repo)) {
  const char* wd = git_repository_workdir(repo_.get());
  if (wd) {
    std::string root(wd);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    root_ = root;
  } else {
    bare_ = true;
  }
  const std::string common = common_folder(repo_.get());
  lock_ = lock_for(common);
  lock_file_ = fs::path(common) / kLockFileName;
}

OpenedRepository::~OpenedRepository() {
  repo_.reset();
  give_back_memory_if_asked();
}

const fs::path& OpenedRepository::root() const {
  if (bare_) fail(ErrorKind::NotInGitRepo, "bare repository");
  return root_;
}

std::string OpenedRepository::released_branch() const {
  if (std::optional<std::string> name = find_released_branch(repo_.get())) return *name;
  fail(ErrorKind::NotInGitRepo, "no released branch");
}

const OpenedRepository& RepositoryOnFirstUse::get(ErrorKind on_failure) const {
  if (opened_) return *opened_;
  if (!own_) own_.emplace(*path_, on_failure);
  return *own_;
}

RepositoryWriteGuard::RepositoryWriteGuard(const fs::path& path) {
  std::optional<git::Repository> repo;
  try {
    repo.emplace(git::discover_repository(path));
  } catch (const CoreError&) {
    return;  // no repository there: the command fails on its own terms
  }
  const std::string common = common_folder(repo->get());
  mutex_ = lock_for(common);
  lock_ = std::unique_lock<std::mutex>(*mutex_);
  lock_across_processes(fs::path(common) / kLockFileName);
  if (git::Checkpoint::has_journal(repo->get())) git::Checkpoint::recover(repo->get());
  if (git::has_lock_notes(repo->get())) git::clear_dead_locks(repo->get());
}

RepositoryWriteGuard::RepositoryWriteGuard(const OpenedRepository& repo) : lock_(repo.write_lock()) {
  lock_across_processes(repo.write_lock_file());
  if (git::Checkpoint::has_journal(repo.handle())) git::Checkpoint::recover(repo.handle());
  if (git::has_lock_notes(repo.handle())) git::clear_dead_locks(repo.handle());
}

RepositoryWriteGuard::~RepositoryWriteGuard() {
  // Closing the file drops the advisory lock; the in-process lock goes after it.
  if (file_ >= 0) ::close(file_);
}

void RepositoryWriteGuard::lock_across_processes(const fs::path& lock_file) {
  // Never inherited: a program this one starts must not keep the repository locked.
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  // A git folder this process may not write to: the writer then fails on its own terms.
  if (fd < 0) return;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_busy_wait_ms.load());
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      file_ = fd;
      return;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      // A file system without advisory locks leaves only the in-process lock, as before.
      ::close(fd);
      return;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      fail(ErrorKind::RepositoryBusy, "another process is writing to the repository");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

#ifdef PEXA_TEST_BUILD
void set_repository_busy_wait_for_tests(std::chrono::milliseconds wait) { g_busy_wait_ms = wait.count(); }
#endif

}  // namespace pexa
