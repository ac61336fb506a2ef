/*
 * Turns the text of one explanation page into a checked node. The YAML head is read first, event
 * by event, because its id goes into the messages about the body. The body is then cut line by
 * line: a marker line closes the open section and starts the next, and other lines are added to
 * the open one. Violations inside the head are thrown and become one message at the caller, while
 * body violations return straight away with their own. The order of the sections is judged last,
 * once the body has been split.
 */
#include "knowledge/nodes.h"

#include <yaml.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "base/resources.h"
#include "base/text.h"
#include "knowledge/defect.h"
#include "store/document.h"

namespace pexa::knowledge {

namespace {

constexpr std::string_view kNoHead = "bundled knowledge node has a frontmatter head";
constexpr std::string_view kBadHead = "bundled knowledge head is valid YAML";
// The head's own mapping counts as level 1, so opening a 33rd level fails.
constexpr int kMaxDepth = 32;

// The head does not read as a NodeHead.
struct BadHead {};

// Tells YAML's null from text that looks like it. An unquoted, untagged null, ~ or empty value is
// null, but a quoted "null" or one with an explicit tag is a string. So a title written as null
// fails, and one written as "null" is accepted.
bool is_null_scalar(const yaml_event_t& e) {
  if (e.data.scalar.tag != nullptr || e.data.scalar.style != YAML_PLAIN_SCALAR_STYLE) return false;
  const std::string_view v(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
  return v.empty() || v == "~" || v == "null" || v == "Null" || v == "NULL";
}

// The head as one YAML mapping; keys other than id, title and editions are skipped whatever they hold.
class HeadReader {
 public:
  explicit HeadReader(std::string_view head) : parser_(head, YAML_UTF8_ENCODING) {
    if (!parser_.ok()) throw BadHead{};
  }
  HeadReader(const HeadReader&) = delete;
  HeadReader& operator=(const HeadReader&) = delete;

  // Walks the single top-level mapping. The three known keys may come in any order, but each must
  // appear exactly once.
  NodeHead read() {
    expect(YAML_STREAM_START_EVENT);
    expect(YAML_DOCUMENT_START_EVENT);
    expect(YAML_MAPPING_START_EVENT);
    NodeHead head;
    bool seen_id = false, seen_title = false, seen_editions = false;
    while (next() != YAML_MAPPING_END_EVENT) {
      const std::string key = text();
      // The key is copied out before the following call replaces the current event with the start
      // of its value.
      next();
      if (key == "id") {
        take_once(seen_id);
        head.id = text();
      } else if (key == "title") {
        take_once(seen_title);
        head.title = text();
      } else if (key == "editions") {
        take_once(seen_editions);
        head.editions = editions();
      } else {
        skip();
      }
    }
    if (!seen_id || !seen_title || !seen_editions) throw BadHead{};
    // Requiring the end of the document and of the stream right here refuses a second YAML
    // document in the head.
    expect(YAML_DOCUMENT_END_EVENT);
    expect(YAML_STREAM_END_EVENT);
    return head;
  }

 private:
  // Loads the next event, which the other methods then read as the current one, and keeps the
  // nesting depth in step. The depth already includes a collection when its start event is
  // current. Aliases are refused, so a value has to be written out where it is used.
  yaml_event_type_t next() {
    if (!event_.parse(parser_.get())) throw BadHead{};
    switch (event_->type) {
      case YAML_ALIAS_EVENT:
        throw BadHead{};
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT:
        if (++depth_ > kMaxDepth) throw BadHead{};
        break;
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT:
        --depth_;
        break;
      default:
        break;
    }
    return event_->type;
  }

  void expect(yaml_event_type_t type) {
    if (next() != type) throw BadHead{};
  }

  // The event parser reports repeated keys without complaint, so duplicates have to be caught
  // here.
  static void take_once(bool& seen) {
    if (seen) throw BadHead{};
    seen = true;
  }

  // The current event as text: any scalar but a null.
  std::string text() const {
    if (event_->type != YAML_SCALAR_EVENT || is_null_scalar(*event_)) throw BadHead{};
    return std::string(reinterpret_cast<const char*>(event_->data.scalar.value), event_->data.scalar.length);
  }

  // A scalar is complete with its one event. For a collection, the start event has already raised
  // the depth, so the floor is the level outside it: a list directly under the head makes the
  // depth 2, the floor is 1, and reading stops on the event that closes the list.
  void skip() {
    if (event_->type != YAML_SEQUENCE_START_EVENT && event_->type != YAML_MAPPING_START_EVENT) return;
    const int floor = depth_ - 1;
    while (depth_ > floor) next();
  }

  // Reads a mapping from standard to clause list. A value must be a sequence even for a single
  // clause; an empty sequence is accepted, and a standard named twice is refused.
  std::map<std::string, std::vector<std::string>> editions() {
    if (event_->type != YAML_MAPPING_START_EVENT) throw BadHead{};
    std::map<std::string, std::vector<std::string>> out;
    while (next() != YAML_MAPPING_END_EVENT) {
      std::string standard = text();
      if (next() != YAML_SEQUENCE_START_EVENT) throw BadHead{};
      std::vector<std::string> clauses;
      while (next() != YAML_SEQUENCE_END_EVENT) clauses.push_back(text());
      if (!out.emplace(std::move(standard), std::move(clauses)).second) throw BadHead{};
    }
    return out;
  }

  YamlParserGuard parser_;
  YamlEvent event_;  // after the parser, so it goes first
  int depth_ = 0;
};

// The words are views into the given text, so that text must outlive the result.
std::vector<std::string_view> words(std::string_view s) {
  std::vector<std::string_view> out;
  for (;;) {
    while (std::size_t n = white_space_at(s)) s.remove_prefix(n);
    if (s.empty()) return out;
    std::size_t end = 0;
    while (end < s.size() && white_space_at(s.substr(end)) == 0) ++end;
    out.push_back(s.substr(0, end));
    s.remove_prefix(end);
  }
}

bool is_section_key(std::string_view key) {
  return std::find(kSectionKeys.begin(), kSectionKeys.end(), key) != kSectionKeys.end();
}

std::string quoted_list(const std::vector<std::string>& keys) {
  std::string out = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out += ", ";
    out += "\"" + keys[i] + "\"";
  }
  return out + "]";
}

// Ends the open section; false when its body is empty.
bool finish(KnowledgeSection& section) {
  std::string body = trim_white_space(section.body);
  if (body.size() < 2) return false;
  section.body = std::move(body) + "\n";
  return true;
}

}  // namespace

std::optional<Marker> read_marker(std::string_view line) {
  constexpr std::string_view kOpen = "<!-- pexa:";
  constexpr std::string_view kClose = "-->";
  const std::string trimmed = trim_white_space(line);
  if (trimmed.size() < kOpen.size() + kClose.size() || !trimmed.starts_with(kOpen) ||
      !trimmed.ends_with(kClose))
    return std::nullopt;
  const std::string_view inner =
      std::string_view(trimmed).substr(kOpen.size(), trimmed.size() - kOpen.size() - kClose.size());
  const std::vector<std::string_view> w = words(inner);
  if (w.empty()) return std::nullopt;
  Marker m{std::string(w[0]), std::nullopt};
  // For "<!-- pexa:worked_example profile=service -->" the words are "worked_example" and
  // "profile=service", giving that key and the profile "service". Other extra words are ignored,
  // the last profile wins, and a bare "profile=" gives an empty string rather than no profile.
  for (std::size_t i = 1; i < w.size(); ++i) {
    if (w[i].starts_with("profile=")) m.profile = std::string(w[i].substr(8));
  }
  return m;
}

NodeParse parse_checked(std::string_view text) {
  const std::optional<Frontmatter> parts = split_frontmatter(text);
  if (!parts) return {std::nullopt, std::string(kNoHead)};
  NodeHead head;
  try {
    // The reader's constructor can throw as well, so it is created inside the try block.
    head = HeadReader(parts->head).read();
  } catch (const BadHead&) {
    return {std::nullopt, std::string(kBadHead)};
  }
  const std::string prefix = "knowledge node " + head.id;

  std::vector<KnowledgeSection> sections;
  std::optional<KnowledgeSection> open;
  std::string_view rest = parts->body;
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    // Without a further line feed, nl is npos and the view takes the whole remainder, so a last
    // line without a line ending still counts.
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);

