#include "store/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/files.h"
#include "base/text.h"

namespace pexa {
namespace {

// ---------------------------------------------------------------------------------------------
// Events: the parsed tree is flattened into a stream that the filter and the image step rewrite
// before the writer sees it. Only the element kinds below exist; anything the parser knows beyond
// them is never written.

enum class Kind {
  Start,
  End,
  Text,
  Code,
  Html,  // raw HTML of the author; never reaches the writer (the filter turns it into text)
  SoftBreak,
  HardBreak,
  Rule,
  FootnoteReference,
  TaskListMarker,
  Ready,  // HTML we produced ourselves, written unchanged
};

enum class Tag {
  None,
  Paragraph,
  Heading,
  BlockQuote,
  CodeBlock,
  List,
  Item,
  FootnoteDefinition,
  Table,
  TableHead,
  TableRow,
  TableCell,
  Emphasis,
  Strong,
  Strikethrough,
  Link,
  Image,
};

struct Event {
  Kind kind = Kind::Text;
  Tag tag = Tag::None;
  // Text, code, HTML, ready HTML, footnote name, code-block info, or link/image destination. The
  // views point into the parsed tree or into the strings a rendering keeps (`Strings`); events stay
  // small and copying them allocates nothing.
  std::string_view text;
  std::string_view title;       // link and image title
  std::string_view alignments;  // table: one of 'l', 'c', 'r' or 'n' per column
  int number = 0;               // heading level, ordered-list start
  bool flag = false;            // fenced code block, ordered list, checked task
};

Event start(Tag tag) { return Event{Kind::Start, tag, {}, {}, {}, 0, false}; }
Event end(Tag tag) { return Event{Kind::End, tag, {}, {}, {}, 0, false}; }
Event leaf(Kind kind, std::string_view text = {}) { return Event{kind, Tag::None, text, {}, {}, 0, false}; }

// Strings made during one rendering that events refer to; a deque never moves what it holds.
class Strings {
 public:
  std::string_view keep(std::string s) { return held_.emplace_back(std::move(s)); }

 private:
  std::deque<std::string> held_;
};

Event sanitize_event(Event ev) {
  if (ev.kind == Kind::Html) {
    ev.kind = Kind::Text;
  } else if (ev.kind == Kind::Start && (ev.tag == Tag::Link || ev.tag == Tag::Image) &&
             !is_safe_url(ev.text)) {
    ev.text = {};
  }
  return ev;
}

// ---------------------------------------------------------------------------------------------
// Small text helpers.

bool is_unicode_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decodes the code point at `i` (an invalid byte counts as itself, which is never white space).
uint32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c < 0x80) return c;
  size_t n = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0xFFFFFFFF;
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    auto cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) return 0xFFFFFFFF;
    cp = (cp << 6) | (cc & 0x3F);
  }
  len = n;
  return cp;
}

// Body text: only what could open markup or a character reference.
void push_text(std::string& out, std::string_view s) { append_html_escaped(out, s, HtmlQuotes::None); }

void push_attr(std::string& out, std::string_view s) { append_html_attribute(out, s); }

