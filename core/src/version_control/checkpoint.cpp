#include "version_control/checkpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <vector>

#include "base/crash_point.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/resources.h"
#include "base/text.h"
#include "version_control/libgit2.h"

namespace pexa::git {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr const char* kJournalFolder = "pexa-journal";
constexpr const char* kLogName = "log";
constexpr const char* kIndexCopy = "index";
// Second names of the work-tree files as they were, one per path (its base64url form), so putting
// one back is a rename that needs no room on the disk.
constexpr const char* kKeptFolder = "kept";

bool restorable_ref(std::string_view name) {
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

fs::path index_file(git_repository* repo) { return fs::path(git_repository_path(repo)) / "index"; }
fs::path journal_folder(git_repository* repo) { return fs::path(git_repository_path(repo)) / kJournalFolder; }

std::optional<git_oid> parse_oid(const Json& j) {
  if (!j.is_string()) return std::nullopt;
  git_oid id;
  if (git_oid_fromstr(&id, j.get<std::string>().c_str()) != 0) return std::nullopt;
  return id;
}

// --- the journal's files, each flushed to disk before the step it covers ------------------------

void write_journal(int fd, std::string_view bytes, const fs::path& shown) {
  pexa::write_all(fd, bytes, ErrorKind::GitFailed, "the journal " + shown.string());
}

void sync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

// Ends the journal for good: a cut after this leaves the operation's outcome, not a journal that
// would undo it at the next start.
bool end_log(int fd) noexcept { return ::ftruncate(fd, 0) == 0 && ::fdatasync(fd) == 0; }

// Ends a journal: an empty log announces no operation. The folder and its log stay, so the next
// operation writes into a file that exists already and needs one flush, not three.
void erase_journal(const fs::path& folder) noexcept {
  const int fd = ::open((folder / kLogName).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    (void)end_log(fd);
    ::close(fd);
  }
  std::error_code ec;
  fs::remove(folder / kIndexCopy, ec);
  fs::remove_all(folder / kKeptFolder, ec);
}

fs::path kept_name(const fs::path& journal, const std::string& rel) {
  return journal / kKeptFolder / base64url_encode(rel);
}

// Gives the work-tree file `rel` a second name in the journal before anything replaces or removes
// it. A file that cannot have one (another file system, a name too long) is put back by writing.
void keep_old(const fs::path& journal, const char* workdir, const std::string& rel) {
  if (!workdir) return;
  const fs::path file = fs::path(workdir) / rel;
  const fs::path kept = kept_name(journal, rel);
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::regular || fs::exists(kept, ec)) return;
  if (::mkdir((journal / kKeptFolder).c_str(), 0700) == 0) sync_folder(journal);
  (void)::link(file.c_str(), kept.c_str());
}

}  // namespace

class Journal {
 public:
  // Starts the journal in `folder` with `header`, the state a recovery goes back to, and the
  // index as it is now; no earlier journal may be running there (a recovery has ended it).
  Journal(fs::path folder, Json header, const fs::path& index) : folder_(std::move(folder)) {
    std::error_code ec;
    if (!fs::exists(folder_, ec)) {
      fs::create_directories(folder_, ec);
      if (ec) fail_os(ec.value(), ErrorKind::GitFailed, "cannot create the journal " + folder_.string());
      sync_folder(folder_.parent_path());
    }
    fs::remove(folder_ / kIndexCopy, ec);
    // The index is replaced by renaming, never rewritten in place, so a second name keeps the
    // file as it is now at no cost.
    if (header.value("index", false) && ::link(index.c_str(), (folder_ / kIndexCopy).c_str()) != 0) {
      std::optional<std::string> bytes = read_bytes(index);
      if (!bytes) fail(ErrorKind::GitFailed, "cannot read the index");
      replace_file_durably(folder_ / kIndexCopy, *bytes, ErrorKind::GitFailed, 0600);
    }
    testing_hooks::crash_point();  // the index kept, the log not yet begun
    const fs::path log = folder_ / kLogName;
    const bool created = !fs::exists(log, ec);
    fd_ = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd_ < 0) fail_os(errno, ErrorKind::GitFailed, "cannot open the journal " + log.string());
    // Nothing changes before the header is on disk; a header cut short announces nothing.
    try {
      if (::ftruncate(fd_, 0) != 0) fail_os(errno, ErrorKind::GitFailed, "cannot write the journal");
      append(header);
    } catch (...) {
      finish();
      throw;
    }
    if (created) sync_folder(folder_);
  }
  ~Journal() { finish(); }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  void append(const Json& record) {
    if (fd_ < 0) fail(ErrorKind::GitFailed, "the journal is closed");
    write_journal(fd_, record.dump() + "\n", folder_);
    if (::fdatasync(fd_) != 0) fail_os(errno, ErrorKind::GitFailed, "cannot flush the journal");
    testing_hooks::crash_point();
  }

  // The operation has ended, done or put back.
  void finish() noexcept {
    if (finished_) return;
    finished_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    erase_journal(folder_);
  }
  // The operation could not be put back whole (a full disk, say): the journal stays, so the next
  // opening of the repository puts it back once it can.
  void keep() noexcept {
    if (finished_) return;
    finished_ = true;
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  fs::path folder_;
  int fd_ = -1;
  bool finished_ = false;
};

