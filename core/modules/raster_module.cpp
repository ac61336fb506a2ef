// The image module: every call into libvips, behind one C entry point that the core opens with
// dlopen on the first image it decodes (see raster_module.h). Nothing of the core is linked in.
#include "base/raster_module.h"

#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace {

// A failure inside the module; the entry point turns it into the answer's error text.
struct Failure {
  std::string detail;
};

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
  std::call_once(once, [] {
    ready = vips_init("pexa") == 0;
    if (!ready) return;
    // Only the PNG and JPEG loaders are ever called, by name; blocking the loaders libvips marks as
    // untrusted keeps any other path into the image stack shut as well.
    vips_block_untrusted_set(TRUE);
    // One-off buffers gain nothing from the operation cache; it would only keep decoded images alive.
    vips_cache_set_max(0);
    g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL), discard_log,
                      nullptr);
  });
  if (!ready) throw Failure{"image library unavailable"};
}

[[noreturn]] void vips_failed(const char* what) {
  std::string detail = std::string(what) + ": " + vips_error_buffer();
  vips_error_clear();
  throw Failure{std::move(detail)};
}

// Runs one libvips operation that writes its result through the pointer it is given.
template <class Op>
Image run(const char* what, Op&& op) {
  VipsImage* out = nullptr;
  const int rc = op(&out);
  Image image(out);
  if (rc != 0 || !image) vips_failed(what);
  return image;
}

enum class Format { Png, Jpeg, Other };

Format sniff(std::span<const std::uint8_t> b) {
  static constexpr std::array<std::uint8_t, 8> kPng = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  if (b.size() >= kPng.size() && std::equal(kPng.begin(), kPng.end(), b.begin())) return Format::Png;
  if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return Format::Jpeg;
  return Format::Other;
}

// Reads the header only: libvips decodes pixels when something asks for them, so the size check
// below comes before any decoding.
Image load_header(std::span<const std::uint8_t> bytes) {
  // libvips takes a non-const pointer but only reads the buffer.
  void* data = const_cast<std::uint8_t*>(bytes.data());
  const std::size_t size = bytes.size();
  switch (sniff(bytes)) {
    case Format::Png:
      return run("png header", [&](VipsImage** out) {
        return vips_pngload_buffer(data, size, out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      });
    case Format::Jpeg:
      return run("jpeg header", [&](VipsImage** out) {
        return vips_jpegload_buffer(data, size, out, "fail_on", VIPS_FAIL_ON_ERROR, nullptr);
      });
    case Format::Other:
      break;
  }
  throw Failure{"neither PNG nor JPEG"};
}

Image fit_within_bounds(Image image, int max_side) {
  const int w = vips_image_get_width(image.get());
  const int h = vips_image_get_height(image.get());
  if (w <= max_side && h <= max_side) return image;
  const double s = std::min(static_cast<double>(max_side) / w, static_cast<double>(max_side) / h);
  const double tw = std::max(1.0, std::round(w * s));
  const double th = std::max(1.0, std::round(h * s));
  const VipsBandFormat format = image->BandFmt;
  const bool alpha = vips_image_hasalpha(image.get());
  VipsImage* in = image.get();
  // Colour is scaled premultiplied so transparent pixels do not bleed into their neighbours.
  if (alpha) {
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
  if (in->BandFmt != format) {
    image = run("cast", [&](VipsImage** out) { return vips_cast(in, out, format, nullptr); });
  }
  return image;
}

std::vector<std::uint8_t> take_buffer(int rc, void* buf, std::size_t len, const char* what) {
  std::unique_ptr<void, decltype(&g_free)> owned(buf, &g_free);
  if (rc != 0 || !buf) vips_failed(what);
  const auto* p = static_cast<const std::uint8_t*>(buf);
  return std::vector<std::uint8_t>(p, p + len);
}

// The colour type byte of the IHDR chunk, which a PNG always carries first.
bool is_palette_png(std::span<const std::uint8_t> b) {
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
  vips_error_clear();
  g_free(buf);
  buf = nullptr;
  const int rc = vips_pngsave_buffer(image.get(), &buf, &len, nullptr);
  return take_buffer(rc, buf, len, "png encode");
}

std::vector<std::uint8_t> encode_jpeg(Image image) {
  VipsImage* in = image.get();
  if (vips_image_hasalpha(in)) {
    image = run("drop alpha",
                [&](VipsImage** out) { return vips_extract_band(in, out, 0, "n", in->Bands - 1, nullptr); });
    in = image.get();
  }
  image = run("to sRGB",
              [&](VipsImage** out) { return vips_colourspace(in, out, VIPS_INTERPRETATION_sRGB, nullptr); });
  in = image.get();
  if (in->BandFmt != VIPS_FORMAT_UCHAR) {
    image = run("to 8 bit", [&](VipsImage** out) { return vips_cast(in, out, VIPS_FORMAT_UCHAR, nullptr); });
  }
  if (image->Bands != 3) throw Failure{"not three channels after conversion"};
  void* buf = nullptr;
  std::size_t len = 0;
  const int rc = vips_jpegsave_buffer(image.get(), &buf, &len, "Q", 85, nullptr);
  return take_buffer(rc, buf, len, "jpeg encode");
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int pexa_raster_optimize_v1(const std::uint8_t* bytes,
                                                                              std::size_t size, int to_png,
                                                                              int max_side,
                                                                              std::uint64_t max_pixels,
                                                                              PexaRasterResult* result) {
  result->data = nullptr;
  result->size = 0;
  result->error[0] = '\0';
  try {
    const std::span<const std::uint8_t> input(bytes, size);
    init_vips();
    Image image = load_header(input);
    const auto w = static_cast<std::uint64_t>(std::max(0, vips_image_get_width(image.get())));
    const auto h = static_cast<std::uint64_t>(std::max(0, vips_image_get_height(image.get())));
    if (w == 0 || h == 0 || w * h > max_pixels) throw Failure{"image dimensions"};
    image = fit_within_bounds(std::move(image), max_side);
    const std::vector<std::uint8_t> out =
        to_png ? encode_png(std::move(image), is_palette_png(input)) : encode_jpeg(std::move(image));
    result->data = static_cast<std::uint8_t*>(std::malloc(std::max<std::size_t>(out.size(), 1)));
    if (!result->data) throw Failure{"out of memory"};
    std::memcpy(result->data, out.data(), out.size());
    result->size = out.size();
    return 0;
  } catch (const Failure& f) {
    std::snprintf(result->error, sizeof result->error, "%s", f.detail.c_str());
  } catch (const std::exception& e) {
    std::snprintf(result->error, sizeof result->error, "%s", e.what());
  }
  return 1;
}
