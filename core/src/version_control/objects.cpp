/*
 * Wraps libgit2's C calls on repositories, commits, trees, blobs, tags, references, the index,
 * line differences and history walks, and puts the objects they allocate into owning handles.
 * Failures take one of two paths: functions given a `what` hand the code to check, while the find_
 * functions answer null or nullopt. Reads of a commit's root tree try to avoid libgit2's parser:
 * root_entries goes from a pack prefix to the raw bytes to the parsed tree, each step covering for
 * the one before. create_tag, create_branch and remove_branch call
 * Checkpoint::before_reference_move ahead of their change. UncachedCommits shares a locked count
 * across threads.
 */
#include "version_control/objects.h"

#include <git2/sys/odb_backend.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/files.h"
#include "version_control/checkpoint.h"
#include "version_control/libgit2.h"
#include "version_control/pack_prefix.h"
#include "version_control/reference_range.h"

namespace pexa::git {

// ---- Object ids ---------------------------------------------------------------------------

bool same_id(const git_oid& a, const git_oid& b) noexcept { return git_oid_equal(&a, &b); }

// `hex` may be shorter than a full id: libgit2 fills the missing digits with zeros, so "abcd"
// gives abcd and 36 zeros, without looking for an object that begins so. The length is passed
// along because a string_view need not end in a NUL.
std::optional<git_oid> parse_id(std::string_view hex) {
  git_oid id;
  if (git_oid_fromstrn(&id, hex.data(), hex.size()) < 0) return std::nullopt;
  return id;
}

// Reads 40 digits from a NUL-terminated string; a shorter one fails at its NUL, so no zero-filled
// id comes back as it can from parse_id.
std::optional<git_oid> parse_full_id(const char* hex) {
  git_oid id;
  if (git_oid_fromstr(&id, hex) < 0) return std::nullopt;
  return id;
}

// The abbreviation is one that is unambiguous in the object's own repository, so the answer for
// the same object can grow longer as objects are added.
std::optional<std::string> short_id(const git_object* object) {
  Buf buf;
  if (git_object_short_id(&buf, object) != 0) return std::nullopt;
  return buf.str();
}

std::optional<std::string> short_id(const git_commit* commit) {
  return short_id(reinterpret_cast<const git_object*>(commit));
}

// ---- Repositories -------------------------------------------------------------------------

Repository find_repository(const std::filesystem::path& path) {
  // libgit2 has to be initialised before its other calls. find_repository_at and init_repository
  // do not do it themselves and rely on an earlier init().
  init();
  git_repository* raw = nullptr;
  // Flags of 0 let libgit2 climb from `path` through its parent folders, so a path deep inside a
  // work tree finds its repository; the null list names no folder to stop at.
  if (git_repository_open_ext(&raw, path.c_str(), 0, nullptr) < 0) return nullptr;
  return Repository(raw);
}

Repository find_repository_at(const char* git_folder) {
  git_repository* raw = nullptr;
  // Parent folders are not tried, so a folder that is no repository gives null instead of a
  // repository that happens to surround it.
  if (git_repository_open_ext(&raw, git_folder, GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) return nullptr;
  return Repository(raw);
}

Repository init_repository(const std::filesystem::path& folder, const char* initial_head, const char* what) {
  git_repository_init_options opts;
  git_repository_init_options_init(&opts, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  // The initialiser has just set the defaults, so these assignments must come after it. MKPATH
  // creates missing folders on the way to `folder`; as the bare flag is not set, the repository
  // gets a work tree.
  opts.flags = GIT_REPOSITORY_INIT_MKPATH;
  opts.initial_head = initial_head;
  git_repository* raw = nullptr;
  check(git_repository_init_ext(&raw, folder.c_str(), &opts), what);
  return Repository(raw);
}

bool is_bare(git_repository* repo) { return git_repository_is_bare(repo) != 0; }
// Null for a bare repository; the string belongs to `repo`.
const char* work_tree(git_repository* repo) { return git_repository_workdir(repo); }
const char* repository_folder(git_repository* repo) { return git_repository_path(repo); }
// Differs from repository_folder in a linked worktree, where it is the main repository's folder
// with the shared objects and branches.
const char* common_folder(git_repository* repo) { return git_repository_commondir(repo); }

// ---- Commits ------------------------------------------------------------------------------

Commit find_commit(git_repository* repo, const git_oid& id) {
  git_commit* raw = nullptr;
  // A missing object, one of another type and a read error all end as null here; lookup_commit
  // gives the same codes to check.
  if (git_commit_lookup(&raw, repo, &id) < 0) return nullptr;
  return Commit(raw);
}

Commit lookup_commit(git_repository* repo, const git_oid& id, const char* what) {
  git_commit* raw = nullptr;
  check(git_commit_lookup(&raw, repo, &id), what);
  return Commit(raw);
}

Object lookup_object(git_repository* repo, const git_oid& id, git_object_t type, const char* what) {
  git_object* raw = nullptr;
  check(git_object_lookup(&raw, repo, &id, type), what);
  return Object(raw);
}

Tree find_commit_tree(const git_commit* commit) {
  git_tree* raw = nullptr;
  if (git_commit_tree(&raw, commit) < 0) return nullptr;
  return Tree(raw);
}

Tree commit_tree(const git_commit* commit, const char* what) {
  git_tree* raw = nullptr;
  check(git_commit_tree(&raw, commit), what);
  return Tree(raw);
}

// Copies the id out, so it outlives the commit, unlike the pointer libgit2 returns.
git_oid commit_id(const git_commit* commit) { return *git_commit_id(commit); }
git_oid tree_id(const git_tree* tree) { return *git_tree_id(tree); }
Id commit_id(const Commit& commit) { return *git_commit_id(commit.get()); }
Id tree_id(const Tree& tree) { return *git_tree_id(tree.get()); }
Id commit_tree_id(const Commit& commit) { return *git_commit_tree_id(commit.get()); }
std::int64_t commit_time(const git_commit* commit) {
  return static_cast<std::int64_t>(git_commit_time(commit));
}
const git_signature* commit_author(const git_commit* commit) { return git_commit_author(commit); }

Author author_of(const git_commit* commit) {
  const git_signature* who = git_commit_author(commit);
  return Author{who && who->name ? who->name : ""};
}

std::string commit_message_of(const git_commit* commit) { return std::string(commit_message_view(commit)); }

// The view points into the commit and ends with it; commit_message_of makes a copy. A null message
// reads as empty.
std::string_view commit_message_view(const git_commit* commit) {
  const char* msg = git_commit_message(commit);
  return msg ? msg : "";
}

// Keeps the commit's own order, the first parent at index 0; a root commit gives an empty list.
std::vector<git_oid> parent_ids(const git_commit* commit) {
  std::vector<git_oid> out;
  for (unsigned i = 0; i < git_commit_parentcount(commit); ++i)
    out.push_back(*git_commit_parent_id(commit, i));
  return out;
}

std::vector<Id> parent_id_values(const git_commit* commit) {
  const unsigned count = git_commit_parentcount(commit);
  std::vector<Id> out;
  out.reserve(count);
  for (unsigned i = 0; i < count; ++i) out.emplace_back(*git_commit_parent_id(commit, i));
  return out;
}

// Answers 1 for yes, 0 for no and a negative code for a failure, so it must not be tested as a
// bool: an error would count as yes.
int descendant_of(git_repository* repo, const git_oid& commit, const git_oid& ancestor) {
  return git_graph_descendant_of(repo, &commit, &ancestor);
}

// Answers 0 with `out` set, GIT_ENOTFOUND when the commits share no ancestor, or another negative
// code; `out` means something only after 0.
int merge_base(git_oid& out, git_repository* repo, const git_oid& a, const git_oid& b) {
  return git_merge_base(&out, repo, &a, &b);
}

std::optional<CommitSignature> commit_signature(git_repository* repo, const git_oid& id) {
  Buf signature;
  Buf signed_data;
  // The const_cast merely fits libgit2's parameter type, and the null field picks its default
  // signature header. An unsigned commit fails here too and gives nullopt, just as an unreadable
  // one does.
  if (git_commit_extract_signature(&signature, &signed_data, repo, const_cast<git_oid*>(&id), nullptr) < 0)
    return std::nullopt;
  return CommitSignature{signature.str(), signed_data.str()};
}

namespace {
// Covers the count and the libgit2 setting together. If the setting were changed outside the lock,
// one thread's restore could land after another's switch-off and leave commits cached while an
// UncachedCommits is alive.
std::mutex g_uncached_lock;
int g_uncached = 0;
// libgit2's own limit for a cached commit, which nothing else here changes.
constexpr std::size_t kCommitCacheLimit = 4096;
}  // namespace

// The cache limit holds for the whole process, so living objects are counted. With two that
// overlap the count goes 1, 2, 1, 0: caching is switched off at the first step and restored at the
// last, whichever of them is destroyed first.
UncachedCommits::UncachedCommits() {
  const std::lock_guard<std::mutex> hold(g_uncached_lock);
  // git_libgit2_opts is variadic and reads a size_t for the limit, hence the cast: a plain int 0
  // would be passed with another type.
  if (g_uncached++ == 0)
    git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_COMMIT, static_cast<std::size_t>(0));
}

UncachedCommits::~UncachedCommits() {
  const std::lock_guard<std::mutex> hold(g_uncached_lock);
  if (--g_uncached == 0)
    git_libgit2_opts(GIT_OPT_SET_CACHE_OBJECT_LIMIT, GIT_OBJECT_COMMIT, kCommitCacheLimit);
}

Object find_revision(git_repository* repo, const char* spec) {
  git_object* raw = nullptr;
  // `spec` names one object, for example `HEAD~2`. An annotated tag comes back as the tag itself,
  // to be peeled by a caller that wants its commit.
  if (git_revparse_single(&raw, repo, spec) != 0) return nullptr;
  return Object(raw);
}

// ---- Trees and blobs ----------------------------------------------------------------------

Tree find_tree(git_repository* repo, const git_oid& id) {
  git_tree* raw = nullptr;
  if (git_tree_lookup(&raw, repo, &id) != 0) return nullptr;
  return Tree(raw);
}

Tree lookup_tree(git_repository* repo, const git_oid& id, const char* what) {
  git_tree* raw = nullptr;
  check(git_tree_lookup(&raw, repo, &id), what);
  return Tree(raw);
}

// `path` may lead down through folders, as "a/b.json" does, and the entry returned is the caller's
// own. top_entry takes a name in this one tree and returns a pointer that is valid only as long as
// `tree`.
TreeEntry find_entry(const git_tree* tree, const std::string& path) {
  git_tree_entry* raw = nullptr;
  if (git_tree_entry_bypath(&raw, tree, path.c_str()) < 0) return nullptr;
  return TreeEntry(raw);
}

const git_tree_entry* top_entry(const git_tree* tree, const char* name) {
  return git_tree_entry_byname(tree, name);
}

git_object_t entry_type(const git_tree_entry* entry) { return git_tree_entry_type(entry); }
const git_oid& entry_id(const git_tree_entry* entry) { return *git_tree_entry_id(entry); }
const char* entry_name(const git_tree_entry* entry) { return git_tree_entry_name(entry); }
git_filemode_t entry_filemode(const git_tree_entry* entry) { return git_tree_entry_filemode(entry); }

// A folder or a submodule of that name gives nullopt as a missing entry does; a symbolic link
// counts as a blob.
std::optional<git_oid> top_blob_id(const git_tree* tree, const char* name) {
  const git_tree_entry* e = git_tree_entry_byname(tree, name);
  if (!e || git_tree_entry_type(e) != GIT_OBJECT_BLOB) return std::nullopt;
  return *git_tree_entry_id(e);
}

namespace {

// Whether the tree entry `a` sorts after the file `b` in git's order of tree entries, in which a
// folder's name counts with a trailing "/".
bool sorts_after_file(std::string_view a, bool a_folder, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  if (int c = std::memcmp(a.data(), b.data(), n)) return c > 0;
  // When one name begins the other, the next byte decides. For the folder "lib" against the file
  // "lib.c" that is '/' (47) against '.' (46), so the folder sorts after; a file "lib" would count
  // 0 there and sort before.
  const unsigned char next_a = a.size() > n ? static_cast<unsigned char>(a[n]) : (a_folder ? '/' : 0);
  const unsigned char next_b = b.size() > n ? static_cast<unsigned char>(b[n]) : 0;
  return next_a > next_b;
}

// The bytes of an object from the first backend of the object database that holds it, as libgit2's
// own reading takes them, without its hash check; the buffer belongs to that backend.
struct RawObject {
  git_odb_backend* backend = nullptr;
  void* data = nullptr;
  std::size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  RawObject() = default;
  // A copy would make two destructors free the same buffer.
  RawObject(const RawObject&) = delete;
  RawObject& operator=(const RawObject&) = delete;
  ~RawObject() {
    if (data) git_odb_backend_data_free(backend, data);
  }
};

// Asks the backends one after the other. The backend kept in `out` stays valid after the local odb
// handle is gone because the repository holds its own reference to the database, so `out` must not
// outlive `repo`.
bool read_raw(git_repository* repo, const git_oid& id, RawObject& out) {
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) return false;
  std::unique_ptr<git_odb, Deleter<git_odb, git_odb_free>> odb(raw_odb);
  for (std::size_t i = 0; i < git_odb_num_backends(odb.get()); ++i) {
    git_odb_backend* backend = nullptr;
    if (git_odb_get_backend(&backend, odb.get(), i) < 0 || !backend->read) continue;
    int rc = backend->read(&out.data, &out.size, &out.type, backend, &id);
    if (rc == 0) {
      out.backend = backend;
      return true;
    }
    // Cleared so that ~RawObject frees nothing after a failed read. Not found and passthrough
    // leave the object to the next backend; another error ends the search, and the callers turn to
    // libgit2's own reading.
    out.data = nullptr;
    if (rc != GIT_ENOTFOUND && rc != GIT_PASSTHROUGH) return false;
  }
  return false;
}

// Whether the tree entry `a` sorts before the entry `b` in git's order of tree entries.
bool sorts_before(std::string_view a, bool a_folder, std::string_view b, bool b_folder) {
  // Two equal names of the same kind come before each other in neither direction, so scan_tree
  // sees a repeat right after its first entry as out of order.
  const std::size_t n = std::min(a.size(), b.size());
  if (int c = std::memcmp(a.data(), b.data(), n)) return c < 0;
  const unsigned char next_a = a.size() > n ? static_cast<unsigned char>(a[n]) : (a_folder ? '/' : 0);
  const unsigned char next_b = b.size() > n ? static_cast<unsigned char>(b[n]) : (b_folder ? '/' : 0);
  return next_a < next_b;
}

// Only Read makes the entries usable; the other two send root_entries on to its next source.
enum class Scan { Read, Unreadable, Unsorted };

// The entries `names` of the tree bytes, every entry of them read: a name the tree holds twice
// (which git's checkout and a lookup by name may each take differently) is marked repeated.
// Unreadable when the bytes do not read as a tree; when they are only the tree's first bytes (not
// `whole`), a torn last entry ends them, and they are Unsorted (to be read whole) when an entry
// is out of git's order or they end before the last name asked, as then a later entry could
// repeat a name.
Scan scan_tree(std::string_view bytes, bool whole, const std::vector<const char*>& names,
               std::vector<RootEntry>& out) {
  // Each name's length once: a walk scans a hundred entries of each of a hundred thousand trees.
  const std::vector<std::string_view> wanted(names.begin(), names.end());
  // Finds the name that sorts last as a file. First bytes can settle which names are absent or
  // single only once the scan is beyond it: for "a.json" and "b.json" that is "b.json".
  std::string_view last;
  for (std::string_view name : wanted)
    if (last.empty() || sorts_after_file(name, false, last)) last = name;
  // Set for a folder or submodule as well, so a second entry of the name counts as a repeat even
  // where the first gave no blob.
  std::vector<bool> seen(names.size(), false);
  std::string_view previous;
  bool previous_folder = false;
  // The last name could still come again as a folder, which sorts as "b.json/". "b.json.bak" sorts
  // before that form, as '.' comes before '/', and proves nothing yet; "b.json0" sorts after it.
  const std::string last_folder = std::string(last) + "/";
  bool passed_last = false;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::uint32_t mode = 0;
    std::size_t digits = 0;
    bool torn = false;
    for (; pos < bytes.size() && bytes[pos] != ' '; ++pos, ++digits) {
      if (bytes[pos] < '0' || bytes[pos] > '7') return Scan::Unreadable;
      // An entry is its mode in octal digits, a space, the name, a NUL and the raw id. For
      // "100644" the value goes 1, 8, 64, 518, 4148, 33188. The bound below stops a long run of
      // digits before it can overflow.
      mode = mode * 8 + static_cast<std::uint32_t>(bytes[pos] - '0');
      if (mode > 0xFFFF) return Scan::Unreadable;
    }
    if (digits == 0) return Scan::Unreadable;
    std::size_t nul = std::string_view::npos;
    const std::size_t name_start = pos + 1;
    if (pos >= bytes.size()) {
      torn = true;
    } else {
      nul = bytes.find('\0', name_start);
      // The raw id takes 20 bytes after the NUL. With the NUL at 13 and 30 bytes in all, 30 - 13 -
      // 1 = 16 remain, so the entry is torn.
      torn = nul == std::string_view::npos || bytes.size() - nul - 1 < GIT_OID_RAWSZ;
      if (!torn && nul == name_start) return Scan::Unreadable;
    }
    if (torn) {
      // A whole tree cannot end inside an entry, but its first bytes normally do; what was read
      // before the tear is judged after the loop.
      if (whole) return Scan::Unreadable;
      break;
    }
    const std::string_view name = bytes.substr(name_start, nul - name_start);
    const char* id = bytes.data() + nul + 1;
    pos = nul + 1 + GIT_OID_RAWSZ;
    // The bits under 0170000 tell the kind: 0040000 is a folder and 0160000 a submodule's commit.
    // The rest, symbolic links included, are taken as blobs.
    const bool folder = (mode & 0170000) == 0040000;
    const bool gitlink = (mode & 0170000) == 0160000;
    // Ignoring what follows the last name is right only while entries keep git's order, so first
    // bytes that break it are given up. Whole bytes need no order, as each entry is compared with
    // the names.
    if (!previous.empty() && !sorts_before(previous, previous_folder, name, folder) && !whole)
      return Scan::Unsorted;
    previous = name;
    previous_folder = folder;
    // In first bytes, an entry in order past the last name's folder form names none of them.
    if (passed_last && !whole) continue;
    // The loop goes on after a match because `names` may hold one name twice, and each place gets
    // its own answer.
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (name != wanted[i]) continue;
      if (seen[i]) {
        out[i].repeated = true;
        continue;
      }
      seen[i] = true;
      if (!folder && !gitlink) {
        git_oid oid;
        git_oid_fromraw(&oid, reinterpret_cast<const unsigned char*>(id));
        out[i].blob = oid;
      }
    }
    // A name and the same name as a folder sort apart; past the folder form nothing repeats one.
    if (sorts_after_file(name, folder, last_folder)) passed_last = true;
  }
  // A name not found so far, or a repeat of one, may lie in the part that was not read.
  if (!whole && !passed_last) return Scan::Unsorted;
  return Scan::Read;
}

