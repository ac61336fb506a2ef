/*
 * Splits a document's text into a YAML head and a Markdown body, turns the head into typed fields
 * and writes such fields back as a head. Two readers produce the fields: a full one over libyaml's
 * events, and a quick line reader that gives up on anything unusual and hands over to the first.
 * They must agree on each head the quick one accepts, so a change to scalar rules, list handling
 * or limits concerns both. One field table serves both, and the writer's quoting is chosen so that
 * what it writes reads back. Faults in a head are raised as errors, except in the one entry point
 * that swallows them.
 */
#include "store/document.h"

#include <yaml.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "base/error.h"
#include "base/files.h"
#include "base/resources.h"
#include "base/text.h"
#include "store/markdown.h"

namespace pexa {
namespace {

using Text = std::optional<std::string> DocumentMeta::*;
using List = std::vector<std::string> DocumentMeta::*;
using Status = std::optional<StatusWord> DocumentMeta::*;

// Member pointers let one loop fill any field; the readers pick the conversion by which pointer is
// not null.
struct Field {
  std::string_view name;
  Text text = nullptr;  // exactly one of text / list / status is set
  List list = nullptr;
  Status status = nullptr;
};

// An entry's position is what field_index returns and also its bit in the 32-bit `seen` and `keep`
// masks. The table may be reordered together with DocumentMeta's description, but past 32 entries
// the masks need a wider type.
constexpr std::array<Field, 30> kFields{{
    {"doc_id", &DocumentMeta::doc_id},
    {"title", &DocumentMeta::title},
    {"version", &DocumentMeta::version},
    {"status", nullptr, nullptr, &DocumentMeta::status},
    {"author", &DocumentMeta::author},
    {"created", &DocumentMeta::created},
    {"reviewed_by", &DocumentMeta::reviewed_by},
    {"reviewed_at", &DocumentMeta::reviewed_at},
    {"approved_by", &DocumentMeta::approved_by},
    {"approved_at", &DocumentMeta::approved_at},
    {"also_approved_by", nullptr, &DocumentMeta::also_approved_by},
    {"next_review", &DocumentMeta::next_review},
    {"supersedes", &DocumentMeta::supersedes},
    {"addresses", nullptr, &DocumentMeta::addresses},
    {"process", &DocumentMeta::process},
    {"relates_to", nullptr, &DocumentMeta::relates_to},
    {"audit_scope", &DocumentMeta::audit_scope},
    {"audit_date", &DocumentMeta::audit_date},
    {"auditor", &DocumentMeta::auditor},
    {"due", &DocumentMeta::due},
    {"effectiveness_on", &DocumentMeta::effectiveness_on},
    {"closed_on", &DocumentMeta::closed_on},
    {"legacy_id", &DocumentMeta::legacy_id},
    {"imported_from", &DocumentMeta::imported_from},
    {"imported_sha256", &DocumentMeta::imported_sha256},
    {"imported_on", &DocumentMeta::imported_on},
    {"imported_original", &DocumentMeta::imported_original},
    {"change_note", &DocumentMeta::change_note},
    {"retired_on", &DocumentMeta::retired_on},
    {"retired_reason", &DocumentMeta::retired_reason},
}};

template <class F>
constexpr bool same_field(const Field& k, const F& f) {
  if constexpr (std::is_same_v<decltype(f.get), Text>) {
    return k.name == f.key && k.text == f.get && k.list == nullptr && k.status == nullptr;
  } else if constexpr (std::is_same_v<decltype(f.get), List>) {
    return k.name == f.key && k.list == f.get && k.text == nullptr && k.status == nullptr;
  } else {
    // The status is described through a wrapper object, so the member pointer sits one level
    // deeper than for texts and lists.
    return k.name == f.key && k.status == f.get.get && k.text == nullptr && k.list == nullptr;
  }
}

// The head's keys are the JSON form's: the table holds DocumentMeta's description key for key.
static_assert(std::apply(
    [](const auto&... f) {
      std::size_t i = 0;
      // The count is compared first, so a table of another length is never indexed past its end.
      // The fold runs from left to right, which keeps i in step with the described fields and
      // makes order matter.
      return sizeof...(f) == kFields.size() && (same_field(kFields[i++], f) && ...);
    },
    json::description_of<DocumentMeta>().fields));

// Sets a field that holds one value (a text or the status) to the value read for it.
void set_value(DocumentMeta& meta, const Field& f, std::optional<std::string> value) {
  // List fields must not come here: their status pointer is null as well, and the else branch
  // would use it. Both callers branch on `list` first.
  if (f.text)
    meta.*f.text = std::move(value);
  else
    meta.*f.status = value ? std::optional<StatusWord>(StatusWord::read(*value)) : std::nullopt;
}

// Returns -1 for a key outside the table; callers test for that before using the index as a shift
// count.
int field_index(std::string_view key) noexcept {
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].name.size() == key.size() && kFields[i].name == key) return static_cast<int>(i);
  }
  return -1;
}

// Far above anything the writer produces; they keep a crafted head from costing memory or time.
constexpr std::size_t kMaxHeadBytes = 1 << 20;
// next() raises the depth before comparing, so 64 open containers pass and the 65th is refused.
// The head's own mapping counts as the first.
constexpr int kMaxDepth = 64;
// A head of the writer's holds about forty keys; foreign tools add a handful. Past this many the
// file is a bad file, however well-formed, so no head makes a scan do work out of proportion.
constexpr std::size_t kMaxHeadKeys = 1000;

// ---------------------------------------------------------------------------------------------
// Scalar resolution under the YAML 1.2 core schema. Only plain scalars are resolved; a quoted or
// block scalar is always text.

