#include "version_control/reference_range.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>

#include "version_control/git.h"
#include "version_control/libgit2.h"

namespace pexa::git {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHex = 40;
constexpr std::string_view kHeader = "# pack-refs with:";

#ifdef PEXA_TEST_BUILD
std::mutex g_read_hook_lock;
std::function<void(std::string_view)> g_read_hook;
#endif

void note_read([[maybe_unused]] std::string_view name) {
#ifdef PEXA_TEST_BUILD
  std::lock_guard<std::mutex> hold(g_read_hook_lock);
  if (g_read_hook) g_read_hook(name);
#endif
}

bool parse_id(git_oid* out, const unsigned char* p) {
  return git_oid_fromstrn(out, reinterpret_cast<const char*>(p), kHex) == 0;
}

// A packed-refs file's records: "<id> <name>\n", each optionally followed by a peeled line
// "^<id>\n" that belongs to it.
class PackedRecords {
 public:
  PackedRecords(const unsigned char* begin, const unsigned char* end) : begin_(begin), end_(end) {}

  // The first record whose name is not below `name` in byte order; sets `bad` on a record too
  // short to hold a name.
  const unsigned char* lower_bound(std::string_view name, bool& bad) const {
    const unsigned char* lo = begin_;
    const unsigned char* hi = end_;
    while (lo < hi && !bad) {
      const unsigned char* mid = lo + (hi - lo) / 2;
      const unsigned char* rec = record_start(lo, mid);
      if (compare(rec, name, bad) < 0)
        lo = record_end(mid, hi);
      else
        hi = rec;
    }
    return lo;
  }

  // The name of the record at `rec`, empty when the line is no record.
  std::string_view name_at(const unsigned char* rec) const {
    if (end_ - rec < static_cast<std::ptrdiff_t>(kHex + 2) || rec[kHex] != ' ') return {};
    const unsigned char* name = rec + kHex + 1;
    const void* eol = std::memchr(name, '\n', static_cast<std::size_t>(end_ - name));
    if (!eol) return {};
    return {reinterpret_cast<const char*>(name),
            static_cast<std::size_t>(static_cast<const unsigned char*>(eol) - name)};
  }

  // The record at `rec` against `name`: negative where its name sorts below, zero where it is
  // `name` or begins with it; sets `bad` where `rec` holds no record.
  int compare(const unsigned char* rec, std::string_view name, bool& bad) const {
    const std::string_view have = name_at(rec);
    if (have.empty()) {
      bad = true;
      return 0;
    }
    // string_view compares as unsigned bytes, the order git sorts packed-refs in.
    const int c = have.substr(0, name.size()).compare(name);
    return c != 0 ? c : (have.size() < name.size() ? -1 : 0);
  }

  // A record starts after a newline, and a peeled line is never one: where the record that holds
  // `p` starts (not before `lo`), and where the next one does (not after `hi`).
  static const unsigned char* record_start(const unsigned char* lo, const unsigned char* p) {
    while (p > lo && (p[-1] != '\n' || p[0] == '^')) --p;
    return p;
  }
  static const unsigned char* record_end(const unsigned char* p, const unsigned char* hi) {
    while (++p < hi && (p[-1] != '\n' || p[0] == '^')) {
    }
    return p;
  }

 private:
  const unsigned char* begin_;
  const unsigned char* end_;
};

// A file read piecewise at offsets: a packed-refs file of a large company is megabytes, of which a
// lookup needs a few pages, and reading them costs less than mapping the file and faulting them in.
class File {
 public:
  explicit File(const fs::path& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    missing_ = fd_ < 0 && errno == ENOENT;
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode))
      size_ = static_cast<std::uint64_t>(st.st_size);
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return fd_ >= 0; }
  bool missing() const { return missing_; }
  std::uint64_t size() const { return size_; }
  // [at, at + n) of the file, clipped to its end; false on a failed or short read.
  bool read(std::uint64_t at, std::uint64_t n, std::string& out) const {
    n = std::min(n, size_ - std::min(at, size_));
    out.resize(static_cast<std::size_t>(n));
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<std::size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  bool missing_ = false;
  std::uint64_t size_ = 0;
};

