/*
 * Reads and moves the references of one repository through libgit2. Lookups fold a missing
 * reference, a failed read and the wrong kind into one empty or false answer, so callers cannot
 * tell them apart. Both ways of moving a reference let Checkpoint act first and then go through
 * replace_reference, which picks how the write is done; they differ in whether a failure throws or
 * is answered.
 */
#include "version_control/reference_moves.h"

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string_view>

#include "version_control/checkpoint.h"
#include "version_control/objects.h"
#include "version_control/reference_range.h"

namespace pexa::git {

std::optional<std::string> head_branch_name(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, "HEAD") < 0) return std::nullopt;
  Reference head(raw);
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
  const char* target = git_reference_symbolic_target(head.get());
  if (!target) return std::nullopt;
  std::string_view t(target);
  // A target shorter than the prefix just compares unequal. With "refs/heads/feature/a", the 11
  // characters of the prefix go and "feature/a" is answered.
  if (t.substr(0, 11) != "refs/heads/") return std::nullopt;
  return std::string(t.substr(11));
}

std::optional<git_oid> direct_target(git_repository* repo, const std::string& name) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, name.c_str()) < 0) return std::nullopt;
  Reference ref(raw);
  if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) return std::nullopt;
  const git_oid* id = git_reference_target(ref.get());
  if (!id) return std::nullopt;
  // Answered by value, since the pointer belongs to the reference freed on return.
  return *id;
}

std::optional<git_oid> direct_commit(git_repository* repo, const std::string& name) {
  std::optional<git_oid> id = direct_target(repo, name);
  if (!id) return std::nullopt;
  git_object* obj = nullptr;
  // Asking for the commit type makes the lookup fail for an object that is absent or of another
  // type, such as an annotated tag.
  if (git_object_lookup(&obj, repo, &*id, GIT_OBJECT_COMMIT) < 0) return std::nullopt;
  Object commit(obj);
  return id;
}

bool reference_exists(git_repository* repo, const std::string& name) {
  const PackedLookup packed = packed_reference(repo, name);
  // Only the Libgit2 kind leaves the question open; any other answer is final and opens no
  // reference.
  if (packed.kind != PackedLookup::Kind::Libgit2) return packed.kind == PackedLookup::Kind::Packed;
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, name.c_str()) != 0) return false;
  Reference ref(raw);
  return true;
}

int replace_reference(git_repository* repo, const std::string& name, const git_oid& id, const char* reflog) {
  struct stat st;
  const std::filesystem::path loose = std::filesystem::path(git_repository_commondir(repo)) / name;
  // HEAD and other names outside refs/ go the general way, as does a name with no regular loose
  // file, such as one that is only packed.
  if (name.rfind("refs/", 0) != 0 || ::lstat(loose.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    git_reference* raw = nullptr;
    const int rc = git_reference_create(&raw, repo, name.c_str(), &id, 1, reflog);
    git_reference_free(raw);
    return rc;
  }
  git_transaction* raw = nullptr;
  if (const int rc = git_transaction_new(&raw, repo); rc < 0) return rc;
  const std::unique_ptr<git_transaction, decltype(&git_transaction_free)> tx(raw, git_transaction_free);
  // The lock must come before the new target is set. Nothing is written until the commit, so an
  // early return drops the transaction and leaves the reference as it was.
  if (const int rc = git_transaction_lock_ref(tx.get(), name.c_str()); rc < 0) return rc;
  if (const int rc = git_transaction_set_target(tx.get(), name.c_str(), &id, nullptr, reflog); rc < 0)
    return rc;
  return git_transaction_commit(tx.get());
}

void move_reference(git_repository* repo, const std::string& name, const git_oid& id, const char* reflog,
                    const char* what) {
  Checkpoint::before_reference_move(repo, name);
  // Another program's lock of the reference may be a moment's; it is waited for briefly.
  check(retry_while_locked([&] { return replace_reference(repo, name, id, reflog); }), what);
}

bool try_move_reference(git_repository* repo, const std::string& name, const git_oid& id,
                        const char* reflog) {
  try {
    Checkpoint::before_reference_move(repo, name);
  } catch (...) {
    // Without its checkpoint the reference is not moved.
    return false;
  }
  // Tried once: a lock held by another program answers false instead of being waited for.
  return replace_reference(repo, name, id, reflog) == 0;
}

void delete_reference_if_present(git_repository* repo, const std::string& name) {
  git_reference* raw = nullptr;
  // Leaves before the checkpoint, which is thus called only for a reference that was found.
  if (git_reference_lookup(&raw, repo, name.c_str()) != 0) return;
  Reference ref(raw);
  try {
    Checkpoint::before_reference_move(repo, name);
  } catch (...) {
    return;
  }
  (void)git_reference_delete(ref.get());
}

std::vector<std::string> local_branch_names(git_repository* repo) {
  // Only the names below refs/heads/: a branch listing would read every reference, each tag too.
  std::vector<std::string> names = reference_names(repo, "refs/heads/*", "list branches");
  for (std::string& name : names) name.erase(0, std::string_view("refs/heads/").size());
  return names;
}

}  // namespace pexa::git
