/*
 * Reads JSON text strictly into a Json value and writes values out as text. Both readers share one
 * parse function, which drives nlohmann's SAX parser into a builder that keeps a stack of the open
 * containers; the first failure stops the parse and its reason goes back to the caller. TextWriter
 * appends straight to the caller's string, with one comma rule deciding the separator before a key
 * or value. Its begin and end calls must pair up, since each end pops what a begin pushed.
 */
#include "base/json_util.h"

#include <algorithm>
#include <cstdio>
#include <set>
#include <vector>

#include "base/text.h"

namespace pexa::json {
namespace {

// The byte 0xFF never occurs in UTF-8, and the parser refuses text that is not UTF-8, so no key
// read from a text can look like a marker.
std::string repeat_marker(std::string_view key) { return "\xff" + std::string(key); }

// Builds the value like nlohmann's own DOM parser but remembers the keys seen in each open object.
class StrictSax {
 public:
  StrictSax(int max_depth, bool keep_repeats) : max_depth_(max_depth), keep_repeats_(keep_repeats) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return put(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return put(Json(v)); }
  bool string(std::string& v) { return put(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  // The set of the innermost open object decides what is a repeat. With repeats kept,
  // {"a":1,"a":2} holds 1 under a and 2 under the marker key, so the first value is untouched; a
  // third "a" overwrites only the marker's value.
  bool key(std::string& k) {
    if (!keys_.back().insert(k).second) {
      if (!keep_repeats_) return fail("duplicate key \"" + k + "\"");
      key_ = repeat_marker(k);
      return true;
    }
    key_ = std::move(k);
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    return fail(e.what());
  }

  Json result;
  std::string why;

 private:
  bool put(Json v) {
    if (stack_.empty()) {
      result = std::move(v);
      return true;
    }
    Json& top = *stack_.back();
    if (top.is_object()) {
      top[key_] = std::move(v);
    } else {
      top.push_back(std::move(v));
    }
    return true;
  }
  bool open(Json v) {
    // Counts the containers already open: with max_depth 2, [[1]] passes and the third bracket of
    // [[[1]]] fails. A bare scalar never reaches this check.
    if (static_cast<int>(stack_.size()) >= max_depth_) return fail("nesting too deep");
    Json* slot;
    if (stack_.empty()) {
      result = std::move(v);
      slot = &result;
    } else {
      Json& top = *stack_.back();
      if (top.is_object()) {
        top[key_] = std::move(v);
        slot = &top[key_];
      } else {
        top.push_back(std::move(v));
        slot = &top.back();
      }
    }
    // The pointer stays valid although a container may move its elements when it grows, because
    // nothing is added to a parent while its child is open.
    stack_.push_back(slot);
    // Arrays get a set too, which stays empty, so that close() can pop both stacks together.
    keys_.emplace_back();
    return true;
  }
  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }
  bool fail(std::string reason) {
    // The first reason is kept; the false makes the parser stop.
    if (why.empty()) why = std::move(reason);
    return false;
  }

  int max_depth_;
  bool keep_repeats_;
  std::vector<Json*> stack_;
  std::vector<std::set<std::string>> keys_;
  std::string key_;
};

std::optional<Json> parse(std::string_view text, int max_depth, std::string* why, bool keep_repeats) {
  // The parser would skip a UTF-8 byte-order mark; it is not white space, so the text is not JSON.
  if (text.substr(0, 3) == "\xef\xbb\xbf") {
    if (why) *why = "byte-order mark before the value";
    return std::nullopt;
  }
  StrictSax sax(max_depth, keep_repeats);
  bool ok = false;
  try {
    // The final true makes the parser refuse anything but white space after the value.
    ok = Json::sax_parse(text.begin(), text.end(), &sax, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& e) {
    sax.why = e.what();
    ok = false;
  }
  if (!ok) {
    if (why) *why = sax.why.empty() ? "invalid JSON" : sax.why;
    return std::nullopt;
  }
  return std::move(sax.result);
}

}  // namespace

std::optional<Json> parse_strict(std::string_view text, int max_depth, std::string* why) {
  return parse(text, max_depth, why, false);
}

std::optional<Json> parse_keeping_repeats(std::string_view text, int max_depth, std::string* why) {
  return parse(text, max_depth, why, true);
}

bool repeats_key(const Json& object, std::string_view key) {
  // parse_strict never makes the marker, so the answer for a value it read is false.
  return object.is_object() && object.contains(repeat_marker(key));
}

std::string invalid_type_text(const Json& v, std::string_view expected) {
  std::string found;
  switch (v.type()) {
    case Json::value_t::null:
      found = "null";
      break;
    case Json::value_t::boolean:
      found = std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      found = "integer `" + v.dump() + "`";
      break;
    case Json::value_t::number_float:
      found = "floating point `" + v.dump() + "`";
      break;
    case Json::value_t::string:
      // Invalid UTF-8 is replaced here because dump's strict default would throw while the error
      // text is being made.
      found = "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
      break;
    case Json::value_t::array:
      found = "sequence";
      break;
    case Json::value_t::object:
      found = "map";
      break;
    default:
      found = "value";
  }
  return "invalid type: " + found + ", expected " + std::string(expected);
}

// Strict means a throw on any text that is not UTF-8, which includes the marker keys of a value
// read with repeats kept.
std::string pretty(const Json& value) { return value.dump(2, ' ', false, Json::error_handler_t::strict); }

std::string compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::strict); }

// For {"a":1,"b":2}, key a finds the object's flag true, so it writes no comma and clears the
// flag; the 1 follows a key, so only after_key_ is reset; key b finds the flag false and writes
// the comma. Outside any container nothing is written.
void TextWriter::separate() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

void TextWriter::begin_object() {
  // Must come before the push, so that the comma is decided by the enclosing container and not by
  // the new one.
  separate();
  out_ += '{';
  first_.push_back(true);
}

void TextWriter::end_object() {
  out_ += '}';
  first_.pop_back();
}

void TextWriter::begin_array() {
  separate();
  out_ += '[';
  first_.push_back(true);
}

void TextWriter::end_array() {
  out_ += ']';
  first_.pop_back();
}

void TextWriter::key(std::string_view name) {
  separate();
  string(name);
  out_ += ':';
  after_key_ = true;
}

void TextWriter::value(std::string_view text) {
  separate();
  string(text);
}

void TextWriter::value(const std::optional<std::string>& text) {
  if (text)
    value(std::string_view(*text));
  else
    null();
}

void TextWriter::value(const std::vector<std::string>& list) {
  begin_array();
  for (const std::string& item : list) value(std::string_view(item));
  end_array();
}

void TextWriter::value(bool flag) {
  separate();
  out_ += flag ? "true" : "false";
}

void TextWriter::null() {
  separate();
  out_ += "null";
}

void TextWriter::raw(std::string_view encoded) {
  separate();
  out_ += encoded;
}

void TextWriter::string(std::string_view text) {
  // Most texts (every key, most values) are printable ASCII with nothing to escape: one pass,
  // one append.
  if (std::all_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
      })) {
    out_ += '"';
    out_ += text;
    out_ += '"';
    return;
  }
  if (!is_valid_utf8(text)) {
    // Rare enough to leave the replacement rules to the library that defines the bytes.
    out_ += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  out_ += '"';
  // Start of the run not yet copied. For a"b, the quote at index 1 copies a, moves this to 2 and
  // writes the escape; b is copied after the loop.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass as well, which keeps multi-byte characters whole.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out_.append(text.data() + plain, i - plain);
    plain = i + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default: {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
        out_ += buf;
      }
    }
  }
  out_.append(text.data() + plain, text.size() - plain);
  out_ += '"';
}

}  // namespace pexa::json
