/*
 * Checks two rules for text: a length limit counted in characters, and which names may be shown.
 * Both tests walk a table, run the check inside test::kind_of and compare the error kind it
 * reports, nullopt meaning that none was raised. The name table also holds is_shown_name to the
 * same verdicts, and a last loop asks hidden_name_character about the edges of its ranges.
 */
#include "base/text_limits.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "support/errors.h"

namespace pexa {
namespace {

TEST(TextLimits, CharactersNotBytesCountAgainstTheLimit) {
  struct Case {
    std::string text;
    std::size_t max;
    bool refused;
  };
  std::string e500, e501;
  // Two bytes make one character here, so e500 holds 500 characters and e501 one more. The pair
  // straddles the title limit only while kMaxTitleChars is 500, so a change to that constant needs
  // one here.
  for (int i = 0; i < 500; ++i) e500 += "\xC3\xA9";
  e501 = e500 + "\xC3\xA9";
  const std::vector<Case> cases = {
      {std::string(kMaxTitleChars, 'a'), kMaxTitleChars, false},
      {std::string(kMaxTitleChars + 1, 'a'), kMaxTitleChars, true},
      {e500, kMaxTitleChars, false},  // 1,000 bytes
      {e501, kMaxTitleChars, true},
      {std::string(kMaxChangeNoteChars, 'n'), kMaxChangeNoteChars, false},
      {std::string(kMaxChangeNoteChars + 1, 'n'), kMaxChangeNoteChars, true},
      {std::string(16 << 20, 't'), kMaxTitleChars, true},
      {"\xFF\xFE", 2, false},  // bytes that are not UTF-8 count one each
  };
  for (const Case& c : cases) {
    const auto kind = test::kind_of([&] { require_chars_within(c.text, c.max, "text"); });
    // Only the size goes into the message: one row holds 16 << 20 = 16,777,216 bytes.
    EXPECT_EQ(kind, c.refused ? std::optional(ErrorKind::TextTooLong) : std::nullopt) << c.text.size();
  }
}

TEST(TextLimits, NamesWithHiddenOrDirectionCharactersAreRefused) {
  struct Case {
    std::string name;
    std::optional<ErrorKind> expected;
  };
  // The row with a NUL gives its length, 3 + 1 + 3 = 7, or the string would end at Ann. Two
  // literals are split before Ann because a hex escape takes in all hex digits that follow, and A
  // is one.
  const std::vector<Case> cases = {
      {"Ann Lee", std::nullopt},
      {"Zoë Øster-Łukasz", std::nullopt},
      {"\xD7\xA9\xD7\xA8\xD7\x94", std::nullopt},  // Hebrew letters alone are fine
      {"\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xB1\xD9\x88\xD8\xAF", std::nullopt},  // U+200C
      {"\xE0\xA4\x95\xE0\xA5\x8D\xE2\x80\x8D\xE0\xA4\xB7", std::nullopt},      // U+200D
      {std::string(kMaxNameChars, 'a'), std::nullopt},
      {std::string(kMaxNameChars + 1, 'a'), ErrorKind::TextTooLong},
      {"Ann\tLee", ErrorKind::NameInvalid},
      {"Ann\nLee", ErrorKind::NameInvalid},
      {std::string("Ann\0Lee", 7), ErrorKind::NameInvalid},
      {"Ann\x7F", ErrorKind::NameInvalid},
      {"Ann\xC2\x85", ErrorKind::NameInvalid},      // U+0085
      {"Ann\xE2\x80\x8B", ErrorKind::NameInvalid},  // U+200B
      {"\xEF\xBB\xBF"
       "Ann",
       ErrorKind::NameInvalid},                     // U+FEFF
      {"Ann\xE2\x80\x8E", ErrorKind::NameInvalid},  // U+200E
      {"Ann\xE2\x80\x8F", ErrorKind::NameInvalid},  // U+200F
      {"Ann\xE2\x80\xAA", ErrorKind::NameInvalid},  // U+202A
      {"Ann\xE2\x80\xAE", ErrorKind::NameInvalid},  // U+202E
      {"Ann\xE2\x81\xA6", ErrorKind::NameInvalid},  // U+2066
      {"Ann\xE2\x81\xA9", ErrorKind::NameInvalid},  // U+2069
      {"Ann\xFF", ErrorKind::NameInvalid},          // not UTF-8
      // White space at either end makes the name show as another one.
      {" Ann", ErrorKind::NameInvalid},
      {"Ann ", ErrorKind::NameInvalid},
      {"Ann\xC2\xA0", ErrorKind::NameInvalid},  // U+00A0
      {"\xE3\x80\x80"
       "Ann",
       ErrorKind::NameInvalid},  // U+3000
      {"Ann Lee", std::nullopt},
      {"Ann\xC2\xA0Lee", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(test::kind_of([&] { require_shown_name(c.name); }), c.expected) << c.name;
    // An overlong name has an expected kind too, so is_shown_name must also turn it down.
    EXPECT_EQ(is_shown_name(c.name), !c.expected) << c.name;
  }
  // The character just outside each refused range is allowed.
  for (const char* ok : {"\xE2\x80\x8A", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\xA5", "\xE2\x81\xAA"}) {
    // These are U+200A, below U+200B; U+2029 and U+202F, around U+202A to U+202E; U+2065 and
    // U+206A, around U+2066 to U+2069.
    EXPECT_EQ(hidden_name_character(std::string("a") + ok), std::nullopt) << ok;
  }
}

}  // namespace
}  // namespace pexa
