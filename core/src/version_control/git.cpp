/*
 * Sets up libgit2, frees its handles, finds repositories on disk and reads what was released in
 * them. The release readers share one path: references below refs/tags/ are walked by prefix, a
 * target is opened as an annotated tag with a UTF-8 message, and that message, or a file from the
 * tagged commit's tree, is answered. A second group starts from the released branch instead and
 * reads files at its tip or along its history. Opening a repository by path runs init first;
 * functions given a git_repository pointer rely on that having happened.
 */
#include "version_control/git.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/crash_point.h"
#include "base/files.h"
#include "version_control/checkpoint.h"
#include "version_control/libgit2.h"
#include "version_control/object_memo.h"
#include "version_control/objects.h"
#include "version_control/pack_prefix.h"
#include "version_control/reference_range.h"
#include "version_control/released_branch.h"
#include "version_control/versions.h"

namespace pexa::git {

namespace {
constexpr std::size_t kObjectCacheBytes = 32u << 20;
}  // namespace

// Takes effect once per process, however many threads call it; open and discover_repository call
// it before their first libgit2 call. The options set here hold for the whole process, not for one
// repository.
void init() {
  static std::once_flag once;
  std::call_once(once, [] {
    git_libgit2_init();
    // Objects, packs, references and the index are on the disk before libgit2 answers, so an
    // answered write survives a power cut; git's own core.fsync does the same for stock git.
    git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, 1);
    // libgit2 keeps up to 256 MiB of objects read; a walk of a long history would fill all of it
    // with commits read once, and the process would stay that large.
    git_libgit2_opts(GIT_OPT_SET_CACHE_MAX_SIZE, static_cast<ssize_t>(kObjectCacheBytes));
#ifdef PEXA_TEST_BUILD
    // The tests' loopback git server presents a certificate of a throwaway authority.
    if (const char* ca = std::getenv("PEXA_TEST_CA_FILE"); ca && *ca)
      git_libgit2_opts(GIT_OPT_SET_SSL_CERT_LOCATIONS, ca, nullptr);
#endif
  });
}

#ifdef PEXA_TEST_BUILD
// init comes first: were it to run later, it would switch flushing back on.
void set_flushes_for_tests(bool on) {
  init();
  git_libgit2_opts(GIT_OPT_ENABLE_FSYNC_GITDIR, on ? 1 : 0);
  testing_hooks::set_flushes(on);
}
#endif

// Makes folder names durable after a write. The git folder and the common folder are the same in
// an ordinary repository and differ in a linked worktree, so both are collected and doubles
// removed. Folders that do not exist are passed over.
void flush_git_folders(git_repository* repo) {
  namespace fs = std::filesystem;
  // libgit2 flushes each file it writes and the folder it renames it into, not the folders that
  // hold a folder it created (objects/ab, refs/heads/wip): those names are flushed here.
  std::vector<fs::path> folders;
  for (const char* git_folder : {git_repository_path(repo), git_repository_commondir(repo)}) {
    if (!git_folder) continue;
    const fs::path root(git_folder);
    folders.push_back(root);
    folders.push_back(root / "objects");
    folders.push_back(root / "objects" / "pack");
    std::error_code ec;
    folders.push_back(root / "refs");
    for (fs::recursive_directory_iterator it(root / "refs", ec), end; !ec && it != end; it.increment(ec)) {
      if (it->is_directory(ec)) folders.push_back(it->path());
    }
  }
  std::sort(folders.begin(), folders.end());
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const fs::path& folder : folders) {
    std::error_code ec;
    if (fs::is_directory(folder, ec)) flush_folder(folder, ErrorKind::GitFailed);
  }
}

// The pointer's type selects the matching libgit2 free function, so a new kind of handle needs its
// overload here.
void Free::operator()(git_repository* p) const noexcept { git_repository_free(p); }
void Free::operator()(git_reference* p) const noexcept { git_reference_free(p); }
void Free::operator()(git_object* p) const noexcept { git_object_free(p); }
void Free::operator()(git_commit* p) const noexcept { git_commit_free(p); }
void Free::operator()(git_tree* p) const noexcept { git_tree_free(p); }
void Free::operator()(git_tree_entry* p) const noexcept { git_tree_entry_free(p); }
void Free::operator()(git_blob* p) const noexcept { git_blob_free(p); }
void Free::operator()(git_tag* p) const noexcept { git_tag_free(p); }
void Free::operator()(git_index* p) const noexcept { git_index_free(p); }
void Free::operator()(git_signature* p) const noexcept { git_signature_free(p); }
void Free::operator()(git_remote* p) const noexcept { git_remote_free(p); }
void Free::operator()(git_revwalk* p) const noexcept { git_revwalk_free(p); }
void Free::operator()(git_diff* p) const noexcept { git_diff_free(p); }
void Free::operator()(git_patch* p) const noexcept { git_patch_free(p); }
void Free::operator()(git_branch_iterator* p) const noexcept { git_branch_iterator_free(p); }
void Free::operator()(git_reference_iterator* p) const noexcept { git_reference_iterator_free(p); }
void Free::operator()(git_config* p) const noexcept { git_config_free(p); }
void Free::operator()(git_status_list* p) const noexcept { git_status_list_free(p); }
void Free::operator()(git_odb* p) const noexcept { git_odb_free(p); }

