/*
 * Finds, verifies and installs a newer release of the application folder. A check reads the
 * manifest, compares versions and keeps the release under a handle; an install takes that handle,
 * downloads into a staging folder beside the application, verifies the signature, unpacks, syncs
 * to disk and swaps the two folders in one rename. Nothing in the application folder changes
 * before that swap, so an earlier failure just discards the staging folder. One mutex guards the
 * held releases, and an atomic flag admits one install at a time.
 */
#include "platform/updater.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <vector>

#include "base/error.h"
#include "base/http.h"
#include "base/test_hook.h"
#include "signing/wire.h"

namespace pexa::app::updater {
namespace fs = std::filesystem;
namespace {

#ifdef PEXA_TEST_BUILD
TestHook<> g_started_hook;
#endif

// This install is the one under way.
void install_started() {
#ifdef PEXA_TEST_BUILD
  g_started_hook.fire();
#endif
}

// Ends up in platform_name(), e.g. "linux-x86_64", which must match the folder's marker file, the
// manifest's platform key and the text vouched for by the signature. Changing a value here cuts
// installed copies off from their updates.
constexpr const char* kProcessor =
#if defined(__x86_64__)
    "x86_64";
#elif defined(__aarch64__)
    "aarch64";
#elif defined(__i386__)
    "i686";
#else
    "unknown";
#endif

std::string user_agent(const std::string& version) { return "pexa-updater/" + version; }

// ---- versions -------------------------------------------------------------------------------

struct SemVer {
  // Kept as digits, not integers, so a number of any length neither overflows nor loses precision.
  std::string major, minor, patch;
  // The dot-separated parts after the dash, e.g. {"rc", "1"}; empty for a plain release. Build
  // metadata after "+" is checked but not kept, since it has no rank.
  std::vector<std::string> pre;
};

// Accepts leading zeros; parse_semver refuses those itself.
bool numeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool identifier(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
  return true;
}

// Answers at least one part, and keeps empty ones: "1..2" gives "1", "" and "2". Callers rely on
// seeing the empty parts to refuse or skip them. The views point into the caller's text, which
// must outlive them.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto at = s.find(sep);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

std::optional<SemVer> parse_semver(std::string_view text) {
  // The "+" is cut off first because build metadata may itself hold a dash. "1.2.0-rc.1+b-7" loses
  // "b-7", then splits at the first dash into "1.2.0" and "rc.1".
  auto plus = text.find('+');
  if (plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!identifier(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  std::string_view pre;
  auto dash = text.find('-');
  if (dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  // Without leading zeros, more digits means a larger number, which compare_numbers depends on.
  for (auto n : core)
    if (!numeric(n) || (n.size() > 1 && n[0] == '0')) return std::nullopt;
  SemVer v{std::string(core[0]), std::string(core[1]), std::string(core[2]), {}};
  if (dash != std::string_view::npos) {
    for (auto id : split(pre, '.')) {
      // "rc.01" is refused for its leading zero, while "0a" passes because it is not a number. A
      // bare trailing dash, as in "1.2.0-", yields one empty identifier and is refused as well.
      if (!identifier(id) || (numeric(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre.emplace_back(id);
    }
  }
  return v;
}

// Numbers of any length, compared without converting them.
int compare_numbers(const std::string& a, const std::string& b) {
  // The shorter number is the smaller one, so "9" ranks below "10" although it sorts after it as
  // text. With equal lengths, text order is numeric order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a < b ? -1 : a > b ? 1 : 0;
}

// ---- the application folder and the staging folder ------------------------------------------

bool writable(const fs::path& p) { return ::faccessat(AT_FDCWD, p.c_str(), W_OK | X_OK, AT_EACCESS) == 0; }

std::optional<std::string> small_file(const fs::path& p) {
  struct stat st {};
  // lstat does not follow links, so a link in place of the file counts as no file. The size limit
  // keeps a large file from being read into memory.
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > 256) return std::nullopt;
  std::ifstream in(p, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Line ends are already stripped, so a marker written with a final newline still equals the bare
  // platform name.
  return text;
}

bool marks_this_platform(const fs::path& folder) {
  // An absent or unsuitable marker gives nullopt, which never equals a string, so the answer is
  // false.
  return small_file(folder / kMarkerFile) == platform_name();
}

fs::path staging_folder(const fs::path& folder) {
  // "/opt/pexa" gives "/opt/.pexa.update". Being a sibling matters: the final swap is a rename,
  // which cannot cross file systems.
  return folder.parent_path() / ("." + folder.filename().string() + ".update");
}

// Removes a folder (a link only as a link) and everything below it.
void remove_tree(const fs::path& p) {
  // Errors are dropped through `ec`: this also runs while another failure is being handled, and
  // that one must reach the caller.
  std::error_code ec;
  fs::remove_all(p, ec);
}

void sync_path(const fs::path& p, bool directory) {
  // O_NOFOLLOW makes the open fail on a link, so callers pass regular files and folders only.
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | (directory ? O_DIRECTORY : 0));
  if (fd < 0) throw Failure("cannot open " + p.filename().string() + " to sync it");
  const int rc = ::fsync(fd);
  ::close(fd);
  if (rc != 0) throw Failure("cannot sync " + p.filename().string());
}

// Every file and folder below `root`, then `root` itself, reaches the disk.
void sync_tree(const fs::path& root) {
  // The iterator does not descend through links to folders. A link needs no sync of its own,
  // because it is an entry of its folder and that folder is synced.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const auto type = it->symlink_status().type();
    if (type == fs::file_type::regular) sync_path(it->path(), false);
    if (type == fs::file_type::directory) sync_path(it->path(), true);
  }
  sync_path(root, true);
}

// ---- unpacking ------------------------------------------------------------------------------

using ArchivePtr = std::unique_ptr<archive, decltype(&archive_free)>;

// The components of an entry's name ("./" and empty parts dropped); nullopt for an absolute
// name or one with "..".
std::optional<std::vector<std::string>> components(std::string_view name) {
  // "./pexa//bin" becomes {"pexa", "bin"}. A name that leaves nothing, such as "./", is refused
  // like an absolute one, so a result has at least one component.
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  for (auto part : split(name, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out.emplace_back(part);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

using Components = std::vector<std::string>;

// Where a link at `entry` (components, the top folder first) pointing at `target` leads, as
// components below the top folder, following the package's own links on the way as the file
// system would; nullopt when it leaves the top folder at any step or the links go round. Each
// link may stay inside on its own and still lead out through another ("esc -> a/up/.." with
// "a/up -> .."), so every link is judged against all the others.
std::optional<Components> link_destination(const Components& entry, std::string_view target,
                                           const std::map<Components, std::string>& links) {
  // Needs an entry of at least two components; unpack tests this before it calls. For {"pexa",
  // "a", "up"} the walk starts in {"a"}.
  Components at(entry.begin() + 1, entry.end() - 1);  // the link's folder, below the top folder
  // The path parts still to walk. A link met on the way puts its target in front of them, so the
  // remainder continues from where that link leads.
  std::deque<std::string> rest;
  auto push_front_target = [&](std::string_view t) -> bool {
    if (t.empty() || t.front() == '/') return false;
    std::vector<std::string> parts;
    for (auto part : split(t, '/')) parts.emplace_back(part);
    rest.insert(rest.begin(), parts.begin(), parts.end());
    return true;
  };
  if (!push_front_target(target)) return std::nullopt;
  int hops = 0;
  while (!rest.empty()) {
    std::string part = std::move(rest.front());
    rest.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // An empty `at` is the top folder itself, so one more ".." would leave it, even if later
      // parts came back in.
      if (at.empty()) return std::nullopt;
      at.pop_back();
      continue;
    }
    at.push_back(std::move(part));
    Components full{entry.front()};
    full.insert(full.end(), at.begin(), at.end());
    // With "a/up -> .." known, "esc -> a/up/.." walks to {"a", "up"} and finds the link. Its name
    // is popped, leaving {"a"}, and its target goes in front of the remaining "..". The first ".."
    // empties `at`, and the second one leaves the top folder, so the answer is nullopt.
    const auto link = links.find(full);
    if (link == links.end()) continue;
    // Links that point at each other would loop for ever. Forty is also where Linux stops
    // following links.
    if (++hops > 40) return std::nullopt;
    at.pop_back();
    if (!push_front_target(link->second)) return std::nullopt;
  }
  // An empty result is valid and means the top folder, so callers must test for nullopt, not for
  // emptiness.
  return at;
}

// Unpacks the package into `into` and answers the top folder. Only folders, regular files and
// links that stay inside; no set-id or sticky bits; one top folder.
fs::path unpack(const fs::path& package, const fs::path& into) {
  ArchivePtr in(archive_read_new(), archive_read_free);
  ArchivePtr out(archive_write_disk_new(), archive_write_free);
  if (!in || !out) throw Failure("cannot start unpacking");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // libarchive's own checks back up the ones below: it refuses to write through a link or over an
  // existing file. Permissions and times are taken from the entries.
  archive_write_disk_set_options(
      out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                     ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);
  if (archive_read_open_filename(in.get(), package.c_str(), 1 << 16) != ARCHIVE_OK)
    throw Failure("the package is no archive");
  std::string top;
  std::set<Components> seen;
  // Grows as entries arrive, so the check at each link sees only the links before it. The loop
  // after the last entry repeats the check with the full map.
  std::map<Components, std::string> links;
  archive_entry* entry = nullptr;
  for (;;) {
    int rc = archive_read_next_header(in.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) throw Failure("the package is damaged");
    auto parts = components(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
    if (!parts) throw Failure("the package names a file outside its folder");
    // The first entry fixes the top folder's name, and each later entry must begin with it.
    if (top.empty()) top = parts->front();
    if (parts->front() != top) throw Failure("the package has more than one top folder");
    if (archive_entry_hardlink(entry)) throw Failure("the package holds a hard link");
    // A second entry of one name would silently replace or be dropped for the first: which of
    // the two was signed for is then anybody's guess.
    if (!seen.insert(*parts).second) throw Failure("the package names one file twice");
    const auto type = archive_entry_filetype(entry);
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (parts->size() < 2 || !target || !link_destination(*parts, target, links))
        throw Failure("the package holds a link leading outside");
      links.emplace(*parts, target);
    } else if (type != AE_IFDIR && type != AE_IFREG) {
      throw Failure("the package holds a special file");
    }
    // The top folder need not have an entry of its own, since libarchive creates absent parents;
    // if there is one, it must be a folder.
    if (parts->size() == 1 && type != AE_IFDIR) throw Failure("the package's top entry is no folder");
    // The mask drops the set-id and sticky bits. Folders also get full owner rights, or a
    // read-only folder in the package would block the files unpacked into it and the later
    // clean-up.
    mode_t perm = archive_entry_perm(entry) & 0777;
    if (type == AE_IFDIR) perm |= 0700;
    archive_entry_set_perm(entry, perm);
    archive_entry_set_uid(entry, ::getuid());
    archive_entry_set_gid(entry, ::getgid());
    fs::path dest = into;
    for (const auto& p : *parts) dest /= p;
    // The entry is redirected below `into`, using the cleaned components instead of the name as
    // the package spelled it.
    archive_entry_set_pathname(entry, dest.c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) throw Failure("cannot unpack the package");
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* buf;
      size_t size;
      la_int64_t offset;
      for (;;) {
        int r = archive_read_data_block(in.get(), &buf, &size, &offset);
        if (r == ARCHIVE_EOF) break;
        if (r != ARCHIVE_OK) throw Failure("the package is damaged");
        // The offset is passed on because the blocks of a sparse file need not be adjacent.
        if (archive_write_data_block(out.get(), buf, size, offset) != ARCHIVE_OK)
          throw Failure("cannot unpack the package");
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) throw Failure("cannot unpack the package");
  }
  // Closing applies the folder permissions and times that libarchive holds back until the contents
  // are written, so it must come before the checks and the sync that follow.
  if (archive_write_close(out.get()) != ARCHIVE_OK) throw Failure("cannot unpack the package");
  if (top.empty()) throw Failure("the package is empty");
  // A link met early may lead out only through one that came after it.
  for (const auto& [at, target] : links)
    if (!link_destination(at, target, links)) throw Failure("the package holds a link leading outside");
  return into / top;
}

void check_unpacked(const fs::path& top) {
  // The new folder must carry the same marker that application_folder demands, or the installed
  // release could not update itself again.
  if (!marks_this_platform(top)) throw Failure("the package is not for this platform");
  struct stat st {};
  if (::lstat((top / "pexa").c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
    throw Failure("the package has no program");
}

void log_failure(const std::string& what) {
  std::fprintf(stderr, "[pexa] update not installed: %s\n", what.c_str());
  std::fflush(stderr);
}

std::mutex g_current_lock;
std::unique_ptr<Updater> g_current;

}  // namespace

void remove_staging_folder(const fs::path& folder) noexcept { remove_tree(staging_folder(folder)); }

// Several comparisons use this exact text, so its form cannot change on one side alone.
std::string platform_name() { return std::string("linux-") + kProcessor; }

bool usable_endpoint(std::string_view url) {
  const auto parts = http::url_parts(url);
  if (!parts) return false;
  // An address without https, with a user part, or whose path does not end in "/latest.json" makes
  // the updater inactive; no request is sent to it.
  return parts->scheme == "https" && parts->host && !parts->host->empty() && parts->path &&
         parts->path->ends_with("/latest.json") && !parts->user;
}

std::optional<fs::path> application_folder(const fs::path& program) {
  if (program.empty() || !program.has_parent_path()) return std::nullopt;
  const fs::path folder = program.parent_path();
  // The parent of "/" is "/" itself, so a program directly in the root is refused: that folder has
  // no sibling place for staging.
  if (folder.parent_path() == folder) return std::nullopt;
  // The parent must be writable because staging is created there and the swap changes its entries.
  // The folder itself must be too, as Linux asks for write permission on a folder that moves to
  // another parent.
  if (!marks_this_platform(folder) || !writable(folder) || !writable(folder.parent_path()))
    return std::nullopt;
  return folder;
}

bool is_semver(std::string_view text) { return parse_semver(text).has_value(); }

// Answers -1, 0 or 1, so "1.2.0-rc.2" < "1.2.0-rc.10" < "1.2.0". Versions that differ only in
// build metadata are equal. Text that is no version throws, so callers check it first or catch
// that.
int compare_semver(std::string_view a_text, std::string_view b_text) {
  auto a = parse_semver(a_text), b = parse_semver(b_text);
  if (!a || !b) throw std::invalid_argument("not a version");
  for (auto [x, y] : {std::pair{&a->major, &b->major}, {&a->minor, &b->minor}, {&a->patch, &b->patch}})
    if (int c = compare_numbers(*x, *y)) return c;
  // A pre-release ranks below its release.
  if (a->pre.empty() || b->pre.empty()) return a->pre.empty() == b->pre.empty() ? 0 : a->pre.empty() ? 1 : -1;
  for (size_t i = 0; i < std::min(a->pre.size(), b->pre.size()); ++i) {
    const auto &x = a->pre[i], &y = b->pre[i];
    const bool xn = numeric(x), yn = numeric(y);
    // Two numbers compare by value, a number ranks below a word, and two words compare byte by
    // byte, so "RC" comes before "rc".
    int c = xn && yn ? compare_numbers(x, y) : xn ? -1 : yn ? 1 : x.compare(y);
    if (c) return c < 0 ? -1 : 1;
  }
  // With all shared identifiers equal, the longer list is newer: "1.0.0-rc" < "1.0.0-rc.1".
  return a->pre.size() == b->pre.size() ? 0 : a->pre.size() < b->pre.size() ? -1 : 1;
}

bool is_rfc3339(std::string_view text) {
  static const std::regex form(
      R"(^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-](\d{2}):(\d{2}))$)");
  std::cmatch m;
  if (!std::regex_match(text.data(), text.data() + text.size(), m, form)) return false;
  auto n = [&](int i) { return std::stoi(m[i].str()); };
  const int year = n(1), month = n(2), day = n(3);
  // February has 29 here; the next test takes that day away outside leap years, so 2000-02-29
  // passes and 1900-02-29 does not.
  static const int days[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > days[month - 1]) return false;
  if (month == 2 && day == 29 && !(year % 4 == 0 && (year % 100 != 0 || year % 400 == 0))) return false;
  // A second of 60 is a leap second, which the format allows.
  if (n(4) > 23 || n(5) > 59 || n(6) > 60) return false;
  // The offset groups are unmatched after "Z", and reading them as numbers would throw.
  if (m[9].matched && (n(9) > 23 || n(10) > 59)) return false;
  return true;
}

// Answers nullopt for a well-formed manifest that offers nothing newer, and throws for a malformed
// one. `running` must be a valid version; check() ensures that through active().
std::optional<Release> read_manifest(const Json& manifest, const std::string& running) {
  if (!manifest.is_object()) throw std::runtime_error("the manifest is no object");
  // An absent key and a null one both count as not given; a value of another type is an error, not
  // a gap.
  auto text = [&](const Json& obj, const char* key) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    if (!it->is_string()) throw std::runtime_error(std::string("manifest key ") + key + " is no text");
    return it->get<std::string>();
  };
  Release r;
  auto version = text(manifest, "version");
  if (!version) version = text(manifest, "name");
  if (!version || !is_semver(*version)) throw std::runtime_error("the manifest has no version");
  r.version = *version;
  r.notes = text(manifest, "notes");
  r.date = text(manifest, "pub_date");
  if (r.date && !is_rfc3339(*r.date)) throw std::runtime_error("the manifest's date is malformed");
  auto platforms = manifest.find("platforms");
  if (platforms != manifest.end() && !platforms->is_null()) {
    if (!platforms->is_object()) throw std::runtime_error("the manifest's platforms are no object");
    bool found = false;
    // The folder-specific entry wins over the plain one. An entry without a URL or signature is
    // passed over, so the second key still gets its turn.
    for (const std::string& key : {platform_name() + "-folder", platform_name()}) {
      auto entry = platforms->find(key);
      if (entry == platforms->end() || !entry->is_object()) continue;
      auto url = text(*entry, "url"), signature = text(*entry, "signature");
      if (!url || !signature) continue;
      r.url = *url;
      r.signature = *signature;
      found = true;
      break;
    }
    if (!found) throw std::runtime_error("the manifest has no entry for this platform");
  } else {
    // Used only when "platforms" is absent or null; a table without a fitting entry fails above
    // and does not fall back to these keys.
    auto url = text(manifest, "url"), signature = text(manifest, "signature");
    if (!url || !signature) throw std::runtime_error("the manifest has no package");
    r.url = *url;
    r.signature = *signature;
  }
  r.raw = manifest;
  // Compared last, so a malformed manifest is reported even when its version is not newer.
  if (compare_semver(r.version, running) <= 0) return std::nullopt;
  return r;
}

Updater::Updater(Settings settings) : settings_(std::move(settings)) {}

bool Updater::active() const {
  // The other methods dereference the key and the folder without testing them again, so each must
  // ask this first.
  return settings_.key && settings_.folder && usable_endpoint(settings_.endpoint) &&
         is_semver(settings_.running_version);
}

// Null means no update: the updater is inactive, the server answered 204, or the offered version
// is not newer. Every failed step on the way throws Failure instead.
Json Updater::check() {
  if (!active()) return nullptr;
  http::Request request;
  request.url = settings_.endpoint;
  request.headers = {"Accept: application/json"};
  request.user_agent = user_agent(settings_.running_version);
  request.max_bytes = kManifestMaxBytes;
  request.max_redirects = kMaxRedirects;
  request.timeout_ms = 30'000;
  http::Response response;
  try {
    response = http::client().get(request);
  } catch (const CoreError&) {
    throw Failure("the manifest cannot be read");
  }
  if (response.status == 204) return nullptr;
  if (response.status < 200 || response.status > 299) throw Failure("the manifest address answered an error");
  // With exceptions switched off, bad JSON comes back as a discarded value, tested next.
  Json manifest = Json::parse(response.body, nullptr, false);
  if (manifest.is_discarded()) throw Failure("the manifest is no JSON");
  std::optional<Release> release;
  try {
    release = read_manifest(manifest, settings_.running_version);
  } catch (const std::exception& e) {
    throw Failure(e.what());
  }
  if (!release) return nullptr;
  Json answer = Json::object();
  {
    std::lock_guard lock(lock_);
    // Taken under the lock, so simultaneous checks get different handles. The page passes back
    // just this number; the address and signature used later come from the held copy.
    const std::int64_t handle = next_handle_++;
    held_[handle] = *release;
    answer["handle"] = handle;
  }
  answer["current_version"] = settings_.running_version;
  answer["version"] = release->version;
  answer["date"] = release->date ? Json(*release->date) : Json(nullptr);
  answer["notes"] = release->notes ? Json(*release->notes) : Json(nullptr);
  answer["raw"] = release->raw;
  return answer;
}

void Updater::install(std::int64_t handle) {
  Release release;
  {
    std::lock_guard lock(lock_);
    auto it = held_.find(handle);
    if (it == held_.end()) throw Failure("no such update");
    // Copied so that the long download runs without the lock. The entry stays held, which lets a
    // failed install be tried again with the same handle.
    release = it->second;
  }
  // The exchange tests and sets in one step, so of two simultaneous calls one goes on. The refused
  // call throws outside the try block and thus leaves the other's flag alone.
  if (installing_.exchange(true)) throw Failure("an update is being installed already");
  try {
    install_started();
    install_release(release);
  } catch (const Failure& f) {
    installing_ = false;
    log_failure(f.what());
    throw;
  } catch (const std::exception& e) {
    installing_ = false;
    log_failure(e.what());
    // Other standard exceptions, such as those of the file system library, become Failure too, so
    // the caller has one type to handle.
    throw Failure(e.what());
  }
  installing_ = false;
}

void Updater::install_release(const Release& release) {
  if (!active()) throw Failure("updates are not available for this program");
  // The manifest is unsigned: only the version that the signature vouches for counts, and it
  // must be newer than the running one before anything is written.
  if (compare_semver(release.version, settings_.running_version) <= 0) throw Failure("not a newer version");
  auto signature_file = signing::wire::base64_decode(release.signature);
  auto signature = signature_file ? signing::parse_minisign_signature(*signature_file) : std::nullopt;
  if (!signature) throw Failure("the package's signature is missing or malformed");
  // Compared before the download, so a package signed with a different key costs no transfer. The
  // key id proves nothing by itself; the verification below does.
  if (signature->key_id != settings_.key->key_id) throw Failure("the package is signed by another key");

  const fs::path folder = *settings_.folder;
  const fs::path staging = staging_folder(folder);
  // One left by an interrupted install goes first.
  remove_tree(staging);
  // The mode gives only this user access. mkdir also fails if the old staging folder could not be
  // removed, so an install never starts on leftovers.
  if (::mkdir(staging.c_str(), 0700) != 0) throw Failure("cannot create the staging folder");
  try {
    const fs::path package = staging / "package.tar.gz";
    http::Request request;
    request.url = release.url;
    request.headers = {"Accept: application/octet-stream"};
    request.user_agent = user_agent(settings_.running_version);
    request.max_bytes = settings_.package_max_bytes;
    request.max_redirects = kMaxRedirects;
    request.timeout_ms = 30 * 60 * 1000;
    http::Response response;
    try {
      response = http::client().get_to_file(request, package);
    } catch (const CoreError&) {
      throw Failure("the package cannot be downloaded");
    }
    if (response.status < 200 || response.status > 299)
      throw Failure("the package address answered an error");

    auto trusted = signing::minisign_verify_file(*settings_.key, *signature, package);
    if (!trusted) throw Failure("the package's signature does not verify");
    // The signed text reads like "pexa 1.4.0 linux-x86_64". It ties the package to the version
    // already found to be newer, so an older package with a valid signature is refused when the
    // manifest lists it under a higher number.
    if (*trusted != "pexa " + release.version + " " + platform_name())
      throw Failure("the signature vouches for another release");

    const fs::path unpacked = staging / "unpacked";
    if (::mkdir(unpacked.c_str(), 0700) != 0) throw Failure("cannot create the staging folder");
    // Runs after both signature checks, so no archive content is parsed before it is verified.
    const fs::path top = unpack(package, unpacked);
    check_unpacked(top);
    // The top folder's mode came from the package or from libarchive's default; this fixes it for
    // every install.
    if (::chmod(top.c_str(), 0755) != 0) throw Failure("cannot prepare the new folder");
    // The contents must be on disk before the swap. Otherwise a power cut shortly after it could
    // leave the application folder in place with incomplete files.
    sync_tree(top);
    sync_path(unpacked, true);
    sync_path(folder.parent_path(), true);
    // The exchange is atomic: the application path names either the old folder or the new one,
    // never nothing. Afterwards `top` holds the old release.
    if (::renameat2(AT_FDCWD, top.c_str(), AT_FDCWD, folder.c_str(), RENAME_EXCHANGE) != 0)
      throw Failure("cannot swap the application folder");
    // From here the new release is in place; the old folder sits in the staging folder.
    try {
      // A failed sync is ignored here because the new release is already in place, and an error
      // would report a finished install as failed.
      sync_path(folder.parent_path(), true);
    } catch (const Failure&) {
    }
  } catch (...) {
    // Before the swap this drops the download and leaves the application folder as it was.
    remove_tree(staging);
    throw;
  }
  // Deletes the old release. The running program keeps working from its deleted file, as Linux
  // frees it when the last user is gone.
  remove_tree(staging);
}

Updater* current() {
  std::lock_guard lock(g_current_lock);
  return g_current.get();
}

void set_current(std::unique_ptr<Updater> updater) {
  std::lock_guard lock(g_current_lock);
  g_current = std::move(updater);
}

Settings settings_for(const std::string& endpoint, const std::string& pubkey, const std::string& version,
                      const fs::path& program) {
  Settings s;
  // Checked when the updater is asked for (active()), not here: reading an address opens the HTTP
  // module, which the start need not wait for.
  s.endpoint = endpoint;
  // A setting that yields no key leaves this empty, as an unsuitable folder does below; the
  // updater then exists but active() is false.
  s.key = signing::parse_minisign_key_setting(pubkey);
  s.program = program;
  s.folder = application_folder(program);
  s.running_version = version;
  return s;
}

#ifdef PEXA_TEST_BUILD
void set_install_started_hook_for_tests(std::function<void()> hook) { g_started_hook.set(std::move(hook)); }
#endif

}  // namespace pexa::app::updater
