// The boundary to the image module (libvips and its many dependent libraries): a shared object
// the core opens with dlopen on the first image it decodes, so the program starts without loading
// any of it. One C entry point; the module is built from core/modules/ with the program.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct PexaRasterResult {
  std::uint8_t* data;  // the encoded image, from malloc (the caller frees it); null on failure
  std::size_t size;
  char error[512];  // what failed, NUL-terminated, when the answer is not 0
};

// Re-encodes a PNG or JPEG as optimize_raster describes: 0 on success, else non-zero with `error`
// set. `to_png` chooses the output format; images are scaled to fit `max_side` and refused above
// `max_pixels` declared pixels before any pixel is decoded.
using PexaRasterOptimize = int (*)(const std::uint8_t* bytes, std::size_t size, int to_png, int max_side,
                                   std::uint64_t max_pixels, PexaRasterResult* result);
}

namespace pexa {

// The module's file name (beside the program) and its entry point's name; the number changes with
// the signature, so a stale module is refused instead of called wrongly.
inline constexpr const char* RASTER_MODULE_FILE = "pexa-raster.so";
inline constexpr const char* RASTER_MODULE_ENTRY = "pexa_raster_optimize_v1";

}  // namespace pexa