// libgit2 keeps the last error per thread and a later failure replaces it, so this is to be called
// right after the failing call. Empty when there is no message.
std::string last_error_message() {
  const git_error* e = git_error_last();
  return (e && e->message) ? std::string(e->message) : std::string();
}

// Opens `path` itself, without searching its parents as discover_repository does. A missing
// repository is NotInGitRepo with the path as detail; another failure goes through check.
Repository open(const std::string& path) {
  init();
  git_repository* raw = nullptr;
  int rc = git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  if (rc == GIT_ENOTFOUND) throw CoreError(ErrorKind::NotInGitRepo, path);
  check(rc, "open repository");
  return Repository(raw);
}

std::string oid_hex(const git_oid& oid) {
  char out[GIT_OID_HEXSZ + 1];
  git_oid_tostr(out, sizeof out, &oid);
  return std::string(out);
}

// Deletes a branch together with its tracking settings. Both refusals come before anything
// changes; once the reference is gone, a configuration that cannot be opened is let pass. `branch`
// stays the caller's to free.
void delete_branch(git_reference* branch, const char* what) {
  if (!git_reference_is_branch(branch))
    throw CoreError(ErrorKind::GitFailed, std::string(what) + ": not a branch");
  // 1 means checked out, 0 means not, and a negative value is an error for check.
  int head = git_branch_is_head(branch);
  check(head, what);
  if (head == 1) throw CoreError(ErrorKind::GitFailed, std::string(what) + ": the branch is checked out");
  // "refs/heads/wip/POL-001" gives "wip/POL-001", the name under which the settings stand, as in
  // "branch.wip/POL-001.remote".
  const std::string name = std::string(git_reference_name(branch)).substr(std::strlen("refs/heads/"));
  git_repository* repo = git_reference_owner(branch);
  // The reference (and its reflog) go first: settings left behind are harmless, a branch is not.
  Checkpoint::before_reference_move(repo, git_reference_name(branch));
  check(git_reference_delete(branch), what);
  testing_hooks::crash_point();
  git_config* raw = nullptr;
  if (git_repository_config(&raw, repo) < 0) return;
  Config config(raw);
  for (const char* key : {".remote", ".merge"}) {
    const std::string entry = "branch." + name + key;
    int rc = git_config_delete_entry(config.get(), entry.c_str());
    // A branch that tracked nothing has no such entries, which is no failure.
    if (rc < 0 && rc != GIT_ENOTFOUND) check(rc, what);
  }
}

}  // namespace pexa::git

// ---------------------------------------------------------------------------------------------
// Discovery and release tags.

