/*
 * Imports files into a scratch repository and checks the resulting draft down to its bytes.
 * Adoption stores the source unchanged under a name made from its hash and links to it from the
 * body; conversion also stores the source, but swaps image tokens in the body for the paths of
 * scaled pictures. A successful import ends on a new wip/ branch, so tests that import repeatedly
 * go back to main in between. Refused imports are checked for leaving no branch, file or commit
 * behind.
 */
#include "authoring/import.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/credential_store.h"
#include "base/error.h"
#include "base/hash.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "store/assets.h"
#include "store/document.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::sh_quote;

namespace {

using pexa::test::kind_of;

using Bytes = std::vector<std::uint8_t>;

// A w × h RGB gradient encoded as "png" or "jpg".
Bytes make_image(int w, int h, const std::string& format) {
  // Runs for each image; once libvips has started, further calls return 0 without doing anything.
  EXPECT_EQ(vips_init("pexa-test"), 0);
  VipsImage *xyz = nullptr, *band = nullptr, *u8 = nullptr, *rgb = nullptr, *tagged = nullptr;
  EXPECT_EQ(vips_xyz(&xyz, w, h, nullptr), 0);
  EXPECT_EQ(vips_extract_band(xyz, &band, 0, nullptr), 0);
  // Band 0 of the xyz image holds the x coordinate, and the cast clips at 255. The brightness
  // climbs over the first 256 columns and stays white after that, so a 2400 pixel wide image is
  // mostly plain.
  EXPECT_EQ(vips_cast_uchar(band, &u8, nullptr), 0);
  VipsImage* copies[3] = {u8, u8, u8};
  EXPECT_EQ(vips_bandjoin(copies, &rgb, 3, nullptr), 0);
  // Marks the three equal bands as colour, so that the savers do not treat them as unrelated
  // channels.
  EXPECT_EQ(vips_copy(rgb, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
  void* buf = nullptr;
  std::size_t len = 0;
  EXPECT_EQ(format == "png" ? vips_pngsave_buffer(tagged, &buf, &len, nullptr)
                            : vips_jpegsave_buffer(tagged, &buf, &len, nullptr),
            0);
  // Each vips call above handed back a reference of its own, while the copies array only borrows
  // u8. Releasing these five once each is therefore the right number.
  for (VipsImage* i : {xyz, band, u8, rgb, tagged}) g_object_unref(i);
  // The saver allocated the buffer with GLib, so it is copied out first and then freed with
  // g_free.
  Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
  g_free(buf);
  return out;
}

// Answers 0 by 0 for bytes that do not decode, which fails the size checks of the callers. The
// image may read from the string without copying it, so it is released before the function
// returns.
std::pair<int, int> size_of(const std::string& bytes) {
  VipsImage* img = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
  if (!img) return {0, 0};
  std::pair<int, int> wh{vips_image_get_width(img), vips_image_get_height(img)};
  g_object_unref(img);
  return wh;
}

std::string text_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_credential_store(make_memory_credential_store());
    reset_device_key_cache_for_tests();
    // The test plants a key it knows, so it can later name the matching public key to git. The
    // cache is reset first, so a key remembered from another test is not used.
    credential_store().set(kAppIdentifier, kDeviceKeyAccount, private_key_text(me));
    repo = test::make_repo_with_files(dir / "repo", {{"README.md", "hello\n"}});
  }
  // The cache outlives the fixture, so this test's key must not stay in it for the next test.
  void TearDown() override { reset_device_key_cache_for_tests(); }

  // Sources lie beside the repository and not in it, so they cannot show up in git status.
  fs::path source(const std::string& name, const std::string& bytes) {
    const fs::path p = dir / "in" / name;
    test::write_file(p, bytes);
    return p;
  }
  // The default body holds the {{attachment}} placeholder, which adoption replaces with a link to
  // the stored file.
  CreatedDocument adopt(const fs::path& src, const std::string& body = "# T\n\n**File:** {{attachment}}\n",
                        const std::string& type = "POL") {
    return adopt_document(RepositoryOnFirstUse(repo), type, "Handbook", "Ann Example", "2026-03-01", src,
                          std::string("QM-7"), body);
  }
  CreatedDocument convert(const fs::path& src, const std::string& body,
                          const std::vector<ImportImage>& images,
                          const std::string& hint = "Check against the source",
                          const std::string& type = "PRO") {
    // Conversion passes no legacy id but names the document it supersedes; adoption does the
    // reverse. The tests check both fields.
    return convert_document(RepositoryOnFirstUse(repo), type, "Process", "Ann Example", "2026-03-01", src,
                            std::nullopt, std::string("PRO-007 v1"), body, hint, images);
  }
  std::string git(const std::string& args) { return test::git(repo, args); }
  std::string body_of(const CreatedDocument& c) { return read_body(c.path); }
  std::vector<std::string> assets_on(const std::string& branch) {
    const std::string listing = git("ls-tree --name-only " + branch + " assets/");
    std::vector<std::string> out;
    for (std::size_t at = 0; at < listing.size();) {
      // The last line has no newline after it, so find gives npos and the minimum turns that into
      // the end of the text. For "a\nb" the ends are 1 and 3, and the loop stops with the position
      // at 4. An empty listing gives an empty vector.
      const std::size_t end = std::min(listing.find('\n', at), listing.size());
      out.push_back(listing.substr(at, end - at));
      at = end + 1;
    }
    return out;
  }
  // Nothing of a refused import may remain: no draft branch, no file, no commit.
  void expect_untouched(const std::string& head) {
    EXPECT_EQ(git("rev-parse HEAD"), head);
    EXPECT_EQ(git("branch --list 'wip/*'"), "");
    // Listing untracked files one by one also reveals a stray file in a new folder such as
    // assets/.
    EXPECT_EQ(git("status --porcelain --untracked-files=all"), "");
  }

  test::TempDir dir;
  fs::path repo;
  // Made together with the fixture object, so the key exists before SetUp stores it.
  DeviceKey me = generate_key();
};

TEST_F(ImportTest, AdoptionKeepsTheFileByteForByteBehindAWorkingLink) {
  // The length must be given because the text contains zero bytes: without it the string would end
  // after the first 10 of its 22 bytes. The mixed line endings and the byte 0xff would show any
  // conversion as text.
  const std::string bytes("%PDF-1.4\r\n\0\x01\xff binary\n\0", 22);
  // Brackets and backslashes have a meaning in Markdown, and the extension is in capitals. The
  // stored asset ends in ".pdf" all the same.
  const fs::path src = source("Hand[1]\\book.PDF", bytes);
  CreatedDocument c = adopt(src);
  EXPECT_EQ(c.doc_id, "POL-001");
  EXPECT_EQ(c.branch, "wip/POL-001");
  EXPECT_EQ(c.path, (repo / "POL-001.md").string());
  EXPECT_EQ(git("symbolic-ref --short HEAD"), "wip/POL-001");

  // The expected hash comes from a separate tool, so a mistake in the project's own hashing cannot
  // confirm itself.
  const std::string sha = test::run("sha256sum < " + sh_quote(src.string()) + " | cut -c1-64");
  const std::string asset = "assets/" + sha + ".pdf";
  EXPECT_EQ(test::read_file(repo / asset), bytes);
  // Equal blob ids prove that the committed content is the source's too, not just the copy in the
  // work tree.
  EXPECT_EQ(git("rev-parse " + sh_quote("wip/POL-001:" + asset)),
            git("hash-object " + sh_quote(src.string())));

  DocumentMeta meta = read_meta(c.path);
  EXPECT_EQ(meta.title, "Handbook");
  EXPECT_EQ(meta.version, "0.1");
  EXPECT_EQ(meta.status, DocStatus::Draft);
  EXPECT_EQ(meta.author, "Ann Example");
  EXPECT_EQ(meta.legacy_id, "QM-7");
  EXPECT_EQ(meta.imported_from, "Hand[1]\\book.PDF");
  EXPECT_EQ(meta.imported_sha256, sha);
  EXPECT_EQ(meta.imported_on, "2026-03-01");
  EXPECT_EQ(meta.imported_original, asset);
  EXPECT_FALSE(meta.supersedes);

  const std::string body = body_of(c);
  // The metadata keeps the raw file name, while the link text puts a backslash before each bracket
  // and backslash.
  EXPECT_EQ(body, "# T\n\n**File:** [Hand\\[1\\]\\\\book.PDF](" + asset + ")\n");
  // The Markdown reader sees one link to the stored file, and the file is what its name says.
  EXPECT_EQ(referenced_assets(body), std::vector<std::string>{asset});
  EXPECT_TRUE(verify_referenced_assets(OpenedRepository(repo), body, meta.imported_original));

  EXPECT_EQ(git("log -1 --format=%an%n%B"), "Ann Example\nAdopt Hand[1]\\book.PDF as POL-001");
  // The draft's parent is main's tip, so the whole import is a single commit.
  EXPECT_EQ(git("rev-parse wip/POL-001^"), git("rev-parse main"));
  test::write_file(dir / "allowed", std::string(PEXA_NOREPLY_EMAIL) + " " + public_key_line(me) + "\n");
  auto verify = test::git_status(repo, "-c gpg.format=ssh -c gpg.ssh.allowedSignersFile=" +
                                           sh_quote((dir / "allowed").string()) + " verify-commit HEAD 2>&1");
  EXPECT_EQ(verify.status, 0) << verify.output;
}

TEST_F(ImportTest, AdoptedBodiesLinksAndPictures) {
  const Bytes png = make_image(40, 30, "png");
  const Bytes jpg = make_image(40, 30, "jpg");
  struct Case {
    std::string name, bytes, body, expected_ext;
    std::string expected_body;  // "@" stands for the asset path, "%" for the file name
  };
  // Without a placeholder the link is added after the body, and a repeated placeholder is replaced
  // each time. Pictures that decode also get an image line, which "fake.png" does not. Extensions
  // are put into one form ("JPEG" becomes "jpg"), and a name without one gets "bin".
  const std::vector<Case> cases = {
      {"notes.txt", "n\n", "# N\n", "txt", "# N\n\n[%](@)\n"},
      {"twice.txt", "t\n", "{{attachment}} and {{attachment}}\n", "txt", "[%](@) and [%](@)\n"},
      {"Logo.PNG", text_of(png), "{{attachment}}\n", "png", "[%](@)\n\n![%](@)\n"},
      {"photo.JPEG", text_of(jpg), "{{attachment}}\n", "jpg", "[%](@)\n\n![%](@)\n"},
      {"fake.png", "not a picture", "{{attachment}}\n", "png", "[%](@)\n"},
      {"README", "plain", "{{attachment}}\n", "bin", "[%](@)\n"},
  };
  for (const Case& t : cases) {
    git("checkout -q main");
    CreatedDocument c = adopt(source(t.name, t.bytes), t.body);
    const std::string asset = "assets/" + hash_bytes(t.bytes) + "." + t.expected_ext;
    std::string expected;
    // Works through the pattern one character at a time, so a marker character inside an inserted
    // name would not be expanded again.
    for (char ch : t.expected_body) expected += ch == '@' ? asset : ch == '%' ? t.name : std::string(1, ch);
    EXPECT_EQ(body_of(c), expected) << t.name;
    EXPECT_EQ(test::read_file(repo / asset), t.bytes) << t.name;  // never re-encoded
  }
  // The same file twice: two documents, one asset path.
  git("checkout -q main");
  CreatedDocument again = adopt(source("notes.txt", "n\n"), "# N\n");
  // Six drafts exist by now, none of them merged into main. The number still moves on to 007, so
  // draft branches count when an id is chosen.
  EXPECT_EQ(again.doc_id, "POL-007");
  EXPECT_EQ(read_meta(again.path).imported_original, "assets/" + hash_bytes(std::string("n\n")) + ".txt");
}

TEST_F(ImportTest, RefusedImportsWriteNothing) {
  const std::string head = git("rev-parse HEAD");
  const fs::path ok = source("ok.txt", "ok");
  fs::create_directories(dir / "in" / "folder");
  // Opening a pipe that has no writer normally blocks, so an import that simply opened its source
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir / "in" / "pipe.txt").c_str(), 0600), 0);
  const fs::path big = dir / "in" / "big.bin";
  // One byte above 25 MiB (25 × 1,048,576 = 26,214,400). The file is sparse, so it takes up almost
  // no disk space.
  test::run("truncate -s 26214401 " + sh_quote(big.string()));

  struct Case {
    std::string label;
    std::function<void()> run;
    ErrorKind expected;
  };
  // The type becomes part of the branch and file names, as in wip/POL-001, so a path or lower-case
  // letters must be refused. A source path ending in ".." gives no usable file name.
  const std::vector<Case> cases = {
      {"type ../X", [&] { adopt(ok, "{{attachment}}", "../X"); }, ErrorKind::InvalidPath},
      {"type pol", [&] { adopt(ok, "{{attachment}}", "pol"); }, ErrorKind::InvalidPath},
      {"convert type ../X", [&] { convert(ok, "b", {}, "h", "../X"); }, ErrorKind::InvalidPath},
      {"missing", [&] { adopt(dir / "in" / "missing.txt"); }, ErrorKind::ReadFailed},
      {"folder", [&] { adopt(dir / "in" / "folder"); }, ErrorKind::ReadFailed},
      {"pipe", [&] { adopt(dir / "in" / "pipe.txt"); }, ErrorKind::ReadFailed},
      {"convert pipe", [&] { convert(dir / "in" / "pipe.txt", "b", {}); }, ErrorKind::ReadFailed},
      {"too large", [&] { adopt(big); }, ErrorKind::AssetTooLarge},
      {"convert too large", [&] { convert(big, "b", {}); }, ErrorKind::AssetTooLarge},
      {"convert no name", [&] { convert(dir / "in" / "..", "b", {}); }, ErrorKind::InvalidPath},
  };
  // No checkout is needed between the cases, because a refused import must leave main checked out.
  for (const Case& t : cases) EXPECT_EQ(kind_of(t.run), t.expected) << t.label;
  expect_untouched(head);
}

