/*
 * Checks the reading side of assets: which path spellings are accepted, which assets a Markdown
 * body refers to, and how a reference is read, resolved and verified against the work tree. The
 * path and Markdown tests work on plain strings. The rest share a fixture whose assets folder
 * holds a file named by its hash, a link that stays inside, a link that leads out and a subfolder.
 * Reading and resolving report a bad reference by throwing, while verification answers false and
 * throws when there is no repository.
 */
#include "store/assets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/error.h"
#include "base/hash.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/libgit2.h"

namespace pexa {
namespace {

using pexa::test::error_of;

namespace fs = std::filesystem;

std::string bytes_text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(AssetPaths, CleanAndNot) {
  // Doubled and trailing slashes and "." segments are tolerated after the folder name, and a
  // backslash is an ordinary character of the file name.
  for (const char* clean :
       {"assets/x.png", "assets//x.png", "assets/x.png/", "assets/./x.png", "assets/a\\b.png"})
    EXPECT_TRUE(is_clean_asset_path(clean)) << clean;
  // The path must begin with exactly "assets/" and name one entry directly below it; a leading
  // "./", any "..", a nested folder and a different case are refused.
  for (const char* not_clean :
       {"/assets/x.png", "./assets/x.png", "assets/../x.png", "assets/a/x.png", "assets", "assets/",
        "assets/.", "assets/..", "Assets/x.png", "", "x.png", "../assets/x.png"})
    EXPECT_FALSE(is_clean_asset_path(not_clean)) << not_clean;
  // The explicit length of 10 keeps the embedded zero byte in the view; built from the literal
  // alone, it would end at "assets/a".
  EXPECT_FALSE(is_clean_asset_path(std::string_view("assets/a\0b", 10)));
  // The cut is at the first '#', so everything after it is dropped, including a second one.
  EXPECT_EQ(asset_path_part("assets/a.png#w=50#x"), "assets/a.png");
}

TEST(ReferencedAssets, LinksAndImagesInOrderWithoutRepeats) {
  // Mixes places that count (images, links, table cells, used reference definitions, struck text)
  // with places that do not: an unused definition, code spans, indented code, raw HTML, and paths
  // that leave or nest below the folder.
  const char* body =
      "![Plan](assets/a.png)\n\n"
      "See ![again](assets/a.png#w=50), [the form](assets/b.pdf) and [the web](https://example.com/x).\n\n"
      "| col |\n|---|\n| [cell](assets/c.png) |\n\n"
      "A [reference][ref] link.\n\n"
      "[ref]: assets/d.png\n"
      "[unused]: assets/e.png\n\n"
      "`[code](assets/f.png)`\n\n"
      "    [indented](assets/g.png)\n\n"
      "<img src=\"assets/h.png\"> <a href=\"assets/i.png\">x</a>\n\n"
      "[outside](assets/../j.png) [nested](assets/k/l.png) ~~[struck](assets/m.png)~~\n";
  // a.png appears once although its second mention carries a size, so fragments are removed before
  // repeats are.
  EXPECT_EQ(referenced_assets(body), (std::vector<std::string>{"assets/a.png", "assets/b.pdf", "assets/c.png",
                                                               "assets/d.png", "assets/m.png"}));
  EXPECT_TRUE(referenced_assets("").empty());
}

class AssetFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = test::make_repo_with_files(tmp_ / "company", {{"POL-001.md", "x"}});
    content_ = "picture bytes";
    name_ = hash_bytes(content_) + ".png";
    // Nothing here commits the assets, so the tests show that the work tree is what gets read.
    // This file is written before the links because they need the folder to exist.
    test::write_file(repo_ / "assets" / name_, content_);
    test::write_file(tmp_ / "secret.txt", "outside");
    fs::create_symlink(tmp_ / "secret.txt", repo_ / "assets" / "leak.txt");
    // A relative link target is resolved from the folder holding the link, so this one stays
    // inside assets/.
    fs::create_symlink(name_, repo_ / "assets" / "alias.png");
    fs::create_directory(repo_ / "assets" / "folder");
  }
  test::TempDir tmp_;
  fs::path repo_;
  std::string content_, name_;
};

TEST_F(AssetFiles, ReadAssetStaysInsideTheWorkTree) {
  EXPECT_EQ(bytes_text(read_asset(OpenedRepository(repo_), "assets/" + name_ + "#w=50")), content_);
  EXPECT_EQ(bytes_text(read_asset(OpenedRepository(repo_), "assets//" + name_)), content_);
  // A link is followed as long as it ends inside the work tree.
  EXPECT_EQ(bytes_text(read_asset(OpenedRepository(repo_), "assets/alias.png")), content_);
  EXPECT_EQ(error_of([&] { read_asset(OpenedRepository(repo_), "assets/leak.txt"); }),
            ErrorKind::InvalidPath);
  // The target exists inside the repository and is still refused, since the spelling of the path
  // is judged.
  EXPECT_EQ(error_of([&] { read_asset(OpenedRepository(repo_), "assets/../POL-001.md"); }),
            ErrorKind::InvalidPath);
  EXPECT_EQ(error_of([&] { read_asset(OpenedRepository(repo_), "assets/missing.png"); }),
            ErrorKind::ReadFailed);
  EXPECT_EQ(error_of([&] { read_asset(OpenedRepository(repo_), "assets/folder"); }), ErrorKind::ReadFailed);
}