namespace pexa {
namespace {

namespace fs = std::filesystem;

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int len;
    unsigned int cp;
    // 0xC0 and 0xC1 could begin nothing but overlong forms, so they fall through to the refusal,
    // as a stray continuation byte does.
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused before its further bytes are read.
    if (end - p < len) return false;
    // A continuation byte adds six bits: E2 82 AC starts at 0x02, becomes 0x82 and then 0x20AC.
    for (int i = 1; i < len; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    // These ranges catch what the lead byte alone lets through: E0 80 80 decodes to 0, below
    // 0x800, and ED A0 80 to the surrogate 0xD800.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    p += len;
  }
  return true;
}

// A path naming an existing regular file is searched from its folder.
fs::path search_start(const fs::path& path) {
  // The error code keeps a missing or unreadable path from throwing; it is then returned as it is,
  // for the repository search to judge.
  std::error_code ec;
  if (fs::is_regular_file(path, ec) && path.has_parent_path()) return path.parent_path();
  return path;
}

// The annotated tag that `ref` (a reference below refs/tags/) leads to, with a UTF-8 message;
// null otherwise.
git::Object annotated_release_tag(git_repository* repo, const git_oid* target) {
  git_object* obj_raw = nullptr;
  if (git_object_lookup(&obj_raw, repo, target, GIT_OBJECT_ANY) < 0) return nullptr;
  git::Object obj(obj_raw);
  // The object is tested as it stands, without peeling: a lightweight tag leads straight to a
  // commit and gives null. The test below also turns away a tag object whose message is empty.
  if (git_object_type(obj.get()) != GIT_OBJECT_TAG) return nullptr;
  const char* message = git_tag_message(reinterpret_cast<const git_tag*>(obj.get()));
  if (!message || !*message || !is_utf8(message)) return nullptr;
  return obj;
}

// Follows a symbolic reference to its end first, since only a direct one has a target id.
git::Object annotated_release_tag(git_repository* repo, const git_reference* ref) {
  git_reference* resolved_raw = nullptr;
  if (git_reference_resolve(&resolved_raw, ref) < 0) return nullptr;
  git::Reference resolved(resolved_raw);
  const git_oid* target = git_reference_target(resolved.get());
  return target ? annotated_release_tag(repo, target) : nullptr;
}

// The tree of the commit an annotated tag points to; null on any failure.
git::Tree tag_tree(const git_object* tag) {
  // Peeling follows a tag of a tag down to its commit, and fails for a tag on a tree or a blob.
  git_object* commit_raw = nullptr;
  if (git_object_peel(&commit_raw, tag, GIT_OBJECT_COMMIT) < 0) return nullptr;
  git::Object commit(commit_raw);
  git_tree* tree_raw = nullptr;
  if (git_commit_tree(&tree_raw, reinterpret_cast<const git_commit*>(commit.get())) < 0) return nullptr;
  return git::Tree(tree_raw);
}

// Expects a tag from annotated_release_tag, which has ruled out a null message; a std::string
// cannot be built from one.
std::string tag_message(const git::Object& tag) {
  return git_tag_message(reinterpret_cast<const git_tag*>(tag.get()));
}

// Calls `visit(name, tag)` for every annotated release tag whose name below refs/tags/ begins with
// `prefix`, in libgit2's order of references (loose ones, then packed ones). One walk over the
// references below the prefix: a document's releases never cost a read of another's tags, which a
// listing of all tags with one lookup per tag would, in a company with a release per document.
template <class Visit>
void for_each_release_tag(git_repository* repo, const std::string& prefix, Visit&& visit,
                          std::optional<bool> plain = {}) {
  // An answer from references_in_folder_of, even an empty one, ends the search here; without an
  // answer the glob walk below runs.
  if (auto refs = git::references_in_folder_of(repo, "refs/tags/" + prefix, plain)) {
    for (const git::DirectReference& ref : *refs) {
      std::string_view name(ref.name);
      name.remove_prefix(std::string_view("refs/tags/").size());
      if (!is_utf8(name)) continue;
      git::Object tag = annotated_release_tag(repo, &ref.target);
      if (tag) visit(std::string(name), std::move(tag));
    }
    return;
  }
  // "*" also matches "/"; characters of the prefix that the pattern language reads specially can
  // only widen the walk, and the prefix test narrows it again.
  const std::string glob = "refs/tags/" + prefix + "*";
  git_reference_iterator* raw = nullptr;
  git::check(git_reference_iterator_glob_new(&raw, repo, glob.c_str()), "list release tags");
  git::ReferenceIterator iter(raw);
  git_reference* ref_raw = nullptr;
  int rc;
  while ((rc = git_reference_next(&ref_raw, iter.get())) == 0) {
    git::Reference ref(ref_raw);
    std::string_view name = git_reference_name(ref.get());
    name.remove_prefix(std::string_view("refs/tags/").size());
    if (name.compare(0, prefix.size(), prefix) != 0 || !is_utf8(name)) continue;
    git::Object tag = annotated_release_tag(repo, ref.get());
    if (tag) visit(std::string(name), std::move(tag));
  }
  // The loop also ends on an error; only GIT_ITEROVER means that the whole list was seen.
  if (rc != GIT_ITEROVER) git::check(rc, "list release tags");
}

}  // namespace

