/*
 * Opens repositories through libgit2 and turns its errors and object ids into strings.
 */
#include "git.h"

#include <mutex>

namespace pexa::git {

void init() {
  static std::once_flag once;
  std::call_once(once, [] { git_libgit2_init(); });
}

std::string last_error_message() {
  const git_error* e = git_error_last();
  return (e && e->message) ? std::string(e->message) : std::string();
}

Repository open(const std::string& path) {
  init();
  git_repository* raw = nullptr;
  int rc = git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
  // Tested before `check`, which would report a missing repository as a general git failure.
  if (rc == GIT_ENOTFOUND) throw CoreError(ErrorKind::NotInGitRepo, path);
  check(rc, "open repository");
  return Repository(raw);
}

std::string oid_hex(const git_oid& oid) {
  // One byte more than the hex digits, for the terminating NUL.
  char out[GIT_OID_HEXSZ + 1];
  git_oid_tostr(out, sizeof out, &oid);
  return std::string(out);
}

}  // namespace pexa::git
