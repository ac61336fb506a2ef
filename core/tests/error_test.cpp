/*
 * Checks how error kinds turn into text codes, how CoreError keeps its detail apart from that
 * code, and how storage trouble is recognised from a detail's wording or an errno value. The tests
 * share no state and can run in any order.
 */
#include "base/error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <string>

using namespace pexa;

TEST(CoreError, EveryKindHasOneDistinctSnakeCaseCode) {
  std::set<std::string> seen;
  // Relies on the kinds being numbered from 0 without gaps, since each integer is cast straight to
  // a kind.
  for (int k = 0; k < kErrorKindCount; ++k) {
    std::string code(error_code(static_cast<ErrorKind>(k)));
    EXPECT_FALSE(code.empty());
    EXPECT_EQ(code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << code;
    // insert reports false for a code already in the set, which is how two kinds sharing a code
    // are caught.
    EXPECT_TRUE(seen.insert(code).second) << code;
  }
  EXPECT_EQ(error_code(ErrorKind::NotInGitRepo), "not_in_git_repo");
  EXPECT_EQ(error_code(ErrorKind::KeyStorageFailed), "key_storage_failed");
  EXPECT_EQ(error_code(ErrorKind::RetireReasonRequired), "retire_reason_required");
  EXPECT_EQ(error_code(ErrorKind::RepositoryBusy), "repository_busy");
}

TEST(CoreError, DetailNeverShowsInTheCode) {
  CoreError e(ErrorKind::KeyStorageFailed, "secret service said no");
  EXPECT_STREQ(e.what(), "key_storage_failed");
  EXPECT_EQ(e.code(), "key_storage_failed");
  EXPECT_EQ(e.detail(), "secret service said no");
}

TEST(CoreError, AFullDiskOrAReadOnlyFileSystemIsSaidWhateverWrapsIt) {
  struct Case {
    ErrorKind given;
    std::string detail;
    ErrorKind expected;
  };
  // The same "No space left on device" text turns GitFailed into DiskFull but leaves
  // KeyStorageFailed alone, so the given kind matters as well as the wording.
  const Case cases[] = {
      {ErrorKind::GitFailed, "failed to write 'objects/ab/tmp': No space left on device",
       ErrorKind::DiskFull},
      {ErrorKind::ReadFailed, "POL-001.md: Disk quota exceeded", ErrorKind::DiskFull},
      {ErrorKind::RemoteUnreachable, "fetch: failed to write pack: No space left on device",
       ErrorKind::DiskFull},
      {ErrorKind::GitFailed, "failed to make directory: Read-only file system",
       ErrorKind::RepositoryReadOnly},
      {ErrorKind::GitFailed, "the remote answered 500", ErrorKind::GitFailed},
      // A kind that already names what to do keeps it.
      {ErrorKind::KeyStorageFailed, "No space left on device", ErrorKind::KeyStorageFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.detail);
    EXPECT_EQ(CoreError(c.given, c.detail).kind(), c.expected);
  }
  EXPECT_EQ(storage_error_kind(ENOSPC), ErrorKind::DiskFull);
  EXPECT_EQ(storage_error_kind(EDQUOT), ErrorKind::DiskFull);
  EXPECT_EQ(storage_error_kind(EROFS), ErrorKind::RepositoryReadOnly);
  // An errno that is neither a full disk nor a read-only file system gives no kind, so callers
  // must handle the empty result.
  EXPECT_EQ(storage_error_kind(EACCES), std::nullopt);
}
