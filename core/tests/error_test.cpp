#include "base/error.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace pexa;

TEST(CoreError, EveryKindHasOneDistinctSnakeCaseCode) {
  std::set<std::string> seen;
  for (int k = 0; k < kErrorKindCount; ++k) {
    std::string code(error_code(static_cast<ErrorKind>(k)));
    EXPECT_FALSE(code.empty());
    EXPECT_EQ(code.find_first_not_of("abcdefghijklmnopqrstuvwxyz_"), std::string::npos) << code;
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
