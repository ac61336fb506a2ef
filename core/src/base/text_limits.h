#pragma once

// The longest texts a person may give the writers, and the rule for names shown to others: the
// checks every writer of such a text calls before it touches a file.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pexa {

inline constexpr std::size_t kMaxTitleChars = 500;
inline constexpr std::size_t kMaxChangeNoteChars = 2000;
inline constexpr std::size_t kMaxNameChars = 200;
inline constexpr std::size_t kMaxCommentBytes = 100 * 1024;

// Characters, not bytes: a byte that is not UTF-8 counts as one.
std::size_t character_count(std::string_view text) noexcept;

// Fails with TextTooLong when `text` holds more than `max_chars` characters.
void require_chars_within(std::string_view text, std::size_t max_chars, std::string_view what);

// The first character a name may not hold (controls, the zero-width space and byte-order mark, the
// direction marks, embeddings, overrides and isolates; U+FFFD for bytes that are not UTF-8), or
// nullopt when there is none. Such characters make a name read differently from how it is
// stored, or two names look alike.
std::optional<char32_t> hidden_name_character(std::string_view name) noexcept;

// What a service or a host said in its own words, fit to be shown as theirs: valid UTF-8 without
// the hidden characters above, at most kMaxOutsideChars characters (then "…"); the second in
// quotation marks, for where it stands in place of a code.
inline constexpr std::size_t kMaxOutsideChars = 200;
std::string outside_text(std::string_view text);
std::string quoted_outside_text(std::string_view text);

// Whether the name begins or ends with white space (Unicode's, the no-break spaces included).
bool name_has_outer_blank(std::string_view name) noexcept;

// Whether require_shown_name accepts the name.
bool is_shown_name(std::string_view name) noexcept;

// Fails with TextTooLong past kMaxNameChars and NameInvalid when the name holds a hidden character
// or begins or ends with white space.
void require_shown_name(std::string_view name);

}  // namespace pexa
