/*
 * Turns a chosen file into an asset committed on a draft branch, and prepares stored files for
 * opening in other programs. Ingesting reads the file under a size cap, re-encodes PNG and JPEG
 * through libvips, names the result by its hash, then writes and commits it. Both public raster
 * functions run the one-time library set-up before they touch an image, and the helpers below them
 * rely on that. For opening, an extension list decides what may launch, and a read-only copy is
 * placed in a folder that ensure_private_folder is meant to have prepared.
 */
#include "assets_ingest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>

#include "commits.h"
#include "error.h"
#include "files.h"
#include "git.h"
#include "paths.h"
#include "signing/device_key.h"
#include "signing/hash.h"

namespace pexa {

namespace fs = std::filesystem;

// Expects lower-case input and returns the extension that goes into the stored path, with a flag
// for images. Only ASCII letters and digits get through, so no dot or slash reaches the path:
// "jpeg" becomes "jpg" as an image, "docx" stays as a non-image, and "c++" or an empty extension
// becomes "bin".
StoredExtension sanitize_extension(std::string_view lowered) {
  if (lowered == "png") return {"png", true};
  if (lowered == "jpg" || lowered == "jpeg") return {"jpg", true};
  if (lowered == "webp" || lowered == "svg" || lowered == "gif") return {std::string(lowered), true};
  if (lowered.empty()) return {"bin", false};
  const bool plain = std::all_of(lowered.begin(), lowered.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
  return {plain ? std::string(lowered) : "bin", false};
}

void to_json(nlohmann::ordered_json& j, const IngestedAsset& asset) {
  j = nlohmann::ordered_json::object();
  j["path"] = asset.path;
  j["image"] = asset.image;
  j["label"] = asset.label;
  j["large"] = asset.large;
}

// --- Raster images ---

namespace {

struct ImageUnref {
  void operator()(VipsImage* image) const noexcept {
    if (image) g_object_unref(image);
  }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

void discard_log(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

void init_vips() {
  static std::once_flag once;
  static bool ready = false;
  // The outcome stays in `ready`, so a failed start is not tried again and each later call throws
  // the same error.
  std::call_once(once, [] {
    ready = vips_init("pexa") == 0;
    if (!ready) return;
    // Only the PNG and JPEG loaders are ever called, by name; blocking the loaders libvips marks as
    // untrusted keeps any other path into the image stack shut as well.
    vips_block_untrusted_set(TRUE);
    // One-off buffers gain nothing from the operation cache; it would only keep decoded images alive.
    vips_cache_set_max(0);
    // Silences the library's log output; failure details still arrive through the error buffer
    // that vips_failed reads.
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), discard_log,
                      nullptr);
  });
  if (!ready) fail(ErrorKind::AssetInvalid, "image library unavailable");
}

[[noreturn]] void vips_failed(const char* what) {
  std::string detail = std::string(what) + ": " + vips_error_buffer();
  // The buffer collects messages across calls, so it is emptied here to keep this text out of the
  // next failure's detail.
  vips_error_clear();
  fail(ErrorKind::AssetInvalid, std::move(detail));
}

// Runs one libvips operation that writes its result through the pointer it is given.
template <class Op>
Image run(const char* what, Op&& op) {
  VipsImage* out = nullptr;
  const int rc = op(&out);
  // Takes ownership before the result is checked, so an image set by a failing operation is
  // released too.
  Image image(out);
  if (rc != 0 || !image) vips_failed(what);
  return image;
}

enum class Format { Png, Jpeg, Gif, Webp, Other };

// Judges by the leading bytes, not the file name, so a JPEG named ".png" still gets the JPEG
// loader.
Format sniff(std::span<const std::uint8_t> b) {
  static constexpr std::array<std::uint8_t, 8> kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= kPng.size() && std::equal(kPng.begin(), kPng.end(), b.begin())) return Format::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::Jpeg;
  // Checks the length before comparing; at(8, "WEBP"), for instance, needs at least 12 bytes.
  const auto at = [&](std::size_t i, std::string_view text) {
    return b.size() >= i + text.size() && std::equal(text.begin(), text.end(), b.begin() + i);
  };
  if (at(0, "GIF87a") || at(0, "GIF89a")) return Format::Gif;
  if (at(0, "RIFF") && at(8, "WEBP")) return Format::Webp;
  return Format::Other;
}

// Reads the header only: libvips decodes pixels when something asks for them, so the size check
// below comes before any decoding.
Image load_header(std::span<const std::uint8_t> bytes, bool gif_and_webp = false) {
  // libvips takes a non-const pointer but only reads the buffer.
  void* data = const_cast<std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  // The loaders do not copy the buffer and read pixels from it later, so `bytes` must outlive the
  // returned image. With fail_on set to errors, damaged data fails the load or the later decoding
  // instead of giving a partly filled picture.
  switch (sniff(bytes)) {
    case Format::Png:
      return run("png header", [&](VipsImage** out) {
        return vips_pngload_buffer(data, size, out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      });
    case Format::Jpeg:
      return run("jpeg header", [&](VipsImage** out) {
        return vips_jpegload_buffer(data, size, out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      });
    case Format::Gif:
      if (!gif_and_webp) break;
      return run("gif header", [&](VipsImage** out) {
        return vips_gifload_buffer(data, size, out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      });
    case Format::Webp:
      if (!gif_and_webp) break;
      return run("webp header", [&](VipsImage** out) {
        return vips_webpload_buffer(data, size, out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      });
    case Format::Other:
      break;
  }
  fail(ErrorKind::AssetInvalid, gif_and_webp ? "not a PNG, JPEG, GIF or WebP image" : "neither PNG nor JPEG");
}

Image fit_within_bounds(Image image) {
  const int w = vips_image_get_width(image.get());
  const int h = vips_image_get_height(image.get());
  if (w <= RASTER_MAX_SIDE && h <= RASTER_MAX_SIDE) return image;
  // The smaller ratio wins, so both sides fit and the proportions hold. With a limit of 2000, 4000
  // x 1000 gives s = 0.5 and a target of 2000 x 500.
  const double s =
      std::min(static_cast<double>(RASTER_MAX_SIDE) / w, static_cast<double>(RASTER_MAX_SIDE) / h);
  // A very thin image could round to zero: at a limit of 2000, 100000 x 10 scales the height to
  // 0.2, which the lower bound lifts to 1.
  const double tw = std::max(1.0, std::round(w * s));
  const double th = std::max(1.0, std::round(h * s));
  const VipsBandFormat format = image->BandFmt;
  const bool alpha = vips_image_hasalpha(image.get());
  VipsImage* in = image.get();
  // Colour is scaled premultiplied so transparent pixels do not bleed into their neighbours.
  if (alpha) {
    // Assigning drops this function's reference to the input only after the new image exists, and
    // libvips keeps its own reference to inputs it still needs. The raw pointer `in` must be
    // refreshed after each such step.
    image = run("premultiply", [&](VipsImage** out) { return vips_premultiply(in, out, nullptr); });
    in = image.get();
  }
  image = run("resize", [&](VipsImage** out) {
    return vips_resize(in, out, tw / w, "vscale", th / h, "kernel", VIPS_KERNEL_LANCZOS3, nullptr);
  });
  in = image.get();
  if (alpha) {
    image = run("unpremultiply", [&](VipsImage** out) { return vips_unpremultiply(in, out, nullptr); });
    in = image.get();
  }
  // Premultiplying produces floating-point bands, so the original format is restored and an 8-bit
  // image stays 8-bit.
  if (in->BandFmt != format) {
    image = run("cast", [&](VipsImage** out) { return vips_cast(in, out, format, nullptr); });
  }
  return image;
}

std::vector<std::uint8_t> take_buffer(int rc, void* buf, std::size_t len, const char* what) {
  // Frees the libvips buffer on each way out, including a failed encode and a throw while the
  // bytes are copied.
  std::unique_ptr<void, decltype(&g_free)> owned(buf, &g_free);
  if (rc != 0 || !buf) vips_failed(what);
  const auto* p = static_cast<const std::uint8_t*>(buf);
  return std::vector<std::uint8_t>(p, p + len);
}

// The colour type byte of the IHDR chunk, which a PNG always carries first.
bool is_palette_png(std::span<const std::uint8_t> b) {
  // The signature takes 8 bytes and the chunk length 4, so the chunk type sits at 12 to 15; width,
  // height and bit depth fill 16 to 24, which puts the colour type at 25. The length test guards
  // that last index.
  return b.size() > 25 && b[12] == 'I' && b[13] == 'H' && b[14] == 'D' && b[15] == 'R' && b[25] == 3;
}

std::vector<std::uint8_t> encode_png(Image image, bool palette) {
  void* buf = nullptr;
  std::size_t len = 0;
  // The loader expands a palette to RGB(A); writing a palette again needs the quantiser libvips may
  // have been built without, so RGB(A) is the fallback.
  if (palette && vips_pngsave_buffer(image.get(), &buf, &len, "palette", TRUE, nullptr) == 0 && buf) {
    return take_buffer(0, buf, len, "png encode");
  }
  // Drops what a failed palette attempt left behind, so neither its message nor its buffer mixes
  // with the second save. Without such an attempt both calls do nothing.
  vips_error_clear();
  g_free(buf);
  buf = nullptr;
  const int rc = vips_pngsave_buffer(image.get(), &buf, &len, nullptr);
  return take_buffer(rc, buf, len, "png encode");
}

std::vector<std::uint8_t> encode_jpeg(Image image) {
  VipsImage* in = image.get();
  if (vips_image_hasalpha(in)) {
    // JPEG has no alpha channel. Keeping all bands but the last turns RGBA into RGB, and grey with
    // alpha into plain grey.
    image = run("drop alpha",
                [&](VipsImage** out) { return vips_extract_band(in, out, 0, "n", in->Bands - 1, nullptr); });
    in = image.get();
  }
  // Brings grey or CMYK input to three colour bands, which the check before saving insists on.
  image = run("to sRGB",
              [&](VipsImage** out) { return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr); });
  in = image.get();
  if (in->BandFmt != VIPS_FORMAT_UCHAR) {
    image = run("to 8 bit", [&](VipsImage** out) { return vips_cast(in, out, VIPS_FORMAT_UCHAR, nullptr); });
  }
  if (image->Bands != 3) fail(ErrorKind::AssetInvalid, "not three channels after conversion");
  void* buf = nullptr;
  std::size_t len = 0;
  const int rc = vips_jpegsave_buffer(image.get(), &buf, &len, "Q", 85, nullptr);
  return take_buffer(rc, buf, len, "jpeg encode");
}

}  // namespace

// Checks the dimensions on the header alone, then shrinks and encodes. The output format follows
// `stored_ext`, not the input: "png" writes a PNG and anything else a JPEG.
std::vector<std::uint8_t> optimize_raster(std::span<const std::uint8_t> bytes, std::string_view stored_ext) {
  init_vips();
  Image image = load_header(bytes);
  // Negative sizes become 0 before the unsigned cast, and the 64-bit product cannot wrap: 100000 x
  // 100000 is 10^10, too large for 32 bits.
  const auto w = static_cast<std::uint64_t>(std::max(0, vips_image_get_width(image.get())));
  const auto h = static_cast<std::uint64_t>(std::max(0, vips_image_get_height(image.get())));
  if (w == 0 || h == 0 || w * h > RASTER_MAX_PIXELS) fail(ErrorKind::AssetInvalid, "image dimensions");
  image = fit_within_bounds(std::move(image));
  if (stored_ext == "png") return encode_png(std::move(image), is_palette_png(bytes));
  return encode_jpeg(std::move(image));
}

// Reads only the header and also accepts GIF and WebP. Any failure, even of the library set-up,
// becomes nullopt, because an exception leaving a noexcept function would end the process.
std::optional<std::uint64_t> raster_pixel_width(std::span<const std::uint8_t> bytes) noexcept {
  try {
    init_vips();
    Image image = load_header(bytes, true);
    const int w = vips_image_get_width(image.get());
    if (w <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(w);
  } catch (...) {
    return std::nullopt;
  }
}

// --- Storing a chosen file ---

namespace {

std::string ascii_lower(std::string text) {
  for (char& c : text) {
    // Touches ASCII letters only, so the result does not depend on the locale and UTF-8 bytes stay
    // intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

IngestedAsset ingest_asset(const fs::path& repo_path, const fs::path& chosen, std::string_view author_name) {
  const DeviceKey key = device_key();

  const std::optional<std::string> branch = current_branch(repo_path);
  // Checked before the chosen file is read, so a call outside a draft branch writes nothing.
  if (!branch || !branch->starts_with("wip/")) fail(ErrorKind::NotADraft);

  std::vector<std::uint8_t> bytes =
      read_regular_file_capped(chosen, ASSET_MAX_BYTES, ErrorKind::ReadFailed, ErrorKind::AssetTooLarge);

  const std::string name = chosen.filename().native();
  const std::size_t dot = name.rfind('.');
  // A leading dot does not start an extension: ".profile" is all label. "report.final.PDF" splits
  // into label "report.final" and extension "pdf", while "notes." has an empty extension and is
  // stored as "bin".
  const bool has_ext = dot != std::string::npos && dot != 0;
  const std::string lowered = ascii_lower(utf8_lossy(has_ext ? std::string_view(name).substr(dot + 1) : ""));
  const std::string label =
      utf8_lossy(has_ext ? std::string_view(name).substr(0, dot) : std::string_view(name));

  const StoredExtension stored = sanitize_extension(lowered);
  // Other types, GIF, WebP and SVG among them, are stored byte for byte. A file with one of these
  // three extensions that does not decode as PNG or JPEG stops the ingest.
  if (lowered == "png" || lowered == "jpg" || lowered == "jpeg") bytes = optimize_raster(bytes, stored.ext);

  IngestedAsset asset;
  // Hashes the bytes as stored, after any re-encoding, so equal results with the same extension
  // share one path.
  asset.path = "assets/" + hash_bytes(bytes) + "." + stored.ext;
  asset.image = stored.image;
  asset.label = label;
  asset.large = bytes.size() > ASSET_LARGE_BYTES;

  const fs::path root = workdir(repo_path);
  // Refuses a link anywhere on the way, so a committed "assets" link cannot send the file elsewhere.
  const fs::path target = checked_worktree_path(root, asset.path);
  std::error_code ec;
  const fs::file_status status = fs::symlink_status(target, ec);
  // A missing target is the normal case for a new asset and may be reported as an error code, so
  // that code alone is let through.
  if (ec && ec != std::errc::no_such_file_or_directory) fail(ErrorKind::ReadFailed, ec.message());
  // The name comes from the content, so an existing entry is left as it is. The commit call below
  // runs either way.
  if (!fs::exists(status)) {
    write_worktree_file(root, asset.path,
                        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  }

  commit_file_if_changed(repo_path, asset.path, "Add asset " + label, author_name, key);
  return asset;
}

// --- Opening ---

bool asset_may_launch(std::string_view file_name) {
  static constexpr std::array<std::string_view, 28> kAllowed = {
      "pdf", "png", "jpg", "jpeg", "gif",  "webp", "bmp",  "tif", "tiff", "txt",
      "md",  "csv", "rtf", "doc",  "docx", "xls",  "xlsx", "ppt", "pptx", "odt",
      "ods", "odp", "odg", "vsd",  "vsdx", "msg",  "eml",  "zip"};
  // Only the last extension counts: "report.pdf.exe" is refused, "A.PDF" is allowed, and ".pdf" is
  // refused because it has no name before the dot.
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  const std::string ext = ascii_lower(std::string(file_name.substr(dot + 1)));
  return std::find(kAllowed.begin(), kAllowed.end(), ext) != kAllowed.end();
}

void ensure_private_folder(const fs::path& folder) {
  std::error_code ec;
  // The error code is not examined here, because a missing parent makes the mkdir below fail.
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    fail(ErrorKind::ReadFailed, "create copy folder");
  struct stat st {};
  // An existing entry was accepted above, so its kind and owner are checked now. lstat does not
  // follow links, so a link to a directory is refused.
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) fail(ErrorKind::ReadFailed, "copy folder");
  if (st.st_uid != ::geteuid()) fail(ErrorKind::ReadFailed, "copy folder belongs to another user");
  // Tightens an older folder only when group or others have rights: 0755 & 0077 is 0055, so it is
  // set to 0700.
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
    fail(ErrorKind::ReadFailed, "copy folder permissions");
  }
}

namespace {

// Closes its descriptor on each way out, including a throw from fail. Copying is disabled because
// two owners would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

}  // namespace

fs::path place_read_only_copy(const fs::path& source, const fs::path& folder) {
  const fs::path name = source.filename();
  // The name is joined to `folder`, and ".." would point outside it.
  if (name.empty() || name == "." || name == "..") fail(ErrorKind::ReadFailed, "no file name");
  const fs::path copy = folder / name;

  // The folder is private, so whatever sits at the copy's place is an earlier copy (or a link left
  // there); unlinking removes it whatever its permissions, without following anything. A failure
  // shows up when the new copy is created.
  ::unlink(copy.c_str());

  // Non-blocking, so a named pipe in place of the asset cannot stall the job.
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  // Inspects the opened descriptor, not the path, so the check applies to the very file that is
  // read.
  if (in.fd < 0 || ::fstat(in.fd, &st) != 0 || !S_ISREG(st.st_mode)) fail(ErrorKind::ReadFailed, "asset");
  const int flags = ::fcntl(in.fd, F_GETFL);
  // Only the open needed to be non-blocking; the reads below treat EAGAIN as a failure.
  if (flags >= 0) ::fcntl(in.fd, F_SETFL, flags & ~O_NONBLOCK);

  // O_EXCL refuses anything still at that place, which is how a failed unlink above comes to
  // light.
  Fd out(::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.fd < 0) fail(ErrorKind::ReadFailed, "create copy");
  bool ok = true;
  std::array<char, 64 * 1024> buf{};
  for (;;) {
    const ssize_t n = ::read(in.fd, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // A write may take only part of the data: if 40000 of 65536 bytes go out, the next round sends
    // the remaining 25536.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out.fd, buf.data() + done, static_cast<std::size_t>(n - done));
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
  if (!ok || ::fchmod(out.fd, 0400) != 0) {
    ::unlink(copy.c_str());
    fail(ErrorKind::ReadFailed, "write copy");
  }
  return copy;
}

}  // namespace pexa
