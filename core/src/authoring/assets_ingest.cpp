/*
 * Stores a chosen file in the repository under a name made from its own bytes, and hands out
 * private read-only copies of stored files. On the write path, ingest_asset reads the file under a
 * size cap, picks the stored extension, sends files named as PNG or JPEG through the image
 * library, hashes the result and commits it. On the opening side, ensure_private_folder has to
 * prepare the folder before place_read_only_copy fills it. The parser for image sizes stands apart
 * and shares no state with either path.
 */
#include "authoring/assets_ingest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <memory>

#include "base/error.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/module_loader.h"
#include "base/paths.h"
#include "base/raster_module.h"
#include "base/resources.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "version_control/draft_branch.h"
#include "version_control/git.h"
#include "version_control/opened_repository.h"
#include "version_control/write_transaction.h"

namespace pexa {

namespace fs = std::filesystem;

// Expects lower-case input: "PNG" would miss the image cases and come back unchanged with image
// false.
StoredExtension sanitize_extension(std::string_view lowered) {
  if (lowered == "png") return {"png", true};
  if (lowered == "jpg" || lowered == "jpeg") return {"jpg", true};
  if (lowered == "webp" || lowered == "svg" || lowered == "gif") return {std::string(lowered), true};
  if (lowered.empty()) return {"bin", false};
  // Only ASCII letters and digits reach the stored path, so an extension such as "c++" becomes
  // "bin".
  const bool plain = std::all_of(lowered.begin(), lowered.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  return {plain ? std::string(lowered) : "bin", false};
}

// --- Raster images ---

namespace {

PexaRasterOptimize raster_entry() {
  // Constructed on the first call and kept for the rest of the process, so later images reuse the
  // same module object.
  static ModuleEntry<PexaRasterOptimize> module(RASTER_MODULE_FILE, RASTER_MODULE_ENTRY);
  const PexaRasterOptimize entry = module.get();
  if (!entry) fail(ErrorKind::AssetInvalid, "image library unavailable: " + module.why());
  return entry;
}

}  // namespace

std::vector<std::uint8_t> optimize_raster(std::span<const std::uint8_t> bytes, std::string_view stored_ext) {
  const PexaRasterOptimize entry = raster_entry();
  PexaRasterResult result{};
  if (entry(bytes.data(), bytes.size(), stored_ext == "png" ? 1 : 0, RASTER_MAX_SIDE, RASTER_MAX_PIXELS,
            &result) != 0) {
    // Ends the fixed-size buffer by force, so a message that fills it completely still reads as a
    // C string.
    result.error[sizeof result.error - 1] = '\0';
    fail(ErrorKind::AssetInvalid, result.error);
  }
  // Frees the library's buffer on every way out, including a failed allocation while the vector is
  // built.
  std::unique_ptr<std::uint8_t, decltype(&std::free)> owned(result.data, &std::free);
  return std::vector<std::uint8_t>(result.data, result.data + result.size);
}

std::optional<std::uint64_t> raster_pixel_width(std::span<const std::uint8_t> b) noexcept {
  const std::optional<PixelSize> size = raster_pixel_size(b);
  if (!size) return std::nullopt;
  return size->width;
}

// Read straight from the header bytes, so a size is known without loading the image library.
std::optional<PixelSize> raster_pixel_size(std::span<const std::uint8_t> b) noexcept {
  // Neither reader checks bounds; each use below follows a test that the bytes exist.
  const auto be16 = [&](std::size_t i) { return static_cast<std::uint64_t>(b[i]) << 8 | b[i + 1]; };
  const auto le16 = [&](std::size_t i) { return static_cast<std::uint64_t>(b[i + 1]) << 8 | b[i]; };
  const auto text_at = [&](std::size_t i, std::string_view t) {
    return b.size() >= i + t.size() &&
           std::equal(t.begin(), t.end(), b.begin() + static_cast<std::ptrdiff_t>(i));
  };
  const auto positive = [](std::uint64_t w, std::uint64_t h) -> std::optional<PixelSize> {
    if (w == 0) return std::nullopt;
    return PixelSize{w, h};
  };
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  // The signature, chunk length and "IHDR" fill bytes 0 to 15, then come two 32-bit big-endian
  // sizes, hence 24 bytes. Width bytes 00 00 07 D0 give 0 << 16 | 0x07D0 = 2000.
  if (b.size() >= 24 && std::equal(std::begin(kPng), std::end(kPng), b.begin()) && text_at(12, "IHDR"))
    return positive(be16(16) << 16 | be16(18), be16(20) << 16 | be16(22));
  if (text_at(0, "GIF87a") || text_at(0, "GIF89a"))
    return b.size() >= 10 ? positive(le16(6), le16(8)) : std::nullopt;
  if (text_at(0, "RIFF") && text_at(8, "WEBP")) {
    // Lossy WebP: the start code 9d 01 2a comes before the sizes, whose top two bits are a scaling
    // hint and are masked off. 0x4320 & 0x3fff = 0x0320, a width of 800.
    if (text_at(12, "VP8 ") && b.size() >= 30 && b[23] == 0x9d && b[24] == 0x01 && b[25] == 0x2a)
      return positive(le16(26) & 0x3fff, le16(28) & 0x3fff);
    // Lossless WebP packs two 14-bit sizes, each stored minus one, across byte borders. Bytes 1F
    // C3 95 00 from offset 21 give width 1 + 0x31F = 800 and height 1 + (0x95 << 2 | 3) = 600.
    if (text_at(12, "VP8L") && b.size() >= 25 && b[20] == 0x2f)
      return positive(
          1 + ((static_cast<std::uint64_t>(b[22] & 0x3f) << 8) | b[21]),
          1 + ((static_cast<std::uint64_t>(b[24] & 0x0f) << 10) | static_cast<std::uint64_t>(b[23]) << 2 |
               static_cast<std::uint64_t>(b[22] & 0xc0) >> 6));
    // Extended WebP holds the canvas size as two 24-bit little-endian numbers, each stored minus
    // one.
    if (text_at(12, "VP8X") && b.size() >= 30)
      return positive(1 + (static_cast<std::uint64_t>(b[24]) | static_cast<std::uint64_t>(b[25]) << 8 |
                           static_cast<std::uint64_t>(b[26]) << 16),
                      1 + (static_cast<std::uint64_t>(b[27]) | static_cast<std::uint64_t>(b[28]) << 8 |
                           static_cast<std::uint64_t>(b[29]) << 16));
    return std::nullopt;
  }
  if (b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
    std::size_t i = 2;
    // Walks the JPEG segments from marker to marker until a frame header gives the size; running
    // off the end gives nullopt.
    while (i + 3 < b.size()) {
      if (b[i] != 0xFF) return std::nullopt;
      while (i < b.size() && b[i] == 0xFF) ++i;
      if (i >= b.size()) return std::nullopt;
      const std::uint8_t m = b[i++];
      // These markers stand alone without a length field, so there is nothing to skip.
      if (m == 0xD8 || m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue;
      // At the end of the image or the start of scan data no frame header has been met, so the
      // search stops.
      if (m == 0xD9 || m == 0xDA || i + 2 > b.size()) return std::nullopt;
      const std::uint64_t len = be16(i);
      // C4, C8 and CC lie in the frame header range but mark other things, such as Huffman tables
      // for C4.
      const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
      // From i on: two length bytes, one precision byte, height at i + 3, width at i + 5, so seven
      // bytes are needed.
      if (sof) return i + 7 <= b.size() ? positive(be16(i + 5), be16(i + 3)) : std::nullopt;
      // The length counts its own two bytes, so a smaller value is malformed.
      if (len < 2) return std::nullopt;
      i += len;
    }
  }
  return std::nullopt;
}

// --- Storing a chosen file ---

namespace {

// Changes only the bytes A to Z, so multi-byte UTF-8 sequences stay intact and the locale plays no
// part.
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

IngestedAsset ingest_asset(const RepositoryOnFirstUse& at, const fs::path& chosen,
                           std::string_view author_name) {
  const DeviceKey key = signing_key();

  const OpenedRepository& repo = at.get(ErrorKind::NotInGitRepo);
  const std::optional<std::string> branch = discover(repo.handle()).branch;
  // Having no branch name at all is refused the same way.
  if (!branch || !is_draft_branch(*branch)) fail(ErrorKind::NotADraft);

  std::vector<std::uint8_t> bytes =
      read_regular_file_capped(chosen, ASSET_MAX_BYTES, ErrorKind::ReadFailed, ErrorKind::AssetTooLarge);

  const std::string name = chosen.filename().native();
  const std::size_t dot = name.rfind('.');
  // A leading dot does not start an extension: ".notes" keeps its full name as label and is stored
  // as "bin". "photo.final.PNG" gives "png" and the label "photo.final".
  const bool has_ext = dot != std::string::npos && dot != 0;
  const std::string lowered = ascii_lower(utf8_lossy(has_ext ? std::string_view(name).substr(dot + 1) : ""));
  const std::string label =
      utf8_lossy(has_ext ? std::string_view(name).substr(0, dot) : std::string_view(name));

  const StoredExtension stored = sanitize_extension(lowered);
  // Has to come before hashing, so the name matches the stored bytes. WebP, SVG and GIF files are
  // stored byte for byte.
  if (lowered == "png" || lowered == "jpg" || lowered == "jpeg") bytes = optimize_raster(bytes, stored.ext);

  IngestedAsset asset;
  asset.path = "assets/" + hash_bytes(bytes) + "." + stored.ext;
  asset.image = stored.image;
  asset.label = label;
  // Measured after any re-encoding, so a big photo that shrinks enough is not flagged.
  asset.large = bytes.size() > ASSET_LARGE_BYTES;

  const fs::path& root = repo.root();
  // Refuses a link anywhere on the way, so a committed "assets" link cannot send the file elsewhere.
  const fs::path target = checked_worktree_path(root, asset.path);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  // A missing target is the normal case for a new asset, not a failure.
  if (ec && ec != std::errc::no_such_file_or_directory) fail(ErrorKind::ReadFailed, ec.message());
  git::WriteTransaction transaction(repo, {asset.path});
  // The name is the hash of the content, so a file already there is left as it is.
  if (!fs::exists(status)) {
    transaction.write_file(asset.path,
                           std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  // Runs for an existing file too, so an asset written earlier but not yet committed is still
  // picked up.
  commit_file_if_changed(repo, asset.path, "Add asset " + label, author_name, key);
  transaction.commit();
  return asset;
}

// --- Opening ---

bool asset_may_launch(std::string_view file_name) {
  // Keep the count equal to the number of entries: a larger one would leave empty entries at the
  // end, and a name such as "notes." would match them.
  static constexpr std::array<std::string_view, 28> kAllowed = {
      "pdf", "png", "jpg", "jpeg", "gif",  "webp", "bmp",  "tif", "tiff", "txt",
      "md",  "csv", "rtf", "doc",  "docx", "xls",  "xlsx", "ppt", "pptx", "odt",
      "ods", "odp", "odg", "vsd",  "vsdx", "msg",  "eml",  "zip"};
  // Only the last dot counts, so "report.pdf.exe" is judged as "exe" and refused.
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = ascii_lower(std::string(file_name.substr(dot + 1)));
  return std::find(kAllowed.begin(), kAllowed.end(), ext) != kAllowed.end();
}

void ensure_private_folder(const fs::path& folder) {
  std::error_code ec;
  // The error is ignored here because mkdir fails in turn when the parent is missing. Only the
  // last folder is given mode 0700.
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    fail(ErrorKind::ReadFailed, "create copy folder");
  struct stat st {};
  // lstat does not follow a link, so a link to a directory fails the test.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail(ErrorKind::ReadFailed, "copy folder");
  if (st.st_uid != ::geteuid()) fail(ErrorKind::ReadFailed, "copy folder belongs to another user");
  // Mode 0755 & 0077 leaves 0055 and is tightened; 0700 leaves 0 and needs no change.
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    fail(ErrorKind::ReadFailed, "copy folder permissions");
  }
}

// Relies on `folder` having passed ensure_private_folder; its owner and mode are not checked again
// here.
fs::path place_read_only_copy(const fs::path& source, const fs::path& folder) {
  const fs::path name = source.filename();
  if (name.empty() || name == "." || name == "..") fail(ErrorKind::ReadFailed, "no file name");
  const fs::path copy = folder / name;

  // The folder is private, so whatever sits at the copy's place is an earlier copy (or a link left
  // there); unlinking removes it whatever its permissions, without following anything. A failure
  // shows up when the new copy is created.
  ::unlink(copy.c_str());

  // Non-blocking, so a named pipe in place of the asset cannot stall the job.
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the answer holds for the very file that
  // is read.
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode))
    fail(ErrorKind::ReadFailed, "asset");
  const int flags = ::fcntl(in.get(), F_GETFL);
  if (flags >= 0) ::fcntl(in.get(), F_SETFL, flags & ~O_NONBLOCK);

  // O_EXCL makes this fail if anything still sits at that place. The owner needs write permission
  // until the content is complete.
  Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) fail(ErrorKind::ReadFailed, "create copy");
  bool ok = true;
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    const ssize_t n = ::read(in.get(), buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // write may take fewer bytes than asked: if 40000 of 65536 are taken, the next round starts at
    // offset 40000 with 25536 left.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.get(), buf.data() + done, static_cast<std::size_t>(n - done));
      if (w < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // Read-only, owner only, never executable.
  if (!ok || ::fchmod(out.get(), 0400) != 0) {
    ::unlink(copy.c_str());
    // The partial copy is removed before failing, so a truncated file is not left to be opened.
    fail(ErrorKind::ReadFailed, "write copy");
  }
  return copy;
}

}  // namespace pexa