// Link destinations: percent-encoded except for the characters URLs carry as they are; "&" and
// "'" as character references. Quotes, "<", ">" and white space are always encoded.
void push_href(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  auto safe = [](unsigned char c) {
    if (c >= 0x80 || c <= 0x20) return false;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
      case '!':
      case '#':
      case '$':
      case '%':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case '-':
      case '.':
      case '/':
      case ':':
      case ';':
      case '=':
      case '?':
      case '@':
      case '[':
      case ']':
      case '_':
      case '~':
        return true;
      default:
        return false;
    }
  };
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if (safe(c)) {
      out.push_back(ch);
    } else if (c == '&') {
      out += "&amp;";
    } else if (c == '\'') {
      out += "&#x27;";
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Footnotes. The parser moves every referenced definition to the end of the document and drops
// unreferenced ones, while bodies show each definition where its author wrote it. So the text is
// parsed behind one small paragraph per candidate label that references it (every definition is
// then referenced and kept), those paragraphs are removed again, and each definition is put back
// at its source position. The paragraphs go in front, not behind: an unclosed fence or HTML block
// at the end of a body would swallow them there.

// Every "[^label]:" in the source, code or not: a candidate that is no definition only adds a
// paragraph whose reference stays text and which is removed anyway.
std::vector<std::string> footnote_label_candidates(std::string_view src) {
  std::vector<std::string> labels;
  std::map<std::string, bool, std::less<>> seen;
  size_t pos = 0;
  while ((pos = src.find("[^", pos)) != std::string_view::npos) {
    size_t i = pos + 2;
    while (i < src.size()) {
      char c = src[i];
      if (c == ']' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0' || c == '[') break;
      i += (c == '\\' && i + 1 < src.size() && src[i + 1] != '\n' && src[i + 1] != '\r') ? 2 : 1;
    }
    if (i > pos + 2 && i + 1 < src.size() && src[i] == ']' && src[i + 1] == ':') {
      std::string label(src.substr(pos + 2, i - pos - 2));
      if (seen.emplace(label, true).second) labels.push_back(std::move(label));
    }
    pos += 2;
  }
  return labels;
}

struct Pos {
  int line, col;
  bool operator<(const Pos& o) const { return line != o.line ? line < o.line : col < o.col; }
  bool operator<=(const Pos& o) const { return !(o < *this); }
};

Pos start_of(cmark_node* n) { return {cmark_node_get_start_line(n), cmark_node_get_start_column(n)}; }
Pos end_of(cmark_node* n) { return {cmark_node_get_end_line(n), cmark_node_get_end_column(n)}; }

bool holds_blocks(cmark_node* n) {
  switch (cmark_node_get_type(n)) {
    case CMARK_NODE_DOCUMENT:
    case CMARK_NODE_BLOCK_QUOTE:
    case CMARK_NODE_ITEM:
    case CMARK_NODE_FOOTNOTE_DEFINITION:
      return true;
    default:
      return false;
  }
}

// Puts definitions (sorted by source position) back into the innermost block container whose
// source range holds each one, right after the last sibling that starts before it. Positions only
// grow, so every container remembers how far its children were already passed, and the search goes
// on from the containers of the previous definition (a definition is itself a container of later
// ones). The places are found first and filled afterwards, innermost first: cmark checks every
// insertion against the new parent's ancestors, and a detached parent has none, so deeply nested
// definitions cost no more than flat ones. Iterative, so deep nesting cannot exhaust the stack.
void place_at_source_positions(cmark_node* root, const std::vector<cmark_node*>& defs) {
  std::unordered_map<cmark_node*, cmark_node*> passed;  // container -> last child starting at or before
  auto last_starting_before = [&](cmark_node* parent, Pos at) {
    auto it = passed.find(parent);
    cmark_node* c = it == passed.end() ? nullptr : it->second;
    cmark_node* n = c ? cmark_node_next(c) : cmark_node_first_child(parent);
    while (n && start_of(n) <= at) {
      c = n;
      n = cmark_node_next(n);
    }
    passed[parent] = c;
    return c;
  };
  struct Place {
    cmark_node* def;
    cmark_node* parent;
    cmark_node* after;  // null: before every present child
  };
  std::vector<Place> places;
  places.reserve(defs.size());
  std::vector<cmark_node*> path{root};  // containers holding the previous definition, and itself
  for (cmark_node* def : defs) {
    const Pos at = start_of(def);
    while (path.size() > 1 && end_of(path.back()) < at) path.pop_back();
    cmark_node* parent = path.back();
    cmark_node* c = nullptr;
    for (;;) {
      c = last_starting_before(parent, at);
      cmark_node* inner = nullptr;
      if (c && at <= end_of(c) && cmark_node_get_type(c) == CMARK_NODE_LIST) {
        cmark_node* item = last_starting_before(c, at);
        if (item && at <= end_of(item)) inner = item;
      } else if (c && at <= end_of(c) && holds_blocks(c)) {
        inner = c;
      }
      if (!inner) break;
      parent = inner;
      path.push_back(inner);
    }
    places.push_back({def, parent, c});
    path.push_back(def);
  }
  // Backwards, so that definitions sharing a place keep their order.
  for (auto it = places.rbegin(); it != places.rend(); ++it) {
    if (it->after) {
      cmark_node_insert_after(it->after, it->def);
    } else if (cmark_node* first = cmark_node_first_child(it->parent)) {
      cmark_node_insert_before(first, it->def);
    } else {
      cmark_node_append_child(it->parent, it->def);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Parsing.

struct DocDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
struct ParserDeleter {
  void operator()(cmark_parser* p) const { cmark_parser_free(p); }
};
using DocPtr = std::unique_ptr<cmark_node, DocDeleter>;

void ensure_extensions() {
  static std::once_flag once;
  std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

struct Parsed {
  DocPtr doc;
  // cmark numbers a resolved reference by its definition; this gives the label back.
  std::map<std::string, std::string, std::less<>> label_of_number;
  std::map<const cmark_node*, std::string> label_of_definition;
};

Parsed parse(std::string_view markdown) {
  ensure_extensions();
  std::vector<std::string> labels = footnote_label_candidates(markdown);

  std::string text;
  std::string_view body = markdown;
  if (body.substr(0, 3) == "\xEF\xBB\xBF") {  // a byte-order mark only counts at the very start
    text.append(body.substr(0, 3));
    body.remove_prefix(3);
  }
  for (const std::string& label : labels) {
    text += "[^";
    text += label;
    text += "]\n\n";
  }
  std::optional<std::string> narrowed = without_wide_tables(body);
  text.append(narrowed ? std::string_view(*narrowed) : body);

  std::unique_ptr<cmark_parser, ParserDeleter> parser(
      cmark_parser_new(CMARK_OPT_SOURCEPOS | CMARK_OPT_FOOTNOTES));
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name)) {
      cmark_parser_attach_syntax_extension(parser.get(), ext);
    }
  }
  Parsed parsed;
  {
    auto lock = lock_markdown_parser();
    cmark_parser_feed(parser.get(), text.data(), text.size());
    parsed.doc.reset(cmark_parser_finish(parser.get()));
  }
  cmark_node* root = parsed.doc.get();

  // Take the reference paragraphs out again, noting which number each label received.
  const int prefix_lines = static_cast<int>(labels.size()) * 2;
  for (const std::string& label : labels) {
    cmark_node* p = cmark_node_first_child(root);
    if (!p || cmark_node_get_type(p) != CMARK_NODE_PARAGRAPH || cmark_node_get_start_line(p) > prefix_lines)
      break;
    for (cmark_node* c = cmark_node_first_child(p); c; c = cmark_node_next(c)) {
      if (cmark_node_get_type(c) == CMARK_NODE_FOOTNOTE_REFERENCE) {
        if (const char* num = cmark_node_get_literal(c)) parsed.label_of_number.emplace(num, label);
      }
    }
    cmark_node_free(p);  // unlinks as well
  }

  // The definitions now trail the document in number order; put each back where it was written.
  std::vector<cmark_node*> defs;
  for (cmark_node* c = cmark_node_last_child(root);
       c && cmark_node_get_type(c) == CMARK_NODE_FOOTNOTE_DEFINITION; c = cmark_node_previous(c)) {
    defs.push_back(c);
  }
  std::reverse(defs.begin(), defs.end());
  for (size_t k = 0; k < defs.size(); ++k) {
    auto it = parsed.label_of_number.find(std::to_string(k + 1));
    parsed.label_of_definition[defs[k]] = it == parsed.label_of_number.end() ? std::string() : it->second;
    cmark_node_unlink(defs[k]);
  }
  std::stable_sort(defs.begin(), defs.end(),
                   [](cmark_node* a, cmark_node* b) { return start_of(a) < start_of(b); });
  place_at_source_positions(root, defs);
  return parsed;
}

// ---------------------------------------------------------------------------------------------
// Tree to events.

bool type_is(cmark_node* n, const char* name) {
  const char* t = cmark_node_get_type_string(n);
  return t && std::string_view(t) == name;
}

bool is_last_in_document(cmark_node* n) {
  for (; n && cmark_node_get_type(n) != CMARK_NODE_DOCUMENT; n = cmark_node_parent(n)) {
    if (cmark_node_next(n)) return false;
  }
  return true;
}

std::string_view literal_of(cmark_node* n) {
  const char* s = cmark_node_get_literal(n);
  return s ? std::string_view(s) : std::string_view();
}

std::vector<Event> to_events(const Parsed& parsed, std::string_view source, Strings& strings) {
  std::vector<Event> evs;
  evs.reserve(source.size() / 8 + 16);
  cmark_node* root = parsed.doc.get();
  std::unique_ptr<cmark_iter, void (*)(cmark_iter*)> iter(cmark_iter_new(root), cmark_iter_free);
  const bool source_ends_line = !source.empty() && (source.back() == '\n' || source.back() == '\r');
  size_t columns = 0, cell = 0;
  cmark_node* marker_paragraph = nullptr;
  bool marker_checked = false;

  cmark_event_type ev;
  while ((ev = cmark_iter_next(iter.get())) != CMARK_EVENT_DONE) {
    cmark_node* n = cmark_iter_get_node(iter.get());
    const bool enter = ev == CMARK_EVENT_ENTER;
    const cmark_node_type type = cmark_node_get_type(n);
    // Some leaves (footnote references) are visited twice by the iterator; they count once.
    if (!enter &&
        (type == CMARK_NODE_FOOTNOTE_REFERENCE || type == CMARK_NODE_TEXT || type == CMARK_NODE_CODE ||
         type == CMARK_NODE_HTML_INLINE || type == CMARK_NODE_SOFTBREAK || type == CMARK_NODE_LINEBREAK ||
         type == CMARK_NODE_CODE_BLOCK || type == CMARK_NODE_HTML_BLOCK ||
         type == CMARK_NODE_THEMATIC_BREAK)) {
      continue;
    }
    switch (type) {
      case CMARK_NODE_DOCUMENT:
        break;
      case CMARK_NODE_PARAGRAPH:
        if (is_tight_list_paragraph(n)) break;
        evs.push_back(enter ? start(Tag::Paragraph) : end(Tag::Paragraph));
        if (enter && n == marker_paragraph) {
          Event m = leaf(Kind::TaskListMarker);
          m.flag = marker_checked;
          evs.push_back(m);
          marker_paragraph = nullptr;
        }
        break;
      case CMARK_NODE_HEADING: {
        Event e = enter ? start(Tag::Heading) : end(Tag::Heading);
        e.number = cmark_node_get_heading_level(n);
        evs.push_back(e);
        break;
      }
      case CMARK_NODE_BLOCK_QUOTE:
        evs.push_back(enter ? start(Tag::BlockQuote) : end(Tag::BlockQuote));
        break;
      case CMARK_NODE_LIST: {
        Event e = enter ? start(Tag::List) : end(Tag::List);
        e.flag = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
        e.number = cmark_node_get_list_start(n);
        evs.push_back(e);
        break;
      }
      case CMARK_NODE_ITEM:
        evs.push_back(enter ? start(Tag::Item) : end(Tag::Item));
        if (enter && type_is(n, "tasklist")) {
          bool checked = cmark_gfm_extensions_get_tasklist_item_checked(n);
          cmark_node* first = cmark_node_first_child(n);
          if (first && cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH &&
              !is_tight_list_paragraph(first)) {
            marker_paragraph = first;
            marker_checked = checked;
          } else {
            Event m = leaf(Kind::TaskListMarker);
            m.flag = checked;
            evs.push_back(m);
          }
        }
        break;
      case CMARK_NODE_CODE_BLOCK: {
        Event e = start(Tag::CodeBlock);
        int fence_len = 0, fence_offset = 0;
        char fence_char = 0;
        e.flag = cmark_node_get_fenced(n, &fence_len, &fence_offset, &fence_char) != 0;
        if (const char* info = cmark_node_get_fence_info(n)) e.text = info;
        evs.push_back(e);
        std::string_view code = literal_of(n);
        if (!code.empty()) evs.push_back(leaf(Kind::Text, code));
        evs.push_back(end(Tag::CodeBlock));
        break;
      }
      case CMARK_NODE_HTML_BLOCK: {
        std::string_view html = literal_of(n);
        // The parser ends every line with a line feed; the body's own last line may have none.
        if (!source_ends_line && !html.empty() && html.back() == '\n' && is_last_in_document(n))
          html.remove_suffix(1);
        evs.push_back(leaf(Kind::Html, html));
        break;
      }
      case CMARK_NODE_THEMATIC_BREAK:
        evs.push_back(leaf(Kind::Rule));
        break;
      case CMARK_NODE_FOOTNOTE_DEFINITION: {
        Event e = enter ? start(Tag::FootnoteDefinition) : end(Tag::FootnoteDefinition);
        if (enter) {
          auto it = parsed.label_of_definition.find(n);
          if (it != parsed.label_of_definition.end()) e.text = it->second;
        }
        evs.push_back(e);
        break;
      }
      case CMARK_NODE_TEXT:
        evs.push_back(leaf(Kind::Text, literal_of(n)));
        break;
      case CMARK_NODE_SOFTBREAK:
        evs.push_back(leaf(Kind::SoftBreak));
        break;
      case CMARK_NODE_LINEBREAK:
        evs.push_back(leaf(Kind::HardBreak));
        break;
      case CMARK_NODE_CODE:
        evs.push_back(leaf(Kind::Code, literal_of(n)));
        break;
      case CMARK_NODE_HTML_INLINE:
        evs.push_back(leaf(Kind::Html, literal_of(n)));
        break;
      case CMARK_NODE_EMPH:
        evs.push_back(enter ? start(Tag::Emphasis) : end(Tag::Emphasis));
        break;
      case CMARK_NODE_STRONG:
        evs.push_back(enter ? start(Tag::Strong) : end(Tag::Strong));
        break;
      case CMARK_NODE_LINK:
      case CMARK_NODE_IMAGE: {
        Tag tag = cmark_node_get_type(n) == CMARK_NODE_LINK ? Tag::Link : Tag::Image;
        if (!enter) {
          evs.push_back(end(tag));
          break;
        }
        Event e = start(tag);
        if (const char* url = cmark_node_get_url(n)) e.text = url;
        if (const char* title = cmark_node_get_title(n)) e.title = title;
        evs.push_back(e);
        break;
      }
      case CMARK_NODE_FOOTNOTE_REFERENCE: {
        std::string_view num = literal_of(n);
        auto it = parsed.label_of_number.find(num);
        evs.push_back(leaf(Kind::FootnoteReference, it == parsed.label_of_number.end() ? num : it->second));
        break;
      }
      default:
        // Extension nodes: tables and strikethrough. Anything else contributes only its content.
        if (type_is(n, "strikethrough")) {
          evs.push_back(enter ? start(Tag::Strikethrough) : end(Tag::Strikethrough));
        } else if (type_is(n, "table")) {
          Event e = enter ? start(Tag::Table) : end(Tag::Table);
          if (enter) {
            columns = cmark_gfm_extensions_get_table_columns(n);
            const uint8_t* al = cmark_gfm_extensions_get_table_alignments(n);
            std::string alignments;
            for (size_t k = 0; k < columns; ++k) {
              char a = al ? static_cast<char>(al[k]) : 0;
              alignments.push_back(a == 'l' || a == 'c' || a == 'r' ? a : 'n');
            }
            e.alignments = strings.keep(std::move(alignments));
          }
          evs.push_back(e);
        } else if (type_is(n, "table_header") || type_is(n, "table_row")) {
          Tag tag = type_is(n, "table_header") ? Tag::TableHead : Tag::TableRow;
          if (enter) {
            cell = 0;
            evs.push_back(start(tag));
          } else {
            for (; cell < columns; ++cell) {  // short rows are filled with empty cells
              evs.push_back(start(Tag::TableCell));
              evs.push_back(end(Tag::TableCell));
            }
            evs.push_back(end(tag));
          }
        } else if (type_is(n, "table_cell")) {
          if (enter && cell >= columns) {  // cells beyond the header's columns are not shown
            cmark_iter_reset(iter.get(), n, CMARK_EVENT_EXIT);
          } else if (enter) {
            ++cell;
            evs.push_back(start(Tag::TableCell));
          } else {
            evs.push_back(end(Tag::TableCell));
          }
        }
        break;
    }
  }
  return evs;
}

// ---------------------------------------------------------------------------------------------
// Images: the description becomes plain alternative text, and an image alone in its paragraph
// with a width or a title becomes a figure.

// Rewrites the stream in place: an image never yields more events than it consumed.
void place_images(std::vector<Event>& evs, Strings& strings) {
  size_t w = 0;
  for (size_t i = 0; i < evs.size(); ++i) {
    const Event e = evs[i];
    if (!(e.kind == Kind::Start && e.tag == Tag::Image)) {
      evs[w++] = e;
      continue;
    }
    std::string alt;
    size_t j = i + 1;
    for (int depth = 1; j < evs.size(); ++j) {
      const Event& x = evs[j];
      if (x.kind == Kind::Start && x.tag == Tag::Image) {
        ++depth;
      } else if (x.kind == Kind::End && x.tag == Tag::Image) {
        if (--depth == 0) break;
      } else if (x.kind == Kind::Text || x.kind == Kind::Code) {
        alt += x.text;
      } else if (x.kind == Kind::SoftBreak || x.kind == Kind::HardBreak) {
        alt.push_back(' ');
      }
    }
    std::string_view dest = e.text;
    std::string_view src = dest.substr(0, dest.find('#'));
    std::optional<int> width = display_width_percent(dest);
    std::optional<std::string_view> title;
    if (!e.title.empty()) title = e.title;

    const bool alone = w > 0 && evs[w - 1].kind == Kind::Start && evs[w - 1].tag == Tag::Paragraph &&
                       j + 1 < evs.size() && evs[j + 1].kind == Kind::End && evs[j + 1].tag == Tag::Paragraph;
    std::string html;
    if (alone && (width || title)) {
      --w;
      html = "<figure>";
      push_img(html, src, alt, std::nullopt, width);
      if (title) {
        html += "<figcaption>";
        push_escaped(html, *title);
        html += "</figcaption>";
      }
      html += "</figure>";
      i = j + 1;
    } else {
      push_img(html, src, alt, title, width);
      i = j;
    }
    evs[w++] = leaf(Kind::Ready, strings.keep(std::move(html)));
  }
  evs.resize(w);
}

// ---------------------------------------------------------------------------------------------
// The writer: a fixed set of elements and attributes, each value escaped for its place.

class Writer {
 public:
  explicit Writer(size_t expected) { out_.reserve(expected); }

  std::string run(const std::vector<Event>& evs) {
    for (const Event& e : evs) {
      switch (e.kind) {
        case Kind::Start:
          open(e);
          break;
        case Kind::End:
          close(e);
          break;
        case Kind::Text:
          push_text(out_, e.text);
          if (!e.text.empty()) end_newline_ = e.text.back() == '\n';
          break;
        case Kind::Code:
          write("<code>");
          push_text(out_, e.text);
          write("</code>");
          break;
        case Kind::Html:  // cannot happen after the filter; shown as text all the same
          push_text(out_, e.text);
          if (!e.text.empty()) end_newline_ = e.text.back() == '\n';
          break;
        case Kind::Ready:
          write(e.text);
          break;
        case Kind::SoftBreak:
          write("\n");
          break;
        case Kind::HardBreak:
          write("<br />\n");
          break;
        case Kind::Rule:
          write(end_newline_ ? "<hr />\n" : "\n<hr />\n");
          break;
        case Kind::FootnoteReference:
          // The label is the document's text: behind a prefix of ours it never names an id the
          // interface's stylesheet matches.
          write("<sup class=\"footnote-reference\"><a href=\"#fn-");
          push_attr(out_, e.text);
          write("\">");
          write(std::to_string(number_of(e.text)));
          write("</a></sup>");
          break;
        case Kind::TaskListMarker:
          write(e.flag ? "<input disabled=\"\" type=\"checkbox\" checked=\"\"/>\n"
                       : "<input disabled=\"\" type=\"checkbox\"/>\n");
          break;
      }
    }
    return std::move(out_);
  }

 private:
  void write(std::string_view s) {
    out_ += s;
    if (!s.empty()) end_newline_ = s.back() == '\n';
  }
  void block(std::string_view s) {
    if (!end_newline_) out_.push_back('\n');
    write(s);
  }
  int number_of(std::string_view name) {
    auto it = numbers_.find(name);
    if (it == numbers_.end())
      it = numbers_.emplace(std::string(name), static_cast<int>(numbers_.size()) + 1).first;
    return it->second;
  }

  void open(const Event& e) {
    switch (e.tag) {
      case Tag::Paragraph:
        block("<p>");
        break;
      case Tag::Heading:
        block("<h" + std::to_string(e.number) + ">");
        break;
      case Tag::BlockQuote:
        block("<blockquote>\n");
        break;
      case Tag::CodeBlock: {
        const std::string lang = e.flag ? code_fence_language(e.text) : std::string();
        if (lang.empty()) {
          block("<pre><code>");
        } else {
          block("<pre><code class=\"language-");
          push_attr(out_, lang);
          write("\">");
        }
        break;
      }
      case Tag::List:
        if (!e.flag) {
          block("<ul>\n");
        } else if (e.number == 1) {
          block("<ol>\n");
        } else {
          block("<ol start=\"" + std::to_string(e.number) + "\">\n");
        }
        break;
      case Tag::Item:
        block("<li>");
        break;
      case Tag::FootnoteDefinition:
        block("<div class=\"footnote-definition\" id=\"fn-");
        push_attr(out_, e.text);
        write("\"><sup class=\"footnote-definition-label\">");
        write(std::to_string(number_of(e.text)));
        write("</sup>");
        break;
      case Tag::Table:
        alignments_ = e.alignments;
        write("<table>");
        break;
      case Tag::TableHead:
        in_head_ = true;
        cell_ = 0;
        write("<thead><tr>");
        break;
      case Tag::TableRow:
        cell_ = 0;
        write("<tr>");
        break;
      case Tag::TableCell: {
        write(in_head_ ? "<th" : "<td");
        char a = cell_ < alignments_.size() ? alignments_[cell_] : 'n';
        write(a == 'l'   ? " style=\"text-align: left\">"
              : a == 'c' ? " style=\"text-align: center\">"
              : a == 'r' ? " style=\"text-align: right\">"
                         : ">");
        break;
      }
      case Tag::Emphasis:
        write("<em>");
        break;
      case Tag::Strong:
        write("<strong>");
        break;
      case Tag::Strikethrough:
        write("<del>");
        break;
      case Tag::Link:
        write("<a href=\"");
        push_href(out_, e.text);
        if (!e.title.empty()) {
          write("\" title=\"");
          push_attr(out_, e.title);
        }
        write("\">");
        break;
      case Tag::Image:  // images are written as ready HTML before this point
      case Tag::None:
        break;
    }
  }

  void close(const Event& e) {
    switch (e.tag) {
      case Tag::Paragraph:
        write("</p>\n");
        break;
      case Tag::Heading:
        write("</h" + std::to_string(e.number) + ">\n");
        break;
      case Tag::BlockQuote:
        write("</blockquote>\n");
        break;
      case Tag::CodeBlock:
        write("</code></pre>\n");
        break;
      case Tag::List:
        write(e.flag ? "</ol>\n" : "</ul>\n");
        break;
      case Tag::Item:
        write("</li>\n");
        break;
      case Tag::FootnoteDefinition:
        write("</div>\n");
        break;
      case Tag::Table:
        write("</tbody></table>\n");
        break;
      case Tag::TableHead:
        write("</tr></thead><tbody>\n");
        in_head_ = false;
        break;
      case Tag::TableRow:
        write("</tr>\n");
        break;
      case Tag::TableCell:
        write(in_head_ ? "</th>" : "</td>");
        ++cell_;
        break;
      case Tag::Emphasis:
        write("</em>");
        break;
      case Tag::Strong:
        write("</strong>");
        break;
      case Tag::Strikethrough:
        write("</del>");
        break;
      case Tag::Link:
        write("</a>");
        break;
      case Tag::Image:
      case Tag::None:
        break;
    }
  }

  std::string out_;
  bool end_newline_ = true;
  std::map<std::string, int, std::less<>> numbers_;
  std::string_view alignments_;
  size_t cell_ = 0;
  bool in_head_ = false;
};

}  // namespace

namespace {

// Where a line's own content starts once block-quote markers, list markers and indentation are
// passed: a delimiter row may sit inside any container.
std::size_t content_start(std::string_view line) {
  std::size_t i = 0;
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] == '>') {
      ++i;
      continue;
    }
    if (i + 1 < line.size() && (line[i] == '-' || line[i] == '*' || line[i] == '+') &&
        (line[i + 1] == ' ' || line[i + 1] == '\t')) {
      i += 2;
      continue;
    }
    std::size_t d = i;
    while (d < line.size() && d - i < 9 && line[d] >= '0' && line[d] <= '9') ++d;
    if (d > i && d + 1 < line.size() && (line[d] == '.' || line[d] == ')') &&
        (line[d + 1] == ' ' || line[d + 1] == '\t')) {
      i = d + 2;
      continue;
    }
    return i;
  }
}

// The columns of `content` when it has the shape of a delimiter row (cells of "-" with optional
// ":" at either end, separated by "|", at least one pipe), else 0; `first_pipe` is set to its first.
std::size_t delimiter_columns(std::string_view content, std::size_t& first_pipe) {
  std::size_t columns = 0;
  first_pipe = std::string_view::npos;
  bool dashes = false;
  for (std::size_t i = 0; i < content.size(); ++i) {
    char c = content[i];
    if (c == '|') {
      if (first_pipe == std::string_view::npos) first_pipe = i;
      columns += dashes;
      dashes = false;
    } else if (c == '-') {
      dashes = true;
    } else if (c != ':' && c != ' ' && c != '\t' && c != '\r') {
      return 0;
    }
  }
  columns += dashes;
  return first_pipe == std::string_view::npos ? 0 : columns;
}

// The fence that a line opens or closes: its character and length, or a length of 0.
std::pair<char, std::size_t> fence_of(std::string_view content) {
  if (content.empty() || (content[0] != '`' && content[0] != '~')) return {0, 0};
  std::size_t n = 0;
  while (n < content.size() && content[n] == content[0]) ++n;
  return n >= 3 ? std::pair{content[0], n} : std::pair<char, std::size_t>{0, 0};
}

// The pipes of a line that are not escaped.
std::size_t pipes_in(std::string_view line) {
  std::size_t pipes = 0;
  for (std::size_t i = 0; i < line.size(); ++i) pipes += line[i] == '|' && (i == 0 || line[i - 1] != '\\');
  return pipes;
}

bool is_blank(std::string_view line) { return line.find_first_not_of(" \t\r") == std::string_view::npos; }

}  // namespace

