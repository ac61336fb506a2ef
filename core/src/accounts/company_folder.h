// The folder name of a joined company below the data folder's "companies".
#pragma once

#include <string>
#include <string_view>

namespace pexa::accounts {

// The name in Unicode lower case, every code point that is neither Alphabetic nor a Number turned
// into "-" (runs kept), "-" trimmed at both ends; "company" when nothing is left.
std::string company_folder_slug(std::string_view company_name);

}  // namespace pexa::accounts
