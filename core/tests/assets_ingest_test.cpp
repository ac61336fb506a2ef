/*
 * Checks how a chosen file becomes a committed file under assets/, and how a stored asset is later
 * copied out for opening. Test images are built in memory with libvips and passed through
 * optimize_raster or ingest_asset. The results are judged by small PNG and JPEG header readers
 * written here, so libvips does not vouch for its own output. Tests of the plain functions need no
 * repository. Those of ingest_asset use a fixture that sets up a new repository on a draft branch,
 * with an in-memory credential store, before each test.
 */
#include "authoring/assets_ingest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <array>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/credential_store.h"
#include "base/error.h"
#include "base/hash.h"
#include "signing/device_key.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::sh_quote;

namespace {

using pexa::test::error_of;

using Bytes = std::vector<std::uint8_t>;

// A w × h test image with `bands` channels (a gradient, so encoders have something to do).
Bytes make_image(int w, int h, int bands, const char* format) {
  EXPECT_EQ(vips_init("pexa-test"), 0);
  VipsImage* xyz = nullptr;
  // vips_xyz yields two bands, the x and the y coordinate of each pixel; band 0 alone is a
  // left-to-right gradient.
  EXPECT_EQ(vips_xyz(&xyz, w, h, nullptr), 0);
  VipsImage* band = nullptr;
  EXPECT_EQ(vips_extract_band(xyz, &band, 0, nullptr), 0);
  g_object_unref(xyz);
  VipsImage* u8 = nullptr;
  // The cast clips at 255, so the gradient covers the first 256 columns and wider images stay at
  // 255 from there on.
  EXPECT_EQ(vips_cast_uchar(band, &u8, nullptr), 0);
  g_object_unref(band);
  VipsImage* img = u8;
  if (bands > 1) {
    // The same one-band image is joined to itself, once per channel, so in a 2- or 4-band image
    // the alpha channel carries the gradient too. libvips holds its own references to its inputs,
    // which is why each stage can be released as soon as the next one exists.
    std::vector<VipsImage*> copies(static_cast<std::size_t>(bands), u8);
    VipsImage* joined = nullptr;
    EXPECT_EQ(vips_bandjoin(copies.data(), &joined, bands, nullptr), 0);
    g_object_unref(u8);
    img = joined;
  }
  // One and two bands are tagged as grey, three and four as sRGB. The PNG writer picks its colour
  // type from this and the band count, which gives the tests all four non-palette types.
  VipsInterpretation interp = bands >= 3 ? VIPS_INTERPRETATION_sRGB : VIPS_INTERPRETATION_B_W;
  VipsImage* tagged = nullptr;
  EXPECT_EQ(vips_copy(img, &tagged, "interpretation", interp, nullptr), 0);
  g_object_unref(img);
  void* buf = nullptr;
  std::size_t len = 0;
  const std::string f = format;
  // Any format name other than "png" or "jpg" yields a TIFF; the refusal tests use this with
  // "tif".
  int rc = f == "png"   ? vips_pngsave_buffer(tagged, &buf, &len, nullptr)
           : f == "jpg" ? vips_jpegsave_buffer(tagged, &buf, &len, nullptr)
                        : vips_tiffsave_buffer(tagged, &buf, &len, nullptr);
  g_object_unref(tagged);
  EXPECT_EQ(rc, 0) << vips_error_buffer();
  // The encoder's buffer belongs to the caller and comes from GLib, so the bytes are copied out
  // before g_free.
  Bytes out(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
  g_free(buf);
  return out;
}

// Reads a big-endian number, the byte order of PNG. The bytes are widened before shifting so that
// a top byte of 0x80 or more does not overflow a signed int. Three more bytes must follow the
// offset.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

// Colour types are PNG's own codes: 0 grey, 2 RGB, 3 palette, 4 grey with alpha, 6 RGB with alpha.
struct Ihdr {
  std::uint32_t width, height;
  int depth, colour_type;
};

Ihdr read_ihdr(const Bytes& png) {
  // 33 bytes are the 8-byte signature plus the complete first chunk: length 4, type 4, data 13,
  // checksum 4. The data therefore starts at 16 with the width, then the height at 20, the depth
  // at 24 and the colour type at 25.
  EXPECT_GE(png.size(), 33u);
  EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
  return {be32(png, 16), be32(png, 20), png[24], png[25]};
}

// Values stay zero, and the table empty, when the matching segment is not found, so a comparison
// with real expectations fails.
struct JpegFacts {
  int width = 0, height = 0, components = 0;
  std::vector<int> luma_table;  // first quantisation table, in file (zig-zag) order
};

JpegFacts read_jpeg(const Bytes& j) {
  JpegFacts f;
  // Skips the two-byte start marker; from there on the header is a chain of segments, each a 0xFF
  // byte, a marker byte and a two-byte length.
  std::size_t at = 2;
  while (at + 4 <= j.size() && j[at] == 0xFF) {
    const int marker = j[at + 1];
    const std::size_t len = (std::size_t{j[at + 2]} << 8) | j[at + 3];
    const std::size_t seg = at + 4;
    // The high half of the first table byte is the precision, where 0 means 8-bit entries. The
    // emptiness test keeps the first table when a later segment brings another.
    if (marker == 0xDB && f.luma_table.empty() && (j[seg] >> 4) == 0) {
      for (int i = 0; i < 64; ++i) f.luma_table.push_back(j[seg + 1 + static_cast<std::size_t>(i)]);
    }
    // These are the baseline, extended and progressive frame headers. Their data starts with one
    // precision byte, followed by height before width and then the component count.
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      f.height = (j[seg + 1] << 8) | j[seg + 2];
      f.width = (j[seg + 3] << 8) | j[seg + 4];
      f.components = j[seg + 5];
    }
    // Compressed data follows the scan header and has no segment lengths, so the walk has to end
    // here.
    if (marker == 0xDA) break;
    // The stored length counts its own two bytes but not the marker. A table segment of length 67
    // (2 + 1 + 64) thus puts the next marker 69 bytes further on.
    at += 2 + len;
  }
  return f;
}

// The standard luminance table scaled to quality 85, in zig-zag order.
std::vector<int> luma_table_q85() {
  // This table is in row order, while a JPEG file stores its entries in zig-zag order; kZigzag
  // below translates between the two.
  static constexpr std::array<int, 64> kBase = {
      16, 11,  10,  16, 24, 40, 51, 61, 12,  12,  14,  19,  26, 58, 60, 55,  14,  13,  16,  24, 40, 57,
      69, 56,  14,  17, 22, 29, 51, 87, 80,  62,  18,  22,  37, 56, 68, 109, 103, 77,  24,  35, 55, 64,
      81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98,  112, 100, 103, 99};
  // Entry n is the row-order index of the n-th coefficient in the file: position 2 holds 8, the
  // first entry of the second row.
  static constexpr std::array<int, 64> kZigzag = {
      0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
      41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
      30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  std::vector<int> out;
  // Quality 85 scales by 200 - 2 * 85 = 30 percent, rounded: 16 gives (480 + 50) / 100 = 5, 11
  // gives 3 and 12 gives 4, so the result starts 5, 3, 4. The clamp changes nothing at this
  // quality, as the values run from 3 to 36.
  for (int k : kZigzag)
    out.push_back(std::clamp((kBase[static_cast<std::size_t>(k)] * 30 + 50) / 100, 1, 255));
  return out;
}

// Bitwise form of the CRC-32 that PNG chunks carry. Subtracting the low bit from zero makes a mask
// of all ones or all zeros, so the polynomial is applied just when that bit is set.
std::uint32_t crc32(const std::uint8_t* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return c ^ 0xFFFFFFFFu;
}

// A PNG whose header declares w × h pixels but whose data holds none of them.
Bytes png_declaring(std::uint32_t w, std::uint32_t h) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  for (std::uint32_t v : {w, h}) {
    // The counter is signed so that it can drop below zero and end the loop after the lowest byte.
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  }
  // Depth 8 and colour type 2 (RGB), then zero for compression, filter and interlacing.
  b.insert(b.end(), {8, 2, 0, 0, 0});
  // A chunk's checksum covers its type and data but not its length: 4 + 13 = 17 bytes, starting
  // after the signature and the length field. A wrong checksum could get the file refused for that
  // instead of for its dimensions.
  const std::uint32_t crc = crc32(b.data() + 12, 17);
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(crc >> s));
  // One IDAT with an empty zlib stream, so the header reads as that of a complete file.
  const std::size_t idat = b.size() + 4;
  b.insert(b.end(), {0, 0, 0, 8, 'I', 'D', 'A', 'T', 0x78, 0x9C, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
  // The offset was taken past the length field, so these 12 bytes are the type and the 8 data
  // bytes.
  const std::uint32_t idat_crc = crc32(b.data() + idat, 12);
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(idat_crc >> s));
  // The end chunk has no data, so its checksum is a constant and can be written out.
  b.insert(b.end(), {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82});
  return b;
}

std::string as_text(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(SanitizeExtension, MapsByTable) {
  struct Case {
    const char* given;
    const char* stored;
    bool image;
  };
  // Given extensions come without the dot. "jpeg" is folded into "jpg", so one format has one
  // stored name; an empty extension, or one with a hyphen, a space or a non-ASCII letter, falls
  // back to "bin".
  const Case cases[] = {{"png", "png", true},     {"jpg", "jpg", true},        {"jpeg", "jpg", true},
                        {"webp", "webp", true},   {"svg", "svg", true},        {"gif", "gif", true},
                        {"", "bin", false},       {"pdf", "pdf", false},       {"7z", "7z", false},
                        {"tar-gz", "bin", false}, {"d\xC3\xA9", "bin", false}, {"a b", "bin", false}};
  for (const Case& c : cases) {
    const StoredExtension got = sanitize_extension(c.given);
    EXPECT_EQ(got.ext, c.stored) << c.given;
    EXPECT_EQ(got.image, c.image) << c.given;
  }
}

TEST(OptimizeRaster, PngKeepsItsColourTypeAndFitsTheBound) {
  struct Case {
    int bands, w, h;
    int colour_type;
    std::uint32_t out_w, out_h;
  };
  // The longer side is held to 2000 and the other follows, rounded to nearest: 2400 x 1000 gives
  // 833.3, stored as 833, and 1000 x 3000 gives 666.7, stored as 667. Images within the bound keep
  // their size, and 2001 shows that one pixel too many is enough to scale.
  const Case cases[] = {
      {1, 300, 200, 0, 300, 200},     {2, 300, 200, 4, 300, 200},    {3, 1200, 800, 2, 1200, 800},
      {4, 300, 200, 6, 300, 200},     {1, 2400, 1000, 0, 2000, 833}, {4, 1000, 3000, 6, 667, 2000},
      {2, 2001, 2001, 4, 2000, 2000},
  };
  for (const Case& c : cases) {
    const Bytes out = optimize_raster(make_image(c.w, c.h, c.bands, "png"), "png");
    const Ihdr ihdr = read_ihdr(out);
    EXPECT_EQ(ihdr.colour_type, c.colour_type) << c.bands << " bands";
    EXPECT_EQ(ihdr.depth, 8);
    EXPECT_EQ(ihdr.width, c.out_w);
    EXPECT_EQ(ihdr.height, c.out_h);
  }
}

TEST(OptimizeRaster, PalettePngStaysPalette) {
  const Bytes rgb = make_image(2400, 300, 3, "png");
  VipsImage* img = nullptr;
  // libvips may read from this buffer until the image is saved, so rgb has to outlive img.
  ASSERT_EQ(vips_pngload_buffer(const_cast<std::uint8_t*>(rgb.data()), rgb.size(), &img, nullptr), 0);
  void* buf = nullptr;
  std::size_t len = 0;
  const int rc = vips_pngsave_buffer(img, &buf, &len, "palette", TRUE, nullptr);
  g_object_unref(img);
  if (rc != 0) GTEST_SKIP() << "this libvips writes no palettes";
  const Bytes palette(static_cast<std::uint8_t*>(buf), static_cast<std::uint8_t*>(buf) + len);
  g_free(buf);
  // Without this check the test would prove nothing if the source had been written as plain RGB.
  ASSERT_EQ(read_ihdr(palette).colour_type, 3);
  const Ihdr out = read_ihdr(optimize_raster(palette, "png"));
  EXPECT_EQ(out.colour_type, 3);
  EXPECT_EQ(out.width, 2000u);
  EXPECT_EQ(out.height, 250u);
}

TEST(OptimizeRaster, JpegBecomesRgbAtQuality85) {
  const Bytes out = optimize_raster(make_image(4000, 3000, 3, "jpg"), "jpg");
  const JpegFacts f = read_jpeg(out);
  EXPECT_EQ(f.width, 2000);
  EXPECT_EQ(f.height, 1500);
  EXPECT_EQ(f.components, 3);
  // The file does not record its quality setting, so the quantisation table stands in as the
  // evidence for it.
  EXPECT_EQ(f.luma_table, luma_table_q85());

  // Content decides the decoder: a PNG with alpha stored as jpg loses its transparency; a JPEG
  // stored as png becomes an RGB PNG.
  const JpegFacts from_png = read_jpeg(optimize_raster(make_image(50, 40, 4, "png"), "jpg"));
  EXPECT_EQ(from_png.components, 3);
  EXPECT_EQ(from_png.width, 50);
  // Grey input is widened to three components as well.
  const JpegFacts from_grey = read_jpeg(optimize_raster(make_image(50, 40, 1, "png"), "jpg"));
  EXPECT_EQ(from_grey.components, 3);
  EXPECT_EQ(read_ihdr(optimize_raster(make_image(64, 48, 3, "jpg"), "png")).colour_type, 2);
}

TEST(OptimizeRaster, RefusesOtherContentAndOversizedHeaders) {
  const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"/>)";
  // A TIFF and an SVG are refused although they are images, next to a bare GIF signature, no bytes
  // at all, and a PNG and a JPEG cut off after their first bytes.
  const Bytes cases[] = {
      make_image(40, 30, 3, "tif"),        Bytes(svg.begin(), svg.end()),
      Bytes{'G', 'I', 'F', '8', '9', 'a'}, Bytes{},
      Bytes{0x89, 'P', 'N', 'G'},          Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 0},
      png_declaring(20000, 5001),  // just over 100 million pixels, no pixel data at all
  };
  for (const Bytes& b : cases) {
    EXPECT_EQ(error_of([&] { optimize_raster(b, "png"); }), ErrorKind::AssetInvalid) << b.size();
  }
  // The pixel limit is judged from the header, before anything is decoded.
  try {
    optimize_raster(png_declaring(20000, 5001), "png");
    ADD_FAILURE() << "accepted";
  } catch (const CoreError& e) {
    // The kind is the same for each refusal here, so the detail text is what tells a refusal by
    // dimensions from a failed decode.
    EXPECT_EQ(e.detail(), "image dimensions");
  }
  try {
    // 20000 x 5000 is 100,000,000 pixels, which the limit still admits; the error must therefore
    // come from a later step and carry another detail.
    optimize_raster(png_declaring(20000, 5000), "png");  // exactly the limit: decoding is tried and fails
    ADD_FAILURE() << "accepted";
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::AssetInvalid);
    EXPECT_NE(e.detail(), "image dimensions");
  }
}