// Gives the answers of scan_tree from a tree libgit2 has parsed. It goes through the entries
// instead of looking names up, since a lookup returns a single entry and would hide a repeat.
std::vector<RootEntry> parsed_root_entries(const git_tree* tree, const std::vector<const char*>& names) {
  std::vector<RootEntry> out(names.size());
  std::vector<bool> seen(names.size(), false);
  const std::size_t count = git_tree_entrycount(tree);
  for (std::size_t k = 0; k < count; ++k) {
    const git_tree_entry* e = git_tree_entry_byindex(tree, k);
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (std::strcmp(git_tree_entry_name(e), names[i]) != 0) continue;
      if (seen[i]) {
        out[i].repeated = true;
        continue;
      }
      seen[i] = true;
      if (git_tree_entry_type(e) == GIT_OBJECT_BLOB) out[i].blob = *git_tree_entry_id(e);
    }
  }
  return out;
}

}  // namespace

// Tries the cheap sources first: a prefix from a pack (skipped when `packs` is null), the raw
// tree, then the tree parsed by libgit2. Failures of the first two are silent and lead to the
// next; only the last reports one, with `what`. The answers stand in the order of `names`.
std::vector<RootEntry> root_entries(const git_commit* commit, const std::vector<const char*>& names,
                                    const char* what, PackPrefixReader* packs) {
  // The entries a walk asks for lead the tree: these first bytes hold them unless very many
  // names sort before them.
  constexpr std::size_t kPrefix = 4096;
  const git_oid& id = *git_commit_tree_id(commit);
  std::vector<RootEntry> out(names.size());
  if (packs) {
    if (std::optional<PackPrefixReader::Prefix> prefix = packs->read(id, ObjectKind::Tree, kPrefix))
      if (scan_tree(prefix->bytes, prefix->whole, names, out) == Scan::Read) return out;
    // A scan that gave up may have filled some entries already, and a blob or a repeated mark left
    // from it would survive into the next scan.
    out.assign(names.size(), RootEntry{});
  }
  RawObject tree;
  if (read_raw(git_commit_owner(commit), id, tree) && tree.type == GIT_OBJECT_TREE &&
      scan_tree(std::string_view(static_cast<const char*>(tree.data), tree.size), true, names, out) ==
          Scan::Read)
    return out;
  Tree parsed = commit_tree(commit, what);
  return parsed_root_entries(parsed.get(), names);
}

