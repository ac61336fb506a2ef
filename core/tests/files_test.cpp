#include "base/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

using namespace pexa;
namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pexa-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path write(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  fs::path sparse(const std::string& name, std::uintmax_t size) {
    fs::path p = write(name, "");
    fs::resize_file(p, size);
    return p;
  }
  static ErrorKind kind_of(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const CoreError& e) {
      return e.kind();
    }
    ADD_FAILURE() << "no CoreError";
    return ErrorKind::GitFailed;
  }
  fs::path dir_;
};

TEST_F(FilesTest, ReadsWholeRegularFileWithinLimit) {
  auto p = write("a.txt", std::string("x\0y", 3));
  auto bytes = read_regular_file_capped(p, 3);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("x\0y", 3));
  EXPECT_EQ(read_regular_text_capped(p, 100), std::string("x\0y", 3));
  EXPECT_TRUE(read_regular_file_capped(write("empty", ""), 0).empty());
}

TEST_F(FilesTest, LimitIsInclusive) {
  auto at = sparse("at", IMPORT_MAX_BYTES);
  auto over = sparse("over", IMPORT_MAX_BYTES + 1);
  EXPECT_EQ(read_regular_file_capped(at, IMPORT_MAX_BYTES).size(), IMPORT_MAX_BYTES);
  EXPECT_EQ(kind_of([&] { read_regular_file_capped(over, IMPORT_MAX_BYTES); }), ErrorKind::AssetTooLarge);
  EXPECT_EQ(kind_of([&] {
              read_regular_file_capped(over, IMPORT_MAX_BYTES, ErrorKind::ReadFailed,
                                       ErrorKind::ExportFailed);
            }),
            ErrorKind::ExportFailed);
}

TEST_F(FilesTest, RefusesWhatIsNotARegularFile) {
  fs::path fifo = dir_ / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_ / "folder");
  fs::create_directory_symlink(dir_ / "folder", dir_ / "link-to-folder");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  for (const char* name : {"pipe", "folder", "link-to-folder", "dangling", "missing"}) {
    SCOPED_TRACE(name);
    // A named pipe without a writer must be refused, not waited on.
    EXPECT_EQ(kind_of([&] { read_regular_file_capped(dir_ / name, 1000); }), ErrorKind::ReadFailed);
    EXPECT_EQ(kind_of([&] { read_regular_file_capped(dir_ / name, 1000, ErrorKind::AssetInvalid); }),
              ErrorKind::AssetInvalid);
  }
}

TEST_F(FilesTest, FollowsLinksToRegularFiles) {
  auto target = write("target", "hello");
  fs::create_symlink(target, dir_ / "link");
  auto facts = stat_following_links(dir_ / "link");
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->regular);
  EXPECT_EQ(facts->size, 5u);
  EXPECT_EQ(read_regular_text_capped(dir_ / "link", 5), "hello");
  EXPECT_FALSE(stat_following_links(dir_ / "missing"));
  auto folder = stat_following_links(dir_);
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->regular);
}

TEST_F(FilesTest, UnreadableFileIsReadFailed) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  auto p = write("secret", "x");
  fs::permissions(p, fs::perms::none);
  EXPECT_EQ(kind_of([&] { read_regular_file_capped(p, 10); }), ErrorKind::ReadFailed);
}

TEST(Utf8Lossy, ReplacesEachIllFormedSubsequenceOnce) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  for (const Case& c : std::vector<Case>{
           {"plain/ascii.md", "plain/ascii.md"},
           {"gr\xC3\xBC\xC3\x9F", "gr\xC3\xBC\xC3\x9F"},
           {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
           {"a\xFF"
            "b",
            "a" + r + "b"},
           {"\xC3", r},
           {"\xE2\x82", r},  // truncated three-byte sequence: one replacement
           {"\xE2\x82"
            "a",
            r + "a"},
           {"\xC0\xAF", r + r},                  // overlong
           {"\xED\xA0\x80", r + r + r},          // surrogate
           {"\xF4\x90\x80\x80", r + r + r + r},  // past U+10FFFF
       }) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
  }
}

TEST(Utf8Lossy, PerByteReplacesEveryByteOfABrokenSequence) {
  const std::string r = "\xEF\xBF\xBD";
  for (const auto& [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"gr\xC3\xBC\xF0\x9F\x98\x80", "gr\xC3\xBC\xF0\x9F\x98\x80"},
           {"\xE2\x82"
            "a",
            r + r + "a"},
           {"\xF0\x9F\x98", r + r + r},
           {"\xC0\xAF", r + r},
           {"\xED\xA0\x80", r + r + r},
           {"a\xFF", "a" + r},
       }) {
    EXPECT_EQ(utf8_lossy(in, Utf8Replacement::PerByte), out);
  }
}

}  // namespace