namespace {

// The journals of this process's running operations, by folder, so a nested checkpoint writes
// into the enclosing one's journal and a recovery never touches a journal still being written;
// beside each, its running checkpoints, outermost first, which note every reference move.
struct Active {
  std::weak_ptr<Journal> journal;
  std::vector<Checkpoint*> running;
};
std::mutex g_active_mutex;
std::map<std::string, Active> g_active;

std::shared_ptr<Journal> active_journal(const fs::path& folder) {
  std::lock_guard lock(g_active_mutex);
  auto it = g_active.find(folder.string());
  return it == g_active.end() ? nullptr : it->second.journal.lock();
}

// Where the reference `name` points, when it is a direct one.
std::optional<git_oid> direct_reference(git_repository* repo, const std::string& name) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, name.c_str()) != 0) return std::nullopt;
  Reference ref(raw);
  if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) return std::nullopt;
  return *git_reference_target(ref.get());
}

// The blob of the index's entry for the work-tree file `rel` (at `file`) when the entry's facts of
// the file (size, times, inode; libgit2 keeps no device there) are the file's own and the file did
// not change in the instant the index was written: git's own test that a file is unchanged, which
// spares reading and hashing it.
std::optional<git_oid> unchanged_index_blob(git_repository* repo, const std::string& rel,
                                            const fs::path& file) {
  git_index* raw = nullptr;
  if (git_repository_index(&raw, repo) != 0) return std::nullopt;
  Index index(raw);
  const char* index_path = git_index_path(index.get());
  struct stat on_disk, written;
  if (!index_path || ::stat(index_path, &written) != 0 || ::lstat(file.c_str(), &on_disk) != 0 ||
      !S_ISREG(on_disk.st_mode) || (on_disk.st_mode & S_IXUSR))
    return std::nullopt;
  const git_index_entry* entry = git_index_get_bypath(index.get(), rel.c_str(), 0);
  if (!entry || entry->mode != GIT_FILEMODE_BLOB) return std::nullopt;
  const auto same_time = [](const git_index_time& kept, const struct timespec& now) {
    return kept.seconds == static_cast<int32_t>(now.tv_sec) &&
           kept.nanoseconds == static_cast<uint32_t>(now.tv_nsec);
  };
  const bool racy =
      on_disk.st_mtim.tv_sec > written.st_mtim.tv_sec || (on_disk.st_mtim.tv_sec == written.st_mtim.tv_sec &&
                                                          on_disk.st_mtim.tv_nsec >= written.st_mtim.tv_nsec);
  if (racy || entry->file_size != static_cast<uint32_t>(on_disk.st_size) ||
      entry->ino != static_cast<uint32_t>(on_disk.st_ino) || !same_time(entry->mtime, on_disk.st_mtim) ||
      !same_time(entry->ctime, on_disk.st_ctim))
    return std::nullopt;
  return entry->id;
}

