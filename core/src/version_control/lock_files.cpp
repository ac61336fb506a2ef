#include "version_control/lock_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <thread>

#include "base/error.h"
#include "base/files.h"
#include "base/process.h"
#include "version_control/libgit2.h"

namespace pexa::git {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kJournalFolder = "pexa-journal";
constexpr std::string_view kNotePrefix = "locks-";
constexpr std::string_view kPackLeftOver = "pack_git2_";
// A file dated up to this much before its note's start still counts as the note's (clocks of
// file systems round to the second, some to two).
constexpr std::time_t kSlack = 2;
// A lock file younger than this may still be in use by a live program that took it just now; it
// is removed only if it is still the same file once it is this old.
constexpr auto kSettle = std::chrono::milliseconds(1000);

std::atomic<long long> g_wait_ms{kForeignLockWait.count()};
std::atomic<unsigned> g_sequence{0};

std::mutex g_active_mutex;
std::set<std::string> g_active;  // the notes of this process's running operations

fs::path journal_folder(git_repository* repo) { return fs::path(git_repository_path(repo)) / kJournalFolder; }

void sync_folder(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::vector<fs::path> note_files(const fs::path& folder) {
  std::vector<fs::path> out;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return out;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (name.substr(0, kNotePrefix.size()) == kNotePrefix) out.push_back(folder / std::string(name));
  }
  ::closedir(dir);
  return out;
}

std::string age_text(std::time_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 2 * 3600) return std::to_string(seconds / 60) + " min";
  if (seconds < 2 * 86400) return std::to_string(seconds / 3600) + " h";
  return std::to_string(seconds / 86400) + " d";
}

struct Candidate {
  fs::path file;
  struct stat st;
};

// The files of a dead note's operation: the locks of its names and the pack leftovers in its
// folder, each dated after its start.
std::vector<Candidate> left_by(const fs::path& folder, const std::vector<std::string>& names,
                               std::time_t since) {
  std::vector<Candidate> out;
  auto consider = [&](const fs::path& file) {
    struct stat st;
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_mtime + kSlack < since) return;
    out.push_back({file, st});
  };
  for (const std::string& name : names) {
    const fs::path rel(name);
    // Only a name inside the folder: a note is read back from disk.
    if (name.empty() || rel.is_absolute() || name.find("..") != std::string::npos) continue;
    consider(folder / (name + ".lock"));
  }
  const fs::path packs = folder / "objects" / "pack";
  if (DIR* dir = ::opendir(packs.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string_view name(e->d_name);
      if (name.substr(0, kPackLeftOver.size()) == kPackLeftOver) consider(packs / std::string(name));
    }
    ::closedir(dir);
  }
  return out;
}

void remove_left_overs(std::vector<Candidate> found) {
  if (found.empty()) return;
  // A lock taken a moment ago may be a live program's; its own rename ends it within that moment.
  time_t youngest = 0;
  for (const Candidate& c : found) youngest = std::max(youngest, c.st.st_mtime);
  // A clock ahead of this one (a shared folder's server) counts as no age at all.
  const auto age = std::chrono::seconds(std::max<std::time_t>(0, std::time(nullptr) - youngest));
  if (age < kSettle) std::this_thread::sleep_for(kSettle - age);
  std::set<fs::path> folders;
  for (const Candidate& c : found) {
    struct stat now;
    if (::lstat(c.file.c_str(), &now) != 0 || now.st_ino != c.st.st_ino || now.st_mtime != c.st.st_mtime)
      continue;
    if (::unlink(c.file.c_str()) != 0) continue;
    folders.insert(c.file.parent_path());
    const std::string line =
        "[pexa] removed " + c.file.string() + ", left by an operation that was cut off\n";
    std::fputs(line.c_str(), stderr);
  }
  for (const fs::path& f : folders) sync_folder(f);
}

}  // namespace