// Gives each test its own repository, checked out on a draft branch, and a signers file that lets
// git verify the commits made there.
class IngestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store is replaced and the cached key dropped before device_public_key is called below;
    // otherwise the signers file could name a key left over from an earlier test.
    set_credential_store(make_memory_credential_store());
    reset_device_key_cache_for_tests();
    repo = test::make_repo_with_files(dir / "repo", {{"README.md", "hello\n"}});
    // ingest_asset refuses to work on main, so the tests start on a wip/ branch.
    test::git(repo, "checkout -q -b wip/POL-001");
    allowed = dir / "allowed_signers";
    test::write_file(allowed, std::string(PEXA_NOREPLY_EMAIL) + " " + device_public_key() + "\n");
  }

  // Writes the file outside the repository, as a user's own file would be; the name matters
  // because extension and label are derived from it.
  fs::path chosen(const std::string& name, const Bytes& bytes) {
    const fs::path p = dir / "outside" / name;
    test::write_file(p, as_text(bytes));
    return p;
  }

  int commit_count() { return std::stoi(test::git(repo, "rev-list --count HEAD")); }

  test::RunResult verify(const std::string& rev) {
    // System and global git settings are shut out so that the machine's own signing setup cannot
    // change the result. Git prints its verdict on stderr, which is merged into the output for
    // failure messages.
    return test::run_status("cd " + sh_quote(repo.string()) +
                            " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c gpg.format=ssh -c "
                            "gpg.ssh.allowedSignersFile=" +
                            sh_quote(allowed.string()) + " verify-commit " + rev + " 2>&1");
  }

  test::TempDir dir;
  fs::path repo, allowed;
};