// The blob HEAD's tree or the index holds for `rel` when it holds exactly `id`, a regular file's
// bytes: then the object store can give them back.
bool store_holds(git_repository* repo, const std::optional<git_oid>& head_tree, const std::string& rel,
                 const git_oid& id) {
  if (head_tree) {
    git_tree* raw = nullptr;
    if (git_tree_lookup(&raw, repo, &*head_tree) == 0) {
      Tree tree(raw);
      git_tree_entry* raw_entry = nullptr;
      if (git_tree_entry_bypath(&raw_entry, tree.get(), rel.c_str()) == 0) {
        TreeEntry entry(raw_entry);
        if (git_tree_entry_filemode(entry.get()) == GIT_FILEMODE_BLOB &&
            git_oid_equal(git_tree_entry_id(entry.get()), &id))
          return true;
      }
    }
  }
  git_index* raw_index = nullptr;
  if (git_repository_index(&raw_index, repo) != 0) return false;
  Index index(raw_index);
  const git_index_entry* entry = git_index_get_bypath(index.get(), rel.c_str(), 0);
  return entry && entry->mode == GIT_FILEMODE_BLOB && git_oid_equal(&entry->id, &id);
}

// Lock files and half-written objects a dead writer left (newer than its journal), which would
// make the next write of that file fail.
void remove_left_overs(const fs::path& git_folder, std::time_t since) {
  std::error_code ec;
  const auto cutoff = fs::file_time_type::clock::now() - std::chrono::seconds(std::time(nullptr) - since + 2);
  fs::recursive_directory_iterator it(git_folder, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    const std::string name = p.filename().string();
    if (it->is_directory(ec)) {
      if (name == kJournalFolder || name == "pack" || name == "worktrees") it.disable_recursion_pending();
      continue;
    }
    // Only the locks of what a writer moves: its references, HEAD, the index and the packed
    // references; the program's own write lock and any other program's lock of other files stay.
    std::string base = git_folder.string();
    if (!base.empty() && base.back() != '/') base += '/';
    const std::string whole = p.string();
    const std::string rel = whole.rfind(base, 0) == 0 ? whole.substr(base.size()) : whole;
    const bool lock = name.size() > 5 && name.substr(name.size() - 5) == ".lock" &&
                      (rel.rfind("refs/", 0) == 0 || rel == "HEAD.lock" || rel == "index.lock" ||
                       rel == "packed-refs.lock");
    const bool temp_object = name.rfind("tmp_object_git2_", 0) == 0;
    if (!lock && !temp_object) continue;
    if (!it->is_regular_file(ec) || fs::last_write_time(p, ec) < cutoff) continue;
    fs::remove(p, ec);
  }
}

// Whether the regular file `file` holds exactly `bytes` (then putting it back writes nothing, which
// a full disk would refuse).
bool holds(const fs::path& file, std::string_view bytes) {
  std::error_code ec;
  if (fs::symlink_status(file, ec).type() != fs::file_type::regular) return false;
  std::optional<std::string> now = read_bytes(file);
  return now && *now == bytes;
}

// Puts the work-tree file `rel` back to `bytes` (its kept second name when that holds them), or
// removes it when it did not exist.
void put_back_file(const fs::path& journal, const char* workdir, const std::string& rel,
                   const std::optional<std::string>& bytes) {
  const fs::path file = fs::path(workdir) / rel;
  std::error_code ec;
  // What a write that died left beside its target.
  fs::remove(file.parent_path() / kWorktreeWriteTemp, ec);
  if (bytes) {
    if (holds(file, *bytes)) return;
    const fs::path kept = kept_name(journal, rel);
    checked_worktree_path(workdir, rel);  // no link planted on the way
    if (holds(kept, *bytes) && fs::is_directory(file.parent_path(), ec) &&
        rename_into_place(kept, file, ErrorKind::GitFailed))
      return;
    write_worktree_file(workdir, rel, *bytes);
    return;
  }
  const fs::file_type type = fs::symlink_status(file, ec).type();
  if (type != fs::file_type::regular && type != fs::file_type::symlink) return;
  fs::remove(file, ec);
  if (ec) fail_os(ec.value(), ErrorKind::GitFailed, "remove " + rel);
  flush_folder(file.parent_path(), ErrorKind::GitFailed);
}