std::vector<std::optional<git_oid>> root_blob_ids(const git_commit* commit,
                                                  const std::vector<const char*>& names, const char* what,
                                                  PackPrefixReader* packs) {
  std::vector<std::optional<git_oid>> out;
  // The repeated mark is lost here: a name held twice gives what its first entry gave, so a caller
  // to whom repeats matter needs root_entries.
  for (const RootEntry& e : root_entries(commit, names, what, packs)) out.push_back(e.blob);
  return out;
}

std::vector<RootEntry> top_entries(const git_tree* tree, const std::vector<const char*>& names) {
  return parsed_root_entries(tree, names);
}

// Gives `tree` with its top-level entries in `names` made the same as in `source`: a name that
// `source` lacks, or holds as a submodule, is taken out, and other names are kept. When nothing
// differs the id of `tree` comes back and no object is written.
git_oid tree_with_entries_of(git_repository* repo, const git_tree* tree, const git_tree* source,
                             const std::vector<const char*>& names, const char* what) {
  auto first_of = [](const git_tree* t, const char* name) -> const git_tree_entry* {
    const std::size_t count = git_tree_entrycount(t);
    for (std::size_t k = 0; k < count; ++k) {
      const git_tree_entry* e = git_tree_entry_byindex(t, k);
      if (std::strcmp(git_tree_entry_name(e), name) == 0) return e;
    }
    return nullptr;
  };
  auto count_of = [](const git_tree* t, const char* name) {
    std::size_t n = 0;
    const std::size_t count = git_tree_entrycount(t);
    for (std::size_t k = 0; k < count; ++k)
      n += std::strcmp(git_tree_entry_name(git_tree_entry_byindex(t, k)), name) == 0 ? 1 : 0;
    return n;
  };
  bool same = true;
  for (const char* name : names) {
    const git_tree_entry* want = first_of(source, name);
    const git_tree_entry* have = first_of(tree, name);
    if (want && git_tree_entry_filemode_raw(want) == GIT_FILEMODE_COMMIT) want = nullptr;
    if (!want && !have) continue;
    // A name that `tree` holds twice does not count as the same even when its first entry matches,
    // so it leads to a rebuild that leaves one.
    if (want && have && count_of(tree, name) == 1 &&
        git_tree_entry_filemode_raw(want) == git_tree_entry_filemode_raw(have) &&
        git_oid_equal(git_tree_entry_id(want), git_tree_entry_id(have)))
      continue;
    same = false;
  }
  if (same) return *git_tree_id(tree);
  git_treebuilder* raw = nullptr;
  check(git_treebuilder_new(&raw, repo, tree), what);
  std::unique_ptr<git_treebuilder, Deleter<git_treebuilder, git_treebuilder_free>> builder(raw);
  // The name is removed before `source` is asked, so one that `source` lacks simply stays out. The
  // entry put in keeps the raw mode it has in `source`.
  for (const char* name : names) {
    while (git_treebuilder_get(builder.get(), name)) check(git_treebuilder_remove(builder.get(), name), what);
    const git_tree_entry* want = first_of(source, name);
    if (!want || git_tree_entry_filemode_raw(want) == GIT_FILEMODE_COMMIT) continue;
    check(git_treebuilder_insert(nullptr, builder.get(), name, git_tree_entry_id(want),
                                 git_tree_entry_filemode_raw(want)),
          what);
  }
  git_oid id;
  check(git_treebuilder_write(&id, builder.get()), what);
  return id;
}