namespace git {

#ifdef PEXA_TEST_BUILD
namespace {
std::atomic<std::uint64_t> g_openings{0};
}  // namespace

std::uint64_t repository_openings_for_tests() noexcept { return g_openings.load(); }

namespace {
std::mutex g_opened_hook_lock;
std::function<void(git_repository*)> g_opened_hook;
}  // namespace

// discover_repository runs the hook while holding g_opened_hook_lock, so a hook must not call this
// setter or discover a repository itself: the mutex is not recursive.
void set_repository_opened_hook_for_tests(std::function<void(git_repository*)> hook) {
  std::lock_guard<std::mutex> hold(g_opened_hook_lock);
  g_opened_hook = std::move(hook);
}
#endif

// Searches upwards from `path`, or from the folder of a file. Failing to find and failing to open
// are both NotInGitRepo, with libgit2's message as detail; a work tree that lies elsewhere has its
// own kind.
Repository discover_repository(const std::filesystem::path& path) {
  init();
#ifdef PEXA_TEST_BUILD
  ++g_openings;
#endif
  Buf found;
  // The flag 0 keeps the upward search from crossing into another file system.
  if (git_repository_discover(&found, search_start(path).c_str(), 0, nullptr) < 0)
    fail(ErrorKind::NotInGitRepo, last_error_message());
  git_repository* raw = nullptr;
  if (git_repository_open(&raw, found.str().c_str()) < 0) fail(ErrorKind::NotInGitRepo, last_error_message());
  Repository repo(raw);
  // Everything the program writes goes below the folder that holds ".git"; a work tree elsewhere
  // would receive documents outside the company folder.
  if (work_tree_elsewhere(repo.get()))
    fail(ErrorKind::GitFolderElsewhere, std::string("the git folder lies elsewhere: ") + found.str());
  raw = repo.release();
#ifdef PEXA_TEST_BUILD
  {
    std::lock_guard<std::mutex> hold(g_opened_hook_lock);
    if (g_opened_hook) g_opened_hook(raw);
  }
#endif
  return Repository(raw);
}

// Lets a caller choose the kind for a failed search. GitFolderElsewhere passes through unchanged,
// because a repository was found then and the caller's kind would hide that.
Repository discover_repository(const std::filesystem::path& path, ErrorKind on_failure) {
  try {
    return discover_repository(path);
  } catch (const CoreError& e) {
    if (e.kind() == ErrorKind::GitFolderElsewhere) throw;
    throw CoreError(on_failure, e.detail());
  }
}

// True unless ".git" is a real folder directly in the work tree and is this repository's own git
// folder; a comparison that fails also gives true. A bare repository has no work tree and gives
// false.
bool work_tree_elsewhere(git_repository* repo) {
  const char* workdir = git_repository_workdir(repo);
  if (!workdir) return false;
  const std::filesystem::path dot_git = std::filesystem::path(workdir) / ".git";
  std::error_code ec;
  // symlink_status does not follow links, so a ".git" that is a link, or a file as in a linked
  // worktree or a submodule, counts as elsewhere.
  if (std::filesystem::symlink_status(dot_git, ec).type() != std::filesystem::file_type::directory)
    return true;
  return !std::filesystem::equivalent(dot_git, git_repository_path(repo), ec) || ec;
}

}  // namespace git

RepoInfo discover(const std::filesystem::path& path) {
  git::Repository repo = git::discover_repository(path);
  return discover(repo.get());
}

RepoInfo discover(git_repository* repo) {
  RepoInfo info;
  git_reference* head_raw = nullptr;
  // An unborn branch, whose HEAD leads to no commit yet, gives empty info instead of an error.
  // With a detached HEAD the branch stays unset but the commit is still described.
  if (git_repository_head(&head_raw, repo) < 0) return info;
  git::Reference head(head_raw);
  if (git_reference_is_branch(head.get())) {
    const char* name = git_reference_shorthand(head.get());
    if (name && is_utf8(name)) info.branch = name;
  }
  git_object* commit_raw = nullptr;
  if (git_reference_peel(&commit_raw, head.get(), GIT_OBJECT_COMMIT) == 0) {
    git::Object commit(commit_raw);
    describe_commit(info, reinterpret_cast<const git_commit*>(commit.get()));
  }
  return info;
}

// Takes the name from the author but the time from the committer, in seconds since 1970. A missing
// or empty name leaves changed_by as it was.
void describe_commit(RepoInfo& info, const git_commit* commit) {
  info.short_commit = git::short_id(commit);
  const git_signature* author = git_commit_author(commit);
  // A name that is not UTF-8 is left out rather than shown garbled.
  if (author && author->name && *author->name && is_utf8(author->name)) info.changed_by = author->name;
  info.changed_at = static_cast<std::int64_t>(git_commit_time(commit));
}

std::optional<std::string> current_branch(const std::filesystem::path& path) { return discover(path).branch; }

std::filesystem::path workdir(const std::filesystem::path& path) {
  git::Repository repo = git::discover_repository(path);
  const char* wd = git_repository_workdir(repo.get());
  if (!wd) fail(ErrorKind::NotInGitRepo, "bare repository");
  // libgit2 ends the folder with a slash, which the loop removes; a lone "/" stays.
  std::string root(wd);
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return std::filesystem::path(root);
}