std::optional<std::string> without_wide_tables(std::string_view markdown) {
  // What becomes of each line: kept, its first pipe escaped (a delimiter row too wide to open a
  // table, or under a header too wide to match it), or its pipes past the limit escaped (a table
  // row: the parser splits a row at a cost that grows with the square of its cells, and cells
  // beyond the header's columns are dropped anyway, so the escaped pipes only join the last,
  // dropped cell).
  enum class Mode { Keep, FirstPipe, PastLimit };
  struct Line {
    std::size_t start, end, from;
    Mode mode = Mode::Keep;
  };
  std::vector<Line> lines;
  std::pair<char, std::size_t> open_fence{0, 0};  // code inside a fence is shown as written
  bool in_table = false;
  bool changed = false;
  for (std::size_t start = 0; start < markdown.size();) {
    std::size_t end = markdown.find('\n', start);
    if (end == std::string_view::npos) end = markdown.size();
    const std::string_view line = markdown.substr(start, end - start);
    Line l{start, end, content_start(line)};
    const auto fence = fence_of(line.substr(l.from));
    if (open_fence.second > 0) {
      if (fence.first == open_fence.first && fence.second >= open_fence.second) open_fence = {0, 0};
    } else if (fence.second > 0) {
      open_fence = fence;
      in_table = false;
    } else if (is_blank(line)) {
      in_table = false;
    } else {
      std::size_t first_pipe = 0;
      const std::size_t columns = delimiter_columns(line.substr(l.from), first_pipe);
      if (columns > kMaxTableColumns) {
        l.mode = Mode::FirstPipe;
        l.from += first_pipe;
        in_table = false;
      } else if (columns > 0) {
        // The line above is the header the parser splits to compare with this row: one with more
        // cells than the limit cannot match it, so the row is disarmed before that split is made.
        const bool wide_header =
            !lines.empty() &&
            pipes_in(markdown.substr(lines.back().start, lines.back().end - lines.back().start)) >
                kMaxTableColumns + 1;
        if (wide_header) {
          l.mode = Mode::FirstPipe;
          l.from += first_pipe;
        }
        in_table = !wide_header;
      } else if (in_table) {
        l.mode = Mode::PastLimit;
      }
    }
    changed |= l.mode != Mode::Keep;
    lines.push_back(l);
    start = end + 1;
  }
  if (!changed) return std::nullopt;

  std::string out;
  out.reserve(markdown.size() + markdown.size() / 4);
  std::size_t copied = 0;
  auto escape_at = [&](std::size_t at) {
    out.append(markdown.substr(copied, at - copied));
    out.push_back('\\');
    copied = at;
  };
  for (const Line& l : lines) {
    if (l.mode == Mode::FirstPipe) {
      escape_at(l.start + l.from);
    } else if (l.mode == Mode::PastLimit && l.end - l.start > kMaxTableColumns) {
      std::size_t pipes = 0;
      for (std::size_t i = l.start + l.from; i < l.end; ++i) {
        if (markdown[i] != '|' || (i > 0 && markdown[i - 1] == '\\')) continue;
        if (++pipes > kMaxTableColumns + 1) escape_at(i);
      }
    }
  }
  if (copied == 0 && out.empty()) return std::nullopt;  // no row was wide enough to need it
  out.append(markdown.substr(copied));
  return out;
}