// Writes `path` of the work tree as `tree` holds it, or removes it where `tree` has no file there.
void put_back_path(const char* workdir, git_repository* repo, git_tree* tree, const std::string& path) {
  git_tree_entry* raw = nullptr;
  const bool found = tree && git_tree_entry_bypath(&raw, tree, path.c_str()) == 0;
  TreeEntry entry(raw);
  if (found && git_tree_entry_type(entry.get()) == GIT_OBJECT_BLOB) {
    if (git_tree_entry_filemode(entry.get()) == GIT_FILEMODE_LINK) return;
    git_blob* blob_raw = nullptr;
    if (git_blob_lookup(&blob_raw, repo, git_tree_entry_id(entry.get())) != 0) return;
    Blob blob(blob_raw);
    const auto* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
    put_back_file(journal_folder(repo), workdir, path,
                  std::string(data, static_cast<std::size_t>(git_blob_rawsize(blob.get()))));
    if (git_tree_entry_filemode(entry.get()) == GIT_FILEMODE_BLOB_EXECUTABLE) {
      std::error_code ec;
      fs::permissions(fs::path(workdir) / path,
                      fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, ec);
    }
    return;
  }
  put_back_file(journal_folder(repo), workdir, path, std::nullopt);
}

struct CheckoutNotes {
  std::set<std::string>* paths;
  Journal* journal;
  int group;
  fs::path folder;
  const char* workdir;
};

int note_path(git_checkout_notify_t, const char* path, const git_diff_file*, const git_diff_file*,
              const git_diff_file*, void* payload) {
  auto* notes = static_cast<CheckoutNotes*>(payload);
  if (!path || !notes->paths->insert(path).second) return 0;
  // The checkout announces every path before it changes any, so the journal still comes first.
  try {
    notes->journal->append(Json{{"paths", Json::array({path})}, {"checkout", notes->group}});
    keep_old(notes->folder, notes->workdir, path);
  } catch (...) {
    return -1;
  }
  return 0;
}

#ifdef PEXA_TEST_BUILD
void note_progress(const char*, size_t, size_t, void*) { testing_hooks::crash_point(); }
#endif

std::atomic<int> g_checkout_groups{0};

// Why this thread's last putting back stopped short, when the disk said why.
thread_local std::optional<ErrorKind> g_put_back_failure;

}  // namespace

Checkpoint::Checkpoint(git_repository* repo, Recovered) : repo_(repo), done_(true) {}

Checkpoint::Checkpoint(git_repository* repo) : repo_(repo) {
  const fs::path folder = journal_folder(repo);
  journal_ = active_journal(folder);
  if (!journal_ && has_journal(repo)) {
    // Left by a process that died half-way (its own opening would have put it back already).
    recover(repo);
    // A journal that a full disk keeps from being put back is said as such: freeing space mends it.
    if (has_journal(repo))
      fail(g_put_back_failure.value_or(ErrorKind::GitFailed), "another program is changing this repository");
  }

#ifdef PEXA_TEST_BUILD
  // Listing every reference twice would dwarf what the benchmarks' thousands of tags measure.
  {
    struct stat packed;
    const fs::path file = fs::path(git_repository_commondir(repo)) / "packed-refs";
    if (::stat(file.c_str(), &packed) != 0 || packed.st_size < 256 * 1024) refs_at_start_ = direct_refs(repo);
  }
#endif
  git_reference* head_raw = nullptr;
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
    if (!index_bytes_) fail(ErrorKind::GitFailed, "cannot read the index");
  }
  if (journal_) {
    std::lock_guard lock(g_active_mutex);
    g_active[folder.string()].running.push_back(this);
    return;
  }

  Json header = Json::object();
  header["pid"] = static_cast<long>(::getpid());
  header["start"] = process_start_time(::getpid()).value_or("");
  header["time"] = static_cast<long long>(std::time(nullptr));
  if (head_symbolic_) header["head"] = *head_symbolic_;
  if (head_detached_) header["detached"] = oid_hex(*head_detached_);
  if (head_tree_) header["tree"] = oid_hex(*head_tree_);
  header["index"] = index_bytes_.has_value();
  journal_ = std::make_shared<Journal>(folder, std::move(header), index_file(repo));
  owns_journal_ = true;
  std::lock_guard lock(g_active_mutex);
  Active& active = g_active[folder.string()];
  active.journal = journal_;
  active.running = {this};
}