namespace {

// The entries of raw tree bytes but those named one of `names`, each as its bytes; false when the
// bytes do not read as a tree.
bool kept_entries(std::string_view bytes, const std::vector<const char*>& names,
                  std::vector<std::string_view>& out) {
  // The mode digits are passed over unexamined. The pieces put in `out` are views into `bytes`,
  // which must outlive them.
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t space = bytes.find(' ', pos);
    if (space == std::string_view::npos) return false;
    const std::size_t nul = bytes.find('\0', space + 1);
    if (nul == std::string_view::npos || bytes.size() - nul - 1 < GIT_OID_RAWSZ) return false;
    // For "100644 a.json" at pos 0 the space is at 6 and the NUL at 13, so the name is bytes 7 to
    // 12 and the entry ends at 13 + 1 + 20 = 34.
    const std::string_view name = bytes.substr(space + 1, nul - space - 1);
    const std::size_t end = nul + 1 + GIT_OID_RAWSZ;
    if (std::none_of(names.begin(), names.end(), [&](const char* n) { return name == n; }))
      out.push_back(bytes.substr(pos, end - pos));
    pos = end;
  }
  return true;
}

}  // namespace

bool same_entries_but(git_repository* repo, const git_oid& a, const git_oid& b,
                      const std::vector<const char*>& names) {
  // The bytes as they stand, without libgit2's hashing and parsing of what may be a large tree.
  RawObject raw_a, raw_b;
  // Each view spans an entry's mode, name and id, so comparing the lists compares all three and
  // the order too. The views point into raw_a and raw_b, which stay alive through the comparison.
  std::vector<std::string_view> ka, kb;
  if (read_raw(repo, a, raw_a) && raw_a.type == GIT_OBJECT_TREE && read_raw(repo, b, raw_b) &&
      raw_b.type == GIT_OBJECT_TREE &&
      kept_entries(std::string_view(static_cast<const char*>(raw_a.data), raw_a.size), names, ka) &&
      kept_entries(std::string_view(static_cast<const char*>(raw_b.data), raw_b.size), names, kb))
    return ka == kb;
  // Reached when either tree did not read as raw bytes; a failure is now reported as "read tree".
  const Tree ta = lookup_tree(repo, a, "read tree");
  const Tree tb = lookup_tree(repo, b, "read tree");
  return same_entries_but(ta.get(), tb.get(), names);
}

