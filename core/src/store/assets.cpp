/*
 * Checks references to files under "assets/" and reads those files through their real paths. A
 * reference first passes a purely textual path rule that yields the bare name, then locate, which
 * follows links and compares the real path with the root; both are needed, since a clean name can
 * still be a link that leads out. Collecting references from a Markdown tree applies the same
 * textual rule, so verification takes the name out of each collected path without testing it
 * again.
 */
#include "store/assets.h"

#include <cmark-gfm.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <memory>

#include "base/error.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/paths.h"
#include "store/markdown.h"
#include "store/repository.h"
#include "version_control/git.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;

// The components that count for the path rule; nullopt when the path is absolute.
std::optional<std::vector<std::string_view>> components(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
    // A "." is dropped only once a component has been kept: "assets/./x" gives two components,
    // while "./assets/x" keeps its "." and ends up with three, which clean_name refuses.
    if (!part.empty() && !(part == "." && !out.empty())) out.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// The asset's name when the path part is clean.
std::optional<std::string_view> clean_name(std::string_view path_part) {
  // The path later goes to C calls that stop at a NUL, so "assets/a", NUL, "b" would be looked up
  // as "assets/a".
  if (path_part.find('\0') != std::string_view::npos) return std::nullopt;
  auto parts = components(path_part);
  if (!parts || parts->size() != 2 || (*parts)[0] != "assets") return std::nullopt;
  std::string_view name = (*parts)[1];
  if (name == "." || name == "..") return std::nullopt;
  return name;
}

struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

enum class Found { Inside, Missing, Outside };

// Where `location` (below the work-tree root) really lies. A name that does not exist, or a link
// that dangles, is missing; one whose real path leaves the work tree is outside.
Found locate(const fs::path& root, const fs::path& location, fs::path* real) {
  // stat follows links, which is why a dangling one counts as missing. Any other failure of stat
  // gives the same answer.
  struct stat st {};
  if (::stat(location.c_str(), &st) != 0) return Found::Missing;
  auto inside = real_path_inside(root, location);
  if (!inside) return Found::Outside;
  *real = *inside;
  return Found::Inside;
}

// Reads an asset at its real path inside the work tree.
std::vector<std::uint8_t> read_inside(const fs::path& root, const fs::path& location) {
  fs::path real;
  switch (locate(root, location, &real)) {
    case Found::Missing:
      fail(ErrorKind::ReadFailed, "asset missing");
    case Found::Outside:
      fail(ErrorKind::InvalidPath, "asset resolves outside the work tree");
    case Found::Inside:
      break;
  }
  // Opens the resolved path that locate has just judged, not the name under assets/.
  return read_regular_file_capped(real, std::numeric_limits<std::uint64_t>::max());
}

bool is_hex(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

std::string_view asset_path_part(std::string_view reference) {
  return reference.substr(0, reference.find('#'));
}

bool is_clean_asset_path(std::string_view path_part) { return clean_name(path_part).has_value(); }

std::vector<std::string> referenced_assets(std::string_view body) {
  // The parsed tree lives until this statement ends, and the result holds copies, so nothing
  // points into it afterwards.
  return referenced_assets(parse_body(body).get());
}

std::vector<std::string> referenced_assets(cmark_node* tree) {
  std::vector<std::string> out;
  std::unique_ptr<cmark_iter, IterFree> it(cmark_iter_new(tree));
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    // A link has an enter and an exit event; taking only the first visits it once, in document
    // order.
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* node = cmark_iter_get_node(it.get());
    cmark_node_type type = cmark_node_get_type(node);
    if (type != CMARK_NODE_LINK && type != CMARK_NODE_IMAGE) continue;
    const char* url = cmark_node_get_url(node);
    if (!url) continue;
    std::string_view part = asset_path_part(url);
    if (!is_clean_asset_path(part)) continue;
    // Compared as written, so "assets/x" and "assets//x" are two entries.
    if (std::find(out.begin(), out.end(), part) == out.end()) out.emplace_back(part);
  }
  return out;
}

std::vector<std::uint8_t> read_asset(const OpenedRepository& repo, std::string_view reference) {
  std::string_view part = asset_path_part(reference);
  auto name = clean_name(part);
  if (!name) fail(ErrorKind::InvalidPath, "not a clean asset path");
  const fs::path& root = repo.root();
  return read_inside(root, root / "assets" / *name);
}

fs::path resolve_asset_path(const RepositoryOnFirstUse& at, std::string_view reference) {
  auto name = clean_name(asset_path_part(reference));
  if (!name) fail(ErrorKind::InvalidPath, "not a clean asset path");
  const fs::path& root = at.get(ErrorKind::NotInGitRepo).root();
  fs::path location = root / "assets" / *name;
  fs::path real;
  switch (locate(root, location, &real)) {
    case Found::Missing:
      fail(ErrorKind::ReadFailed, "asset missing");
    case Found::Outside:
      fail(ErrorKind::InvalidPath, "asset resolves outside the work tree");
    case Found::Inside:
      break;
  }
  std::error_code ec;
  // With the error code a failed lookup yields false instead of throwing, so it too ends as
  // ReadFailed.
  if (!fs::is_regular_file(real, ec)) fail(ErrorKind::ReadFailed, "asset is not a file");
  // The name under assets/ is returned even when it is a link; the real path served only for the
  // checks.
  return location;
}

bool verify_referenced_assets(const OpenedRepository& repo, std::string_view body,
                              const std::optional<std::string>& extra) {
  return verify_referenced_assets(repo, referenced_assets(body), extra);
}

bool verify_referenced_assets(const OpenedRepository& repo, std::vector<std::string> list,
                              const std::optional<std::string>& extra) {
  // Taken outside the try below, so a failure to give a root reaches the caller instead of turning
  // into false.
  const fs::path& root = repo.root();
  if (extra) {
    if (!is_clean_asset_path(*extra)) return false;
    if (std::find(list.begin(), list.end(), *extra) == list.end()) list.push_back(*extra);
  }
  for (const std::string& listed : list) {
    // The name from the path rule's two components, so "assets//x" and "assets/./x" are checked
    // like "assets/x" instead of slipping past the content check.
    std::string_view name = *clean_name(listed);
    // Without a dot, find gives npos and the name is skipped. Only 64 hex digits directly followed
    // by a dot, as in "<64 digits>.png", go on to the hash comparison.
    size_t dot = name.find('.');
    if (dot != 64 || !is_hex(name.substr(0, 64))) continue;  // not content-addressed: not checked
    try {
      std::vector<std::uint8_t> bytes = read_inside(root, root / "assets" / name);
      if (hash_bytes(std::span<const std::uint8_t>(bytes)) != name.substr(0, 64)) return false;
    } catch (const CoreError&) {
      return false;
    }
  }
  return true;
}

}  // namespace pexa
