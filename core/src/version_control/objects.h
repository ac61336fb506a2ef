// Typed access to the repository for every module outside version_control: object ids, commits,
// trees, blobs, tags, references, the index and the work tree. libgit2 is called only in this
// folder; the rest of the program works through these, holding the handles of git.h.
//
// Two forms where callers need both: `lookup_*`/a `what` argument throws CoreError (git_failed
// unless said otherwise) with `what` and libgit2's message, captured at the failing call;
// `find_*` answers a null handle or nullopt on any failure and leaves the judgement to the caller.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "version_control/git.h"
#include "version_control/handles.h"

namespace pexa::git {

// ---- Object ids ---------------------------------------------------------------------------

bool same_id(const git_oid& a, const git_oid& b) noexcept;
// The id written by `hex` (all of it; fewer than 40 digits are a prefix padded with zeros);
// nullopt when it does not parse.
std::optional<git_oid> parse_id(std::string_view hex);
// The id of the 40 hex digits at the start of `hex`; nullopt when they are not there.
std::optional<git_oid> parse_full_id(const char* hex);
// The abbreviated id git shows for the object; nullopt when it cannot be computed.
std::optional<std::string> short_id(const git_object* object);
std::optional<std::string> short_id(const git_commit* commit);

// ---- Repositories -------------------------------------------------------------------------

// Opens the repository holding `path` (searching upward); null on any failure.
Repository find_repository(const std::filesystem::path& path);
// Opens the repository whose git folder is exactly `git_folder`; null on any failure.
Repository find_repository_at(const char* git_folder);
// Creates a repository at `folder` (and the folder) whose unborn HEAD names `initial_head`.
Repository init_repository(const std::filesystem::path& folder, const char* initial_head, const char* what);
bool is_bare(git_repository* repo);
// The work-tree root with its trailing separator; null for a bare repository.
const char* work_tree(git_repository* repo);
// The git folder of this work tree, and the one all work trees of the repository share.
const char* repository_folder(git_repository* repo);
const char* common_folder(git_repository* repo);

// ---- Commits ------------------------------------------------------------------------------

Commit find_commit(git_repository* repo, const git_oid& id);
Commit lookup_commit(git_repository* repo, const git_oid& id, const char* what);
Tree find_commit_tree(const git_commit* commit);
Tree commit_tree(const git_commit* commit, const char* what);
git_oid commit_id(const git_commit* commit);
git_oid tree_id(const git_tree* tree);
// The same of a held commit or tree, in the value type of the callers above this folder.
Id commit_id(const Commit& commit);
Id tree_id(const Tree& tree);
// The id of a held commit's tree, read from the commit.
Id commit_tree_id(const Commit& commit);
std::int64_t commit_time(const git_commit* commit);
const git_signature* commit_author(const git_commit* commit);
// The author a commit names, for code above this folder; an empty name where it names none.
struct Author {
  std::string name;
};
Author author_of(const git_commit* commit);
// The whole message; "" when the commit has none.
std::string commit_message_of(const git_commit* commit);
// The same in place, valid while the commit is held.
std::string_view commit_message_view(const git_commit* commit);
std::vector<git_oid> parent_ids(const git_commit* commit);
// The same as ids of our own.
std::vector<Id> parent_id_values(const git_commit* commit);
// 1 when `commit` has `ancestor` in its history, 0 when not (a commit is not its own
// descendant), below zero: libgit2's error code.
int descendant_of(git_repository* repo, const git_oid& commit, const git_oid& ancestor);
// The commits `tip` has in its history (itself included) that `hidden` has not, newest first.
// "git_failed" when the history does not read.
std::vector<Id> commits_not_in(git_repository* repo, const git_oid& tip, const git_oid& hidden);
// The commits without a parent that `tip` has in its history, newest first; the walk stops once
// `limit` are found. "git_failed" when the history does not read.
std::vector<git_oid> root_commits(git_repository* repo, const git_oid& tip, std::size_t limit);
// Every commit of `tip`'s history, parents before children, with the root commit its first-parent
// line ends at. "git_failed" when the history does not read.
std::vector<std::pair<Id, Id>> commits_with_first_parent_root(git_repository* repo, const git_oid& tip);
// The commit the oldest entry of the reference's reflog moved it to; absent without a reflog
// entry or when that commit is no longer held.
std::optional<Id> oldest_logged_target(git_repository* repo, const char* reference);
// The best common ancestor of two commits into `out`: 0, GIT_ENOTFOUND when they have none, below
// zero on other failures.
int merge_base(git_oid& out, git_repository* repo, const git_oid& a, const git_oid& b);

// A commit's "gpgsig" header and the text it signs.
struct CommitSignature {
  std::string signature;
  std::string signed_data;
};
// nullopt when the commit is unsigned or does not read.
std::optional<CommitSignature> commit_signature(git_repository* repo, const git_oid& id);

// While one of these lives, the commits libgit2 reads are not kept in its object cache (what it
// reads is still checked against its id and parsed as ever). A walk that reads every commit of a
// long history once would otherwise fill the cache with a hundred thousand of them, only to free
// them all when the repository closes. libgit2's limit holds for the whole process: commits other
// threads read meanwhile are not kept either, which costs them time, never an answer.
class UncachedCommits {
 public:
  UncachedCommits();
  ~UncachedCommits();
  UncachedCommits(const UncachedCommits&) = delete;
  UncachedCommits& operator=(const UncachedCommits&) = delete;
};

// The object a revision expression (e.g. "HEAD~1:file") names; null when it names none.
Object find_revision(git_repository* repo, const char* spec);

// ---- Trees and blobs ----------------------------------------------------------------------

Tree find_tree(git_repository* repo, const git_oid& id);
Tree lookup_tree(git_repository* repo, const git_oid& id, const char* what);
// The entry at `path` ("/"-separated, below the tree); null when there is none.
TreeEntry find_entry(const git_tree* tree, const std::string& path);
// The top-level entry `name`, owned by the tree; null when there is none.
const git_tree_entry* top_entry(const git_tree* tree, const char* name);
const git_oid& entry_id(const git_tree_entry* entry);
const char* entry_name(const git_tree_entry* entry);
// The id of the blob named `name` at the top of the tree; nullopt when absent or not a blob.
std::optional<git_oid> top_blob_id(const git_tree* tree, const char* name);
class PackPrefixReader;
// top_blob_id of each of `names` in the root tree of `commit`, in the order asked. The tree's bytes
// come straight from the object database and only its entries up to the last name asked are read:
// libgit2 would hash the whole tree again and parse every entry, a millisecond and more for a
// large company's root tree, and a walk over the released history reads one per commit. With
// `packs`, a packed tree's first bytes are all that is built of it (version_control/pack_prefix.h).
// Falls back to libgit2's reading where the bytes cannot be had so. "git_failed" with `what` when
// the commit or its tree does not read.
std::vector<std::optional<git_oid>> root_blob_ids(const git_commit* commit,
                                                  const std::vector<const char*>& names, const char* what,
                                                  PackPrefixReader* packs = nullptr);
// One name's entry in a root tree: the blob of its first entry (none when absent or no blob), and
// whether the tree names it more than once, which git's object checks refuse and which a checkout
// and a lookup by name may read differently.
struct RootEntry {
  std::optional<Id> blob;
  bool repeated = false;
};
// root_blob_ids with each name's repetition: every entry the tree's bytes hold is read (a packed
// tree's first bytes, or the whole tree when those are out of git's order).
std::vector<RootEntry> root_entries(const git_commit* commit, const std::vector<const char*>& names,
                                    const char* what, PackPrefixReader* packs = nullptr);
// The same of a tree already read, entry by entry as it stands.
std::vector<RootEntry> top_entries(const git_tree* tree, const std::vector<const char*>& names);
// Whether the two trees hold the same entries, in the same order with the same names, modes and
// objects, once every entry named one of `names` is left out of both.
bool same_entries_but(const git_tree* a, const git_tree* b, const std::vector<const char*>& names);
// The same of the trees `a` and `b`, read as raw bytes where they can be. "git_failed" when one
// does not read.
bool same_entries_but(git_repository* repo, const git_oid& a, const git_oid& b,
                      const std::vector<const char*>& names);
// The tree made from `tree` by giving each top-level entry named one of `names` as the tree
// `source` holds it (its first entry of that name; none where it has none): `tree` itself when it
// already holds exactly those entries. "git_failed" with `what`.
git_oid tree_with_entries_of(git_repository* repo, const git_tree* tree, const git_tree* source,
                             const std::vector<const char*>& names, const char* what);
// Calls `visit(folder, entry)` for every entry of the tree and its subtrees, parents first;
// folder is the path of the entry's parent with a trailing "/" ("" at the top). A non-zero answer
// of `visit`: 1 skips the entry's subtree, below zero stops the walk. Answers libgit2's code.
using TreeVisitor = int (*)(const char* folder, const git_tree_entry* entry, void* payload);
int walk_tree(const git_tree* tree, TreeVisitor visit, void* payload);

// True when the blob's header says it is larger than a document file or an asset may be: such a
// blob is never read whole (find_blob answers none, lookup_blob fails), so what another program
// committed cannot make a reader inflate gigabytes.
bool blob_too_large(git_repository* repo, const git_oid& id);
Blob find_blob(git_repository* repo, const git_oid& id);
Blob lookup_blob(git_repository* repo, const git_oid& id, const char* what);
std::string blob_bytes(const git_blob* blob);
// The bytes in place, valid while the blob is held.
std::string_view blob_view(const git_blob* blob);
git_oid write_blob(git_repository* repo, std::string_view bytes, const char* what);

// ---- Tags and signatures ------------------------------------------------------------------

// The current time in the local UTC offset as a signature of `name` <`email`>.
Signature signature_now(const std::string& name, const char* email, const char* what);
// Creates the annotated tag `name` (below refs/tags/) of `target`; fails when it exists.
git_oid create_tag(git_repository* repo, const std::string& name, const git_object* target,
                   const git_signature* tagger, const std::string& message, const char* what);
// The tag names (below refs/tags/) matching the glob `pattern`, in libgit2's order of references,
// from one walk over the references the pattern reaches.
std::vector<std::string> tag_names(git_repository* repo, const char* pattern, const char* what);

// ---- References ---------------------------------------------------------------------------

// Null on any failure.
Reference find_reference(git_repository* repo, const char* name);
Reference lookup_reference(git_repository* repo, const char* name, const char* what);
// The direct reference a (symbolic) reference ends at; null on any failure.
Reference find_resolved(const git_reference* ref);
// The id `name` resolves to; nullopt on any failure. A branch, tag or remote branch without a
// loose file is read from its own range of packed-refs.
std::optional<Id> reference_id(git_repository* repo, const char* name);
bool is_symbolic(const git_reference* ref);
bool is_direct(const git_reference* ref);
bool is_branch(const git_reference* ref);
const char* reference_name(const git_reference* ref);
const char* reference_shorthand(const git_reference* ref);
// Null for a symbolic reference.
const git_oid* reference_target(const git_reference* ref);
// Null for a direct reference.
const char* symbolic_target(const git_reference* ref);
// Whether `name` is a valid full reference name.
bool valid_reference_name(const std::string& name, const char* what);
// The names of the references matching the glob `pattern`, in the listing's order.
std::vector<std::string> reference_names(git_repository* repo, const char* pattern, const char* what);

// The reference HEAD resolves to; null when HEAD is unborn or does not resolve.
Reference find_head(git_repository* repo);
Reference head(git_repository* repo, const char* what);
// Points HEAD at `ref` (a full reference name).
void set_head(git_repository* repo, const std::string& ref, const char* what);

// The commit a reference leads to; null when it leads to none.
Commit find_peeled_commit(const git_reference* ref);
// The commit an object (a tag, a commit) leads to; null when it leads to none.
Commit find_peeled_commit(const git_object* object);
Commit peeled_commit(const git_reference* ref, const char* what);
// A branch or tag by its full name and the commit it leads to, as find_reference and
// find_peeled_commit answer them: nullopt where there is no such reference, a null commit where
// it leads to none. A name without a loose file is read from its own range of packed-refs.
std::optional<Commit> find_reference_commit(git_repository* repo, const std::string& name);
// The tree a reference leads to.
Tree peeled_tree(const git_reference* ref, const char* what);

// Creates a local branch at `target` (moving an existing one only when `force`).
Reference create_branch(git_repository* repo, const std::string& name, const git_commit* target, bool force,
                        const char* what);
// Deletes the branch with libgit2's own deletion (settings and reflog included).
void remove_branch(git_reference* branch, const char* what);

// ---- The index ----------------------------------------------------------------------------

Index repository_index(git_repository* repo, const char* what);
// Re-reads the index file (`force`: even when it seems unchanged).
void read_index(git_index* index, bool force, const char* what);
// Stages the work-tree file at `path` (relative to the work-tree root).
void stage(git_index* index, const std::string& path, const char* what);
void write_index(git_index* index, const char* what);
// Writes the index as a tree.
git_oid write_index_tree(git_index* index, const char* what);

// ---- The same for code above this folder, in its value types ----------------------------------

// find_branch_any of a local or a remote-tracking branch.
Reference find_branch_any(git_repository* repo, const char* name, BranchKind kind);
// top_blob_id as a value.
std::optional<Id> top_blob(const git_tree* tree, const char* name);
// One entry walk_tree_entries meets.
struct TreeWalkEntry {
  std::string_view folder;  // the path of the entry's parent with a trailing "/", "" at the top
  std::string_view name;
  Id id;
  bool is_tree = false;
};
// parse_full_id as a value.
std::optional<Id> full_id(const char* hex);
// The commit the reference `name` (a full name) leads to; nullopt when there is no such reference
// or it leads to no commit.
std::optional<Id> reference_commit_id(git_repository* repo, const std::string& name);
// walk_tree with each entry as a value, `visit` answering as walk_tree's visitor does; "git_failed"
// with `what` when the walk fails.
void walk_tree_entries(const git_tree* tree, const std::function<int(const TreeWalkEntry&)>& visit,
                       const char* what);

}  // namespace pexa::git