std::vector<ReleaseTag> release_tag_messages(const std::filesystem::path& path) {
  git::Repository repo = git::discover_repository(path);
  return release_tag_messages(repo.get());
}

// Names keep "release/" in front, as in "release/POL-001/1.0". Unlike
// document_release_tag_messages, this opens the tags anew on each call.
std::vector<ReleaseTag> release_tag_messages(git_repository* repo) {
  std::vector<ReleaseTag> out;
  for_each_release_tag(repo, "release/", [&](std::string name, git::Object tag) {
    out.push_back({std::move(name), tag_message(tag)});
  });
  return out;
}

// Answers an entry for each id asked, empty for a document without releases. References are
// gathered either by one reading of the whole release range or by a search per document; both
// kinds then go through the same checks.
std::map<std::string, std::vector<ReleaseTag>> document_release_tag_messages(
    git_repository* repo, const std::set<std::string>& doc_ids) {
  std::map<std::string, std::vector<ReleaseTag>> out;
  if (doc_ids.empty()) return out;
  // A tag object never changes: its message is read once in this process.
  static git::ObjectMemo<std::string> messages(4096);
  const bool plain = git::loose_names_plain(repo);
  // One document's search of packed-refs reads a few windows of it. Where many documents' searches
  // would read more than the file holds, the range of all release tags is read once instead and
  // split by document, as each document's search would have found them (none is loose then: a
  // loose tag's folder makes that reading give way to the searches).
  constexpr std::uintmax_t kSearchBytes = 32 * 1024;
  constexpr std::size_t kMany = 16;
  std::error_code ec;
  const std::uintmax_t packed =
      std::filesystem::file_size(std::filesystem::path(git_repository_commondir(repo)) / "packed-refs", ec);
  std::optional<std::map<std::string, std::vector<git::DirectReference>>> by_document;
  // 16 documents count as 16 × 32 KiB = 512 KiB of searching: a packed-refs of 400 KiB is then
  // read at once, while one of 600 KiB is searched until 19 documents ask. An unknown size, as
  // when the file is missing, also takes the single reading.
  if (doc_ids.size() >= kMany && (ec || doc_ids.size() * kSearchBytes >= packed)) {
    constexpr std::string_view kReleases = "refs/tags/release/";
    if (auto all = git::references_in_folder_of(repo, std::string(kReleases), plain)) {
      by_document.emplace();
      for (git::DirectReference& ref : *all) {
        // "refs/tags/release/POL-001/1.0" leaves "POL-001/1.0", and the first slash ends the id
        // "POL-001". A tag directly below release/ belongs to no document and is skipped.
        const std::string_view rest = std::string_view(ref.name).substr(kReleases.size());
        const std::size_t slash = rest.find('/');
        if (slash == std::string_view::npos) continue;
        // Copied before the reference is moved on the next line, because `rest` is a view into its
        // name.
        const std::string doc_id(rest.substr(0, slash));
        if (doc_ids.count(doc_id)) (*by_document)[doc_id].push_back(std::move(ref));
      }
    }
  }
  // A document id that no folder of refs/ can name is left to the search, which says so.
  auto plain_folder = [](const std::string& doc_id) {
    return !doc_id.empty() && doc_id != "." && doc_id != ".." &&
           doc_id.find_first_of("/?*[\\") == std::string::npos;
  };
  for (const std::string& doc_id : doc_ids) {
    std::vector<ReleaseTag>& tags = out[doc_id];
    const std::string prefix = "release/" + doc_id + "/";
    std::optional<std::vector<git::DirectReference>> refs;
    if (by_document && plain_folder(doc_id)) {
      // No entry in the split means no releases, so an empty list stands in and no search follows.
      // A found list may be moved out, since an id comes up once in the set.
      auto found = by_document->find(doc_id);
      refs.emplace(found == by_document->end() ? std::vector<git::DirectReference>{}
                                               : std::move(found->second));
    } else {
      refs = git::references_in_folder_of(repo, "refs/tags/" + prefix, plain);
    }
    if (refs) {
      for (const git::DirectReference& ref : *refs) {
        std::string_view name(ref.name);
        name.remove_prefix(std::string_view("refs/tags/").size());
        if (!is_utf8(name)) continue;
        // The memo is asked by the tag object's id and not by the tag's name, so a name moved to
        // another object is not given the old message.
        std::optional<std::string> message = messages.find(repo, ref.target);
        if (!message) {
          git::Object tag = annotated_release_tag(repo, &ref.target);
          // A lightweight tag, or one without a usable message, is left out and not remembered; it
          // is looked at again next time.
          if (!tag) continue;
          message = tag_message(tag);
          messages.keep(repo, ref.target, {}, *message);
        }
        tags.push_back({std::string(name), std::move(*message)});
      }
      continue;
    }
    for_each_release_tag(
        repo, prefix,
        [&](std::string name, git::Object tag) {
          tags.push_back({std::move(name), tag_message(tag)});
        },
        plain);
  }
  return out;
}