Checkpoint::~Checkpoint() {
  if (journal_) {
    std::lock_guard lock(g_active_mutex);
    std::vector<Checkpoint*>& running = g_active[journal_folder(repo_).string()].running;
    running.erase(std::remove(running.begin(), running.end(), this), running.end());
  }
  const bool whole = done_ || restore();
  if (owns_journal_) {
    if (whole)
      journal_->finish();
    else
      journal_->keep();
    std::lock_guard lock(g_active_mutex);
    g_active.erase(journal_folder(repo_).string());
  }
}

void Checkpoint::before_reference_move(git_repository* repo, std::string_view name_view) {
  const std::string name(name_view);
  if (!restorable_ref(name)) return;
  const fs::path folder = journal_folder(repo);
  std::lock_guard lock(g_active_mutex);
  auto it = g_active.find(folder.string());
  if (it == g_active.end() || it->second.running.empty()) return;
  std::optional<git_oid> now;
  bool looked = false;
  for (Checkpoint* checkpoint : it->second.running) {
    if (checkpoint->refs_.count(name)) continue;
    if (!looked) now = direct_reference(repo, name), looked = true;
    checkpoint->note_reference(name, now);
  }
}

void Checkpoint::note_reference(const std::string& name, const std::optional<git_oid>& id) {
  // Only the journal's owner writes it: the first note of a name is the one a recovery goes back to.
  if (owns_journal_) {
    Json record{{"ref", name}};
    if (id) record["id"] = oid_hex(*id);
    journal_->append(record);
  }
  refs_.emplace(name, id);
}

void Checkpoint::flush_changes() const {
  // libgit2 flushes its objects, references and index itself (git::init turns that on); the
  // files a checkout wrote, the folders holding new names and the index are flushed here, so all
  // of it is on the disk before the journal that would undo it ends.
  const char* workdir = git_repository_workdir(repo_);
  std::set<fs::path> folders;
  if (workdir) {
    for (const std::string& path : checked_out_) {
      const fs::path file = fs::path(workdir) / path;
      folders.insert(file.parent_path());
      std::error_code ec;
      if (fs::symlink_status(file, ec).type() != fs::file_type::regular) continue;
      Fd fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      if (fd.get() >= 0) flush_to_disk(fd.get(), ErrorKind::GitFailed, path);
    }
    // A folder a checkout created or emptied is named in its own parent.
    for (fs::path folder : std::set<fs::path>(folders)) {
      const fs::path root = fs::path(workdir).parent_path();
      while (folder.has_parent_path() && folder != root && folder.parent_path() != folder) {
        folder = folder.parent_path();
        if (!folders.insert(folder).second) break;
      }
    }
  }
  const fs::path index = index_file(repo_);
  if (Fd fd(::open(index.c_str(), O_RDONLY | O_CLOEXEC)); fd.get() >= 0)
    flush_to_disk(fd.get(), ErrorKind::GitFailed, "the index");
  for (const fs::path& folder : folders) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) flush_folder(folder, ErrorKind::GitFailed);
  }
  flush_git_folders(repo_);
}

void Checkpoint::done() {
#ifdef PEXA_TEST_BUILD
  if (refs_at_start_) {
    std::map<std::string, git_oid> now = direct_refs(repo_);
    std::set<std::string> names;
    for (const auto& [name, id] : now) names.insert(name);
    for (const auto& [name, id] : *refs_at_start_) names.insert(name);
    for (const std::string& name : names) {
      auto a = refs_at_start_->find(name), b = now.find(name);
      const bool same = a != refs_at_start_->end() && b != now.end()
                            ? git_oid_equal(&a->second, &b->second)
                            : (a == refs_at_start_->end()) == (b == now.end());
      if (!same && !refs_.count(name)) {
        std::fprintf(stderr, "a checkpoint's operation moved %s without noting it first\n", name.c_str());
        std::abort();
      }
    }
  }
#endif
  flush_changes();
  testing_hooks::crash_point();  // every change made and on the disk, the journal still there
  done_ = true;
  if (owns_journal_) journal_->finish();
}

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

void Checkpoint::note_paths(const std::set<std::string>& paths, int group) {
  if (paths.empty()) return;
  journal_->append(Json{{"paths", Json(paths)}, {"checkout", group}});
  for (const std::string& path : paths) keep_old(journal_folder(repo_), git_repository_workdir(repo_), path);
}