LockNote::LockNote(git_repository* journal_repo, const fs::path& git_folder,
                   const std::vector<std::string>& names) {
  const fs::path folder = journal_folder(journal_repo);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
      fail_os(errno, ErrorKind::GitFailed, "cannot create the journal " + folder.string());
    sync_folder(folder.parent_path());
  }
  Json note = Json::object();
  note["pid"] = static_cast<long>(::getpid());
  note["start"] = process_start_time(::getpid()).value_or("");
  note["time"] = static_cast<long long>(std::time(nullptr));
  std::error_code canonical_ec;
  fs::path where = fs::weakly_canonical(git_folder, canonical_ec);
  note["folder"] = (canonical_ec ? git_folder : where).string();
  note["names"] = names;
  const std::string text = note.dump() + "\n";
  const fs::path file =
      folder / (std::string(kNotePrefix) + std::to_string(::getpid()) + "-" + std::to_string(++g_sequence));
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) fail_os(errno, ErrorKind::GitFailed, "cannot write the journal " + file.string());
  try {
    write_all(fd, text, ErrorKind::GitFailed, "the journal " + file.string());
    // On the disk before any lock: a power cut can leave lock files behind as a kill does.
    if (flushes_enabled() && ::fdatasync(fd) != 0)
      fail_os(errno, ErrorKind::GitFailed, "cannot flush the journal");
  } catch (...) {
    ::close(fd);
    ::unlink(file.c_str());
    throw;
  }
  ::close(fd);
  if (flushes_enabled()) sync_folder(folder);
  file_ = file;
  std::lock_guard lock(g_active_mutex);
  g_active.insert(file_.string());
}

LockNote::~LockNote() {
  ::unlink(file_.c_str());
  std::lock_guard lock(g_active_mutex);
  g_active.erase(file_.string());
}

bool has_lock_notes(git_repository* repo) noexcept {
  try {
    return !note_files(journal_folder(repo)).empty();
  } catch (...) {
    return false;
  }
}

void clear_dead_locks(git_repository* repo) noexcept {
  try {
    for (const fs::path& file : note_files(journal_folder(repo))) {
      {
        std::lock_guard lock(g_active_mutex);
        if (g_active.count(file.string())) continue;
      }
      std::ifstream in(file, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      in.close();
      const Json note = Json::parse(text, nullptr, false);
      // A note cut short: its writer died before it took any lock.
      if (!note.is_object() || !note.contains("folder") || !note["folder"].is_string()) {
        ::unlink(file.c_str());
        continue;
      }
      const long pid = note.value("pid", 0L);
      if (pid != static_cast<long>(::getpid()) && process_runs(pid, note.value("start", std::string())))
        continue;
      const fs::path folder = note["folder"].get<std::string>();
      std::error_code ec;
      // A folder remote not mounted now keeps its note for a later opening.
      if (!fs::is_directory(folder, ec)) continue;
      std::vector<std::string> names;
      if (note.contains("names") && note["names"].is_array())
        for (const Json& n : note["names"])
          if (n.is_string()) names.push_back(n.get<std::string>());
      remove_left_overs(left_by(folder, names, static_cast<std::time_t>(note.value("time", 0LL))));
      ::unlink(file.c_str());
    }
  } catch (...) {
  }
}

CoreError foreign_lock_error(const fs::path& lock_file) {
  struct stat st;
  std::string shown = lock_file.string();
  if (::lstat(lock_file.c_str(), &st) == 0) shown += ", " + age_text(std::time(nullptr) - st.st_mtime);
  return std::move(
      CoreError(ErrorKind::ForeignLock, "another program holds " + lock_file.string()).with_shown(shown));
}

void fail_foreign_lock(const fs::path& lock_file) { throw foreign_lock_error(lock_file); }

int retry_while_locked(const std::function<int()>& attempt) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(g_wait_ms.load());
  for (;;) {
    const int rc = attempt();
    if (rc != GIT_ELOCKED || std::chrono::steady_clock::now() >= deadline) return rc;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::optional<fs::path> lock_file_named(std::string_view message) {
  const std::size_t end = message.find(".lock'");
  if (end == std::string_view::npos) return std::nullopt;
  const std::size_t start = message.rfind('\'', end);
  if (start == std::string_view::npos) return std::nullopt;
  return fs::path(std::string(message.substr(start + 1, end + 5 - start - 1)));
}

#ifdef PEXA_TEST_BUILD
void set_foreign_lock_wait_for_tests(std::chrono::milliseconds wait) { g_wait_ms = wait.count(); }
#endif

}  // namespace pexa::git
