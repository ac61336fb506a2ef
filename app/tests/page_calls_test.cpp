// A call's arguments, as the window's bridge writes them, read into exactly what the JSON library's
// own parser makes of the same text (or no arguments where it refuses the text), long string values
// included: their escapes, their UTF-8 and the text around them.
#include "platform/page_calls.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using pexa::cmd::Json;
using pexa::cmd::parse_page_arguments;

namespace {

// What the library's parser makes of `text`, as a call's arguments.
Json library_parse(const std::string& text) {
  // With the third argument false, a syntax error yields a discarded value instead of an
  // exception, so malformed cases run through the same path as valid ones.
  Json parsed = Json::parse(text, nullptr, false);
  // Only a refused text becomes the empty object. Valid text that is no object keeps its value:
  // the case that is one long string expects that string back, not empty arguments.
  return parsed.is_discarded() ? Json::object() : parsed;
}

void expect_as_library(const std::string& text, const std::string& what) {
  const Json ours = parse_page_arguments(text), theirs = library_parse(text);
  EXPECT_EQ(ours, theirs) << what;
  // Equality compares numbers by value, so 2500 and 2500.0 would pass it; the dumped texts tell
  // them apart, which matters for the 2.5e3 case. The replace handler keeps dump from throwing
  // should a result hold bytes that are not UTF-8, so the mismatch is reported as a plain failure.
  EXPECT_EQ(ours.dump(-1, ' ', false, Json::error_handler_t::replace),
            theirs.dump(-1, ' ', false, Json::error_handler_t::replace))
      << what;
}

// Plain one-byte letters that need no escape. Most cases put their odd bytes right behind them, at
// offset 70000 of the string.
const std::string kLong(70000, 'x');

TEST(PageArguments, AreWhatTheLibraryParserMakesOfTheText) {
  // The quotes are part of body, so it is a whole JSON string and can stand as a value, as a key
  // or as the entire text.
  const std::string body = "\"" + kLong + "\"";
  struct Case {
    const char* what;
    std::string text;
  };
  // A doubled backslash reaches the parser as a JSON escape, while \x puts the raw byte into the
  // text. The pair d83d, de00 is 0x10000 + 0x3D * 0x400 + 0x200 = U+1F600. The bytes ED A0 80
  // would decode to D800, a surrogate, and F4 90 80 80 to 110000, one past the last code point.
  const std::vector<Case> cases = {
      {"a short request", R"({"repoPath":"/r","body":"# Title\n\nText.","addresses":["5.2"]})"},
      {"a long body", R"({"repoPath":"/r","body":)" + body + R"(,"addresses":[]})"},
      {"escapes", "{\"body\":\"" + kLong + "\\n\\\"\\\\\\/\\b\\f\\r\\t end\"}"},
      {"\\u escapes and a surrogate pair", "{\"body\":\"" + kLong + "\\u00e9\\u20AC\\ud83d\\ude00\\u0000\"}"},
      {"UTF-8 of two, three and four bytes", "{\"body\":\"" + kLong + "é€😀\x7f\"}"},
      {"a lone high surrogate", "{\"body\":\"" + kLong + "\\ud83dx\"}"},
      {"a high surrogate before no low one", "{\"body\":\"" + kLong + "\\ud83d\\u0041\"}"},
      {"a lone low surrogate", "{\"body\":\"" + kLong + "\\ude00\"}"},
      {"a bad \\u escape", "{\"body\":\"" + kLong + "\\u12G4\"}"},
      {"an unknown escape", "{\"body\":\"" + kLong + "\\x\"}"},
      {"a raw control character", "{\"body\":\"" + kLong + "\x01\"}"},
      {"an overlong sequence", "{\"body\":\"" + kLong + "\xC0\x80\"}"},
      {"an overlong three-byte sequence", "{\"body\":\"" + kLong + "\xE0\x80\x80\"}"},
      {"an encoded surrogate", "{\"body\":\"" + kLong + "\xED\xA0\x80\"}"},
      {"beyond U+10FFFF", "{\"body\":\"" + kLong + "\xF4\x90\x80\x80\"}"},
      {"a byte no sequence starts with", "{\"body\":\"" + kLong + "\xF5\x80\x80\x80\"}"},
      {"a sequence cut by the quote", "{\"body\":\"" + kLong + "\xC3\"}"},
      {"a stray continuation byte", "{\"body\":\"" + kLong + "\x80\"}"},
      {"a long key", "{" + body + " : 1, \"b\":" + body + "}"},
      {"a repeated key", "{\"a\":" + body + ",\"a\":\"" + kLong + "y\",\"b\":2}"},
      {"long strings among other values",
       "{\"a\":[1," + body + ",{\"c\":" + body + ",\"d\":[true,null,\"s\"]},2.5e3]," + "\"e\":\"t\"}"},
      {"the arguments one long string", body},
      {"a trailing comma", "{\"a\":" + body + ",}"},
      {"no closing brace", "{\"a\":" + body},
      {"an unended long string", "{\"a\":\"" + kLong},
      {"a stray word before the long string", "{\"a\": x" + body + "}"},
      {"a long string where a key belongs", "{" + body + "}"},
  };
  for (const Case& c : cases) expect_as_library(c.text, c.what);
}

TEST(PageArguments, GeneratedLongBodiesAreWhatTheLibraryParserMakesOfThem) {
  // Some pieces are valid alone, some never, and some only beside another: E2 82 or F0 9F 98
  // followed by the piece 80 makes a complete character. A bare quote ends the string early.
  const std::vector<std::string> pieces = {"\\n",
                                           "\\\"",
                                           "\\\\",
                                           "\\u00e9",
                                           "\\ud83d\\ude00",
                                           "\\ud83d",
                                           "\\ude00",
                                           "é",
                                           "€",
                                           "😀",
                                           "\xC3",
                                           "\x80",
                                           "\x01",
                                           "\\x",
                                           "\\u00",
                                           "\x7f",
                                           "\\/",
                                           "\"",
                                           "\xE2\x82",
                                           "\\u0",
                                           "\t",
                                           " : ",
                                           "\\",
                                           "\xF0\x9F\x98",
                                           "}",
                                           "]",
                                           ","};
  // The fixed seed repeats the same rounds on every run of a build, so the round number in a
  // failure is enough to find its text again.
  std::mt19937 rng(76);
  for (int round = 0; round < 300; ++round) {
    std::string body = kLong;
    // One to four pieces go in. The + 1 allows the very end, where a lone backslash escapes the
    // closing quote, and a later piece may split an earlier one. The order of the two draws within
    // the call is left to the compiler.
    for (int k = 0, n = 1 + static_cast<int>(rng() % 4); k < n; ++k)
      body.insert(rng() % (body.size() + 1), pieces[rng() % pieces.size()]);
    // The short member behind the body shows that reading resumes at the right byte after the long
    // string.
    expect_as_library("{\"repoPath\":\"/r\",\"body\":\"" + body + "\",\"addresses\":[\"7.5\"]}",
                      "round " + std::to_string(round));
    // EXPECT does not end the test, so without this every further bad round would print its
    // 70,000-letter values too.
    if (HasFailure()) break;
  }
}

}  // namespace