TEST_F(IngestTest, PhotoIsScaledNamedByItsHashAndCommittedOnce) {
  const fs::path photo = chosen("Photo.JPG", make_image(4000, 3000, 3, "jpg"));
  const int before = commit_count();
  const IngestedAsset first = ingest_asset(RepositoryOnFirstUse(repo), photo, "Alice Example");
  const Bytes stored = [&] {
    const std::string text = test::read_file(repo / first.path);
    return Bytes(text.begin(), text.end());
  }();
  // The name is the hash of the scaled bytes that were stored, not of the chosen file, and the
  // upper-case extension has become ".jpg".
  EXPECT_EQ(first.path, "assets/" + hash_bytes(stored) + ".jpg");
  EXPECT_TRUE(first.image);
  EXPECT_EQ(first.label, "Photo");
  EXPECT_FALSE(first.large);
  const JpegFacts f = read_jpeg(stored);
  EXPECT_EQ(f.width, 2000);
  EXPECT_EQ(f.height, 1500);
  EXPECT_EQ(f.luma_table, luma_table_q85());

  // The same photo scales to the same bytes and hence the same name, so the second call returns
  // the existing asset and adds no commit.
  const IngestedAsset second = ingest_asset(RepositoryOnFirstUse(repo), photo, "Alice Example");
  EXPECT_EQ(second.path, first.path);
  EXPECT_EQ(commit_count(), before + 1);
  EXPECT_EQ(test::git(repo, "log -1 --format=%s%n%an"), "Add asset Photo\nAlice Example");
  // The commit touches the asset and nothing else.
  EXPECT_EQ(test::git(repo, "show --name-only --format= HEAD"), first.path);
  const auto v = verify("HEAD");
  EXPECT_EQ(v.status, 0) << v.output;

  nlohmann::ordered_json j = first;
  // The ordered JSON type keeps insertion order, so this pins the order of the keys as well as
  // their values.
  EXPECT_EQ(j.dump(), R"({"path":")" + first.path + R"(","image":true,"label":"Photo","large":false})");
}

