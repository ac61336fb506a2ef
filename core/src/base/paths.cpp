/*
 * Turns untrusted names and paths into locations proven to lie inside a work tree, and replaces
 * files there. Two kinds of check work together: a textual one that splits a relative path and
 * refuses bad components, and one on the file system that resolves or refuses symbolic links.
 * Reading accepts a link whose target stays inside the tree, while writing refuses a link as the
 * file itself. The writer repeats the walk with directory descriptors, because a path checked by
 * name can change before it is used. Refusals leave through fail, so a returned path has passed
 * its checks.
 */
#include "base/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/resources.h"

namespace pexa {
namespace {

// Plain range tests do not depend on the locale, and bytes of 0x80 and above fail them whether
// char is signed or not.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The components of a work-tree-relative path, refused when any could leave the tree or enter .git.
std::vector<std::string> split_relative(std::string_view relative) {
  std::string shown(relative);
  if (relative.empty() || relative.front() == '/') fail(ErrorKind::InvalidPath, shown);
  if (relative.find('\0') != std::string_view::npos) fail(ErrorKind::InvalidPath, "NUL in path");
  std::vector<std::string> parts;
  size_t start = 0;
  // Using <= gives a trailing slash its own empty part: for "a/" the second round starts at 2, the
  // size, and is refused. After a last part without a slash, start becomes size + 1 and the loop
  // ends.
  while (start <= relative.size()) {
    size_t end = relative.find('/', start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    if (part.empty() || part == "." || part == ".." || equals_ignore_case(part, ".git")) {
      fail(ErrorKind::InvalidPath, shown);
    }
    parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

// Compares whole components, not characters, so /w/tree2 is not inside /w/tree. Equal paths count
// as inside. Both paths must already be canonical, since ".." and links are not interpreted here.
bool is_inside(const std::filesystem::path& real_root, const std::filesystem::path& real) {
  auto r = real_root.begin(), p = real.begin();
  for (; r != real_root.end(); ++r, ++p) {
    if (p == real.end() || *r != *p) return false;
  }
  return true;
}

[[noreturn]] void fail_errno(int err, const std::string& what) {
  // A link where a folder or file should be, or a file where a folder should be, is a path fault.
  if (err == ELOOP || err == ENOTDIR || err == EISDIR) fail(ErrorKind::InvalidPath, what);
  fail_os(err, ErrorKind::ReadFailed, what);
}

}  // namespace

bool is_safe_component(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  // The character test below would let "a..b" through, and git does not allow ".." in a ref name.
  if (name.find("..") != std::string_view::npos) return false;
  for (char c : name) {
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  }
  return true;
}

std::optional<std::filesystem::path> real_path_inside(const std::filesystem::path& folder,
                                                      const std::filesystem::path& location) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path real_root = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  // canonical needs every component to exist, so a missing file or a dangling link ends in nullopt
  // just as an outside path does.
  fs::path real = fs::canonical(location, ec);
  if (ec || !is_inside(real_root, real)) return std::nullopt;
  return real;
}

std::filesystem::path checked_worktree_path(const std::filesystem::path& workdir, std::string_view relative) {
  namespace fs = std::filesystem;
  std::vector<std::string> parts = split_relative(relative);
  std::error_code ec;
  fs::path root = fs::canonical(workdir, ec);
  if (ec || !fs::is_directory(root)) fail(ErrorKind::InvalidPath, workdir.string());
  fs::path p = root;
  for (const std::string& part : parts) {
    p /= part;
    // Looks at the entry itself without following it; each earlier step was already found not to
    // be a link.
    fs::file_status st = fs::symlink_status(p, ec);
    // A missing entry is fine, but a regular file in the middle of the path gives ENOTDIR at the
    // next step and is refused here.
    if (ec && ec != std::errc::no_such_file_or_directory) fail(ErrorKind::InvalidPath, p.string());
    if (fs::is_symlink(st)) fail(ErrorKind::InvalidPath, "symbolic link: " + p.string());
    if (!fs::exists(st)) break;  // nothing further along can be a link yet
  }
  // Built from the root again because p stops at the first missing component.
  return root / fs::path(std::string(relative));
}

std::string worktree_relative(const std::filesystem::path& workdir, const std::filesystem::path& location) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path absolute = fs::absolute(location, ec);
  if (ec) fail(ErrorKind::InvalidPath, location.string());
  const fs::path name = absolute.filename();
  if (name.empty() || name == "." || name == "..") fail(ErrorKind::InvalidPath, location.string());
  const fs::path real_root = fs::canonical(workdir, ec);
  if (ec) fail(ErrorKind::NotInGitRepo, workdir.string());
  // Only the parent is resolved, so it must exist. The last name stays unresolved, which lets the
  // check below see whether the file itself is a link.
  const std::optional<fs::path> folder = real_path_inside(real_root, absolute.parent_path());
  if (!folder) fail(ErrorKind::InvalidPath, location.string());
  // With the work tree /w, the location /w/docs/../a.md has its parent resolved to /w and yields
  // "a.md".
  const std::string relative = (*folder / name).lexically_relative(real_root).generic_string();
  if (relative.empty() || relative == "." || relative.rfind("..", 0) == 0)
    fail(ErrorKind::InvalidPath, location.string());
  // Refuses ".git" and a symbolic link anywhere on the way, the file itself included.
  (void)checked_worktree_path(real_root, relative);
  return relative;
}

std::filesystem::path checked_document_file(const std::filesystem::path& workdir,
                                            const std::filesystem::path& location) {
  namespace fs = std::filesystem;
  const std::string shown = location.string();
  if (shown.find('\0') != std::string::npos) fail(ErrorKind::InvalidPath, "NUL in path");
  std::error_code ec;
  const fs::path root = fs::canonical(workdir, ec);
  if (ec) fail(ErrorKind::InvalidPath, workdir.string());
  // The entry itself is examined, so a dangling link counts as existing here and is refused by
  // real_path_inside as InvalidPath, not reported as ReadFailed.
  fs::file_status st = fs::symlink_status(location, ec);
  if (ec || !fs::exists(st)) {
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
      fail(ErrorKind::InvalidPath, shown);
    fail(ErrorKind::ReadFailed, "no such file: " + shown);
  }
  const std::optional<fs::path> inside = real_path_inside(root, location);
  if (!inside) fail(ErrorKind::InvalidPath, "outside the work tree: " + shown);
  const fs::path& real = *inside;
  // real_path_inside accepts the folder itself, so the root needs its own refusal.
  if (real == root) fail(ErrorKind::InvalidPath, "the work tree itself: " + shown);
  // Tests the resolved path, so a link elsewhere in the tree that leads into .git is caught too.
  for (const fs::path& part : real.lexically_relative(root)) {
    if (equals_ignore_case(part.string(), ".git")) fail(ErrorKind::InvalidPath, "inside .git: " + shown);
  }
  // A folder or device holds no document to read.
  if (!fs::is_regular_file(real, ec)) fail(ErrorKind::ReadFailed, "not a regular file: " + shown);
  return real;
}

void write_worktree_file(const std::filesystem::path& workdir, std::string_view relative,
                         std::string_view bytes) {
  std::filesystem::path target = checked_worktree_path(workdir, relative);
  std::vector<std::string> parts = split_relative(relative);
  // Cuts the relative part off the end: "/w/docs/a.md" without the 9 characters of "docs/a.md"
  // leaves "/w/".
  std::string root = target.string().substr(0, target.string().size() - relative.size());
  const std::string shown(relative);

  // Walk with descriptors so a link planted between the check above and the write is still refused.
  Fd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) fail_errno(errno, root);
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    const char* name = parts[i].c_str();
    // Creating first and accepting EEXIST avoids a gap between testing and making the folder;
    // openat then decides whether what exists is really a folder.
    const bool created = ::mkdirat(dir.get(), name, 0777) == 0;
    if (!created && errno != EEXIST) fail_errno(errno, parts[i]);
    // A new folder's name is on the disk before anything is renamed into it.
    if (created) flush_to_disk(dir.get(), ErrorKind::ReadFailed, parts[i]);
    // A link in this place makes the open fail with ELOOP or ENOTDIR, and fail_errno turns both
    // into InvalidPath.
    int next = ::openat(dir.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next < 0) fail_errno(errno, parts[i]);
    // Closes the parent only now, after the child was opened relative to it.
    dir.reset(next);
  }
  // The old file stays whole until the new one is complete and on the disk: a full disk, a
  // failed write or a crash leaves the bytes that were there.
  const std::string& name = parts.back();
  struct stat old {};
  const bool existed = ::fstatat(dir.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && S_ISLNK(old.st_mode)) fail(ErrorKind::InvalidPath, "symbolic link: " + shown);
  // EISDIR stands for everything that is not a regular file, devices included, so that fail_errno
  // reports InvalidPath.
  if (existed && !S_ISREG(old.st_mode)) fail_errno(EISDIR, shown);
  ReplaceOptions options;
  // A replaced file keeps its permission bits, such as the executable one; a new file asks for
  // 0666.
  options.mode = existed ? (old.st_mode & 07777) : 0666;
  options.exact_mode = existed;
  options.fixed_name = kWorktreeWriteTemp;
  options.steps = true;
  if (const std::optional<ReplaceFailure> failure = replace_file_in(dir.get(), name, bytes, options))
    fail_errno(failure->error, shown);
}

}  // namespace pexa