enum class ScalarKind { Null, Bool, Number, Text };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_of(std::string_view s, bool (*pred)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!pred(c)) return false;
  }
  return true;
}

bool is_octal(char c) { return c >= '0' && c <= '7'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_core_number(std::string_view s) {
  // Octal and hex forms take no sign: "-0x1F" falls through to the decimal scan, which stops at
  // the "x", and so is text.
  if (s.size() > 2 && s[0] == '0' && s[1] == 'o') return all_of(s.substr(2), is_octal);
  if (s.size() > 2 && s[0] == '0' && s[1] == 'x') return all_of(s.substr(2), is_hex);
  // Tested before the sign is removed, so "-.nan" is text while "-.inf" is a number.
  if (s == ".nan" || s == ".NaN" || s == ".NAN") return true;
  std::string_view t = s;
  if (!t.empty() && (t[0] == '-' || t[0] == '+')) t.remove_prefix(1);
  if (t == ".inf" || t == ".Inf" || t == ".INF") return true;
  // [0-9]+ (\. [0-9]*)? | \. [0-9]+ , then an optional exponent
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < t.size() && is_digit(t[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  bool dot = false;
  if (i < t.size() && t[i] == '.') {
    dot = true;
    ++i;
    while (i < t.size() && is_digit(t[i])) ++i, ++frac_digits;
  }
  // At least one digit must stand on either side of the dot: "5." and ".5" pass, "." and "-" do
  // not.
  if (int_digits == 0 && (!dot || frac_digits == 0)) return false;
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '-' || t[i] == '+')) ++i;
    std::size_t exp_digits = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return false;
  }
  // Whatever the scan did not reach makes it text: "1.2.3" stops at the second dot.
  return i == t.size();
}

bool is_core_null(std::string_view s) {
  return s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL";
}

bool is_core_bool(std::string_view s) {
  return s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE";
}

ScalarKind plain_kind(std::string_view s) {
  // The longest spelling of a null or a boolean is "false" with five letters, so longer text needs
  // only the number test.
  if (s.size() > 5) return is_core_number(s) ? ScalarKind::Number : ScalarKind::Text;
  if (is_core_null(s)) return ScalarKind::Null;
  if (is_core_bool(s)) return ScalarKind::Bool;
  if (is_core_number(s)) return ScalarKind::Number;
  return ScalarKind::Text;
}

// One scalar event, viewed.
struct Scalar {
  // When it comes from HeadReader, this points into the current libyaml event, so it has to be
  // used or copied before next() is called.
  std::string_view text;
  bool plain = false;
  const char* tag = nullptr;  // nullptr when untagged

  bool tagged() const { return tag != nullptr; }
  // "!" (non-specific) and "!!str" make any scalar text.
  bool string_tag() const {
    return tag && (std::strcmp(tag, "!") == 0 || std::strcmp(tag, "tag:yaml.org,2002:str") == 0);
  }
  // A quoted or block scalar is text whatever it spells: "true" in quotes stays a text, without
  // them it is a boolean.
  ScalarKind untagged_kind() const { return plain ? plain_kind(text) : ScalarKind::Text; }
};

// Brings the accepted spellings down to two, so "TRUE" is stored as "true". The text must be
// non-empty, which is_core_bool has established.
std::string bool_text(std::string_view s) { return (s[0] == 't' || s[0] == 'T') ? "true" : "false"; }

// An item of a sequence (or the single value of a list key): null and tagged items are dropped.
std::optional<std::string> item_text(const Scalar& s) {
  // Any tag drops the item, even "!!str"; read_text_value is different and keeps a scalar tagged
  // as a string.
  if (s.tagged()) return std::nullopt;
  switch (s.untagged_kind()) {
    case ScalarKind::Null:
      return std::nullopt;
    case ScalarKind::Bool:
      return bool_text(s.text);
    default:
      // Numbers keep their written form, so 1.10 does not shrink to 1.1.
      return std::string(s.text);
  }
}

[[noreturn]] void invalid(const std::string& why) { fail(ErrorKind::FrontmatterInvalid, why); }

// ---------------------------------------------------------------------------------------------
// The head reader over libyaml's event stream.

class HeadReader {
 public:
  explicit HeadReader(std::string_view head) : parser_(head, YAML_UTF8_ENCODING) {
    if (!parser_.ok()) invalid("yaml parser could not be created");
  }
  HeadReader(const HeadReader&) = delete;
  HeadReader& operator=(const HeadReader&) = delete;

  DocumentMeta read() {
    DocumentMeta meta;
    // The events are taken in a fixed order: stream start, document start, one top node, document
    // end, stream end. Each step relies on the one before having left its last event current.
    expect(YAML_STREAM_START_EVENT);
    if (next().type == YAML_STREAM_END_EVENT) return meta;  // nothing but comments
    if (event_->type != YAML_DOCUMENT_START_EVENT) invalid("document expected");
    next();
    if (event_->type == YAML_MAPPING_START_EVENT) {
      read_mapping(meta);
    } else {
      // For a scalar there is nothing to skip, since its single event is already current. A list
      // is read through to its end event, so the checks on nesting and aliases still apply inside
      // it.
      skip_node();  // a scalar or a list on top holds no fields
      meta = DocumentMeta{};
    }
    expect(YAML_DOCUMENT_END_EVENT);
    if (next().type != YAML_STREAM_END_EVENT) invalid("more than one document");
    return meta;
  }

