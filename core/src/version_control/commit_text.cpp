/*
 * Walks the UTF-8 bytes once, putting one blank for each control character or line separator, and
 * cleans person names from that result, so they need trimming of plain blanks only.
 */
#include "version_control/commit_text.h"

#include "version_control/libgit2.h"

namespace pexa {

std::string one_line(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      out += ' ';
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      out += ' ';  // C1 controls, NEL among them
      ++i;
    } else if (c == 0xe2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(text[i + 2]) == 0xa8 ||
                static_cast<unsigned char>(text[i + 2]) == 0xa9)) {
      out += ' ';  // line and paragraph separators
      // With the loop's own ++i all three bytes are passed: "a", e2 80 a8, "b" gives "a b".
      i += 2;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string person_name(std::string_view text) {
  std::string cleaned;
  for (char c : one_line(text)) {
    if (c != '<' && c != '>') cleaned += c;
  }
  size_t b = cleaned.find_first_not_of(' ');
  // Must precede the substr, whose start b would otherwise be npos; " <> " ends here.
  if (b == std::string::npos) return "pexa";
  size_t e = cleaned.find_last_not_of(' ');
  return cleaned.substr(b, e - b + 1);
}

}  // namespace pexa