// Lists the release tags on commits reachable from `to` but not from `from`. The documents whose
// files changed in those commits narrow down whose tags are opened; a tag then counts when its
// commit is one of them.
std::vector<std::string> releases_between(git_repository* repo, const git_oid& from, const git_oid& to) {
  git_revwalk* walk_raw = nullptr;
  git::check(git_revwalk_new(&walk_raw, repo), "walk the released line's move");
  git::RevWalk walk(walk_raw);
  git::check(git_revwalk_push(walk.get(), &to), "walk the released line's move");
  // Hiding `from` also hides its ancestors, so `from` itself is not among the commits taken; equal
  // ids give an empty answer.
  git::check(git_revwalk_hide(walk.get(), &from), "walk the released line's move");
  std::set<std::string> taken;  // the commits the move took in, as hex
  std::set<std::string> changed_ids;
  constexpr std::string_view kDocSuffix = ".md";
  for (git_oid id; git_revwalk_next(&id, walk.get()) == 0;) {
    taken.insert(git::oid_hex(id));
    git_commit* commit_raw = nullptr;
    if (git_commit_lookup(&commit_raw, repo, &id) < 0) continue;
    git::Commit commit(commit_raw);
    git_tree* tree_raw = nullptr;
    if (git_commit_tree(&tree_raw, commit.get()) < 0) continue;
    git::Tree tree(tree_raw);
    git::Tree parent_tree;
    git_commit* parent_raw = nullptr;
    // Compares with the first parent. A root commit has none, so all its documents count as
    // changed; this costs lookups but adds no wrong tag, since `taken` still decides.
    if (git_commit_parentcount(commit.get()) > 0 && git_commit_parent(&parent_raw, commit.get(), 0) == 0) {
      git::Commit parent(parent_raw);
      git_tree* raw = nullptr;
      if (git_commit_tree(&raw, parent.get()) == 0) parent_tree.reset(raw);
    }
    const std::size_t count = git_tree_entrycount(tree.get());
    for (std::size_t i = 0; i < count; ++i) {
      const git_tree_entry* entry = git_tree_entry_byindex(tree.get(), i);
      if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) continue;
      std::string_view name = git_tree_entry_name(entry);
      // A file named just ".md" would leave an empty id and is skipped; "POL-001.md" yields
      // "POL-001".
      if (name.size() <= kDocSuffix.size() || !name.ends_with(kDocSuffix)) continue;
      const git_tree_entry* before =
          parent_tree ? git_tree_entry_byname(parent_tree.get(), std::string(name).c_str()) : nullptr;
      if (before && git_oid_equal(git_tree_entry_id(before), git_tree_entry_id(entry))) continue;
      name.remove_suffix(kDocSuffix.size());
      if (is_utf8(name)) changed_ids.insert(std::string(name));
    }
  }
  std::vector<std::string> out;
  for (const std::string& doc_id : changed_ids) {
    for_each_release_tag(repo, "release/" + doc_id + "/", [&](std::string name, git::Object tag) {
      git_object* target_raw = nullptr;
      if (git_object_peel(&target_raw, tag.get(), GIT_OBJECT_COMMIT) < 0) return;
      git::Object target(target_raw);
      if (taken.contains(git::oid_hex(*git_object_id(target.get())))) out.push_back(std::move(name));
    });
  }
  // Byte order, not version order: "release/POL-001/1.10" comes before "release/POL-001/1.9".
  std::sort(out.begin(), out.end());
  return out;
}

// `tag_name` is the part after refs/tags/. Nullopt covers a missing tag, a lightweight one and a
// message that is empty or not UTF-8.
std::optional<std::string> annotated_tag_message(git_repository* repo, const std::string& tag_name) {
  git::Reference ref = git::find_reference(repo, ("refs/tags/" + tag_name).c_str());
  if (!ref) return std::nullopt;
  git::Object tag = annotated_release_tag(repo, ref.get());
  if (!tag) return std::nullopt;
  return tag_message(tag);
}

std::optional<ReleasePayloadFiles> release_tag_payload_and_files(const std::filesystem::path& path,
                                                                 std::string_view doc_id,
                                                                 const std::vector<std::string>& files) {
  git::Repository repo = git::discover_repository(path);
  return release_tag_payload_and_files(repo.get(), doc_id, files);
}