void Checkpoint::checked_out(const git_tree* tree, const std::function<void()>& checkout) {
  std::set<std::string> paths = paths_from_head(tree);
  const int group = ++g_checkout_groups;
  note_paths(paths, group);
  try {
    checkout();
  } catch (...) {
    if (!paths.empty()) journal_->append(Json{{"drop", group}});
    throw;
  }
  checked_out_.insert(paths.begin(), paths.end());
}

void Checkpoint::checkout(const git_tree* tree, unsigned strategy) {
  // Paths a checkout removes are not always announced, so the difference from HEAD's tree counts too.
  std::set<std::string> paths = paths_from_head(tree);
  const int group = ++g_checkout_groups;
  note_paths(paths, group);
  CheckoutNotes notes{&paths, journal_.get(), group, journal_folder(repo_), git_repository_workdir(repo_)};
  git_checkout_options opts;
  git_checkout_options_init(&opts, GIT_CHECKOUT_OPTIONS_VERSION);
  opts.checkout_strategy = strategy;
  opts.notify_flags = GIT_CHECKOUT_NOTIFY_UPDATED;
  opts.notify_cb = note_path;
  opts.notify_payload = &notes;
#ifdef PEXA_TEST_BUILD
  opts.progress_cb = note_progress;
#endif
  int rc = git_checkout_tree(repo_, reinterpret_cast<const git_object*>(tree), &opts);
  // A refused checkout (a local change in the way) has changed nothing; putting its paths back
  // would throw that very change away.
  if (rc == GIT_ECONFLICT) {
    journal_->append(Json{{"drop", notes.group}});
  } else {
    checked_out_.insert(paths.begin(), paths.end());
  }
  check(rc, "checkout");
  testing_hooks::crash_point();
}

void Checkpoint::before_write(std::string_view relative) {
  const std::string rel(relative);
  if (files_.count(rel) || checked_out_.count(rel)) return;
  const char* workdir = git_repository_workdir(repo_);
  if (!workdir) return;
  const fs::path file = fs::path(workdir) / rel;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(file, ec);
  if (st.type() == fs::file_type::not_found) {
    journal_->append(Json{{"file", rel}});
    files_.emplace(rel, OldFile{});
  } else if (st.type() == fs::file_type::regular) {
    // After any earlier save the file is its blob in HEAD or the index: the blob's id says it all.
    std::optional<git_oid> id = unchanged_index_blob(repo_, rel, file);
    if (!id) {
      git_oid hashed;
      if (git_odb_hashfile(&hashed, file.c_str(), GIT_OBJECT_BLOB) == 0 &&
          store_holds(repo_, head_tree_, rel, hashed))
        id = hashed;
    }
    git_odb* raw_odb = nullptr;
    if (id && git_repository_odb(&raw_odb, repo_) == 0) {
      Odb odb(raw_odb);
      if (!git_odb_exists(odb.get(), &*id)) id.reset();  // a damaged store: the bytes are copied
    }
    if (id) {
      journal_->append(Json{{"file", rel}, {"blob", oid_hex(*id)}});
      keep_old(journal_folder(repo_), workdir, rel);
      files_.emplace(rel, OldFile{std::nullopt, *id});
      return;
    }
    std::optional<std::string> bytes = read_bytes(file);
    if (!bytes) fail(ErrorKind::ReadFailed, rel);
    journal_->append(Json{{"file", rel}, {"bytes", base64url_encode(*bytes)}});
    keep_old(journal_folder(repo_), workdir, rel);
    files_.emplace(rel, OldFile{std::move(bytes), std::nullopt});
  }
}

bool Checkpoint::has_journal(git_repository* repo) noexcept {
  struct stat st;
  return ::stat((journal_folder(repo) / kLogName).c_str(), &st) == 0 && st.st_size > 0;
}