std::unique_lock<std::mutex> lock_markdown_parser() {
  static std::mutex parser_mutex;
  return std::unique_lock<std::mutex>(parser_mutex);
}

void MarkdownTreeFree::operator()(cmark_node* node) const noexcept { cmark_node_free(node); }

MarkdownTree parse_body(std::string_view body) {
  ensure_extensions();
  std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_FOOTNOTES));
  for (const char* name : {"table", "strikethrough", "tasklist"}) {
    if (cmark_syntax_extension* ext = cmark_find_syntax_extension(name))
      cmark_parser_attach_syntax_extension(parser.get(), ext);
  }
  // Very wide tables are quadratic in cmark-gfm; the same narrowing as the renderer keeps them text.
  std::optional<std::string> narrowed = without_wide_tables(body);
  if (narrowed) body = *narrowed;
  auto lock = lock_markdown_parser();
  cmark_parser_feed(parser.get(), body.data(), body.size());
  return MarkdownTree(cmark_parser_finish(parser.get()));
}

std::string_view trim_unicode_space(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t len;
    if (!is_unicode_space(decode_at(s, b, len))) break;
    b += len;
  }
  s.remove_prefix(b);
  // Walk forward remembering where the last non-space code point ended.
  size_t keep = 0, i = 0;
  while (i < s.size()) {
    size_t len;
    bool space = is_unicode_space(decode_at(s, i, len));
    i += len;
    if (!space) keep = i;
  }
  return s.substr(0, keep);
}