bool same_entries_but(const git_tree* a, const git_tree* b, const std::vector<const char*>& names) {
  auto kept = [&](const git_tree* tree) {
    std::vector<const git_tree_entry*> out;
    const std::size_t count = git_tree_entrycount(tree);
    for (std::size_t k = 0; k < count; ++k) {
      const git_tree_entry* e = git_tree_entry_byindex(tree, k);
      if (std::none_of(names.begin(), names.end(),
                       [&](const char* n) { return std::strcmp(git_tree_entry_name(e), n) == 0; }))
        out.push_back(e);
    }
    return out;
  };
  const std::vector<const git_tree_entry*> ka = kept(a), kb = kept(b);
  if (ka.size() != kb.size()) return false;
  // Entries are paired by position, so the same entries in another order count as different. Raw
  // modes are compared because libgit2's normalised mode would make 0100664 and 0100644 look
  // equal.
  for (std::size_t k = 0; k < ka.size(); ++k)
    if (std::strcmp(git_tree_entry_name(ka[k]), git_tree_entry_name(kb[k])) != 0 ||
        git_tree_entry_filemode_raw(ka[k]) != git_tree_entry_filemode_raw(kb[k]) ||
        !git_oid_equal(git_tree_entry_id(ka[k]), git_tree_entry_id(kb[k])))
      return false;
  return true;
}

// A folder is visited before what it holds; a positive answer from `visit` skips its contents and
// a negative one ends the walk. The code is returned unchecked.
int walk_tree(const git_tree* tree, TreeVisitor visit, void* payload) {
  return git_tree_walk(tree, GIT_TREEWALK_PRE, visit, payload);
}

git_oid updated_tree(git_repository* repo, const git_tree* base, const std::vector<git_tree_update>& updates,
                     const char* what) {
  git_oid id;
  // The const_cast fits libgit2's parameter type; `base` is left as it is and a new tree is
  // written.
  check(git_tree_create_updated(&id, repo, const_cast<git_tree*>(base), updates.size(), updates.data()),
        what);
  return id;
}

bool blob_too_large(git_repository* repo, const git_oid& id) {
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo) < 0) return false;
  std::unique_ptr<git_odb, Deleter<git_odb, git_odb_free>> odb(raw_odb);
  size_t size = 0;
  git_object_t type = GIT_OBJECT_INVALID;
  // Asks for the type and size alone, so a blob need not be loaded just to be refused. One of
  // exactly IMPORT_MAX_BYTES still passes.
  if (git_odb_read_header(&size, &type, odb.get(), &id) < 0) {
    git_error_clear();
    return false;  // the lookup that follows answers what is wrong
  }
  return size > IMPORT_MAX_BYTES;
}

