// Small text helpers shared by modules at every layer: names compared the way people type them,
// white space, well-formed UTF-8, and the base64url of attestations and crash-safe state.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pexa {

// Equal ignoring the case of the ASCII letters only (e-mail domains, file extensions).
inline bool ascii_iequal(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](unsigned char c) {
      return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
    };
    if (lower(static_cast<unsigned char>(a[i])) != lower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Length of the Unicode white space character at the start of `s` (UTF-8), or 0.
inline std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const unsigned char c = static_cast<unsigned char>(s[0]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (s.size() >= 2 && c == 0xc2 &&
      (static_cast<unsigned char>(s[1]) == 0x85 || static_cast<unsigned char>(s[1]) == 0xa0))
    return 2;
  if (s.size() >= 3) {
    const unsigned char c1 = static_cast<unsigned char>(s[1]);
    const unsigned char c2 = static_cast<unsigned char>(s[2]);
    if (c == 0xe1 && c1 == 0x9a && c2 == 0x80) return 3;  // U+1680
    if (c == 0xe2 && c1 == 0x80 && (c2 <= 0x8a || c2 == 0xa8 || c2 == 0xa9 || c2 == 0xaf)) return 3;
    if (c == 0xe2 && c1 == 0x81 && c2 == 0x9f) return 3;  // U+205F
    if (c == 0xe3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  }
  return 0;
}

inline std::size_t white_space_before(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n) {
    if (white_space_at(s.substr(s.size() - n)) == n) return n;
  }
  return 0;
}

// The first white-space-separated word of `s`; empty when `s` is blank.
inline std::string first_word(std::string_view s) {
  while (std::size_t n = white_space_at(s)) s.remove_prefix(n);
  std::size_t end = 0;
  while (end < s.size() && white_space_at(s.substr(end)) == 0) ++end;
  return std::string(s.substr(0, end));
}

// `text` without Unicode white space at either end.
inline std::string trim_white_space(std::string_view text) {
  while (std::size_t n = white_space_at(text)) text.remove_prefix(n);
  while (std::size_t n = white_space_before(text)) text.remove_suffix(n);
  return std::string(text);
}

// Which quotes become character references besides "&", "<" and ">" (what could open markup or a
// character reference): none between tags, the double quote for a value in double quotes (the
// rendered body's images), both in any attribute value elsewhere.
enum class HtmlQuotes { None, Double, Both };

inline void append_html_escaped(std::string& out, std::string_view s, HtmlQuotes quotes) {
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (quotes == HtmlQuotes::None) {
          out.push_back(c);
        } else {
          out += "&quot;";
        }
        break;
      case '\'':
        if (quotes == HtmlQuotes::Both) {
          out += "&#39;";
        } else {
          out.push_back(c);
        }
        break;
      default:
        out.push_back(c);
    }
  }
}

// Appends `s` safe inside a quoted HTML attribute value: both quotes too, so a value can never end
// its attribute.
inline void append_html_attribute(std::string& out, std::string_view s) {
  append_html_escaped(out, s, HtmlQuotes::Both);
}

inline std::string escape_html_attribute(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_html_attribute(out, s);
  return out;
}

// Decodes one UTF-8 sequence at s[i]; answers the code point and its length, or length 0 when
// the bytes there are not well-formed, with `ill_formed` the length (at least 1) of the maximal
// ill-formed subsequence there: the longest start of a well-formed sequence, or the one byte.
struct Decoded {
  char32_t cp = 0;
  std::size_t len = 0;
  std::size_t ill_formed = 0;
};
Decoded decode_utf8(std::string_view s, std::size_t i) noexcept;

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text) noexcept;

// Unpadded base64url (URL-safe alphabet, no "="); nullopt for anything else.
std::optional<std::string> base64url_decode(std::string_view text);
std::string base64url_encode(std::string_view bytes);

}  // namespace pexa
