/*
 * Reduces each starter template to a shape (head fields, head keys, heading levels, placeholders
 * and number of guidance notes) and holds the shapes of every language against those of the first.
 * check_texts drives the work: read_shape tests one text by itself and fills its Shape, then
 * compare sets that shape beside the English one of the same index. The order of the languages
 * matters, because the shapes kept from the first pass are the yardstick for all later ones. Every
 * step reports a defect as an optional text, and the first one found ends the whole run with the
 * path of its file put in front.
 */
#include "store/template/check.h"

#include <cmark-gfm.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "store/document.h"
#include "store/markdown.h"
#include "store/template/template.h"
#include "store/template/texts.h"

namespace pexa::templates {
namespace {

// What authoring/create.cpp fills in; any other "{{" would stay in every document made from it.
constexpr std::string_view kPlaceholders[] = {"title", "company"};

// What one template is reduced to for the comparison. The wording of the body is left out, so
// translations may phrase things freely as long as these parts agree. A default-made Shape is
// empty, which is the state read_shape expects to fill.
struct Shape {
  // Moved out of the parse result. The id and title in it are tested in read_shape alone; compare
  // looks at standard, doc_type and addresses.
  TemplateInfo info;
  // In the order they stand in the head, so a swapped pair of keys counts as a difference, not
  // just a missing one.
  std::vector<std::string> head_keys;
  // One entry per heading in document order, so the German quality-objectives text gives 1, 2, 2,
  // 3, 2.
  std::vector<int> heading_levels;
  // One entry per occurrence, not per name: a text that uses {{company}} twice differs from one
  // that uses it once.
  std::vector<std::string> placeholders;  // sorted
  // Only the number is kept, so a note that moves to another section goes unnoticed while an added
  // or dropped one is reported.
  std::uint32_t notes = 0;
};

// Renders a list for a defect message, each item wrapped in `before` and `after`: the items
// company and title with "{{" and "}}" become "{{company}}, {{title}}". An empty list reads
// "none", so a message never ends in a blank where the items should stand.
std::string joined(const std::vector<std::string>& items, std::string_view before = "",
                   std::string_view after = "") {
  std::string out;
  for (const std::string& item : items) {
    if (!out.empty()) out += ", ";
    out += before;
    out += item;
    out += after;
  }
  return out.empty() ? "none" : out;
}

// Turns the numbers into text and leaves separators and the "none" case to the overload above: 1,
// 2, 2 becomes "1, 2, 2".
std::string joined(const std::vector<int>& levels) {
  std::vector<std::string> items;
  for (int l : levels) items.push_back(std::to_string(l));
  return joined(items);
}

// The keys of the head's top level, in their order.
std::vector<std::string> head_keys(std::string_view head) {
  std::vector<std::string> keys;
  std::size_t pos = 0;
  while (pos < head.size()) {
    // The last line may lack a line feed. Its end is then the end of the head, and the step to nl
    // + 1 below moves past the size and ends the loop.
    std::size_t nl = head.find('\n', pos);
    if (nl == std::string_view::npos) nl = head.size();
    const std::string_view line = head.substr(pos, nl - pos);
    // The first colon ends the key, so a colon inside a value, as in a quoted title, does not
    // lengthen it.
    const std::size_t colon = line.find(':');
    // Indented lines and list items belong to the value of a key above them, and "#" opens a
    // comment; none of these is a top-level key. From the line addresses: ["4.3"] only "addresses"
    // is kept.
    if (!line.empty() && line[0] != ' ' && line[0] != '-' && line[0] != '#' &&
        colon != std::string_view::npos)
      keys.emplace_back(line.substr(0, colon));
    pos = nl + 1;
  }
  return keys;
}

// Walks the parsed Markdown tree instead of looking for "#" at line starts, so a "#" inside a code
// block is not taken for a heading. The levels come out in document order.
std::vector<int> heading_levels(std::string_view body) {
  // Lets unique_ptr release the iterator through cmark's own function, on every way out of the
  // method.
  struct IterFree {
    void operator()(cmark_iter* it) const { cmark_iter_free(it); }
  };
  std::vector<int> levels;
  // Declared before the iterator, so it is destroyed after it: the iterator points into this tree
  // and must not outlive it.
  const MarkdownTree tree = parse_body(body);
  std::unique_ptr<cmark_iter, IterFree> it(cmark_iter_new(tree.get()));
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    cmark_node* node = cmark_iter_get_node(it.get());
    // cmark reports a heading twice, on entering and on leaving it. Counting only the entry gives
    // one level per heading.
    if (ev == CMARK_EVENT_ENTER && cmark_node_get_type(node) == CMARK_NODE_HEADING)
      levels.push_back(cmark_node_get_heading_level(node));
  }
  return levels;
}

// The placeholders of a body, sorted; a defect for any "{{" that does not open a known one.
std::optional<std::string> read_placeholders(std::string_view body, std::vector<std::string>& out) {
  // The search goes on two bytes after the opening braces, so every "{{" of the body is looked at,
  // whether or not it belongs to a known placeholder.
  for (std::size_t at = body.find("{{"); at != std::string_view::npos; at = body.find("{{", at + 2)) {
    const std::size_t close = body.find("}}", at + 2);
    // A placeholder has to close on its own line. On a last line without a line feed this is npos,
    // which no position exceeds, so a closing pair found there still counts.
    const std::size_t nl = body.find('\n', at);
    const std::string_view name = close == std::string_view::npos || close > nl
                                      ? std::string_view()
                                      : body.substr(at + 2, close - at - 2);
    // An unclosed placeholder arrives here with an empty name, which is not in the list, so it
    // fails like an unknown one. The match is exact: "{{ title }}" with blanks inside is a defect
    // too.
    if (std::find(std::begin(kPlaceholders), std::end(kPlaceholders), name) == std::end(kPlaceholders)) {
      // The message quotes at most 24 bytes and stops before the line end, which keeps it on one
      // line. For "{{titel}}" at 10 with the line feed at 19, it quotes the 9 bytes between them.
      const std::string_view seen = body.substr(at, std::min(nl, at + 24) - at);
      return "broken placeholder \"" + std::string(seen) +
             "\" (the placeholders are {{title}} and {{company}})";
    }
    // Appends without clearing, so the caller has to pass an empty list. On a defect the list is
    // left with what was found up to then, unsorted.
    out.emplace_back(name);
  }
  // Word order differs between languages, so the placeholders may come in another order. Sorting
  // makes compare depend on which ones occur and how often, not on where.
  std::sort(out.begin(), out.end());
  return std::nullopt;
}

// Tests one text by itself and fills `shape` along the way. After a defect the shape is only
// partly filled and must not be compared. `name` has to have the form "NN-<id>.md", since the id
// is cut out by position.
std::optional<std::string> read_shape(std::string_view name, std::string_view text, Shape& shape) {
  // Encoding and line ends come before any parsing: the steps below split lines at line feeds
  // only, so a carriage return would otherwise stay at the end of each line they read.
  if (!is_valid_utf8(text)) return "is not valid UTF-8";
  if (text.find('\r') != std::string_view::npos) return "has a carriage return (line feeds only)";
  std::string why;
  // Gives the head's fields and the body as a pair, or the reason in `why`. It has to succeed
  // before the head is split again below, where the result is used without a test.
  auto parsed = try_parse(text, &why);
  if (!parsed) return "head does not read: " + why;
  shape.info = std::move(parsed->first);
  const std::string& body = parsed->second;
  // Drops the three characters "NN-" in front and the three of ".md" at the end, six in all:
  // "01-qms-scope.md" has 15 characters, so 9 are taken from position 3, giving "qms-scope".
  const std::string_view file_id = name.substr(3, name.size() - 6);
  if (shape.info.id != file_id)
    return "head says id \"" + shape.info.id + "\", the file name \"" + std::string(file_id) + "\"";
  // The only demand on the title here: compare leaves it out because it is translated.
  if (shape.info.title.empty()) return "title is empty";
  // Works on the raw head text, since the parsed fields no longer tell in which order the keys
  // stood.
  shape.head_keys = head_keys(split_frontmatter(text)->head);
  shape.heading_levels = heading_levels(body);
  // Has to run before the notes are counted, because the number of placeholders is subtracted
  // there. The German qms-scope text has four pencil notes and the two placeholders title and
  // company, so a count of 6 leaves 4 notes.
  if (auto defect = read_placeholders(body, shape.placeholders)) return defect;
  // Guidance counts prompt lines and placeholders alike; the notes are the rest.
  shape.notes = guidance_remaining(body) - static_cast<std::uint32_t>(shape.placeholders.size());
  return std::nullopt;
}

// Reports the first difference only, from the head down to the placeholders, so a text with
// several needs several runs to show them all. The id needs no comparison: read_shape has already
// held both shapes to the same file name.
std::optional<std::string> compare(const Shape& got, const Shape& en) {
  if (got.head_keys != en.head_keys)
    return "head keys are " + joined(got.head_keys) + "; English has " + joined(en.head_keys);
  if (got.info.standard != en.info.standard)
    return "standard is \"" + got.info.standard + "\"; English has \"" + en.info.standard + "\"";
  if (got.info.doc_type != en.info.doc_type)
    return "doc_type is \"" + got.info.doc_type + "\"; English has \"" + en.info.doc_type + "\"";
  // Order counts here as well: the same addresses in another sequence are reported as a
  // difference.
  if (got.info.addresses != en.info.addresses)
    return "addresses are " + joined(got.info.addresses, "\"", "\"") + "; English has " +
           joined(en.info.addresses, "\"", "\"");
  if (got.heading_levels != en.heading_levels)
    return "heading levels are " + joined(got.heading_levels) + "; English has " + joined(en.heading_levels);
  // Compares how many notes there are, not their wording or place, so each note has to be
  // translated as one note and neither split nor merged.
  if (got.notes != en.notes)
    return "has " + std::to_string(got.notes) + " guidance notes (\"> \xE2\x9C\x8E\"); English has " +
           std::to_string(en.notes);
  if (got.placeholders != en.placeholders)
    return "placeholders are " + joined(got.placeholders, "{{", "}}") + "; English has " +
           joined(en.placeholders, "{{", "}}");
  return std::nullopt;
}

}  // namespace

