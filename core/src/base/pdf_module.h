// The boundary to the PDF module (libqpdf): a shared object the core opens with dlopen on the first
// creator stamp of an exported file, so the program starts without loading it. One C entry point;
// the module is built from core/modules/ with the program. Nothing throws across this boundary.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct PexaPdfResult {
  // The caller's std::vector<std::uint8_t>, which receives the stamped file. Both sides are built
  // together, with one compiler and one standard library, so the bytes change hands without a copy.
  void* out;
  char error[512];  // what failed, NUL-terminated, when the answer is not 0
};

// Sets `creator` as the file's creator text, as stamp_creator describes: 0 on success, else
// non-zero with `error` set and `out` untouched.
using PexaPdfStampCreator = int (*)(const std::uint8_t* pdf, std::size_t size, const char* creator,
                                    PexaPdfResult* result);
}

namespace pexa {

// The module's file name (beside the program) and its entry point's name; the number changes with
// the signature, so a stale module is refused instead of called wrongly.
inline constexpr const char* PDF_MODULE_FILE = "pexa-pdf.so";
inline constexpr const char* PDF_MODULE_ENTRY = "pexa_pdf_stamp_creator_v2";

}  // namespace pexa