 private:
  // The single place where events are fetched, so the alias ban and the depth count hold for
  // skipped values too. The event returned is replaced by the next call.
  const yaml_event_t& next() {
    if (!event_.parse(parser_.get())) {
      std::string why = parser_.get()->problem ? parser_.get()->problem : "yaml syntax error";
      // libyaml counts lines from 0. The number is relative to the head, which starts after the
      // opening "---" line, so it is one less than the line in the document.
      why += " at line " + std::to_string(parser_.get()->problem_mark.line + 1);
      invalid(why);
    }
    switch (event_->type) {
      case YAML_ALIAS_EVENT:
        // Aliases are the road to exponential expansion; a document head never needs one.
        invalid("alias");
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        if (++depth_ > kMaxDepth) invalid("nesting too deep");
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --depth_;
        break;
      default:
        break;
    }
    return *event_;
  }

  void expect(yaml_event_type_t type) {
    if (next().type != type) invalid("unexpected yaml event");
  }

  Scalar scalar() const {
    // The event data is a union, so the current event must be a scalar; callers check its type
    // first.
    const auto& s = event_->data.scalar;
    return Scalar{std::string_view(reinterpret_cast<const char*>(s.value), s.length),
                  s.style == YAML_PLAIN_SCALAR_STYLE, reinterpret_cast<const char*>(s.tag)};
  }

  // Skips the node whose first event is current.
  void skip_node() {
    if (event_->type != YAML_SEQUENCE_START_EVENT && event_->type != YAML_MAPPING_START_EVENT) return;
    // next() has already counted this container as open. A list met at depth 2 gives floor 1, so
    // the loop runs until the list's own end event brings the depth down to 1. That end event
    // stays current, and the caller's following next() moves past it.
    const int floor = depth_ - 1;
    while (depth_ > floor) next();
  }

  void read_mapping(DocumentMeta& meta) {
    std::uint32_t seen = 0;
    // Unknown keys are kept only to find repeats. They are copied as strings because the event
    // that holds the key's text is gone after the next call.
    std::unordered_set<std::string> other_keys;
    std::size_t keys = 0;
    while (next().type != YAML_MAPPING_END_EVENT) {
      if (event_->type != YAML_SCALAR_EVENT) invalid("key is not text");
      const Scalar key = scalar();
      // An unquoted key such as "5", "true" or "~" is refused, while the same characters in quotes
      // are a text key.
      if (!key.string_tag() && key.untagged_kind() != ScalarKind::Text) invalid("key is not text");
      if (++keys > kMaxHeadKeys) invalid("too many keys");
      const int index = field_index(key.text);
      if (index >= 0) {
        const std::uint32_t bit = 1u << index;
        if (seen & bit) invalid("repeated key");
        seen |= bit;
      } else {
        if (!other_keys.emplace(key.text).second) invalid("repeated key");
      }
      // Moves from the key to its value. Each branch below must leave the value's last event
      // current, or the loop would take the rest of the value for the next key.
      next();
      if (index < 0) {
        skip_node();
      } else if (kFields[index].list) {
        meta.*kFields[index].list = read_list_value();
      } else {
        set_value(meta, kFields[index], read_text_value());
      }
    }
  }

// GCC 12 takes the string of an engaged `out` for uninitialised once this is inlined into the
// mapping reader (a false -Wmaybe-uninitialized, which depends on what else the file holds).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
  std::optional<std::string> read_text_value() {
    switch (event_->type) {
      case YAML_SCALAR_EVENT: {
        const Scalar s = scalar();
        std::optional<std::string> out;
        // A string tag keeps the characters as they stand, so "!!str null" gives the text "null",
        // not an absent value.
        if (s.string_tag()) {
          out.emplace(s.text);
        } else {
          const ScalarKind kind = s.untagged_kind();
          // Refuses plain scalars such as "!!int 5". Under the same tag a quoted value passes,
          // since quoting already makes it text.
          if (s.tagged() && kind != ScalarKind::Text) invalid("tagged value is not text");
          if (kind == ScalarKind::Bool) {
            out = bool_text(s.text);
          } else if (kind != ScalarKind::Null) {
            out.emplace(s.text);
          }
        }
        // An empty text counts as absent, which matches the writer: it puts an absent field down
        // as a key with nothing after it.
        if (out && out->empty()) out.reset();
        return out;
      }
      case YAML_SEQUENCE_START_EVENT: {
        if (event_->data.sequence_start.tag) invalid("tagged list under a text key");
        // A list under a text key is joined into one text: [a, ~, b] becomes "a, b". An empty list
        // gives an empty text that is present, unlike an empty scalar.
        std::string joined;
        bool first = true;
        while (next().type != YAML_SEQUENCE_END_EVENT) {
          if (event_->type != YAML_SCALAR_EVENT) {
            // A nested container adds nothing. skip_node consumes its end event, so the loop
            // cannot mistake that for the end of the outer list.
            skip_node();
            continue;
          }
          if (auto item = item_text(scalar())) {
            if (!first) joined += ", ";
            joined += *item;
            first = false;
          }
        }
        return joined;
      }
      default:
        invalid("mapping under a text key");
    }
  }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

  // More lenient than read_text_value: a single scalar becomes a list of one, while a tagged list
  // or a mapping is skipped and yields an empty list instead of an error.
  std::vector<std::string> read_list_value() {
    std::vector<std::string> out;
    switch (event_->type) {
      case YAML_SCALAR_EVENT:
        if (auto item = item_text(scalar())) out.push_back(std::move(*item));
        return out;
      case YAML_SEQUENCE_START_EVENT:
        if (event_->data.sequence_start.tag) {
          skip_node();
          return out;
        }
        while (next().type != YAML_SEQUENCE_END_EVENT) {
          if (event_->type != YAML_SCALAR_EVENT) {
            skip_node();
            continue;
          }
          if (auto item = item_text(scalar())) out.push_back(std::move(*item));
        }
        return out;
      default:
        skip_node();
        return out;
    }
  }

