// The one cleaner of free text that goes into a commit or tag. Titles, file names and signer names
// come from outside; a line break in them would add lines or trailers to a message, and "<" or ">"
// in a person's name is refused by libgit2.
#pragma once

#include <string>
#include <string_view>

namespace pexa {

// Line breaks (including U+0085, U+2028, U+2029) and control characters become a blank.
std::string one_line(std::string_view text);

// one_line, without "<" and ">", trimmed; "pexa" when nothing is left.
std::string person_name(std::string_view text);

}  // namespace pexa