const unsigned char* bytes(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The packed references below `folder`; nullopt where the file is not one this reader may trust.
std::optional<std::vector<DirectReference>> packed_in_folder(const fs::path& path, std::string_view folder,
                                                             std::uint64_t window) {
  File file(path);
  if (!file.open()) {
    if (file.missing()) return std::vector<DirectReference>{};
    return std::nullopt;
  }
  const std::uint64_t size = file.size();
  std::string buf;
  if (size == 0) return std::nullopt;
  // Git sorts the records, and says so in the header, since it began to search them: a file
  // without the promise is left to libgit2, which sorts what it reads. A last line without its
  // newline is a truncated file, which libgit2 refuses.
  if (!file.read(size - 1, 1, buf) || buf[0] != '\n') return std::nullopt;
  if (!file.read(0, 4096, buf)) return std::nullopt;
  const std::size_t eol = buf.find('\n');
  if (eol == std::string::npos) return std::nullopt;
  const std::string_view header(buf.data(), eol + 1);
  if (header.substr(0, kHeader.size()) != kHeader ||
      header.find(" sorted ", kHeader.size()) == std::string_view::npos)
    return std::nullopt;
  if (eol + 1 < buf.size() && buf[eol + 1] == '#') return std::nullopt;

  // Narrow [lo, hi), whose ends are record boundaries, to a span worth reading whole, probing a
  // window around the middle as git's own search does with its mapping. A record longer than the
  // window is left to libgit2.
  std::uint64_t lo = eol + 1, hi = size;
  while (hi - lo > 4 * window) {
    const std::uint64_t mid = lo + (hi - lo) / 2;
    const std::uint64_t from = mid - lo > window ? mid - window : lo;
    if (!file.read(from, mid + window - from, buf)) return std::nullopt;
    const unsigned char* w = bytes(buf);
    const unsigned char* at = w + (mid - from);
    const unsigned char* w_end = w + buf.size();
    const unsigned char* rec = PackedRecords::record_start(w, at);
    if (rec == w && from != lo) return std::nullopt;
    bool bad = false;
    const bool below = PackedRecords(rec, w_end).compare(rec, folder, bad) < 0;
    if (bad) return std::nullopt;
    if (below) {
      // The record at `rec` lies below `folder`: the bound is past the record `at` is in.
      const unsigned char* next = PackedRecords::record_end(at, w_end);
      if (next == w_end) return std::nullopt;
      lo = from + static_cast<std::uint64_t>(next - w);
    } else {
      hi = from + static_cast<std::uint64_t>(rec - w);
    }
  }

  // Read from `lo` until past the folder's last record, more where the range runs on.
  for (std::uint64_t span = (hi - lo) + 4 * window;; span *= 2) {
    if (!file.read(lo, span, buf)) return std::nullopt;
    const bool whole = lo + buf.size() >= size;
    // Only complete lines; a peeled line cut off shows as the range running on.
    const std::size_t last = buf.rfind('\n');
    if (last == std::string::npos) {
      if (whole) return std::nullopt;
      continue;
    }
    const unsigned char* begin = bytes(buf);
    const unsigned char* end = begin + last + 1;
    std::vector<DirectReference> out;
    PackedRecords records(begin, end);
    bool bad = false;
    const unsigned char* rec = records.lower_bound(folder, bad);
    if (bad) return std::nullopt;
    std::string_view previous;
    bool ended = false;
    while (rec < end) {
      const std::string_view name = records.name_at(rec);
      if (name.empty()) return std::nullopt;
      if (name.substr(0, folder.size()) != folder) {
        ended = true;
        break;
      }
      // Out of order or twice: the promise does not hold, and libgit2 decides what the file means.
      if (!previous.empty() && !(previous < name)) return std::nullopt;
      if (name.find('\r') != std::string_view::npos) return std::nullopt;
      DirectReference ref{std::string(name), {}};
      if (!parse_id(&ref.target, rec)) return std::nullopt;
      rec = reinterpret_cast<const unsigned char*>(name.data() + name.size() + 1);
      if (rec < end && *rec == '^') {
        git_oid peeled;
        if (end - rec < static_cast<std::ptrdiff_t>(kHex + 2) || !parse_id(&peeled, rec + 1) ||
            rec[kHex + 1] != '\n')
          return std::nullopt;
        rec += kHex + 2;
      }
      previous = name;
      out.push_back(std::move(ref));
    }
    if (!ended && !whole) continue;
    for (const DirectReference& ref : out) note_read(ref.name);
    return out;
  }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The loose references in `dir` (named `folder` + file name) by name; nullopt for anything but
// plain files that each hold an object id.
std::optional<std::vector<DirectReference>> loose_in_folder(const fs::path& dir, std::string_view folder) {
  std::vector<DirectReference> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory) return out;
    return std::nullopt;
  }
  for (const fs::directory_entry& entry : it) {
    const fs::file_status status = entry.symlink_status(ec);
    if (ec || !fs::is_regular_file(status)) return std::nullopt;
    const std::string file = entry.path().filename().string();
    // A lock is a writer's work in progress, which libgit2 passes over too.
    if (file.size() >= 5 && file.compare(file.size() - 5, 5, ".lock") == 0) continue;
    const std::string name = std::string(folder) + file;
    note_read(name);
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) return std::nullopt;
    DirectReference ref{name, {}};
    if (text.size() < kHex || (text.size() > kHex && !is_space(text[kHex])) ||
        !parse_id(&ref.target, reinterpret_cast<const unsigned char*>(text.data())))
      return std::nullopt;
    out.push_back(std::move(ref));
  }
  std::sort(out.begin(), out.end(),
            [](const DirectReference& a, const DirectReference& b) { return a.name < b.name; });
  return out;
}

}  // namespace