TEST_F(ImportTest, ConversionStoresTheUsedImagesOptimisedAndOnce) {
  const Bytes wide = make_image(2400, 1200, "png");
  const Bytes tall = make_image(1000, 3000, "jpg");
  const Bytes unused = make_image(50, 50, "png");
  // Not a real Word file: conversion stores the source, and the text comes from the body passed
  // in.
  const fs::path src = source("Manual.docx", "PK\x03\x04 word");
  // Token 0000 appears twice and 0002 not at all, to show that an image is stored once and only
  // when it is used.
  const std::string body =
      "# Manual\n\n![a](pexa-import:0000)\n\n![b](pexa-import:0001)\n\n![again](pexa-import:0000)\n";
  CreatedDocument c = convert(src, body,
                              {{"pexa-import:0000", "png", wide},
                               {"pexa-import:0001", "jpg", tall},
                               {"pexa-import:0002", "png", unused}},
                              "  Check \n against\tManual.docx ");
  EXPECT_EQ(c.doc_id, "PRO-001");

  const std::vector<std::string> assets = assets_on("wip/PRO-001");
  ASSERT_EQ(assets.size(), 3u);  // the source and two images, not the unused one

  const std::string source_asset = "assets/" + hash_bytes(std::string("PK\x03\x04 word")) + ".docx";
  std::string png_path, jpg_path;
  for (const std::string& a : assets) {
    if (a == source_asset) continue;
    // The name is the hash of the stored, scaled bytes and not of the image that was passed in.
    EXPECT_EQ(a, "assets/" + hash_bytes(test::read_file(repo / a)) + a.substr(a.rfind('.')));
    (a.ends_with(".png") ? png_path : jpg_path) = a;
    const auto [w, h] = size_of(test::read_file(repo / a));
    // The longer side is brought down to 2000 pixels. 2400 × 1200 becomes 2000 × 1000, and 1000 ×
    // 3000 becomes about 667 × 2000, where one pixel is allowed for rounding.
    EXPECT_EQ(std::max(w, h), 2000) << a;
    if (a.ends_with(".png")) {
      EXPECT_EQ(h, 1000);
    } else {
      EXPECT_NEAR(w, 667, 1);
    }
  }
  // An empty path would make the body comparison below misleading, so the test stops here if
  // either picture is absent.
  ASSERT_FALSE(png_path.empty());
  ASSERT_FALSE(jpg_path.empty());
  // The hint's runs of white space, including the line break, are reduced to single spaces, so it
  // fits on one prompt line above the body.
  EXPECT_EQ(body_of(c), "> \xE2\x9C\x8E Check against Manual.docx\n\n# Manual\n\n![a](" + png_path +
                            ")\n\n![b](" + jpg_path + ")\n\n![again](" + png_path + ")\n");

  DocumentMeta meta = read_meta(c.path);
  EXPECT_EQ(meta.supersedes, "PRO-007 v1");
  EXPECT_FALSE(meta.legacy_id);
  EXPECT_EQ(meta.imported_from, "Manual.docx");
  EXPECT_EQ(meta.imported_original, source_asset);
  EXPECT_EQ(git("log -1 --format=%s"), "Convert Manual.docx into PRO-001");
}

