/*
 * Exercises capped reads, a stat that follows links, file replacement and UTF-8 repair against
 * real files. The fixture gives each file test a folder of its own, its helpers fill that folder,
 * and kind_of turns a thrown CoreError into a kind that can be compared. The replacement tests
 * also list the folder afterwards, because a correct target with a stray file beside it still
 * counts as a failure. The UTF-8 tests are plain input and output tables and touch no disk.
 */
#include "base/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "base/resources.h"

using namespace pexa;
namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and test name keep tests that run at the same time out of each other's
    // folder.
    dir_ = fs::temp_directory_path() / ("pexa-files-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Removing an entry needs write and search permission on its folder, not on the entry, so
    // restoring dir_ is enough even when a test left an unreadable file inside.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  fs::path write(const std::string& name, const std::string& content) {
    fs::path p = dir_ / name;
    // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  fs::path sparse(const std::string& name, std::uintmax_t size) {
    fs::path p = write(name, "");
    // Growing an empty file this way normally leaves a hole, so even IMPORT_MAX_BYTES + 1 takes
    // hardly any disk space, and it reads back as zeros.
    fs::resize_file(p, size);
    return p;
  }
  // Catches CoreError alone; any other exception escapes and fails the running test.
  static ErrorKind kind_of(const std::function<void()>& fn) {
    try {
      fn();
    } catch (const CoreError& e) {
      return e.kind();
    }
    // Reached when fn returns normally. ADD_FAILURE does not leave the function, so the kind
    // returned below is only a filler: the test has already failed.
    ADD_FAILURE() << "no CoreError";
    return ErrorKind::GitFailed;
  }
  fs::path dir_;
};

TEST_F(FilesTest, ReadsWholeRegularFileWithinLimit) {
  // The explicit length keeps all three bytes; built from the pointer alone, the string would end
  // at the NUL and hold just "x".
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
  // Different kinds for a failed read and for an oversized file show that size is reported through
  // the fourth argument, not the third.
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
    // The third argument takes the place of the default ReadFailed for each of these five names.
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
  // Five is the length of "hello", so the facts describe the target and not the link.
  EXPECT_EQ(facts->size, 5u);
  EXPECT_EQ(read_regular_text_capped(dir_ / "link", 5), "hello");
  EXPECT_FALSE(stat_following_links(dir_ / "missing"));
  // A folder does yield facts, with regular false; an empty result is what the missing path gave
  // above.
  auto folder = stat_following_links(dir_);
  ASSERT_TRUE(folder);
  EXPECT_FALSE(folder->regular);
}

TEST_F(FilesTest, UnreadableFileIsReadFailed) {
  // Root is not held back by mode bits, so the read would succeed and the expectation fail.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  auto p = write("secret", "x");
  fs::permissions(p, fs::perms::none);
  EXPECT_EQ(kind_of([&] { read_regular_file_capped(p, 10); }), ErrorKind::ReadFailed);
}

// Names in `folder`, sorted, to show that nothing was left beside a target.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  // Directory iteration has no defined order, hence the sort before comparing with a fixed list.
  for (const auto& entry : fs::directory_iterator(folder)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A writer killed between creating its new file and renaming it leaves that file behind; the next
// replace goes through and leaves nothing beside the target.
TEST_F(FilesTest, ALeftOverOfAKilledWriterDoesNotBlockTheNextReplace) {
  struct Case {
    const char* left_over;
    ReplaceOptions options;
  };
  ReplaceOptions given;
  given.fixed_name = ".own-name.tmp";
  ReplaceOptions unique;
  unique.temp = TempName::Unique;
  for (const Case& c :
       {Case{"pin.pexa-new", {}}, Case{".own-name.tmp", given}, Case{".pin.abcdefghij.tmp", unique}}) {
    SCOPED_TRACE(c.left_over);
    // The three cases share one fixture folder, so it is rebuilt to keep one case's files out of
    // the next listing.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    write("pin", "old\n");
    const fs::path left = write(c.left_over, "half a wri");
    fs::permissions(left, fs::perms::owner_read);  // even one the next writer could not open
    Fd folder(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(folder.get(), 0);
    const std::optional<ReplaceFailure> failure = replace_file_in(folder.get(), "pin", "new\n", c.options);
    ASSERT_FALSE(failure) << failure->step << " " << failure->file << ": " << std::strerror(failure->error);
    EXPECT_EQ(read_all(dir_ / "pin"), "new\n");
    // A unique name never touches another's file; a fixed one is the program's own, so it goes.
    const std::vector<std::string> expected = c.options.temp == TempName::Unique
                                                  ? std::vector<std::string>{c.left_over, "pin"}
                                                  : std::vector<std::string>{"pin"};
    // The expected names must be in sorted order: '.' comes before 'p', so the unique left-over
    // precedes "pin".
    EXPECT_EQ(names_in(dir_), expected);
  }
}

// On a disk without room the write comes back short and then fails: the answer is disk_full
// whatever the caller's own code, the target keeps its bytes and no new file stays beside it.
TEST_F(FilesTest, AFullDiskIsDiskFullAndLeavesTheTargetAsItWas) {
  if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  const fs::path disk = dir_ / "disk";
  fs::create_directories(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0)
    GTEST_SKIP() << "this machine cannot mount a tmpfs: " << std::strerror(errno);
  // The destructor also runs when an ASSERT leaves the test early, and it runs before TearDown,
  // whose remove_all could not delete a folder that is still a mount point.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{disk};
  std::ofstream(disk / "settings", std::ios::binary) << "kept";
  struct statvfs st {};
  ASSERT_EQ(::statvfs(disk.c_str(), &st), 0);
  // Free blocks times block size gives bytes: 63 blocks of 4096 are 258048, of which the filler
  // takes 249856 and leaves two blocks.
  const std::uint64_t room = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
  {
    // All the room but 8 KiB, so the new file's first bytes still fit.
    Fd filler(::open((disk / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_GE(filler.get(), 0);
    // Reserves real blocks, where a resize would only leave a hole. The error number is the return
    // value, so it is compared with 0 directly.
    ASSERT_EQ(::posix_fallocate(filler.get(), 0, static_cast<off_t>(room - 8 * 1024)), 0);
  }
  const std::string bytes(64 * 1024, 'x');
  for (TempName temp : {TempName::Fixed, TempName::Unique}) {
    // GitFailed is the caller's own code here, and DiskFull must win over it under both ways of
    // naming the new file.
    EXPECT_EQ(
        kind_of([&] { replace_file_durably(disk / "settings", bytes, ErrorKind::GitFailed, 0644, temp); }),
        ErrorKind::DiskFull);
    EXPECT_EQ(read_all(disk / "settings"), "kept");
    EXPECT_EQ(names_in(disk), (std::vector<std::string>{"filler", "settings"}));
  }
}

TEST(Utf8Lossy, ReplacesEachIllFormedSubsequenceOnce) {
  struct Case {
    std::string in, out;
  };
  const std::string r = "\xEF\xBF\xBD";
  // Some literals are split because a hex escape takes every hex digit that follows: "\xFFb" would
  // be one escape. In E2 82 61 the 'a' cannot continue the sequence, so the two bytes before it
  // become one mark and the 'a' survives. After ED the second byte may not exceed 9F, so ED, A0
  // and 80 each fail alone and give three marks.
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

// The modes part only where a valid start is cut short: E2 82 gives two marks here and one by
// default. C0 AF gives two in both, since each byte is already ill-formed by itself.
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