    if (std::optional<Marker> marker = read_marker(line)) {
      if (!is_section_key(marker->key))
        return {std::nullopt, prefix + ": unknown section marker " + marker->key};
      if (open) {
        if (!finish(*open)) return {std::nullopt, prefix + ": section " + open->key + " is empty"};
        sections.push_back(std::move(*open));
      }
      open = KnowledgeSection{std::move(marker->key), std::move(marker->profile), {}};
    } else if (open) {
      open->body.append(line);
      open->body += '\n';
    } else if (!trim_white_space(line).empty()) {
      return {std::nullopt, prefix + ": content before the first section marker"};
    }
  }
  if (!open) return {std::nullopt, prefix + " has no sections"};
  if (!finish(*open)) return {std::nullopt, prefix + ": section " + open->key + " is empty"};
  sections.push_back(std::move(*open));

  // Neighbouring worked examples collapse into one key, so nine sections with two worked examples
  // in a row still give eight keys. Other neighbouring repeats are reported here; a repeat further
  // away fails the comparison below.
  std::vector<std::string> keys;
  for (const KnowledgeSection& s : sections) {
    if (!keys.empty() && keys.back() == s.key) {
      if (s.key == "worked_example") continue;
      return {std::nullopt, prefix + ": section " + s.key + " repeats"};
    }
    keys.push_back(s.key);
  }
  if (!std::equal(keys.begin(), keys.end(), kSectionKeys.begin(), kSectionKeys.end()))
    return {std::nullopt, prefix + ": sections out of order or incomplete: " + quoted_list(keys)};

  KnowledgeNode node;
  node.id = std::move(head.id);
  node.title = std::move(head.title);
  // A head without an entry for this edition is not a violation; the node just has no clauses.
  if (auto it = head.editions.find(std::string(kEdition)); it != head.editions.end())
    node.clauses = it->second;
  node.sections = std::move(sections);
  return {std::move(node), {}};
}

KnowledgeNode parse(std::string_view text) {
  NodeParse parsed = parse_checked(text);
  if (!parsed.node) defect(parsed.defect);
  return std::move(*parsed.node);
}

}  // namespace pexa::knowledge
