#include "version_control/reference_range.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <system_error>

#include "version_control/mapping.h"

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

  const unsigned char* end() const { return end_; }

  // The name of the record at `rec`, empty when the line is no record.
  std::string_view name_at(const unsigned char* rec) const {
    if (end_ - rec < static_cast<std::ptrdiff_t>(kHex + 2) || rec[kHex] != ' ') return {};
    const unsigned char* name = rec + kHex + 1;
    const void* eol = std::memchr(name, '\n', static_cast<std::size_t>(end_ - name));
    if (!eol) return {};
    return {reinterpret_cast<const char*>(name),
            static_cast<std::size_t>(static_cast<const unsigned char*>(eol) - name)};
  }

 private:
  // A record starts after a newline, and a peeled line is never one.
  const unsigned char* record_start(const unsigned char* lo, const unsigned char* p) const {
    while (p > lo && (p[-1] != '\n' || p[0] == '^')) --p;
    return p;
  }
  const unsigned char* record_end(const unsigned char* p, const unsigned char* hi) const {
    while (++p < hi && (p[-1] != '\n' || p[0] == '^')) {
    }
    return p;
  }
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

  const unsigned char* begin_;
  const unsigned char* end_;
};

// The packed references below `folder`; nullopt where the file is not one this reader may trust.
std::optional<std::vector<DirectReference>> packed_in_folder(const fs::path& file, std::string_view folder) {
  std::vector<DirectReference> out;
  Mapping map;
  bool missing = false;
  if (!map.open(file, &missing)) {
    if (missing) return out;
    return std::nullopt;
  }
  const unsigned char* data = map.data();
  const unsigned char* end = data + map.size();
  // Git sorts the records, and says so in the header, since it began to search them: a file
  // without the promise is left to libgit2, which sorts what it reads. A last line without its
  // newline is a truncated file, which libgit2 refuses.
  if (end[-1] != '\n') return std::nullopt;
  const auto* eol = static_cast<const unsigned char*>(std::memchr(data, '\n', map.size()));
  const std::string_view header(reinterpret_cast<const char*>(data),
                                static_cast<std::size_t>(eol - data + 1));
  if (header.substr(0, kHeader.size()) != kHeader ||
      std::string_view(header.data() + kHeader.size(), header.size() - kHeader.size()).find(" sorted ") ==
          std::string_view::npos)
    return std::nullopt;
  const unsigned char* begin = eol + 1;
  if (begin < end && *begin == '#') return std::nullopt;

  PackedRecords records(begin, end);
  bool bad = false;
  const unsigned char* rec = records.lower_bound(folder, bad);
  if (bad) return std::nullopt;
  std::string_view previous;
  while (rec < end) {
    const std::string_view name = records.name_at(rec);
    if (name.empty()) return std::nullopt;
    if (name.substr(0, folder.size()) != folder) break;
    note_read(name);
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
  return out;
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
                                                                 std::string_view folder) {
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
  auto packed = packed_in_folder(common_dir / "packed-refs", folder);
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

}  // namespace pexa::git
