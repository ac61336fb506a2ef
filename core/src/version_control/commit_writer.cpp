/*
 * Makes signed commits in a fixed order: text, signature, stored object, then the branch, so a
 * signer that throws leaves the branch where it was. Two functions gather what such a commit needs
 * from HEAD, one taking its tree from the index, the other from HEAD's tree plus a single file.
 * The staging function sits before them and tells whether there is anything to commit. Each
 * libgit2 handle goes into an owning wrapper right after the call that made it, so a later failure
 * still frees it.
 */
#include "version_control/commit_writer.h"

#include <sys/stat.h>

#include "base/crash_point.h"
#include "base/error.h"
#include "base/paths.h"
#include "version_control/checkpoint.h"
#include "version_control/commit_text.h"
#include "version_control/libgit2.h"
#include "version_control/reference_moves.h"

namespace pexa::git {

git_oid write_commit(git_repository* repo, const std::string& update_ref, const git_tree* tree,
                     const std::vector<const git_commit*>& parents, const std::string& msg,
                     std::string_view signer_name, const git_time* when, const CommitSigner& sign) {
  // Never empty, which matters because libgit2 refuses a signature without a name.
  const std::string name = person_name(signer_name);
  git_signature* raw_sig = nullptr;
  if (when) {
    check(git_signature_new(&raw_sig, name.c_str(), PEXA_NOREPLY_EMAIL, when->time, when->offset),
          "commit signature");
  } else {
    check(git_signature_now(&raw_sig, name.c_str(), PEXA_NOREPLY_EMAIL), "commit signature");
  }
  Signature who(raw_sig);

  Buf text;
  // Copies only the pointers, so that data() yields elements that are not const; the commits stay
  // the caller's.
  std::vector<const git_commit*> parent_list = parents;
  check(git_commit_create_buffer(&text, repo, who.get(), who.get(), nullptr, msg.c_str(), tree,
                                 parent_list.size(), parent_list.data()),
        "commit text");
  // Signs the very bytes that are stored below; a change to the text between the two calls would
  // make the signature invalid.
  std::string signature = sign(text.str());
  // libgit2 ends the header field with its own line feed; stock git consumes the armour's last one.
  if (!signature.empty() && signature.back() == '\n') signature.pop_back();

  git_oid id;
  check(git_commit_create_with_signature(&id, repo, text.str().c_str(), signature.c_str(), "gpgsig"),
        "signed commit");
  testing_hooks::crash_point();
  // Has to come before the move: if the old position cannot be journalled this throws, and the
  // branch stays put with the new commit merely unreferenced.
  Checkpoint::before_reference_move(repo, update_ref);
  check(replace_reference(repo, update_ref, id, msg.c_str()), "move branch");
  testing_hooks::crash_point();
  return id;
}

// Passes the address of a filled git_time, which picks the overload above and keeps it from using
// the current time; an offset of 120 means two hours ahead of UTC.
Id write_commit(git_repository* repo, const std::string& update_ref, const git_tree* tree,
                const std::vector<const git_commit*>& parents, const std::string& msg,
                std::string_view signer_name, const When& when, const CommitSigner& sign) {
  git_time time{};
  time.time = when.seconds;
  time.offset = when.offset_minutes;
  time.sign = when.offset_minutes < 0 ? '-' : '+';
  return write_commit(repo, update_ref, tree, parents, msg, signer_name, &time, sign);
}

IndexOnHead index_on_head(git_repository* repo) {
  git_reference* raw_head = nullptr;
  // An unborn HEAD is an error here, while the two functions below answer null or an empty result
  // for it.
  check(git_repository_head(&raw_head, repo), "resolve HEAD");
  Reference head(raw_head);
  IndexOnHead out;
  // HEAD is already resolved, so this is the branch, such as "refs/heads/main", or "HEAD" itself
  // when detached.
  out.ref_name = git_reference_name(head.get());
  git_object* raw_parent = nullptr;
  check(git_reference_peel(&raw_parent, head.get(), GIT_OBJECT_COMMIT), "HEAD commit");
  out.parent.reset(reinterpret_cast<git_commit*>(raw_parent));

  git_index* raw_index = nullptr;
  check(git_repository_index(&raw_index, repo), "index");
  Index index(raw_index);
  git_oid tree_id;
  // Stores the tree objects in the repository, and fails while the index holds unresolved
  // conflicts.
  check(git_index_write_tree(&tree_id, index.get()), "tree from index");
  testing_hooks::crash_point();
  git_tree* raw_tree = nullptr;
  check(git_tree_lookup(&raw_tree, repo, &tree_id), "tree");
  out.tree.reset(raw_tree);
  return out;
}

Repository stage_file_if_changed(const std::filesystem::path& repo_path, std::string_view relative_path) {
  Repository repo = discover_repository(repo_path, ErrorKind::GitFailed);
  const char* workdir = git_repository_workdir(repo.get());
  if (!workdir) fail(ErrorKind::GitFailed, "repository has no work tree");

  git_reference* raw_head = nullptr;
  int rc = git_repository_head(&raw_head, repo.get());
  // Returns before the index is touched; the null at the end comes after the index file has been
  // written.
  if (rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND) return nullptr;
  check(rc, "resolve HEAD");
  Reference head(raw_head);
  git_object* raw_commit = nullptr;
  check(git_reference_peel(&raw_commit, head.get(), GIT_OBJECT_COMMIT), "HEAD commit");
  Commit head_commit(reinterpret_cast<git_commit*>(raw_commit));

  checked_worktree_path(workdir, relative_path);  // no escape, no .git, no link on the way
  git_index* raw_index = nullptr;
  check(git_repository_index(&raw_index, repo.get()), "index");
  Index index(raw_index);
  const std::string rel(relative_path);
  // Changes the index in memory only; the next call puts it on disk.
  check(git_index_add_bypath(index.get(), rel.c_str()), "stage file");
  check(git_index_write(index.get()), "write index");
  testing_hooks::crash_point();
  git_oid tree_id;
  check(git_index_write_tree(&tree_id, index.get()), "tree from index");
  // Compares the tree of the whole index, so entries staged earlier count as a change even when
  // this file has none.
  if (git_oid_equal(&tree_id, git_commit_tree_id(head_commit.get()))) return nullptr;
  return repo;
}

IndexOnHead work_tree_file_on_head(git_repository* repo, std::string_view relative_path) {
  const char* workdir = git_repository_workdir(repo);
  if (!workdir) fail(ErrorKind::GitFailed, "repository has no work tree");
  IndexOnHead out;
  git_reference* raw_head = nullptr;
  int rc = git_repository_head(&raw_head, repo);
  // Nothing is filled in yet, so ref_name is empty too; callers can test parent or tree.
  if (rc == GIT_EUNBORNBRANCH || rc == GIT_ENOTFOUND) return out;
  check(rc, "resolve HEAD");
  Reference head(raw_head);
  out.ref_name = git_reference_name(head.get());
  git_object* raw_parent = nullptr;
  check(git_reference_peel(&raw_parent, head.get(), GIT_OBJECT_COMMIT), "HEAD commit");
  out.parent.reset(reinterpret_cast<git_commit*>(raw_parent));
  git_tree* raw_head_tree = nullptr;
  check(git_commit_tree(&raw_head_tree, out.parent.get()), "HEAD tree");
  Tree head_tree(raw_head_tree);

  const std::filesystem::path file = checked_worktree_path(workdir, relative_path);
  const std::string rel(relative_path);
  struct stat st {};
  // lstat does not follow a final symbolic link, so a link is refused like a folder or a missing
  // file.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    fail(ErrorKind::GitFailed, "stage file: " + rel + " is no regular file");
  // As staging records it: through the repository's filters, executable by the owner's bit.
  git_tree_update update{};
  update.action = GIT_TREE_UPDATE_UPSERT;
  check(git_blob_create_from_workdir(&update.id, repo, rel.c_str()), "stage file");
  // Mode 0755 is recorded as executable, 0644 as a plain blob; group and other bits do not count.
  update.filemode = (st.st_mode & S_IXUSR) ? GIT_FILEMODE_BLOB_EXECUTABLE : GIT_FILEMODE_BLOB;
  // Borrows rel's buffer, so rel must live until the tree is made.
  update.path = rel.c_str();
  git_oid tree_id;
  // Starts from HEAD's tree, so whatever else is staged stays out; the upsert replaces the path's
  // entry or adds it.
  check(git_tree_create_updated(&tree_id, repo, head_tree.get(), 1, &update), "tree with file");
  git_tree* raw_tree = nullptr;
  check(git_tree_lookup(&raw_tree, repo, &tree_id), "tree");
  out.tree.reset(raw_tree);
  return out;
}

}  // namespace pexa::git