TEST_F(IngestTest, FilesOtherThanPngAndJpegAreStoredAsTheyAre) {
  struct Case {
    const char* name;
    std::string content;
    const char* ext;
    bool image;
    const char* label;
  };
  // A leading dot does not start an extension, so ".profile" keeps its whole name as label and is
  // stored as "bin". The SVG is flagged as an image yet stored byte for byte.
  const Case cases[] = {
      {"notes.PDF", "%PDF-1.4 notes", "pdf", false, "notes"},
      {"README", "no extension", "bin", false, "README"},
      {".profile", "only a leading dot", "bin", false, ".profile"},
      {"archive.tar-gz", "odd extension", "bin", false, "archive"},
      {"drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "svg", true, "drawing"},
      {"run.sh", "#!/bin/sh\necho hi\n", "sh", false, "run"},
  };
  for (const Case& c : cases) {
    const IngestedAsset a = ingest_asset(RepositoryOnFirstUse(repo),
                                         chosen(c.name, Bytes(c.content.begin(), c.content.end())), "A");
    EXPECT_EQ(a.path, "assets/" + hash_bytes(c.content) + "." + c.ext) << c.name;
    EXPECT_EQ(a.image, c.image) << c.name;
    EXPECT_EQ(a.label, c.label) << c.name;
    EXPECT_EQ(test::read_file(repo / a.path), c.content) << c.name;
  }
}

TEST_F(IngestTest, PngKeepsColourTypeThroughIngestion) {
  // Pairs of band count and expected PNG colour type. 2500 x 1200 scales by 0.8 to 2000 x 960.
  for (const auto& [bands, type] : {std::pair{4, 6}, std::pair{1, 0}}) {
    const IngestedAsset a = ingest_asset(RepositoryOnFirstUse(repo),
                                         chosen("pic.png", make_image(2500, 1200, bands, "png")), "A");
    const std::string text = test::read_file(repo / a.path);
    const Ihdr ihdr = read_ihdr(Bytes(text.begin(), text.end()));
    EXPECT_EQ(ihdr.colour_type, type);
    EXPECT_EQ(ihdr.width, 2000u);
    EXPECT_EQ(ihdr.height, 960u);
  }
}

TEST_F(IngestTest, RefusedImagesWriteNothing) {
  const int before = commit_count();
  const std::string svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  // The extension promises a PNG or JPEG and the content breaks the promise, so each is refused
  // rather than stored as it is.
  for (const fs::path& p :
       {chosen("scan.png", make_image(40, 30, 3, "tif")), chosen("logo.png", Bytes(svg.begin(), svg.end())),
        chosen("text.jpg", Bytes{'h', 'i'})}) {
    EXPECT_EQ(error_of([&] { ingest_asset(RepositoryOnFirstUse(repo), p, "A"); }), ErrorKind::AssetInvalid)
        << p;
  }
  // Not even the folder may appear, which means the image has to be accepted before anything is
  // created.
  EXPECT_FALSE(fs::exists(repo / "assets"));
  EXPECT_EQ(commit_count(), before);
}

TEST_F(IngestTest, SizeLimitIsInclusive) {
  const fs::path ok = dir / "outside" / "big.pdf";
  // Exactly the limit is accepted and reported as large; one byte more, below, is refused.
  test::write_file(ok, std::string(ASSET_MAX_BYTES, 'x'));
  const IngestedAsset a = ingest_asset(RepositoryOnFirstUse(repo), ok, "A");
  EXPECT_TRUE(a.large);
  const fs::path over = dir / "outside" / "bigger.pdf";
  test::write_file(over, std::string(ASSET_MAX_BYTES + 1, 'x'));
  EXPECT_EQ(error_of([&] { ingest_asset(RepositoryOnFirstUse(repo), over, "A"); }), ErrorKind::AssetTooLarge);
}

TEST_F(IngestTest, OnlyOnADraftBranchAndBeforeTheFileIsRead) {
  // The file does not exist, so a read error would show that the branch had been checked too late.
  const fs::path missing = dir / "outside" / "missing.pdf";
  test::git(repo, "checkout -q main");
  EXPECT_EQ(error_of([&] { ingest_asset(RepositoryOnFirstUse(repo), missing, "A"); }), ErrorKind::NotADraft);
  test::git(repo, "checkout -q --detach");
  EXPECT_EQ(error_of([&] { ingest_asset(RepositoryOnFirstUse(repo), missing, "A"); }), ErrorKind::NotADraft);
  EXPECT_EQ(error_of([&] { ingest_asset(RepositoryOnFirstUse(dir / "nowhere"), missing, "A"); }),
            ErrorKind::NotInGitRepo);
}

TEST_F(IngestTest, ChosenFileMustBeARegularFile) {
  const fs::path fifo = dir / "pipe.pdf";
  // Opening a pipe that has no writer blocks, so a plain open would hang this test instead of
  // failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(error_of([&] { ingest_asset(RepositoryOnFirstUse(repo), fifo, "A"); }), ErrorKind::ReadFailed);
  EXPECT_EQ(error_of([&] { ingest_asset(RepositoryOnFirstUse(repo), dir / "outside", "A"); }),
            ErrorKind::ReadFailed);
}

TEST_F(IngestTest, CommittedAssetsLinkDoesNotRedirectTheWrite) {
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, repo / "assets");
  // The link becomes tracked content of the draft branch, as if it had come with the repository.
  test::git(repo, "add assets");
  test::git(repo, "commit -q -m link");
  EXPECT_EQ(error_of([&] {
              ingest_asset(RepositoryOnFirstUse(repo), chosen("a.pdf", Bytes{'%', 'P'}), "A");
            }),
            ErrorKind::InvalidPath);
  EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST(OpenAsset, LaunchesOnlyDocumentsImagesAndArchives) {
  // Case does not matter, as "a.PNG" shows.
  for (const char* name :
       {"a.pdf", "a.PNG", "a.jpeg", "a.docx", "a.odg", "a.vsdx", "a.eml", "a.zip", "a.md"}) {
    EXPECT_TRUE(asset_may_launch(name)) << name;
  }
  // The last extension decides, so "a.pdf.sh" counts as a script, and ".pdf" is a name without an
  // extension. SVG is refused here although ingestion treats it as an image.
  for (const char* name :
       {"a.desktop", "a.sh", "a.html", "a.svg", "a.exe", "a.bin", "a", ".pdf", "a.pdf.sh", "a.jar", "a.py"}) {
    EXPECT_FALSE(asset_may_launch(name)) << name;
  }
}

TEST(OpenAsset, CopiesArePrivateReadOnlyAndReplaced) {
  test::TempDir dir;
  const fs::path folder = dir / "cache" / "pexa-attachments";
  fs::create_directories(folder);
  // Starts with a folder others can read, to show that an existing folder is tightened to 0700 and
  // not just accepted.
  fs::permissions(folder, fs::perms(0755));
  ensure_private_folder(folder);
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  const fs::path source = dir / "repo" / "assets" / "abc.pdf";
  test::write_file(source, "first");
  // The source is writable and executable; the copy must end up 0400 and inherit none of that.
  fs::permissions(source, fs::perms(0775));
  const fs::path copy = place_read_only_copy(source, folder);
  EXPECT_EQ(copy, folder / "abc.pdf");
  EXPECT_EQ(test::read_file(copy), "first");
  ASSERT_EQ(::lstat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0400u);

  // Opening again replaces the earlier read-only copy; a link planted in its place is not followed.
  test::write_file(source, "second");
  // The earlier copy has mode 0400 and cannot normally be opened for writing, so it has to be
  // replaced, not overwritten.
  EXPECT_EQ(test::read_file(place_read_only_copy(source, folder)), "second");
  const fs::path victim = dir / "victim";
  test::write_file(victim, "keep");
  fs::remove(copy);
  fs::create_symlink(victim, copy);
  EXPECT_EQ(test::read_file(place_read_only_copy(source, folder)), "second");
  // Writing through the link would have changed this file.
  EXPECT_EQ(test::read_file(victim), "keep");
  EXPECT_FALSE(fs::is_symlink(copy));

  const fs::path fifo = dir / "repo" / "assets" / "pipe.pdf";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // As with ingestion, a pipe must be refused without waiting for a writer.
  EXPECT_EQ(error_of([&] { place_read_only_copy(fifo, folder); }), ErrorKind::ReadFailed);

  // A link in place of the folder is refused.
  const fs::path linked = dir / "linked";
  fs::create_directory_symlink(dir / "cache", linked);
  EXPECT_EQ(error_of([&] { ensure_private_folder(linked); }), ErrorKind::ReadFailed);
}

}  // namespace