TEST_F(AssetFiles, AWholeAssetsFolderLinkedOutIsRefused) {
  fs::path other = test::make_repo_with_files(tmp_ / "other", {{"a.md", "x"}});
  // The file behind the link exists and its hash fits its name; the refusal rests on the folder
  // lying outside this work tree.
  fs::create_directory_symlink(repo_ / "assets", other / "assets");
  EXPECT_EQ(error_of([&] { read_asset(OpenedRepository(other), "assets/" + name_); }),
            ErrorKind::InvalidPath);
  EXPECT_EQ(error_of([&] { resolve_asset_path(RepositoryOnFirstUse(other), "assets/" + name_); }),
            ErrorKind::InvalidPath);
  EXPECT_FALSE(verify_referenced_assets(OpenedRepository(other), "![x](assets/" + name_ + ")", std::nullopt));
}

TEST_F(AssetFiles, ResolveAssetPath) {
  // The starting point may be a file inside the repository, and the size fragment is dropped from
  // the result.
  EXPECT_EQ(resolve_asset_path(RepositoryOnFirstUse(repo_ / "POL-001.md"), "assets/" + name_ + "#w=25"),
            repo_ / "assets" / name_);
  // The path of the link itself is returned, not that of its target.
  EXPECT_EQ(resolve_asset_path(RepositoryOnFirstUse(repo_), "assets/alias.png"),
            repo_ / "assets" / "alias.png");
  EXPECT_EQ(error_of([&] { resolve_asset_path(RepositoryOnFirstUse(repo_), "POL-001.md"); }),
            ErrorKind::InvalidPath);
  EXPECT_EQ(error_of([&] { resolve_asset_path(RepositoryOnFirstUse(repo_), "assets/leak.txt"); }),
            ErrorKind::InvalidPath);
  EXPECT_EQ(error_of([&] { resolve_asset_path(RepositoryOnFirstUse(repo_), "assets/missing.png"); }),
            ErrorKind::ReadFailed);
  EXPECT_EQ(error_of([&] { resolve_asset_path(RepositoryOnFirstUse(repo_), "assets/folder"); }),
            ErrorKind::ReadFailed);
  EXPECT_EQ(error_of([&] { resolve_asset_path(RepositoryOnFirstUse(tmp_ / "nowhere"), "assets/" + name_); }),
            ErrorKind::NotInGitRepo);
  // With both a bad path and no repository, the path is reported, so it is checked first.
  EXPECT_EQ(error_of([&] { resolve_asset_path(RepositoryOnFirstUse(tmp_ / "nowhere"), "assets/../x.png"); }),
            ErrorKind::InvalidPath);
}

TEST_F(AssetFiles, VerifyReferencedAssets) {
  const std::string good = "![p](assets/" + name_ + "#w=50)";
  // 64 hex digits give the name the shape of a hash, so it is held to its content, unlike
  // "not-hashed.pdf" below.
  const std::string missing_name = std::string(64, 'a') + ".png";
  struct Case {
    std::string body;
    std::optional<std::string> extra;
    bool ok;
  } cases[] = {
      {good, std::nullopt, true},
      {good + " [f](assets/not-hashed.pdf) [g](assets/missing.pdf)", std::nullopt, true},
      {"[m](assets/" + missing_name + ")", std::nullopt, false},
      {"", "assets/" + name_, true},
      {"", "assets/" + missing_name, false},
      {"", "assets/" + name_ + "#w=50", false},  // the extra reference is tested whole
      {"", "../x.png", false},
      {"![p](assets//" + name_ + ")", std::nullopt, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verify_referenced_assets(OpenedRepository(repo_), c.body, c.extra), c.ok) << c.body;

  // Upper-case hex names never verify; altered bytes and odd spellings of the path are caught.
  std::string upper = hash_bytes(content_);
  // std::toupper is undefined for negative values, hence the detour through unsigned char.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  test::write_file(repo_ / "assets" / (upper + ".png"), content_);
  EXPECT_FALSE(
      verify_referenced_assets(OpenedRepository(repo_), "![u](assets/" + upper + ".png)", std::nullopt));
  // Has to come after the cases above, which need the file's bytes to match its name.
  test::write_file(repo_ / "assets" / name_, "altered");
  EXPECT_FALSE(verify_referenced_assets(OpenedRepository(repo_), good, std::nullopt));
  EXPECT_FALSE(
      verify_referenced_assets(OpenedRepository(repo_), "![p](assets/./" + name_ + ")", std::nullopt));

  // A link under assets/ that leads outside fails even when the bytes there match the name.
  std::string outside_name = hash_bytes(std::string("outside")) + ".txt";
  // secret.txt holds the text "outside", so the hash in the link's name is correct and its
  // location is the one fault.
  fs::create_symlink(tmp_ / "secret.txt", repo_ / "assets" / outside_name);
  EXPECT_FALSE(
      verify_referenced_assets(OpenedRepository(repo_), "[s](assets/" + outside_name + ")", std::nullopt));
  // A missing repository is an error, not a failed verification.
  EXPECT_EQ(
      error_of([&] { verify_referenced_assets(OpenedRepository(tmp_ / "nowhere"), good, std::nullopt); }),
      ErrorKind::NotInGitRepo);
}

}  // namespace
}  // namespace pexa