std::optional<ReleasePayloadFiles> release_tag_payload_and_files(git_repository* repo,
                                                                 std::string_view doc_id,
                                                                 const std::vector<std::string>& files) {
  // The empty test accepts whatever version is highest, so nothing is passed over and the list can
  // be dropped.
  std::vector<std::string> skipped;
  return release_tag_payload_and_files(repo, doc_id, files, ReleaseCandidateTest(), skipped);
}

std::optional<ReleasePayloadFiles> release_tag_payload_and_files(git_repository* repo,
                                                                 std::string_view doc_id,
                                                                 const std::vector<std::string>& files,
                                                                 const ReleaseCandidateTest& acceptable,
                                                                 std::vector<std::string>& skipped) {
  const std::string prefix = "release/" + std::string(doc_id) + "/";
  std::optional<ReleasePayloadFiles> choice;
  git::Object chosen;
  VersionKey best{};
  std::vector<std::pair<std::string, VersionKey>> passed_over;
  for_each_release_tag(repo, prefix, [&](std::string name, git::Object tag) {
    std::string version = name.substr(prefix.size());
    VersionKey key = version_key(version);
    // A version no higher than the best so far is dropped before its message is read or the test
    // runs, so the test may not see all releases. Of equal keys the first accepted one stays.
    if (choice && !(best < key)) return;
    std::string message = tag_message(tag);
    if (acceptable && !acceptable(version, message, tag.get())) {
      passed_over.emplace_back(std::move(name), key);
      return;
    }
    best = key;
    choice = ReleasePayloadFiles{std::move(version), std::move(message), {}};
    chosen = std::move(tag);
  });
  // Judged after the walk, as tags come in reference order and a later one may still be chosen
  // above a refused one.
  for (const auto& [name, key] : passed_over)
    if (!choice || !(key < best)) skipped.push_back(name);
  // Only the chosen release's tree is read, and only when files are asked: a large company's root
  // tree is the costly part of the lookup.
  if (choice && !files.empty()) {
    // The answers stand in the order of `files`, one for each; a missing file, or a tree that
    // cannot be read, gives nullopt in its place.
    choice->files.reserve(files.size());
    git::Tree tree = tag_tree(chosen.get());
    for (const std::string& file : files)
      choice->files.push_back(tree ? file_in_tree(repo, tree.get(), file) : std::nullopt);
  }
  return choice;
}

std::optional<ReleasePayloadFiles> release_tag_payload_and_files(git_repository* repo,
                                                                 std::string_view doc_id,
                                                                 const std::vector<std::string>& files,
                                                                 const ReleaseCommitTest& acceptable,
                                                                 std::vector<std::string>& skipped) {
  // An empty `acceptable` leaves `test` empty too, which the overload above takes as no test;
  // wrapped in the lambda, it would be called.
  ReleaseCandidateTest test;
  if (acceptable)
    test = [&](const std::string& version, const std::string& message, const git_object* tag) {
      std::optional<git::Id> tagged;
      // A tag that leads to no commit reaches the test with nullopt, and the test decides.
      if (git::Commit commit = git::find_peeled_commit(tag)) tagged = git::Id(*git_commit_id(commit.get()));
      return acceptable(version, message, tagged);
    };
  return release_tag_payload_and_files(repo, doc_id, files, test, skipped);
}

std::optional<ReleasePayload> release_tag_payload(const std::filesystem::path& path,
                                                  std::string_view doc_id) {
  auto found = release_tag_payload_and_files(path, doc_id, {});
  if (!found) return std::nullopt;
  return ReleasePayload{std::move(found->version), std::move(found->message)};
}

std::optional<std::string> file_at_tag_target(git_repository* repo, const git_object* tag,
                                              std::string_view file_path) {
  if (!repo || !tag || git_object_type(tag) != GIT_OBJECT_TAG) return std::nullopt;
  git::Tree tree = tag_tree(tag);
  if (!tree) return std::nullopt;
  return file_in_tree(repo, tree.get(), file_path);
}

// `file_path` may lead through folders. A missing path, a folder, a blob that is too large and
// text that is not UTF-8 all give nullopt, so a caller cannot tell them apart.
std::optional<std::string> file_in_tree(git_repository* repo, const git_tree* tree,
                                        std::string_view file_path) {
  git_tree_entry* entry_raw = nullptr;
  if (git_tree_entry_bypath(&entry_raw, tree, std::string(file_path).c_str()) < 0) return std::nullopt;
  git::TreeEntry entry(entry_raw);
  if (git_tree_entry_type(entry.get()) != GIT_OBJECT_BLOB) return std::nullopt;
  git_blob* blob_raw = nullptr;
  // The size is tested by id before the blob is looked up, so one over the limit is not fetched
  // here.
  if (git::blob_too_large(repo, *git_tree_entry_id(entry.get())) ||
      git_blob_lookup(&blob_raw, repo, git_tree_entry_id(entry.get())) < 0)
    return std::nullopt;
  git::Blob blob(blob_raw);
  std::string text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                   static_cast<size_t>(git_blob_rawsize(blob.get())));
  if (!is_utf8(text)) return std::nullopt;
  return text;
}

