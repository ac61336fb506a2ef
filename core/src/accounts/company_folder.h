// The folder name of a joined company below the data folder's "companies".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pexa::accounts {

inline constexpr std::size_t kMaxFolderNameBytes = 255;

// The name in Unicode lower case, every code point that is neither Alphabetic nor a Number turned
// into "-" (runs kept), "-" trimmed at both ends; "company" when nothing is left. A result longer
// than one file name may be (255 bytes) is cut at a character boundary and ends in "-" and the
// first 12 hex digits of the whole name's SHA-256.
std::string company_folder_slug(std::string_view company_name);

}  // namespace pexa::accounts