Blob find_blob(git_repository* repo, const git_oid& id) {
  git_blob* raw = nullptr;
  // Tested ahead of the lookup, which would bring in the content. Null can thus mean missing,
  // unreadable or too large; lookup_blob throws with a message of its own for the last.
  if (blob_too_large(repo, id)) return nullptr;
  if (git_blob_lookup(&raw, repo, &id) < 0) return nullptr;
  return Blob(raw);
}

Blob lookup_blob(git_repository* repo, const git_oid& id, const char* what) {
  git_blob* raw = nullptr;
  if (blob_too_large(repo, id))
    throw CoreError(ErrorKind::GitFailed, std::string(what) + ": larger than a document may be");
  check(git_blob_lookup(&raw, repo, &id), what);
  return Blob(raw);
}

std::string blob_bytes(const git_blob* blob) {
  return std::string(static_cast<const char*>(git_blob_rawcontent(blob)),
                     static_cast<std::size_t>(git_blob_rawsize(blob)));
}

// Valid only while `blob` lives; blob_bytes copies. Both take the length from libgit2, so NUL
// bytes inside the content are kept.
std::string_view blob_view(const git_blob* blob) {
  return {static_cast<const char*>(git_blob_rawcontent(blob)),
          static_cast<std::size_t>(git_blob_rawsize(blob))};
}

git_oid write_blob(git_repository* repo, std::string_view bytes, const char* what) {
  git_oid id;
  check(git_blob_create_from_buffer(&id, repo, bytes.data(), bytes.size()), what);
  return id;
}

// ---- Tags and signatures ------------------------------------------------------------------

Signature signature_now(const std::string& name, const char* email, const char* what) {
  git_signature* raw = nullptr;
  check(git_signature_now(&raw, name.c_str(), email), what);
  return Signature(raw);
}

git_oid create_tag(git_repository* repo, const std::string& name, const git_object* target,
                   const git_signature* tagger, const std::string& message, const char* what) {
  // Called while the reference still stands as it was, with its full name, since `name` lacks the
  // folder. The final 0 below means no force: a tag that already exists makes the call fail.
  Checkpoint::before_reference_move(repo, "refs/tags/" + name);
  git_oid id;
  check(git_tag_create(&id, repo, name.c_str(), target, tagger, message.c_str(), 0), what);
  return id;
}

std::vector<std::string> tag_names(git_repository* repo, const char* pattern, const char* what) {
  // One walk over the references the pattern reaches: libgit2's tag listing would look every tag
  // of the repository up once, whatever the pattern.
  std::vector<std::string> listed =
      reference_names(repo, ("refs/tags/" + std::string(pattern)).c_str(), what);
  // The prefix has 10 characters, so "refs/tags/v1" becomes "v1".
  for (std::string& name : listed) name.erase(0, std::string_view("refs/tags/").size());
  return listed;
}

// ---- References ---------------------------------------------------------------------------

Reference find_reference(git_repository* repo, const char* name) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, name) < 0) return nullptr;
  return Reference(raw);
}

Reference lookup_reference(git_repository* repo, const char* name, const char* what) {
  git_reference* raw = nullptr;
  check(git_reference_lookup(&raw, repo, name), what);
  return Reference(raw);
}

// Follows a symbolic reference to the direct one at its end; null when it leads nowhere, as on a
// branch without a commit yet.
Reference find_resolved(const git_reference* ref) {
  git_reference* raw = nullptr;
  if (git_reference_resolve(&raw, ref) != 0) return nullptr;
  return Reference(raw);
}

std::optional<Id> reference_id(git_repository* repo, const char* name) {
  // Missing and Packed are final answers that need no lookup by libgit2. Otherwise libgit2
  // resolves the name, following symbolic references.
  const PackedLookup packed = packed_reference(repo, name);
  if (packed.kind == PackedLookup::Kind::Missing) return std::nullopt;
  if (packed.kind == PackedLookup::Kind::Packed) return packed.target;
  git_oid id;
  if (git_reference_name_to_id(&id, repo, name) < 0) return std::nullopt;
  return id;
}

bool is_symbolic(const git_reference* ref) { return git_reference_type(ref) == GIT_REFERENCE_SYMBOLIC; }
bool is_direct(const git_reference* ref) { return git_reference_type(ref) == GIT_REFERENCE_DIRECT; }
bool is_branch(const git_reference* ref) { return git_reference_is_branch(ref) != 0; }
const char* reference_name(const git_reference* ref) { return git_reference_name(ref); }
const char* reference_shorthand(const git_reference* ref) { return git_reference_shorthand(ref); }
// Null for a symbolic reference, as symbolic_target is null for a direct one.
const git_oid* reference_target(const git_reference* ref) { return git_reference_target(ref); }
const char* symbolic_target(const git_reference* ref) { return git_reference_symbolic_target(ref); }

bool valid_reference_name(const std::string& name, const char* what) {
  int valid = 0;
  // A malformed name is an answer, false, and not a failure; check sees only errors of the call
  // itself.
  check(git_reference_name_is_valid(&valid, name.c_str()), what);
  return valid != 0;
}

std::vector<std::string> reference_names(git_repository* repo, const char* pattern, const char* what) {
  git_reference_iterator* raw = nullptr;
  check(git_reference_iterator_glob_new(&raw, repo, pattern), what);
  ReferenceIterator iter(raw);
  std::vector<std::string> out;
  // libgit2 lends the name only until the next step, so it is copied at once. GIT_ITEROVER is the
  // ordinary end of the loop; another code means the list is incomplete and goes to check.
  const char* name = nullptr;
  int rc;
  while ((rc = git_reference_next_name(&name, iter.get())) == 0) out.emplace_back(name);
  if (rc != GIT_ITEROVER) check(rc, what);
  return out;
}

// Gives the branch that HEAD leads to, or HEAD itself when it is detached. Null also covers a
// branch without a commit yet, for which head reports a failure.
Reference find_head(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_repository_head(&raw, repo) < 0) return nullptr;
  return Reference(raw);
}