TEST_F(ImportTest, ConversionGuidanceDuplicatesAndBadImages) {
  const Bytes png = make_image(20, 20, "png");
  const fs::path src = source("Old notes.html", "<p>x</p>");

  // Two tokens for identical pictures share one asset; a body with guidance keeps it as it is.
  CreatedDocument c = convert(src, "> \xE2\x9C\x8E Mine\n\npexa-import:0000 pexa-import:0001\n",
                              {{"pexa-import:0000", "png", png}, {"pexa-import:0001", "png", png}});
  const std::string body = body_of(c);
  // An asset path for a PNG has 75 characters: 7 for "assets/", 64 for the hash in hex and 4 for
  // ".png".
  const std::string one = body.substr(body.find("assets/"), 75);
  EXPECT_EQ(body, "> \xE2\x9C\x8E Mine\n\n" + one + " " + one + "\n");
  EXPECT_EQ(assets_on("wip/PRO-001").size(), 2u);  // the source and the one picture

  // A blank hint gives the file name as the prompt; an empty token stands for nothing.
  git("checkout -q main");
  CreatedDocument d = convert(src, "Body\n", {{"", "png", png}}, " \t\n");
  EXPECT_EQ(body_of(d), "> \xE2\x9C\x8E Old notes.html\n\nBody\n");

  git("checkout -q main");
  const std::string head = git("rev-parse HEAD");
  // expect_untouched wants no draft branches at all, so the two made above have to go. Git does
  // not delete the branch that is checked out, hence the switch to main before this.
  git("branch -D wip/PRO-001 wip/PRO-002");
  const Bytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  struct Case {
    std::string label;
    std::vector<ImportImage> images;
    ErrorKind expected;
  };
  // In the first case a valid picture comes before the refused one, and still nothing may be kept.
  // The last case is no PNG either, but reports its size, so the size is tested before the
  // content.
  const std::vector<Case> cases = {
      {"gif in use",
       {{"pexa-import:0000", "png", png}, {"pexa-import:0001", "gif", gif}},
       ErrorKind::AssetInvalid},
      {"png that is none", {{"pexa-import:0000", "png", Bytes{1, 2, 3}}}, ErrorKind::AssetInvalid},
      {"extension in capitals", {{"pexa-import:0000", "PNG", png}}, ErrorKind::AssetInvalid},
      {"too large", {{"pexa-import:0000", "png", Bytes(26'214'401, 0)}}, ErrorKind::AssetTooLarge},
  };
  for (const Case& t : cases) {
    // The body names both tokens, so each image supplied by these cases is in use and has to be
    // examined.
    EXPECT_EQ(kind_of([&] { convert(src, "pexa-import:0000 pexa-import:0001", t.images); }), t.expected)
        << t.label;
  }
  expect_untouched(head);
  // An unused GIF is no failure.
  EXPECT_FALSE(kind_of([&] { convert(src, "x", {{"pexa-import:0009", "gif", gif}}); }));
}

}  // namespace