  YamlParserGuard parser_;
  YamlEvent event_;  // after the parser, so it goes first
  int depth_ = 0;
};

bool only_white_space(std::string_view s) {
  // An empty text passes as well, so a head with nothing between its markers is treated as having
  // no fields and no parser is started.
  for (char c : s) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Writing.

// Characters a YAML reader would not keep as they stand in a scalar: C0 and C1 controls, DEL,
// the Unicode line and paragraph separators (line breaks to a YAML 1.1 reader), the byte-order
// mark and the two non-characters YAML refuses.
bool needs_escape(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF ||
         cp == 0xFFFE || cp == 0xFFFF;
}

constexpr char kHex[] = "0123456789abcdef";

// Expects only characters that needs_escape picks. Those with a short YAML escape use it; the
// others are written in hex.
void push_escape(std::string& out, char32_t cp) {
  switch (cp) {
    case 0x00:
      out += "\\0";
      return;
    case 0x07:
      out += "\\a";
      return;
    case 0x08:
      out += "\\b";
      return;
    case 0x09:
      out += "\\t";
      return;
    case 0x0A:
      out += "\\n";
      return;
    case 0x0B:
      out += "\\v";
      return;
    case 0x0C:
      out += "\\f";
      return;
    case 0x0D:
      out += "\\r";
      return;
    case 0x1B:
      out += "\\e";
      return;
    default:
      break;
  }
  if (cp <= 0xFF) {
    out += "\\x";
    // Two hex digits reach up to 0xFF: U+0085 becomes \x85.
    out += kHex[cp >> 4];
    out += kHex[cp & 0xF];
    return;
  }
  out += "\\u";
  for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
}

void push_quoted(std::string& out, std::string_view value) {
  out += '"';
  std::size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    // These two would end the string or start an escape, so they get a backslash before anything
    // is decoded.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
      ++i;
      continue;
    }
    const Decoded d = decode_utf8(value, i);
    if (d.len == 0) {
      // Bytes that are not UTF-8 cannot stand in YAML at all; the replacement character is the
      // closest text that still reads back.
      out += "\\ufffd";
      // Steps over one byte only, so decoding starts again at the very next one and a valid
      // character after a bad byte is kept.
      ++i;
      continue;
    }
    if (needs_escape(d.cp)) {
      push_escape(out, d.cp);
    } else {
      out.append(value.data() + i, d.len);
    }
    i += d.len;
  }
  out += '"';
}

// These matter only as the first character of a plain value; plain_round_trips looks at " #" and
// ": " further inside on its own.
bool is_indicator(char c) {
  switch (c) {
    case '[':
    case ']':
    case '{':
    case '}':
    case ',':
    case '#':
    case '&':
    case '*':
    case '!':
    case '|':
    case '>':
    case '%':
    case '@':
    case '`':
    case '\'':
    case '"':
      return true;
    default:
      return false;
  }
}

// Whether `value` written after "key: " reads back, as plain text of one line, as itself both to
// our reader and to any YAML 1.2 reader (so null and every boolean spelling are quoted, and the
// merge and value keys "<<" and "=" that some readers still resolve).
bool plain_round_trips(std::string_view v) {
  // Nothing after the key reads as null, which the reader stores as an absent field, so the empty
  // value needs no quotes.
  if (v.empty()) return true;
  const char first = v.front();
  // A reader strips spaces at either end, and a final ":" would turn the value into a mapping key.
  if (first == ' ' || v.back() == ' ' || v.back() == ':') return false;
  if (is_indicator(first)) return false;
  // Only a mark that stands alone or before a space has a meaning: "- x" would open a list, while
  // "-x" is ordinary text.
  if ((first == '-' || first == '?' || first == ':') && (v.size() == 1 || v[1] == ' ')) return false;
  if (v.size() <= 5 && (is_core_null(v) || is_core_bool(v) || v == "<<" || v == "=")) return false;
  for (std::size_t i = 0; i < v.size();) {
    const char c = v[i];
    // "Scope: all" has to be quoted because ": " would start a nested mapping, whereas "10:30" may
    // stay plain.
    if (c == ':' && i + 1 < v.size() && v[i + 1] == ' ') return false;
    if (c == '#' && v[i - 1] == ' ') return false;  // i > 0: a leading '#' was refused above
    const Decoded d = decode_utf8(v, i);
    // Tabs and line breaks fall under needs_escape, so a value holding one is quoted and stays on
    // one line.
    if (d.len == 0 || needs_escape(d.cp)) return false;
    i += d.len;
  }
  return true;
}

void push_line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += ": ";
  if (plain_round_trips(value)) {
    out += value;
  } else {
    push_quoted(out, value);
  }
  out += '\n';
}

// For values that are to be quoted whatever they hold: "0012" then stays text to a reader that
// would resolve it as a number.
void push_quoted_line(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += ": ";
  push_quoted(out, value);
  out += '\n';
}

// Items are quoted without a test, because a comma or bracket in a plain item would split the list
// or end it. The result, ["a", "b"] or [], is also the list form that simple_value accepts.
void push_list(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    push_quoted(out, items[i]);
  }
  out += ']';
}

std::string_view value_or_empty(const std::optional<std::string>& v) {
  // The view points into v's string, so v must outlive it; meta_to_head takes such views only of
  // the meta it was given.
  return v ? std::string_view(*v) : std::string_view();
}

// ---------------------------------------------------------------------------------------------
// The plain head form, read without the YAML reader.
//
// Nearly every head in a repository is in the form the writer produces: one "key: value" line per
// key at the start of the line, the value plain, double-quoted without escapes, or a flow list of
// such quoted items. For exactly those lines the YAML reading is fixed and cheap to do by hand; a
// head with any other line is left to the YAML reader, which also reports every fault.

