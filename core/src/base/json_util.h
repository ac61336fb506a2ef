// Strict JSON reading for files that come from the repository or a service: duplicate keys and
// excessive nesting are refused instead of silently resolved. Writers share the one pretty form
// (two spaces, UTF-8 kept, only '"', '\\' and control characters escaped) and the compact form.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexa::json {

using Json = nlohmann::ordered_json;

// Parses exactly one JSON value surrounded by optional white space. Answers nullopt (and the
// reason in *why when given) for syntax errors, a key repeated within one object, or nesting
// deeper than max_depth. A leading byte-order mark is not white space and is refused too.
std::optional<Json> parse_strict(std::string_view text, int max_depth = 128, std::string* why = nullptr);

// As parse_strict, except that a key repeated within one object is kept instead of refused, for
// readers that skip unknown keys whatever they hold and refuse only a repeated key they know: the
// first value stays under the key, and `repeats_key(object, key)` tells whether it came again.
// Values read this way are for reading only (the repetition is held under a key that is not UTF-8).
std::optional<Json> parse_keeping_repeats(std::string_view text, int max_depth = 128,
                                          std::string* why = nullptr);
bool repeats_key(const Json& object, std::string_view key);

// The reason a reader gives for a value of the wrong kind, e.g.
// "invalid type: string \"123\", expected i64" or "invalid type: map, expected a string".
std::string invalid_type_text(const Json& found, std::string_view expected);

// Two-space pretty form without a final line feed.
std::string pretty(const Json& value);
// No white space between tokens.
std::string compact(const Json& value);

// Compact JSON text written straight into `out` in the order of the calls, byte for byte what
// `dump` of the same value gives (UTF-8 kept, invalid UTF-8 replaced by U+FFFD), for answers too
// large to build as an object tree first. The caller keeps the structure well formed.
class TextWriter {
 public:
  explicit TextWriter(std::string& out) : out_(out) {}
  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view name);
  void value(std::string_view text);
  void value(const std::string& text) { value(std::string_view(text)); }
  void value(const char* text) { value(std::string_view(text)); }
  void value(const std::optional<std::string>& text);  // null when absent
  void value(const std::vector<std::string>& list);
  void value(bool flag);
  void null();
  // A value already encoded as JSON text, written as it stands.
  void raw(std::string_view encoded);
  // One member of an object: its key, then its value.
  template <class T>
  void field(std::string_view name, const T& v) {
    key(name);
    value(v);
  }

 private:
  void separate();
  void string(std::string_view text);

  std::string& out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

}  // namespace pexa::json