bool Checkpoint::recover(git_repository* repo) noexcept {
  g_put_back_failure.reset();
  try {
    const fs::path folder = journal_folder(repo);
    if (active_journal(folder)) return false;  // this process is still writing it
    std::optional<std::string> log = read_bytes(folder / kLogName);
    if (!log || log->empty()) return false;
    std::istringstream lines(*log);
    std::string line;
    std::getline(lines, line);
    const Json header = lines ? Json::parse(line, nullptr, false) : Json();
    if (!header.is_object()) {
      // A header cut short: its writer died before changing anything.
      erase_journal(folder);
      return false;
    }
    const long pid = header.value("pid", 0L);
    if (pid != static_cast<long>(::getpid()) && process_runs(pid, header.value("start", std::string())))
      return false;

    Checkpoint state(repo, Recovered{});
    if (header.contains("head") && header["head"].is_string())
      state.head_symbolic_ = header["head"].get<std::string>();
    if (header.contains("detached")) state.head_detached_ = parse_oid(header["detached"]);
    if (header.contains("tree")) state.head_tree_ = parse_oid(header["tree"]);
    if (header.contains("refs") && header["refs"].is_object()) {
      state.all_refs_ = true;
      for (const auto& [name, id] : header["refs"].items()) {
        if (std::optional<git_oid> oid = parse_oid(id)) state.refs_.emplace(name, *oid);
      }
    }
    if (header.value("index", false)) {
      state.index_bytes_ = read_bytes(folder / kIndexCopy);
      if (!state.index_bytes_) return false;
    }
    // A record cut short by the crash is the last one, and the change it announced never began.
    std::map<int, std::set<std::string>> groups;
    while (std::getline(lines, line)) {
      const Json record = Json::parse(line, nullptr, false);
      if (!record.is_object()) break;
      if (record.contains("paths")) {
        for (const Json& p : record["paths"])
          groups[record.value("checkout", 0)].insert(p.get<std::string>());
      } else if (record.contains("drop")) {
        groups.erase(record.value("drop", 0));
      } else if (record.contains("ref")) {
        // The first note of a name holds where it pointed before the operation.
        const std::string name = record["ref"].get<std::string>();
        if (!restorable_ref(name) || state.refs_.count(name)) continue;
        std::optional<git_oid> id;
        if (record.contains("id") && !(id = parse_oid(record["id"]))) return false;
        state.refs_.emplace(name, id);
      } else if (record.contains("file")) {
        const std::string rel = record["file"].get<std::string>();
        if (state.files_.count(rel)) continue;  // the first note holds the state before the operation
        if (record.contains("blob")) {
          std::optional<git_oid> id = parse_oid(record["blob"]);
          if (!id) return false;
          state.files_.emplace(rel, OldFile{std::nullopt, id});
        } else if (!record.contains("bytes")) {
          state.files_.emplace(rel, OldFile{});
        } else {
          std::optional<std::string> bytes = base64url_decode(record["bytes"].get<std::string>());
          if (!bytes) return false;
          state.files_.emplace(rel, OldFile{std::move(bytes), std::nullopt});
        }
      }
    }
    for (const auto& [group, paths] : groups) state.checked_out_.insert(paths.begin(), paths.end());

    const std::time_t since = static_cast<std::time_t>(header.value("time", 0LL));
    remove_left_overs(git_repository_path(repo), since);
    if (const char* common = git_repository_commondir(repo)) {
      std::error_code ec;
      if (!fs::equivalent(common, git_repository_path(repo), ec)) remove_left_overs(common, since);
    }
    if (!state.restore()) return false;
    erase_journal(folder);
    return true;
  } catch (...) {
    return false;
  }
}

// Puts the index back to `bytes`, only ever by renaming a complete file over it: the journal's
// second name of it when that still holds these bytes (which needs no room on the disk), else a
// new file.
void put_back_index(const fs::path& index, const fs::path& journal_copy, const std::string& bytes) {
  if (holds(index, bytes)) return;
  const fs::path temp = index.string() + ".pexa-new";
  ::unlink(temp.c_str());
  if (holds(journal_copy, bytes) && ::link(journal_copy.c_str(), temp.c_str()) == 0) {
    if (!rename_into_place(temp, index, ErrorKind::GitFailed)) {
      const int err = errno;
      ::unlink(temp.c_str());
      fail_os(err, ErrorKind::GitFailed, "put back the index");
    }
    return;
  }
  replace_file_durably(index, bytes, ErrorKind::GitFailed);
}