// A UTF-8 character that may stand in a plain or quoted scalar of this form, at s[i]; its length,
// or 0. ASCII punctuation that YAML gives a meaning to anywhere in a line is refused outright.
std::size_t simple_char(std::string_view s, std::size_t i, bool quoted) noexcept {
  const char c = s[i];
  if (static_cast<unsigned char>(c) < 0x80) {
    if (c >= 'a' && c <= 'z') return 1;
    if (c >= 'A' && c <= 'Z') return 1;
    if (c >= '0' && c <= '9') return 1;
    switch (c) {
      case ' ':
      case '.':
      case '-':
      case '_':
      case '/':
      case '(':
      case ')':
      case '+':
      case '=':
      case '~':
      case '$':
      case '^':
      case ';':
        return 1;
      case ':':
      case ',':
      case '#':
      case '[':
      case ']':
      case '{':
      case '}':
      case '&':
      case '*':
      case '!':
      case '|':
      case '>':
      case '<':
      case '?':
      case '%':
      case '@':
      case '`':
      case '\'':
        // Inside double quotes these characters have no meaning to YAML. In a plain value some of
        // them would be harmless in places, but refusing them merely costs a run of the full
        // reader.
        return quoted ? 1 : 0;
      default:
        // Refusing '"' and the backslash even in quoted text means there are no escapes to undo,
        // and the next '"' is certain to close an item.
        return 0;  // controls, tab, DEL, '"' and '\\'
    }
  }
  // The same escape test as in the writer, so line separators and other special characters are
  // left to the YAML reader.
  const Decoded d = decode_utf8(s, i);
  if (d.len == 0 || needs_escape(d.cp)) return 0;
  return d.len;
}