Reference head(git_repository* repo, const char* what) {
  git_reference* raw = nullptr;
  check(git_repository_head(&raw, repo), what);
  return Reference(raw);
}

void set_head(git_repository* repo, const std::string& ref, const char* what) {
  check(git_repository_set_head(repo, ref.c_str()), what);
}

Commit find_peeled_commit(const git_reference* ref) {
  git_object* raw = nullptr;
  if (git_reference_peel(&raw, ref, GIT_OBJECT_COMMIT) < 0) return nullptr;
  // The cast holds because libgit2 was asked for a commit and returns no other type; the other
  // peeling functions rest on the same rule.
  return Commit(reinterpret_cast<git_commit*>(raw));
}

Commit find_peeled_commit(const git_object* object) {
  git_object* raw = nullptr;
  if (git_object_peel(&raw, object, GIT_OBJECT_COMMIT) < 0) return nullptr;
  return Commit(reinterpret_cast<git_commit*>(raw));
}

// Has three answers: nullopt when the reference is not found, a null Commit inside the optional
// when it leads to no commit, else the commit. Callers must test both layers.
std::optional<Commit> find_reference_commit(git_repository* repo, const std::string& name) {
  const PackedLookup packed = packed_reference(repo, name);
  if (packed.kind == PackedLookup::Kind::Missing) return std::nullopt;
  if (packed.kind == PackedLookup::Kind::Packed) {
    git_object* raw = nullptr;
    // Accepts all types because the target may be an annotated tag, which is peeled next.
    if (git_object_lookup(&raw, repo, &packed.target, GIT_OBJECT_ANY) < 0) return Commit(nullptr);
    const Object object(raw);
    return find_peeled_commit(object.get());
  }
  Reference ref = find_reference(repo, name.c_str());
  if (!ref) return std::nullopt;
  return find_peeled_commit(ref.get());
}

Commit peeled_commit(const git_reference* ref, const char* what) {
  git_object* raw = nullptr;
  check(git_reference_peel(&raw, ref, GIT_OBJECT_COMMIT), what);
  return Commit(reinterpret_cast<git_commit*>(raw));
}

Tree peeled_tree(const git_reference* ref, const char* what) {
  git_object* raw = nullptr;
  check(git_reference_peel(&raw, ref, GIT_OBJECT_TREE), what);
  return Tree(reinterpret_cast<git_tree*>(raw));
}

Reference lookup_branch(git_repository* repo, const std::string& name, git_branch_t type, const char* what) {
  git_reference* raw = nullptr;
  int rc = git_branch_lookup(&raw, repo, name.c_str(), type);
  // Sets a missing branch, answered by null, apart from a failed lookup; find_branch_any gives
  // null for both.
  if (rc == GIT_ENOTFOUND) return nullptr;
  check(rc, what);
  return Reference(raw);
}

Reference find_branch_any(git_repository* repo, const char* name, git_branch_t type) {
  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, name, type) != 0) return nullptr;
  return Reference(raw);
}

Reference create_branch(git_repository* repo, const std::string& name, const git_commit* target, bool force,
                        const char* what) {
  Checkpoint::before_reference_move(repo, "refs/heads/" + name);
  git_reference* raw = nullptr;
  // Without `force` an existing name fails; with it the branch is moved to `target`, though
  // libgit2 refuses that for the branch checked out.
  check(git_branch_create(&raw, repo, name.c_str(), target, force ? 1 : 0), what);
  return Reference(raw);
}

void remove_branch(git_reference* branch, const char* what) {
  // The owner and name come from `branch` while it still exists. The deletion does not free the
  // handle, which remains the caller's.
  Checkpoint::before_reference_move(git_reference_owner(branch), git_reference_name(branch));
  check(git_branch_delete(branch), what);
}

// ---- The index ----------------------------------------------------------------------------

Index repository_index(git_repository* repo, const char* what) {
  git_index* raw = nullptr;
  check(git_repository_index(&raw, repo), what);
  return Index(raw);
}

void read_index(git_index* index, bool force, const char* what) {
  // Forced, the file is reloaded and unsaved changes in memory are lost; otherwise it is reloaded
  // only if it changed on disk.
  check(git_index_read(index, force ? 1 : 0), what);
}

void stage(git_index* index, const std::string& path, const char* what) {
  // Changes the index in memory only: write_index saves it, and write_index_tree makes a tree of
  // it without saving. `path` is relative to the work tree.
  check(git_index_add_bypath(index, path.c_str()), what);
}

void write_index(git_index* index, const char* what) { check(git_index_write(index), what); }

git_oid write_index_tree(git_index* index, const char* what) {
  git_oid id;
  check(git_index_write_tree(&id, index), what);
  return id;
}

// ---- Line differences ---------------------------------------------------------------------

void for_each_diff_line(std::string_view old_text, std::string_view new_text, const char* what,
                        const std::function<void(const git_diff_line&)>& line) {
  git_diff_options options;
  git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
  git_patch* raw = nullptr;
  check(git_patch_from_buffers(&raw, old_text.data(), old_text.size(), nullptr, new_text.data(),
                               new_text.size(), nullptr, &options),
        what);
  Patch patch(raw);
  // From "a\nb\n" to "a\nc\n" there is one hunk, and `line` gets "a" as context, "b" as a deletion
  // and "c" as an addition. Equal texts have no hunk and cause no call.
  const std::size_t hunks = patch ? git_patch_num_hunks(patch.get()) : 0;
  for (std::size_t h = 0; h < hunks; ++h) {
    int lines = git_patch_num_lines_in_hunk(patch.get(), h);
    // A negative count is libgit2's error; unchecked, the loop would skip the hunk silently.
    check(lines, "hunk");
    for (int l = 0; l < lines; ++l) {
      const git_diff_line* one = nullptr;
      check(git_patch_get_line_in_hunk(&one, patch.get(), h, static_cast<std::size_t>(l)), "hunk line");
      line(*one);
    }
  }
}

}  // namespace pexa::git

