#include "platform/page_calls.h"

#include <map>
#include <optional>

namespace pexa::cmd {

std::string wire_text(Reply r) {
  if (r.kind == Reply::Kind::Json && r.json_text) {
    // In place: a large answer (the document list) is not copied into a second buffer.
    std::string text = std::move(*r.json_text);
    text.insert(0, "{\"ok\":");
    text += '}';
    return text;
  }
  Json wrapper = Json::object();
  if (r.kind == Reply::Kind::Json)
    wrapper["ok"] = std::move(r.json);
  else
    wrapper["err"] = r.rejection.json();
  return wrapper.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// A string value at least this long (a document's body) is decoded apart from the JSON parser, whose
// lexer handles every character several times over.
constexpr std::size_t kLongString = 64 * 1024;

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" escape at `at`, or -1.
long unicode_escape(std::string_view s, std::size_t at) {
  if (at + 6 > s.size() || s[at] != '\\' || s[at + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = at + 2; k < at + 6; ++k) {
    const int digit = hex_value(s[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

// The length of the well-formed UTF-8 sequence that starts at `at` (a byte of 0x80 or more), or 0.
std::size_t utf8_length(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const auto in = [](unsigned b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; };
  const unsigned c = byte(at), b1 = byte(at + 1), b2 = byte(at + 2), b3 = byte(at + 3);
  if (in(c, 0xC2, 0xDF)) return in(b1, 0x80, 0xBF) ? 2 : 0;
  if (c == 0xE0) return in(b1, 0xA0, 0xBF) && in(b2, 0x80, 0xBF) ? 3 : 0;
  if (in(c, 0xE1, 0xEC) || in(c, 0xEE, 0xEF)) return in(b1, 0x80, 0xBF) && in(b2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xED) return in(b1, 0x80, 0x9F) && in(b2, 0x80, 0xBF) ? 3 : 0;
  if (c == 0xF0) return in(b1, 0x90, 0xBF) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
  if (in(c, 0xF1, 0xF3)) return in(b1, 0x80, 0xBF) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
  if (c == 0xF4) return in(b1, 0x80, 0x8F) && in(b2, 0x80, 0xBF) && in(b3, 0x80, 0xBF) ? 4 : 0;
  return 0;
}

void append_code_point(std::string& out, long cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// The contents of a JSON string (between its quotes, which `s` holds none of unescaped) decoded by
// the rules the JSON parser applies, runs of plain characters copied whole; nullopt wherever the
// parser would refuse the string, which is then left to the parser to refuse.
std::optional<std::string> decode_string(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0, run = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '\\') {
      ++i;
      continue;
    }
    if (c < 0x20) return std::nullopt;
    if (c >= 0x80) {
      const std::size_t n = utf8_length(s, i);
      if (n == 0) return std::nullopt;
      i += n;
      continue;
    }
    out.append(s.data() + run, i - run);
    if (i + 1 >= s.size()) return std::nullopt;
    std::size_t taken = 2;
    switch (s[i + 1]) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case '/':
        out += '/';
        break;
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        long cp = unicode_escape(s, i);
        if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return std::nullopt;
        taken = 6;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          const long low = unicode_escape(s, i + 6);
          if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          taken = 12;
        }
        append_code_point(out, cp);
        break;
      }
      default:
        return std::nullopt;
    }
    i += taken;
    run = i;
  }
  out.append(s.data() + run, i - run);
  return out;
}

}  // namespace

Json parse_page_arguments(std::string_view text) {
  // Long string values are cut out of the text and decoded here; the parser reads the rest, and
  // each one takes its place again as the parser reaches it (string values come in text order).
  // A long string the parser would refuse stays in the text for it to refuse, so the answer is
  // the parser's own in every case.
  std::map<std::size_t, std::string> long_values;  // by place among the string values
  std::string rest;
  std::size_t copied = 0, values = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t open = text.find('"', i);
    if (open == std::string_view::npos) break;
    std::size_t close = open + 1;
    for (;;) {
      // A plain loop: find_first_of looks each character up in its set by a call of its own.
      while (close < text.size() && text[close] != '"' && text[close] != '\\') ++close;
      if (close >= text.size()) close = std::string_view::npos;
      if (close == std::string_view::npos || text[close] == '"') break;
      close += 2;
    }
    if (close == std::string_view::npos || close >= text.size()) break;
    std::size_t next = close + 1;
    while (next < text.size() &&
           (text[next] == ' ' || text[next] == '\t' || text[next] == '\n' || text[next] == '\r'))
      ++next;
    if (next >= text.size() || text[next] != ':') {
      if (close - open - 1 >= kLongString) {
        if (std::optional<std::string> value = decode_string(text.substr(open + 1, close - open - 1))) {
          long_values.emplace(values, std::move(*value));
          rest.append(text.data() + copied, open + 1 - copied);
          copied = close;
        }
      }
      ++values;
    }
    i = close + 1;
  }
  Json parsed;
  if (long_values.empty()) {
    parsed = Json::parse(text, nullptr, false);
  } else {
    rest.append(text.data() + copied, text.size() - copied);
    std::size_t seen = 0;
    parsed = Json::parse(
        rest,
        [&](int, Json::parse_event_t event, Json& value) {
          if (event == Json::parse_event_t::value && value.is_string()) {
            if (auto it = long_values.find(seen); it != long_values.end()) value = std::move(it->second);
            ++seen;
          }
          return true;
        },
        false);
  }
  if (parsed.is_discarded()) return Json::object();
  return parsed;
}

std::string not_found_text(std::string_view name) { return "command " + std::string(name) + " not found"; }

}  // namespace pexa::cmd

namespace pexa::app {
namespace {

// Function-local: the command layer installs from its own static initialisation, whose order
// against this file's is not defined.
CommandEntry& entry() {
  static CommandEntry installed;
  return installed;
}

}  // namespace

void install_command_entry(CommandEntry e) { entry() = std::move(e); }

bool invoke_page_command(std::string_view name, cmd::Payload payload, cmd::Respond respond) {
  return entry().invoke && entry().invoke(name, std::move(payload), std::move(respond));
}

bool page_commands_running() { return entry().running && entry().running(); }

}  // namespace pexa::app