bool simple_text(std::string_view s, bool quoted) noexcept {
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t len = simple_char(s, i, quoted);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

enum class SimpleKind { Empty, Plain, Quoted, List };

// The views point into the head being read, so a value must not outlive that text.
struct SimpleValue {
  SimpleKind kind = SimpleKind::Empty;
  std::string_view text;                // Plain and Quoted
  std::vector<std::string_view> items;  // List
};

// The value after "key:"; false when it is not of the plain head form.
bool simple_value(std::string_view rest, SimpleValue& out) {
  std::size_t lead = 0;
  while (lead < rest.size() && rest[lead] == ' ') ++lead;
  // `out` is left as it was, so the caller has to pass a fresh value; read_simple_head resets it
  // for each line. A leftover list would otherwise also gain the new items.
  if (lead == rest.size()) return true;  // nothing but spaces: null
  // Exactly one space is the writer's form. "key:value" and a value set further in go to the YAML
  // reader.
  if (lead != 1) return false;
  const std::string_view v = rest.substr(1);
  if (v.back() == ' ') return false;
  if (v.front() == '"') {
    // The inner text may not hold a quote, so "a" "b" on one line is refused instead of being read
    // as one string.
    if (v.size() < 2 || v.back() != '"' || !simple_text(v.substr(1, v.size() - 2), true)) return false;
    out.kind = SimpleKind::Quoted;
    out.text = v.substr(1, v.size() - 2);
    return true;
  }
  if (v.front() == '[') {
    out.kind = SimpleKind::List;
    std::size_t i = 1;
    if (v.substr(i) == "]") return true;
    for (;;) {
      // Each round starts on an opening quote. In ["a", "b"] the first item closes at 3, i moves
      // to 4, ", " takes it to 6, the second item closes at 8 and "]" is found at 9. A trailing
      // comma fails here, since "]" is not a quote.
      if (i >= v.size() || v[i] != '"') return false;
      const std::size_t close = v.find('"', i + 1);
      if (close == std::string_view::npos) return false;
      const std::string_view item = v.substr(i + 1, close - i - 1);
      if (!simple_text(item, true)) return false;
      out.items.push_back(item);
      i = close + 1;
      // Compares the whole remainder, so anything after the closing bracket, a comment for
      // instance, refuses the line.
      if (v.substr(i) == "]") return true;
      if (v.substr(i, 2) != ", ") return false;
      i += 2;
    }
  }
  // A leading "-" could open a block list, "~" and the rest are fine: plain_kind decides.
  if (v.front() == '-' || !simple_text(v, false)) return false;
  out.kind = SimpleKind::Plain;
  out.text = v;
  return true;
}

// What the YAML reader makes of a simple value under a text key.
std::optional<std::string> simple_text_value(const SimpleValue& v) {
  // Has to give what read_text_value gives for the same value; otherwise a document's fields would
  // depend on which reader took its head.
  switch (v.kind) {
    case SimpleKind::Empty:
      return std::nullopt;
    case SimpleKind::Plain:
      switch (plain_kind(v.text)) {
        case ScalarKind::Null:
          return std::nullopt;
        case ScalarKind::Bool:
          return bool_text(v.text);
        default:
          return std::string(v.text);
      }
    case SimpleKind::Quoted:
      // Quoted but empty is absent here, just as in the YAML reader.
      if (v.text.empty()) return std::nullopt;
      return std::string(v.text);
    case SimpleKind::List: {
      std::string joined;
      for (std::size_t i = 0; i < v.items.size(); ++i) {
        if (i) joined += ", ";
        joined += v.items[i];
      }
      return joined;  // a list, even an empty one, is present text
    }
  }
  return std::nullopt;
}

// What the YAML reader makes of a simple value under a list key.
std::vector<std::string> simple_list_value(const SimpleValue& v) {
  // The counterpart of read_list_value and bound to the same results.
  std::vector<std::string> out;
  switch (v.kind) {
    case SimpleKind::Empty:
      break;
    case SimpleKind::Plain:
      // Built as an untagged plain scalar, so item_text applies the same rules: null gives no
      // item, and a boolean is normalised.
      if (auto item = item_text(Scalar{v.text, true, nullptr})) out.push_back(std::move(*item));
      break;
    case SimpleKind::Quoted:
      // An empty quoted value is an item of its own under a list key, while simple_text_value
      // treats it as absent.
      out.emplace_back(v.text);
      break;
    case SimpleKind::List:
      for (std::string_view item : v.items) out.emplace_back(item);
      break;
  }
  return out;
}

// The fields of `keep` (bits by kFields index) of a head in the plain form; nullopt when a line is
// outside the form or a key repeats (the YAML reader then answers, a repeat being its fault).
std::optional<DocumentMeta> read_simple_head(std::string_view head, std::uint32_t keep) {
  DocumentMeta meta;
  std::uint32_t seen = 0;
  std::unordered_set<std::string_view> other_keys;
  std::size_t keys = 0;
  std::size_t at = 0;
  SimpleValue value;
  while (at < head.size()) {
    const std::size_t eol = head.find('\n', at);
    // A last line without a line feed is left to the YAML reader. A head from split_frontmatter
    // ends with one unless it is empty, as its closing marker starts a line.
    if (eol == std::string_view::npos) return std::nullopt;
    const std::string_view line = head.substr(at, eol - at);
    at = eol + 1;
    std::size_t k = 0;
    while (k < line.size() && ((line[k] >= 'a' && line[k] <= 'z') || (line[k] >= 'A' && line[k] <= 'Z') ||
                               line[k] == '_' || (k > 0 && line[k] >= '0' && line[k] <= '9')))
      ++k;
    // The name must start the line and be followed at once by ":". Blank lines, comments, indented
    // lines and quoted keys therefore end the attempt. Heads with CRLF do too, because the
    // carriage return is refused as part of the value.
    if (k == 0 || k > 128 || k == line.size() || line[k] != ':') return std::nullopt;
    const std::string_view key = line.substr(0, k);
    // Names such as "null" and "true" fit the letters above but are not text to YAML, and the full
    // reader reports them.
    if (plain_kind(key) != ScalarKind::Text) return std::nullopt;
    // Fails at once instead of falling back, since the YAML reader has the same limit and would
    // only repeat the work.
    if (++keys > kMaxHeadKeys) invalid("too many keys");
    value = SimpleValue{};
    if (!simple_value(line.substr(k + 1), value)) return std::nullopt;
    const int index = field_index(key);
    if (index < 0) {
      // Views are enough here, unlike in HeadReader, because the head outlives this call.
      if (!other_keys.insert(key).second) return std::nullopt;
      continue;
    }
    const std::uint32_t bit = 1u << index;
    if (seen & bit) return std::nullopt;
    seen |= bit;
    // Fields that are not wanted are dropped only after their form and repeats were checked, so a
    // fault in them still sends the head to the YAML reader.
    if (!(keep & bit)) continue;
    if (kFields[index].list) {
      meta.*kFields[index].list = simple_list_value(value);
    } else {
      set_value(meta, kFields[index], simple_text_value(value));
    }
  }
  return meta;
}

// The fields of `keep` of a head that parse would read (not empty, not too large).
DocumentMeta read_head(std::string_view head, std::uint32_t keep) {
  // No fields from the quick attempt are carried over when it gives up: the YAML reader starts
  // again from the head's first byte.
  if (auto simple = read_simple_head(head, keep)) return std::move(*simple);
  HeadReader reader(head);
  DocumentMeta full = reader.read();
  DocumentMeta out;
  for (std::size_t i = 0; i < kFields.size(); ++i) {
    // The YAML reader fills in all known fields. Leaving out those outside `keep` makes the result
    // the same whichever reader was used.
    if (!(keep & (1u << i))) continue;
    if (kFields[i].text) {
      out.*kFields[i].text = std::move(full.*kFields[i].text);
    } else if (kFields[i].list) {
      out.*kFields[i].list = std::move(full.*kFields[i].list);
    } else {
      out.*kFields[i].status = std::move(full.*kFields[i].status);
    }
  }
  return out;
}

// The name must be in kFields: for an unknown one field_index gives -1, which is not a valid shift
// count.
std::uint32_t field_bit(std::string_view name) { return 1u << field_index(name); }

// ---------------------------------------------------------------------------------------------
// Record facts from JSON.

[[noreturn]] void bad_facts(const std::string& why) { throw std::invalid_argument(why); }

// Supplies the type name for the error texts. The default covers signed and unsigned integers
// alike.
const char* json_kind(const nlohmann::ordered_json& j) {
  switch (j.type()) {
    case nlohmann::ordered_json::value_t::null:
      return "null";
    case nlohmann::ordered_json::value_t::boolean:
      return "boolean";
    case nlohmann::ordered_json::value_t::string:
      return "string";
    case nlohmann::ordered_json::value_t::array:
      return "sequence";
    case nlohmann::ordered_json::value_t::object:
      return "map";
    case nlohmann::ordered_json::value_t::number_float:
      return "floating point";
    default:
      return "integer";
  }
}

std::vector<std::string> facts_list(const nlohmann::ordered_json& j, const char* key) {
  // Stricter than a list in a head: a single string is not taken as a list of one, and a null item
  // is an error instead of being dropped.
  if (!j.is_array())
    bad_facts(std::string("invalid type: ") + json_kind(j) + ", expected a sequence (" + key + ")");
  std::vector<std::string> out;
  out.reserve(j.size());
  for (const auto& item : j) {
    if (!item.is_string())
      bad_facts(std::string("invalid type: ") + json_kind(item) + ", expected a string (" + key + ")");
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<std::string> facts_text(const nlohmann::ordered_json& j, const char* key) {
  // An explicit null equals a missing key. An empty string is kept as present.
  if (j.is_null()) return std::nullopt;
  if (!j.is_string())
    bad_facts(std::string("invalid type: ") + json_kind(j) + ", expected a string (" + key + ")");
  return j.get<std::string>();
}

using FactText = std::optional<std::string> RecordFacts::*;
// The order counts: in the array form, element i belongs to entry i - 1, with relates_to in front
// as element 0. Moving an entry would assign such input to other fields.
constexpr std::array<std::pair<const char*, FactText>, 6> kFactTexts{{
    {"audit_scope", &RecordFacts::audit_scope},
    {"audit_date", &RecordFacts::audit_date},
    {"auditor", &RecordFacts::auditor},
    {"due", &RecordFacts::due},
    {"effectiveness_on", &RecordFacts::effectiveness_on},
    {"closed_on", &RecordFacts::closed_on},
}};

}  // namespace

// ---------------------------------------------------------------------------------------------

std::optional<Frontmatter> split_frontmatter(std::string_view text) {
  if (text.size() < 4) return std::nullopt;
  std::size_t open;
  if (text.starts_with("---\n")) {
    open = 4;
  } else if (text.starts_with("---\r\n")) {
    open = 5;
  } else {
    return std::nullopt;
  }
  // Positions from here on count from the start of the head, not of the text.
  const std::string_view rest = text.substr(open);
  std::size_t pos = 0;
  for (;;) {
    pos = rest.find("---", pos);
    if (pos == std::string_view::npos) return std::nullopt;
    // The marker must fill its line. "----" and "---x" fail the test for the line's end, and
    // "a---" fails the one for its start; the search then goes on one character further.
    const bool line_start = pos == 0 || rest[pos - 1] == '\n';
    const std::size_t after = pos + 3;
    const bool line_end = after == rest.size() || rest[after] == '\n' || rest[after] == '\r';
    if (line_start && line_end) break;
    pos += 1;
  }
  // Only one line break is removed, so a blank line after the head belongs to the body.
  std::string_view body = rest.substr(pos + 3);
  if (body.starts_with("\r\n")) {
    body.remove_prefix(2);
  } else if (body.starts_with('\n') || body.starts_with('\r')) {
    body.remove_prefix(1);
  }
  // Both parts are views into the caller's text, and the head keeps its last line feed: "---\na:
  // 1\n---\nHi" splits into "a: 1\n" and "Hi".
  return Frontmatter{rest.substr(0, pos), body};
}

RawSplit split_raw(std::string_view text) {
  auto fm = split_frontmatter(text);
  if (!fm) return RawSplit{{}, std::string(text)};
  // The body is a suffix of the text, so the difference in length is its start. Raw head and body
  // put together give the text back byte for byte, markers and line ends included.
  const std::size_t body_start = text.size() - fm->body.size();
  return RawSplit{std::string(text.substr(0, body_start)), std::string(fm->body)};
}

ParsedDocument parse(std::string_view text) {
  auto fm = split_frontmatter(text);
  if (!fm) return ParsedDocument{{}, std::string(text)};
  ParsedDocument out;
  if (!only_white_space(fm->head)) {
    // Tested before a parser is created, so an oversized head costs no parsing.
    if (fm->head.size() > kMaxHeadBytes) invalid("head too large");
    HeadReader reader(fm->head);
    out.meta = reader.read();
  }
  out.body.assign(fm->body);
  return out;
}

DocumentMeta parse_hit_head(std::string_view text, std::string_view& body) {
  // Computed once on the first call. Fields outside this set come back empty even when the head
  // holds them, so the result must not be written back as a whole head.
  static const std::uint32_t keep = field_bit("doc_id") | field_bit("title") | field_bit("status") |
                                    field_bit("supersedes") | field_bit("process") | field_bit("addresses");
  auto fm = split_frontmatter(text);
  // Set before anything can fail, so the caller has the body even when the head raises an error.
  // It is a view into `text` and lives no longer than that.
  body = fm ? fm->body : text;
  if (!fm || only_white_space(fm->head)) return {};
  if (fm->head.size() > kMaxHeadBytes) invalid("head too large");
  return read_head(fm->head, keep);
}

DocumentMeta meta_from_content(std::string_view text) noexcept {
  try {
    auto fm = split_frontmatter(text);
    // A missing, blank or oversized head and a faulty one all give empty fields; the caller cannot
    // tell them apart. parse raises an error for the oversized and the faulty one.
    if (!fm || only_white_space(fm->head) || fm->head.size() > kMaxHeadBytes) return {};
    HeadReader reader(fm->head);
    return reader.read();
  } catch (...) {
    return {};
  }
}

std::string superseded_id(std::string_view supersedes) { return first_word(supersedes); }

std::string yaml_quoted(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 2);
  push_quoted(out, value);
  return out;
}

std::string render_addresses(const std::vector<std::string>& items) {
  std::string out;
  push_list(out, items);
  return out;
}

std::string meta_to_head(const DocumentMeta& m) {
  std::string out;
  out.reserve(512);
  out += "---\n";
  // These keys are written even when they have no value, as "key: ", which reads back as absent.
  // The views point into m, and the order here is the order in the file.
  const std::pair<const char*, std::string_view> always[] = {
      {"doc_id", value_or_empty(m.doc_id)},
      {"title", value_or_empty(m.title)},
      {"version", value_or_empty(m.version)},
      {"status", m.status ? m.status->text() : std::string_view()},
      {"author", value_or_empty(m.author)},
      {"created", value_or_empty(m.created)},
      {"reviewed_by", value_or_empty(m.reviewed_by)},
      {"reviewed_at", value_or_empty(m.reviewed_at)},
      {"approved_by", value_or_empty(m.approved_by)},
      {"approved_at", value_or_empty(m.approved_at)},
      {"next_review", value_or_empty(m.next_review)},
      {"supersedes", value_or_empty(m.supersedes)},
  };
  for (const auto& [key, value] : always) push_line(out, key, value);
  // Written even when empty, as []. The two lists that follow are left out in that case, since an
  // absent list key reads as an empty list too.
  out += "addresses: ";
  push_list(out, m.addresses);
  out += '\n';
  if (!m.also_approved_by.empty()) {
    out += "also_approved_by: ";
    push_list(out, m.also_approved_by);
    out += '\n';
  }
  if (!m.relates_to.empty()) {
    out += "relates_to: ";
    push_list(out, m.relates_to);
    out += '\n';
  }
  struct Optional {
    const char* key;
    const std::optional<std::string>* value;
    // Chooses between forced quotes and quotes only where plain text would not read back.
    bool quoted;
  };
  const Optional optional[] = {
      {"process", &m.process, false},
      {"audit_scope", &m.audit_scope, false},
      {"audit_date", &m.audit_date, false},
      {"auditor", &m.auditor, false},
      {"due", &m.due, false},
      {"effectiveness_on", &m.effectiveness_on, false},
      {"closed_on", &m.closed_on, false},
      {"legacy_id", &m.legacy_id, true},
      {"imported_from", &m.imported_from, true},
      {"imported_sha256", &m.imported_sha256, false},
      {"imported_on", &m.imported_on, false},
      {"imported_original", &m.imported_original, false},
      {"change_note", &m.change_note, true},
      {"retired_on", &m.retired_on, false},
      {"retired_reason", &m.retired_reason, true},
  };
  for (const auto& f : optional) {
    // Absent fields leave no line at all, unlike those in the first group.
    if (!*f.value) continue;
    if (f.quoted) {
      push_quoted_line(out, f.key, **f.value);
    } else {
      push_line(out, f.key, **f.value);
    }
  }
  out += "---\n";
  return out;
}

RecordFacts record_facts_from_json(const nlohmann::ordered_json& j) {
  RecordFacts facts;
  // Two shapes are accepted: an object with named members, and an array by position. In an object,
  // missing members keep their defaults and unknown ones are ignored.
  if (j.is_object()) {
    if (auto it = j.find("relates_to"); it != j.end()) facts.relates_to = facts_list(*it, "relates_to");
    for (const auto& [key, member] : kFactTexts) {
      if (auto it = j.find(key); it != j.end()) facts.*member = facts_text(*it, key);
    }
    return facts;
  }
  if (j.is_array()) {
    // Seven is relates_to plus the six entries of kFactTexts, so the index i - 1 below stays
    // inside the table. A shorter array leaves the remaining facts unset.
    if (j.size() > 7) {
      bad_facts("invalid length " + std::to_string(j.size()) +
                ", expected struct RecordFacts with 7 elements");
    }
    if (j.size() > 0) facts.relates_to = facts_list(j[0], "relates_to");
    for (std::size_t i = 1; i < j.size(); ++i) {
      facts.*kFactTexts[i - 1].second = facts_text(j[i], kFactTexts[i - 1].first);
    }
    return facts;
  }
  bad_facts(std::string("invalid type: ") + json_kind(j) + ", expected struct RecordFacts");
}

// The hook that nlohmann's json finds by argument type when asked for a RecordFacts.
void from_json(const nlohmann::ordered_json& j, RecordFacts& facts) { facts = record_facts_from_json(j); }

// Replaces all seven fields instead of merging: a fact that is not set clears the value the meta
// had before. Its other fields stay untouched.
void apply_facts(DocumentMeta& meta, const RecordFacts& facts) {
  meta.relates_to = facts.relates_to;
  meta.audit_scope = facts.audit_scope;
  meta.audit_date = facts.audit_date;
  meta.auditor = facts.auditor;
  meta.due = facts.due;
  meta.effectiveness_on = facts.effectiveness_on;
  meta.closed_on = facts.closed_on;
}

std::string read_utf8_file(const std::filesystem::path& path) {
  // A document is no larger than an asset may be; a larger file is not read at all.
  std::string text =
      read_regular_text_capped(path, IMPORT_MAX_BYTES, ErrorKind::ReadFailed, ErrorKind::ReadFailed);
  // The later steps work on UTF-8 text, so other bytes are refused here with the same error kind
  // as an unreadable file.
  if (!is_valid_utf8(text)) fail(ErrorKind::ReadFailed, "not UTF-8: " + path.string());
  return text;
}

// Goes through the full reader, so a faulty head raises an error here, whereas meta_from_content
// would return empty fields.
DocumentMeta read_meta(const std::filesystem::path& path) { return parse(read_utf8_file(path)).meta; }

std::string read_body(const std::filesystem::path& path) {
  const std::string text = read_utf8_file(path);
  // The YAML in the head is not looked at, so a file with a faulty head still gives its body.
  // Without a head the whole text is the body.
  auto fm = split_frontmatter(text);
  return fm ? std::string(fm->body) : text;
}

Document from_content(std::string_view text, std::string file_name, RepoInfo repo) {
  // Runs first, so a faulty head ends the call before any Markdown is rendered. The parsed parts
  // are owned strings, and the head's markers never reach the renderer.
  ParsedDocument parsed = parse(text);
  Document doc;
  doc.meta = std::move(parsed.meta);
  doc.body_html = render_markdown(parsed.body);
  doc.repo = std::move(repo);
  doc.file_name = std::move(file_name);
  return doc;
}

}  // namespace pexa
