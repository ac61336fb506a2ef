/*
 * Measures and cleans UTF-8 text before it is stored or shown. The walks over whole texts share
 * one loop shape: decode at a byte offset, then advance by the decoded length, with length 0
 * marking bytes that do not decode. The name checks build on the length, outer-blank and
 * hidden-character tests, while text from outside is cleaned and cut instead of refused.
 */
#include "base/text_limits.h"

#include <cstdio>
#include <string>

#include "base/error.h"
#include "base/text.h"

namespace pexa {

std::size_t character_count(std::string_view text) noexcept {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    const Decoded d = decode_utf8(text, i);
    // An undecodable byte must still advance the offset, or the loop would not end. "a", 0xFF, "b"
    // counts as 3.
    i += d.len == 0 ? 1 : d.len;
  }
  return count;
}

void require_chars_within(std::string_view text, std::size_t max_chars, std::string_view what) {
  // Bytes bound characters from above, so most texts need no counting.
  if (text.size() <= max_chars) return;
  if (character_count(text) > max_chars) {
    fail(ErrorKind::TextTooLong, std::string(what) + " over " + std::to_string(max_chars) + " characters");
  }
}

namespace {

// U+200C and U+200D are not among them: scripts such as Persian and the Indic ones need them.
bool is_hidden(char32_t c) noexcept {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200B || c == 0xFEFF || c == 0x200E || c == 0x200F ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::optional<char32_t> hidden_name_character(std::string_view name) noexcept {
  for (std::size_t i = 0; i < name.size();) {
    const Decoded d = decode_utf8(name, i);
    // Bytes that do not decode have no code point to report, so U+FFFD stands for them.
    if (d.len == 0) return 0xFFFD;
    if (is_hidden(d.cp)) return d.cp;
    i += d.len;
  }
  return std::nullopt;
}

std::string outside_text(std::string_view text) {
  std::string out;
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < text.size() && kept < kMaxOutsideChars) {
    const Decoded d = decode_utf8(text, i);
    if (d.len == 0) {
      out += "\ufffd";
      ++kept;
      ++i;
    } else {
      if (!is_hidden(d.cp)) {
        out.append(text.substr(i, d.len));
        // Dropped hidden characters do not use up the limit; replacement marks do.
        ++kept;
      }
      i += d.len;
    }
  }
  // Bytes are left only when the limit stopped the loop: 201 letters give 200 and the ellipsis,
  // exactly 200 give no ellipsis.
  if (i < text.size()) out += "\u2026";
  return out;
}

std::string quoted_outside_text(std::string_view text) { return "\u201c" + outside_text(text) + "\u201d"; }

namespace {

// White space another program trims, so a name with it at either end shows as a different name.
bool blank_character(char32_t c) noexcept {
  return c == 0x20 || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool name_has_outer_blank(std::string_view name) noexcept {
  if (name.empty()) return false;
  if (blank_character(decode_utf8(name, 0).cp)) return true;
  // Steps back over continuation bytes (10xxxxxx) to the start of the last character. For a name
  // ending in U+3000, stored as E3 80 80, it moves two bytes back to E3.
  std::size_t last = name.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(name[last]) & 0xC0) == 0x80) --last;
  return blank_character(decode_utf8(name, last).cp);
}

// Repeats the three tests of require_shown_name without throwing, so a rule changed in one must
// change in the other.
bool is_shown_name(std::string_view name) noexcept {
  return character_count(name) <= kMaxNameChars && !name_has_outer_blank(name) &&
         !hidden_name_character(name);
}

void require_shown_name(std::string_view name) {
  require_chars_within(name, kMaxNameChars, "name");
  // Tested before hidden characters, so a leading tab, which is in both sets, is reported as white
  // space.
  if (name_has_outer_blank(name)) fail(ErrorKind::NameInvalid, "name begins or ends with white space");
  if (const std::optional<char32_t> c = hidden_name_character(name)) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(*c));
    fail(ErrorKind::NameInvalid, std::string("name holds ") + code);
  }
}

}  // namespace pexa