namespace pexa::git {

std::vector<Id> commits_not_in(git_repository* repo, const git_oid& tip, const git_oid& hidden) {
  git_revwalk* raw = nullptr;
  check(git_revwalk_new(&raw, repo), "walk history");
  RevWalk walk(raw);
  check(git_revwalk_push(walk.get(), &tip), "walk history");
  // Hiding a commit hides its ancestors too. With A, B, C in a line, tip C and hidden A, the walk
  // gives C and B; with tip and hidden the same it gives nothing.
  check(git_revwalk_hide(walk.get(), &hidden), "walk history");
  std::vector<Id> out;
  git_oid id;
  int rc;
  while ((rc = git_revwalk_next(&id, walk.get())) == 0) out.push_back(id);
  if (rc != GIT_ITEROVER) check(rc, "walk history");
  return out;
}

std::vector<git_oid> root_commits(git_repository* repo, const git_oid& tip, std::size_t limit) {
  git_revwalk* raw = nullptr;
  check(git_revwalk_new(&raw, repo), "walk history");
  RevWalk walk(raw);
  check(git_revwalk_push(walk.get(), &tip), "walk history");
  std::vector<git_oid> out;
  git_oid id;
  // Starts as the ordinary end, so a limit of 0, which never enters the loop, returns an empty
  // list without an error.
  int rc = GIT_ITEROVER;
  while (out.size() < limit && (rc = git_revwalk_next(&id, walk.get())) == 0) {
    Commit commit = lookup_commit(repo, id, "walk history");
    if (git_commit_parentcount(commit.get()) == 0) out.push_back(id);
  }
  // When the limit stopped the loop, `rc` is left from an earlier step and says nothing about the
  // end of the history, so it is checked only below the limit.
  if (out.size() < limit && rc != GIT_ITEROVER) check(rc, "walk history");
  return out;
}

std::vector<std::pair<Id, Id>> commits_with_first_parent_root(git_repository* repo, const git_oid& tip) {
  git_revwalk* raw = nullptr;
  check(git_revwalk_new(&raw, repo), "walk history");
  RevWalk walk(raw);
  // Parents must come before their children, since each commit takes its root from its first
  // parent's entry in root_of.
  check(git_revwalk_sorting(walk.get(), GIT_SORT_TOPOLOGICAL | GIT_SORT_REVERSE), "walk history");
  check(git_revwalk_push(walk.get(), &tip), "walk history");
  std::vector<std::pair<Id, Id>> out;
  std::unordered_map<std::string, git_oid> root_of;
  git_oid id;
  int rc;
  while ((rc = git_revwalk_next(&id, walk.get())) == 0) {
    Commit commit = lookup_commit(repo, id, "walk history");
    // A commit without a known first parent is its own root. For A, B on A, a second root D, and M
    // merging D into B, the pairs are (A, A), (B, A), (D, D) and (M, A): the second parent has no
    // say.
    git_oid root = id;
    if (git_commit_parentcount(commit.get()) > 0) {
      auto known = root_of.find(oid_hex(*git_commit_parent_id(commit.get(), 0)));
      if (known != root_of.end()) root = known->second;
    }
    root_of.emplace(oid_hex(id), root);
    out.emplace_back(id, root);
  }
  if (rc != GIT_ITEROVER) check(rc, "walk history");
  return out;
}

std::optional<Id> oldest_logged_target(git_repository* repo, const char* reference) {
  git_reflog* raw = nullptr;
  if (git_reflog_read(&raw, repo, reference) < 0) return std::nullopt;
  std::unique_ptr<git_reflog, decltype(&git_reflog_free)> log(raw, git_reflog_free);
  const std::size_t n = git_reflog_entrycount(log.get());
  if (n == 0) return std::nullopt;
  // A reflog is indexed from the newest entry at 0, so the oldest is at n - 1.
  const git_reflog_entry* oldest = git_reflog_entry_byindex(log.get(), n - 1);
  const git_oid* id = oldest ? git_reflog_entry_id_new(oldest) : nullptr;
  // A zero id stands for no commit, and a logged commit may since have left the object store; both
  // give nullopt. The id is copied on return, before the log that holds it is freed.
  if (!id || git_oid_is_zero(id) || !find_commit(repo, *id)) return std::nullopt;
  return *id;
}

Reference find_branch_any(git_repository* repo, const char* name, BranchKind kind) {
  return find_branch_any(repo, name, kind == BranchKind::Local ? GIT_BRANCH_LOCAL : GIT_BRANCH_REMOTE);
}

std::optional<Id> top_blob(const git_tree* tree, const char* name) {
  std::optional<git_oid> id = top_blob_id(tree, name);
  if (!id) return std::nullopt;
  return Id(*id);
}

std::optional<Id> full_id(const char* hex) {
  std::optional<git_oid> id = parse_full_id(hex);
  if (!id) return std::nullopt;
  return Id(*id);
}

// Gives nullopt both for a missing reference and for one that leads to no commit, which
// find_reference_commit keeps apart.
std::optional<Id> reference_commit_id(git_repository* repo, const std::string& name) {
  Reference ref = find_reference(repo, name.c_str());
  if (!ref) return std::nullopt;
  Commit commit = find_peeled_commit(ref.get());
  if (!commit) return std::nullopt;
  return Id(commit_id(commit.get()));
}

void walk_tree_entries(const git_tree* tree, const std::function<int(const TreeWalkEntry&)>& visit,
                       const char* what) {
  // libgit2 takes a plain function pointer, so the lambda captures nothing and gets `visit`
  // through the payload. For a/b/c.txt the folder is "a/b/" and the name "c.txt". A positive
  // answer skips a folder's contents; a negative one stops the walk and reaches check as a
  // failure.
  auto step = [](const char* folder, const git_tree_entry* entry, void* payload) -> int {
    const auto& visit = *static_cast<const std::function<int(const TreeWalkEntry&)>*>(payload);
    return visit(TreeWalkEntry{folder, git_tree_entry_name(entry), *git_tree_entry_id(entry),
                               git_tree_entry_type(entry) == GIT_OBJECT_TREE});
  };
  check(git_tree_walk(tree, GIT_TREEWALK_PRE, step, const_cast<void*>(static_cast<const void*>(&visit))),
        what);
}

}  // namespace pexa::git