std::optional<std::vector<DirectReference>> references_in_folder(const fs::path& common_dir,
                                                                 std::string_view folder,
                                                                 std::uint64_t window) {
  if (folder.size() < 2 || folder.back() != '/' || folder.find_first_of("?*[\\") != std::string_view::npos)
    return std::nullopt;
  // Only names that stay inside refs/ name a folder of it.
  for (std::size_t at = 0; at < folder.size();) {
    const std::size_t slash = folder.find('/', at);
    const std::string_view part = folder.substr(at, slash - at);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    at = slash + 1;
  }
  auto loose = loose_in_folder(common_dir / fs::path(std::string(folder)), folder);
  if (!loose) return std::nullopt;
  auto packed = packed_in_folder(common_dir / "packed-refs", folder, window);
  if (!packed) return std::nullopt;
  std::set<std::string> shadowing;
  for (const DirectReference& ref : *loose) shadowing.insert(ref.name);
  std::vector<DirectReference> out = std::move(*loose);
  for (DirectReference& ref : *packed)
    if (!shadowing.count(ref.name)) out.push_back(std::move(ref));
  return out;
}

#ifdef PEXA_TEST_BUILD
void set_reference_read_hook_for_tests(std::function<void(std::string_view name)> hook) {
  std::lock_guard<std::mutex> hold(g_read_hook_lock);
  g_read_hook = std::move(hook);
}
#endif

bool loose_names_plain(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) return false;
  Config config(raw);
  for (const char* key : {"core.ignorecase", "core.precomposeunicode"}) {
    int on = 0;
    if (git_config_get_bool(&on, config.get(), key) == 0 && on) return false;
  }
  return true;
}

std::optional<std::vector<DirectReference>> references_in_folder_of(git_repository* repo,
                                                                    const std::string& folder,
                                                                    std::optional<bool> plain) {
  if (!(plain ? *plain : loose_names_plain(repo))) return std::nullopt;
  return references_in_folder(git_repository_commondir(repo), folder);
}

PackedLookup packed_reference(git_repository* repo, const std::string& name, std::uint64_t window) {
  // Other names may live in the repository's own folder rather than the common one, or be spelled
  // in ways libgit2 refuses or reads otherwise.
  int valid = 0;
  if ((name.rfind("refs/heads/", 0) != 0 && name.rfind("refs/tags/", 0) != 0 &&
       name.rfind("refs/remotes/", 0) != 0) ||
      git_reference_name_is_valid(&valid, name.c_str()) < 0 || !valid || !loose_names_plain(repo))
    return {};
  const fs::path common(git_repository_commondir(repo));
  struct stat st {};
  // Libgit2 goes to packed-refs only where no loose file opens at the name's path.
  if (::lstat((common / name).c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) return {};
  const auto packed = packed_in_folder(common / "packed-refs", name, window);
  if (!packed) return {};
  for (const DirectReference& ref : *packed)
    if (ref.name == name) return {PackedLookup::Kind::Packed, ref.target};
  return {PackedLookup::Kind::Missing, {}};
}

}  // namespace pexa::git