bool starts_with_unicode_space(std::string_view s) {
  size_t len;
  return !s.empty() && is_unicode_space(decode_at(s, 0, len));
}

bool is_tight_list_paragraph(cmark_node* n) {
  cmark_node* item = cmark_node_parent(n);
  if (!item || cmark_node_get_type(item) != CMARK_NODE_ITEM) return false;
  cmark_node* list = cmark_node_parent(item);
  return list && cmark_node_get_list_tight(list);
}

std::optional<int> display_width_percent(std::string_view dest) {
  size_t hash = dest.find('#');
  if (hash == std::string_view::npos) return std::nullopt;
  std::string_view hint = dest.substr(hash + 1);
  if (hint == "w=25") return 25;
  if (hint == "w=50") return 50;
  if (hint == "w=75") return 75;
  if (hint == "w=100") return 100;
  return std::nullopt;
}

bool is_safe_url(std::string_view url) {
  std::string_view u = trim_unicode_space(url);
  size_t colon = u.find(':');
  if (colon == std::string_view::npos) return true;
  if (u.substr(0, colon).find_first_of("#/?") != std::string_view::npos) return true;
  std::string scheme(trim_unicode_space(u.substr(0, colon)));
  for (char& c : scheme) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return scheme == "http" || scheme == "https" || scheme == "mailto";
}

