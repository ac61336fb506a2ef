/*
 * Supplies ObjectMemo with its key's folder, shared by linked worktrees, and with the presence
 * check that find runs before answering from memory.
 */
#include "version_control/object_memo.h"

#include "version_control/libgit2.h"

namespace pexa::git {

std::string memo_folder(git_repository* repo) {
  const char* dir = git_repository_commondir(repo);
  return dir ? dir : "";
}

bool repository_holds(git_repository* repo, const git_oid& object) {
  git_odb* raw = nullptr;
  if (git_repository_odb(&raw, repo) < 0) return false;
  Odb odb(raw);
  return git_odb_exists(odb.get(), &object) == 1;
}

}  // namespace pexa::git
