#include "base/paths.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "base/error.h"
#include "support/errors.h"
#include "version_control/commit_text.h"

namespace fs = std::filesystem;
using pexa::CoreError;
using pexa::ErrorKind;

namespace {

using pexa::test::error_of;

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "pexa-paths-XXXXXX").string();
    path_ = fs::path(mkdtemp(tmpl.data()));
  }
  ~TempDir() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(SafeComponent, Table) {
  struct Case {
    const char* name;
    bool safe;
  } cases[] = {
      {"QM-001", true}, {"a.b_c-d", true}, {"v1.2", true}, {"", false},    {".hidden", false},
      {"a..b", false},  {"..", false},     {"a/b", false}, {"a b", false}, {"a\\b", false},
      {"ä", false},     {"a\nb", false},   {"a:b", false}, {"-x", true},   {"x.", true},
  };
  for (const auto& c : cases) EXPECT_EQ(pexa::is_safe_component(c.name), c.safe) << c.name;
}

TEST(CheckedWorktreePath, RefusesEscapesAndGitFolder) {
  TempDir t;
  for (const char* bad : {"", "/etc/passwd", "../x", "a/../../x", "a//b", "./a", ".git/config",
                          ".GIT/hooks/x", "sub/.git/x", "a/"}) {
    EXPECT_EQ(error_of([&] { pexa::checked_worktree_path(t.path(), bad); }), ErrorKind::InvalidPath) << bad;
  }
  EXPECT_EQ(pexa::checked_worktree_path(t.path(), ".pexa/comments/x.json"),
            fs::canonical(t.path()) / ".pexa/comments/x.json");
}

TEST(CheckedWorktreePath, RefusesSymlinkOnTheWay) {
  TempDir t, outside;
  fs::create_directory_symlink(outside.path(), t.path() / "docs");
  fs::create_symlink(outside.path() / "nowhere", t.path() / "dangling.md");
  EXPECT_EQ(error_of([&] { pexa::checked_worktree_path(t.path(), "docs/a.md"); }), ErrorKind::InvalidPath);
  EXPECT_EQ(error_of([&] { pexa::checked_worktree_path(t.path(), "dangling.md"); }), ErrorKind::InvalidPath);
}

TEST(WriteWorktreeFile, CreatesFoldersAndReplacesContent) {
  TempDir t;
  pexa::write_worktree_file(t.path(), "a/b/c.md", "one");
  pexa::write_worktree_file(t.path(), "a/b/c.md", "two");
  EXPECT_EQ(slurp(t.path() / "a/b/c.md"), "two");
}

TEST(WriteWorktreeFile, NeverWritesThroughALink) {
  TempDir t, outside;
  fs::create_directory_symlink(outside.path(), t.path() / "linked");
  fs::create_symlink(outside.path() / "planted.md", t.path() / "dangling.md");
  fs::create_directories(t.path() / "deep");
  fs::create_symlink(outside.path(), t.path() / "deep" / "inner");
  for (const char* rel : {"linked/x.md", "dangling.md", "deep/inner/y/z.md"}) {
    EXPECT_EQ(error_of([&] { pexa::write_worktree_file(t.path(), rel, "x"); }), ErrorKind::InvalidPath)
        << rel;
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(fs::exists(outside.path() / "planted.md"));
}

TEST(CommitText, OneLineAndPersonName) {
  EXPECT_EQ(pexa::one_line("a\nb\r\tc\x7f"), "a b  c ");
  EXPECT_EQ(pexa::one_line("x\xe2\x80\xa8y\xc2\x85z"), "x y z");
  EXPECT_EQ(pexa::one_line("Grüße"), "Grüße");
  EXPECT_EQ(pexa::person_name("  Ann <a@b>\nSigned-off-by: x "), "Ann a@b Signed-off-by: x");
  EXPECT_EQ(pexa::person_name(" <>\n "), "pexa");
  EXPECT_EQ(pexa::person_name(""), "pexa");
}