void push_escaped(std::string& out, std::string_view text) {
  append_html_escaped(out, text, HtmlQuotes::Double);
}

void push_img(std::string& out, std::string_view src, std::string_view alt,
              std::optional<std::string_view> title, std::optional<int> width_percent) {
  out += "<img src=\"";
  push_escaped(out, src);
  out += "\" alt=\"";
  push_escaped(out, alt);
  out += '"';
  if (title) {
    out += " title=\"";
    push_escaped(out, *title);
    out += '"';
  }
  if (width_percent) {
    out += " style=\"width:";
    out += std::to_string(*width_percent);
    out += "%\"";
  }
  out += '>';
}

std::string render_markdown(std::string_view markdown) {
  if (markdown.empty()) return {};
  // The parser passes bytes that are not UTF-8 through; the HTML (and the JSON answer carrying it)
  // must stay valid text.
  const std::string source = utf8_lossy(markdown, Utf8Replacement::PerByte);
  Parsed parsed = parse(source);
  Strings strings;
  std::vector<Event> evs = to_events(parsed, source, strings);
  for (Event& e : evs) e = sanitize_event(e);
  place_images(evs, strings);
  return Writer(source.size() + source.size() / 2).run(evs);
}

std::string code_fence_language(std::string_view info) {
  std::size_t end = 0;
  while (end < info.size() && white_space_at(info.substr(end)) == 0) ++end;
  const std::string_view lang = info.substr(0, end);
  for (const char c : lang) {
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         c == '-' || c == '_' || c == '+' || c == '.';
    if (!allowed) return {};
  }
  return std::string(lang);
}

}  // namespace pexa
