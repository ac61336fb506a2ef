/*
 * Turns compiled-in template texts into a described head plus a Markdown body, and counts the
 * guidance an author has yet to replace. A locale picks one table; listing and resolving parse its
 * texts afresh on each call, so nothing is cached. Parsing splits off the head, walks it as a
 * stream of YAML events and throws a Defect at the first mismatch. That exception ends in
 * try_parse, which hands back the reason, while parse turns the same reason into a message and an
 * abort.
 */
#include "store/template/template.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <yaml.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "base/resources.h"
#include "store/document.h"
#include "store/template/texts.h"

namespace pexa::templates {

namespace {

const texts::Table& table_for(std::string_view locale) {
  if (locale == "de") return texts::de;
  if (locale == "fr") return texts::fr;
  if (locale == "it") return texts::it;
  if (locale == "es") return texts::es;
  return texts::en;
}

// Why a template text does not read; parse turns it into a stop, try_parse into an answer.
struct Defect {
  const char* why;
};

// Only the pointer is kept, so pass a string literal or other text that outlives the throw.
[[noreturn]] void defect(const char* why) { throw Defect{why}; }

class YamlParser {
 public:
  explicit YamlParser(std::string_view text) : parser_(text) {
    if (!parser_.ok()) defect("yaml");
  }
  YamlParser(const YamlParser&) = delete;
  YamlParser& operator=(const YamlParser&) = delete;

  // Next event's type; scalar text in *value for scalars.
  yaml_event_type_t next(std::string* value = nullptr) {
    YamlEvent event;
    if (!event.parse(parser_.get())) defect("head does not read as YAML");
    const yaml_event_type_t type = event->type;
    if (type == YAML_SCALAR_EVENT && value != nullptr) {
      // Copied by length while the event is still alive, so a zero byte inside the scalar does not
      // cut it short.
      value->assign(reinterpret_cast<const char*>(event->data.scalar.value), event->data.scalar.length);
    }
    // An alias event carries just the anchor's name, not the content it points to, so it cannot
    // stand in for a value.
    if (type == YAML_ALIAS_EVENT) defect("alias in head");
    return type;
  }

  void expect(yaml_event_type_t type) {
    if (next() != type) defect("unexpected head structure");
  }

 private:
  YamlParserGuard parser_;
};

TemplateInfo read_head(std::string_view head) {
  YamlParser p(head);
  p.expect(YAML_STREAM_START_EVENT);
  p.expect(YAML_DOCUMENT_START_EVENT);
  p.expect(YAML_MAPPING_START_EVENT);
  TemplateInfo info;
  // Records that a key occurred, not that it has content: an empty title passes, a missing one
  // does not. A repeated key is accepted and its last value wins.
  bool seen[5] = {};
  for (;;) {
    std::string key;
    yaml_event_type_t t = p.next(&key);
    if (t == YAML_MAPPING_END_EVENT) break;
    if (t != YAML_SCALAR_EVENT) defect("key is not text");
    if (key == "addresses") {
      p.expect(YAML_SEQUENCE_START_EVENT);
      // A second list replaces the first instead of adding to it.
      info.addresses.clear();
      for (;;) {
        std::string item;
        yaml_event_type_t it = p.next(&item);
        if (it == YAML_SEQUENCE_END_EVENT) break;
        if (it != YAML_SCALAR_EVENT) defect("clause is not text");
        info.addresses.push_back(std::move(item));
      }
      seen[4] = true;
      continue;
    }
    std::string value;
    // This applies to unknown keys too: one with a text value is ignored, one with a list or
    // mapping is refused.
    if (p.next(&value) != YAML_SCALAR_EVENT) defect("value is not text");
    if (key == "id") {
      info.id = std::move(value);
      seen[0] = true;
    } else if (key == "standard") {
      info.standard = std::move(value);
      seen[1] = true;
    } else if (key == "doc_type") {
      info.doc_type = std::move(value);
      seen[2] = true;
    } else if (key == "title") {
      info.title = std::move(value);
      seen[3] = true;
    }
  }
  for (bool s : seen) {
    if (!s) defect("head key missing");
  }
  return info;
}

}  // namespace

std::optional<std::pair<TemplateInfo, std::string>> try_parse(std::string_view text, std::string* why) {
  try {
    const auto parts = split_frontmatter(text);
    if (!parts) defect("no head");
    return std::pair<TemplateInfo, std::string>{read_head(parts->head), std::string(parts->body)};
  } catch (const Defect& d) {
    if (why != nullptr) *why = d.why;
    return std::nullopt;
  }
}

std::pair<TemplateInfo, std::string> parse(std::string_view text) {
  std::string why;
  auto parsed = try_parse(text, &why);
  if (!parsed) {
    std::fprintf(stderr, "[pexa] built-in template is broken: %s\n", why.c_str());
    std::abort();
  }
  return std::move(*parsed);
}

std::vector<TemplateInfo> list_templates(std::string_view locale) {
  std::vector<TemplateInfo> out;
  for (std::string_view text : table_for(locale)) out.push_back(parse(text).first);
  return out;
}

std::optional<std::pair<TemplateInfo, std::string>> resolve(std::string_view id, std::string_view locale) {
  for (std::string_view text : table_for(locale)) {
    auto parsed = parse(text);
    if (parsed.first.id == id) return parsed;
  }
  return std::nullopt;
}

std::span<const std::string_view> template_texts(std::string_view locale) { return table_for(locale); }

std::uint32_t guidance_remaining(std::string_view body) {
  constexpr std::string_view kPrompt = "> \xE2\x9C\x8E";  // "> ✎"
  std::uint64_t count = 0;
  std::size_t pos = 0;
  // The bound includes the size itself, so an empty body or the empty line after a final newline
  // gets one harmless pass.
  while (pos <= body.size()) {
    std::size_t nl = body.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? body.size() : nl;
    std::string_view line = body.substr(pos, end - pos);
    // Skip leading white space of any script; stop at the first other (or undecodable) character.
    std::int32_t i = 0;
    const auto len = static_cast<std::int32_t>(line.size());
    while (i < len) {
      // U8_NEXT advances its index even past a character that ends the loop, so a copy moves and i
      // stays on that character.
      std::int32_t next = i;
      UChar32 c;
      U8_NEXT(reinterpret_cast<const std::uint8_t*>(line.data()), next, len, c);
      if (c < 0 || !u_isUWhiteSpace(c)) break;
      i = next;
    }
    if (line.substr(static_cast<std::size_t>(i)).starts_with(kPrompt)) ++count;
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  // Runs on top of the line count: "> ✎ {{name}}" adds two in all. Stepping by two makes "{{{" one
  // and "{{{{" two.
  for (std::size_t at = body.find("{{"); at != std::string_view::npos; at = body.find("{{", at + 2)) ++count;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(count > kMax ? kMax : count);
}

}  // namespace pexa::templates