bool Checkpoint::restore() noexcept {
  // Each step is attempted even when an earlier one fails: the more is put back, the better.
  // Each write is checked and on the disk before the next, and whether all of them worked is the
  // answer: a journal that could not be put back whole stays for the next opening.
  bool whole = true;
  g_put_back_failure.reset();
  const auto attempt = [&whole](const std::function<void()>& step) {
    try {
      step();
    } catch (const CoreError& e) {
      whole = false;
      if (e.kind() == ErrorKind::DiskFull || e.kind() == ErrorKind::RepositoryReadOnly)
        g_put_back_failure = e.kind();
    } catch (...) {
      whole = false;
    }
  };
  const char* workdir = git_repository_workdir(repo_);
  if (workdir) {
    Tree tree;
    if (head_tree_) {
      git_tree* raw = nullptr;
      if (git_tree_lookup(&raw, repo_, &*head_tree_) == 0) tree.reset(raw);
    }
    for (const std::string& path : checked_out_)
      attempt([&] { put_back_path(workdir, repo_, tree.get(), path); });
    for (const auto& [rel, old] : files_)
      attempt([&, &rel = rel, &old = old] {
        put_back_file(journal_folder(repo_), workdir, rel, old_bytes(old));
      });
  }
  attempt([&] {
    const fs::path index = index_file(repo_);
    if (index_bytes_) {
      put_back_index(index, journal_folder(repo_) / kIndexCopy, *index_bytes_);
    } else {
      std::error_code ec;
      if (fs::remove(index, ec)) flush_folder(index.parent_path(), ErrorKind::GitFailed);
      if (ec) fail_os(ec.value(), ErrorKind::GitFailed, "remove the index");
    }
    git_index* raw = nullptr;
    if (git_repository_index(&raw, repo_) == 0) {
      Index idx(raw);
      (void)git_index_read(idx.get(), 1);
    }
  });
  attempt([&] {
    // HEAD is written only where it moved: a HEAD that stayed is no step that can fail.
    git_reference* now_raw = nullptr;
    Reference now(git_reference_lookup(&now_raw, repo_, "HEAD") == 0 ? now_raw : nullptr);
    git_reference* raw = nullptr;
    if (head_symbolic_) {
      const char* target = now && git_reference_type(now.get()) == GIT_REFERENCE_SYMBOLIC
                               ? git_reference_symbolic_target(now.get())
                               : nullptr;
      if (target && *head_symbolic_ == target) return;
      check(git_reference_symbolic_create(&raw, repo_, "HEAD", head_symbolic_->c_str(), 1, "roll back"),
            "put back HEAD");
      Reference created(raw);
    } else if (head_detached_) {
      const git_oid* target = now && git_reference_type(now.get()) == GIT_REFERENCE_DIRECT
                                  ? git_reference_target(now.get())
                                  : nullptr;
      if (target && git_oid_equal(target, &*head_detached_)) return;
      check(git_reference_create(&raw, repo_, "HEAD", &*head_detached_, 1, "roll back"), "put back HEAD");
      Reference created(raw);
    }
  });
  attempt([&] {
    if (all_refs_) {
      for (const auto& [name, id] : direct_refs(repo_)) {
        if (!refs_.count(name)) check(git_reference_remove(repo_, name.c_str()), "remove a reference");
      }
    }
    for (const auto& [name, id] : refs_) {
      const std::optional<git_oid> now = direct_reference(repo_, name);
      if (!id) {
        if (now) check(git_reference_remove(repo_, name.c_str()), "remove a reference");
        continue;
      }
      if (now && git_oid_equal(&*now, &*id)) continue;
      git_reference* raw = nullptr;
      check(git_reference_create(&raw, repo_, name.c_str(), &*id, 1, "roll back"), "put back a reference");
      Reference created(raw);
    }
  });
  return whole;
}

std::optional<std::string> Checkpoint::old_bytes(const OldFile& file) const {
  if (file.bytes || !file.blob) return file.bytes;
  git_blob* raw = nullptr;
  check(git_blob_lookup(&raw, repo_, &*file.blob), "read a file's earlier version");
  Blob blob(raw);
  const auto* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  return std::string(data, static_cast<std::size_t>(git_blob_rawsize(blob.get())));
}

}  // namespace pexa::git