namespace {

// The released branch, or null when there is none.
git::Reference find_released_reference(git_repository* repo) {
  const std::optional<std::string> name = find_released_branch(repo);
  git_reference* ref = nullptr;
  if (!name || git_branch_lookup(&ref, repo, name->c_str(), GIT_BRANCH_LOCAL) < 0) return git::Reference();
  return git::Reference(ref);
}

}  // namespace

// Nullopt when there is no released branch or it does not lead to a commit.
std::optional<git_oid> released_tip_tree_id(git_repository* repo) {
  const git::Reference branch = find_released_reference(repo);
  if (!branch) return std::nullopt;
  git_object* peeled = nullptr;
  if (git_reference_peel(&peeled, branch.get(), GIT_OBJECT_COMMIT) < 0) return std::nullopt;
  git::Commit commit(reinterpret_cast<git_commit*>(peeled));
  return *git_commit_tree_id(commit.get());
}

// Reads a file in the root folder of the released tip. Unlike file_in_tree it hands out the bytes
// without a UTF-8 check, and a tree that cannot be read is an error, not nullopt.
std::optional<std::string> released_tip_file(git_repository* repo, const char* name) {
  std::optional<git_oid> tree_id = released_tip_tree_id(repo);
  if (!tree_id) return std::nullopt;
  git_tree* tree_raw = nullptr;
  git::check(git_tree_lookup(&tree_raw, repo, &*tree_id), "read released tree");
  git::Tree tree(tree_raw);
  const git_tree_entry* entry = git_tree_entry_byname(tree.get(), name);
  if (!entry || git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return std::nullopt;
  git_blob* blob_raw = nullptr;
  if (git::blob_too_large(repo, *git_tree_entry_id(entry)) ||
      git_blob_lookup(&blob_raw, repo, git_tree_entry_id(entry)) < 0)
    return std::nullopt;
  git::Blob blob(blob_raw);
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                     static_cast<std::size_t>(git_blob_rawsize(blob.get())));
}

// Collects the contents `name` has had in the root folder along the released history, oldest
// first. A content is listed once, where it first appeared: versions A, B, A give A, B. Commits
// without the file add nothing.
std::vector<std::string> released_file_versions(git_repository* repo, const char* name) {
  const git::Reference branch = find_released_reference(repo);
  if (!branch) return {};
  git_object* peeled = nullptr;
  if (git_reference_peel(&peeled, branch.get(), GIT_OBJECT_COMMIT) < 0) return {};
  const git::Object tip(peeled);
  git_revwalk* walk_raw = nullptr;
  git::check(git_revwalk_new(&walk_raw, repo), "walk the released history");
  const git::RevWalk walk(walk_raw);
  // Reversed topological order puts parents before children, whatever the commit times say.
  git::check(git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE),
             "walk the released history");
  git::check(git_revwalk_push(walk.get(), git_object_id(tip.get())), "walk the released history");
  std::vector<std::string> out;
  std::set<std::string> seen;
  // Only the one entry of each root tree is read: a large company's root tree is megabytes, and
  // the walk reads one per commit of the released line.
  git::PackPrefixReader packs(repo);
  for (git_oid id; git_revwalk_next(&id, walk.get()) == 0;) {
    git_commit* commit_raw = nullptr;
    if (git_commit_lookup(&commit_raw, repo, &id) < 0) continue;
    const git::Commit commit(commit_raw);
    std::optional<git_oid> entry;
    try {
      // One name is asked, so the first slot is the answer, and `packs` is shared by the whole
      // walk. A commit whose tree cannot be read is skipped by the catch below.
      entry = git::root_blob_ids(commit.get(), {name}, "read commit tree", &packs)[0];
    } catch (const CoreError&) {
      continue;
    }
    if (!entry || !seen.insert(git::oid_hex(*entry)).second) continue;
    git_blob* blob_raw = nullptr;
    if (git::blob_too_large(repo, *entry) || git_blob_lookup(&blob_raw, repo, &*entry) < 0) continue;
    const git::Blob blob(blob_raw);
    out.emplace_back(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                     static_cast<std::size_t>(git_blob_rawsize(blob.get())));
  }
  return out;
}

}  // namespace pexa