std::optional<std::string> check_texts(std::span<const std::string_view> names,
                                       std::span<const LanguageTexts> languages) {
  // One slot per file name, filled during the first language. Any defect ends the run, so every
  // slot is filled by the time a second language is read.
  std::vector<Shape> english(names.size());
  for (const LanguageTexts& language : languages) {
    // Told by position in the span, not by the `lang` text: whichever entry stands first becomes
    // the yardstick. With no languages at all the loop does not run and the result is nullopt.
    const bool is_english = &language == &languages.front();
    // Names and texts are paired by index alone, so the lengths have to agree before the loop
    // below reads texts[i]. This message names the folder of the language, as no single file is at
    // fault.
    if (language.texts.size() != names.size())
      return "core/data/templates/" + std::string(language.lang) + ": " +
             std::to_string(language.texts.size()) + " templates for " + std::to_string(names.size()) +
             " file names";
    for (std::size_t i = 0; i < names.size(); ++i) {
      // Called only once a defect is known, so the path is not built for texts that pass.
      const auto where = [&] {
        return "core/data/templates/" + std::string(language.lang) + "/" + std::string(names[i]) + ": ";
      };
      Shape shape;
      // English goes through this test too, so a broken yardstick is reported under its own name
      // before any translation is measured against it.
      if (auto defect = read_shape(names[i], language.texts[i], shape)) return where() + *defect;
      if (is_english) {
        // The shape is not used again in this round, so it is moved, not copied.
        english[i] = std::move(shape);
      } else if (auto defect = compare(shape, english[i])) {
        return where() + *defect;
      }
    }
  }
  return std::nullopt;
}

// "en" has to stay first, as check_texts takes the first entry as the yardstick. A language is
// checked only if it is listed here, and its `lang` text becomes the folder in the defect message.
std::optional<std::string> check_compiled_in() {
  const LanguageTexts languages[] = {
      {"en", texts::en}, {"de", texts::de}, {"fr", texts::fr}, {"it", texts::it}, {"es", texts::es}};
  return check_texts(texts::file_names, languages);
}

}  // namespace pexa::templates
