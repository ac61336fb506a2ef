/*
 * Turns a parsed Markdown tree into Typst markup. `body_to_typst` first runs one writer over each
 * footnote definition and stores the finished texts by number, then runs a second writer over the
 * body, which copies those texts in where they are referenced. `walk` drives a writer with enter
 * and leave events, and the writer keeps a stack of string buffers: a construct whose content must
 * be complete before it can be wrapped pushes a buffer on entering and pops it on leaving. Lists,
 * tables, links and images keep parallel stacks, so pushes and pops must stay paired. Document
 * text passes through `esc` or `str_lit` on its way into the markup.
 */
#include "export/markup.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <utility>

#include "store/markdown.h"

namespace pexa {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_upper(c) || (c >= 'a' && c <= 'z'); }

// Points with one decimal place, independent of the process locale (GTK sets it from the user's).
std::string one_decimal(double v) {
  // The largest double has 309 digits before the point, so with a sign, the point and one decimal
  // it still fits.
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 1);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0.0");
}

// Counts UTF-8 characters by skipping continuation bytes (binary 10xxxxxx): "é" is the two bytes
// C3 A9 and counts once.
std::size_t scalar_count(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(
      s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Converted markup without white space at either end. A hard line break ("\ ") whose space was
// trimmed away would leave a backslash that escapes the bracket closing the enclosing block, so a
// trailing unpaired backslash goes too (every backslash of escaped text comes in a pair or before
// the character it escapes, so only a hard break can leave one).
std::string trim_markup(std::string_view s) {
  for (;;) {
    s = trim_unicode_space(s);
    std::size_t run = 0;
    while (run < s.size() && s[s.size() - 1 - run] == '\\') ++run;
    if (run % 2 == 0) return std::string(s);
    s.remove_suffix(1);
  }
}

void remove_trailing_line_feeds(std::string& s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
}

std::string_view literal_of(cmark_node* n) {
  // cmark may return null here, and a string_view must not be built from a null pointer.
  const char* s = cmark_node_get_literal(n);
  return s ? std::string_view(s) : std::string_view();
}

bool type_is(cmark_node* n, std::string_view name) {
  const char* t = cmark_node_get_type_string(n);
  return t && name == t;
}

// Two to eight ASCII capitals, "-", one or more ASCII digits.
bool is_document_id(std::string_view s) {
  std::size_t dash = s.find('-');
  // The dash position equals the number of letters, and the last test demands something after the
  // dash. "AB-12" passes; "A-1" and "AB-" do not.
  if (dash == std::string_view::npos || dash < 2 || dash > 8 || dash + 1 == s.size()) return false;
  return std::all_of(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(dash), is_ascii_upper) &&
         std::all_of(s.begin() + static_cast<std::ptrdiff_t>(dash) + 1, s.end(), is_ascii_digit);
}

// True for a destination that may become a clickable link: one of three schemes, compared without
// regard to case ("HTTPS:" counts), and also accepted by `is_safe_url`. A destination without a
// colon is never a web link.
bool is_web_link(std::string_view dest) {
  std::size_t colon = dest.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme(dest.substr(0, colon));
  for (char& c : scheme) c = is_ascii_upper(c) ? static_cast<char>(c + 32) : c;
  return (scheme == "http" || scheme == "https" || scheme == "mailto") && is_safe_url(dest);
}

using FootnoteTexts = std::map<std::string, std::string, std::less<>>;

// Lists and block quotes nested deeper than this are written as flat text: the engine gives up
// near forty levels, and each level of the indented list form copies everything inside it again.
constexpr std::size_t kMaxNesting = 20;

// One open list that is written as a real Typst list. `custom_start` is set only for an ordered
// list that does not start at 1.
struct ListState {
  bool custom_start = false;
  std::uint64_t start = 1;
  char marker = '-';
};

// A table while its cells are being collected. The cells lie in one flat sequence, row after row,
// so cell k belongs to column k modulo the column count, and the first `head_cells` of them form
// the header.
struct TableState {
  std::string alignments;  // 'l', 'c', 'r' or 'n' per column
  std::vector<std::string> cells;
  std::size_t head_cells = 0;
};

// One pass over a tree (the body, or one footnote text). Nodes arrive as the iterator enters and
// leaves them; every construct that needs its content whole collects it in a buffer of its own.
class Writer {
 public:
  // The three containers are kept by reference and must outlive the writer.
  Writer(const std::vector<std::string>& diagrams, const AssetWidths& widths, const FootnoteTexts& footnotes,
         bool places_diagrams)
      : diagrams_(diagrams), widths_(widths), footnotes_(footnotes), places_diagrams_(places_diagrams) {}

  // Handles one event. Leaves arrive once, with `enter` true; containers arrive twice, and their
  // two branches must leave the stacks as they found them.
  void node(cmark_node* n, bool enter) {
    switch (cmark_node_get_type(n)) {
      case CMARK_NODE_PARAGRAPH:
        paragraph(n, enter);
        break;
      case CMARK_NODE_HEADING:
        if (enter) {
          ++headings_;
          push();
        } else {
          std::string text = trim_markup(pop());
          // The heading text has been popped by now, so the boundary is placed in the enclosing
          // buffer. A level 2 heading then becomes "== text".
          block_boundary();
          cur().append(static_cast<std::size_t>(cmark_node_get_heading_level(n)), '=');
          cur() += ' ';
          cur() += text;
          cur() += "\n\n";
        }
        break;
      case CMARK_NODE_BLOCK_QUOTE:
        // The order of these tests matters: `begins_flat` and `ends_flat` change the nesting
        // count, and the short circuit makes sure that each is called only for its own kind of
        // event.
        if (enter && begins_flat()) {
          block_boundary();
        } else if (!enter && ends_flat()) {
          block_boundary();
        } else if (enter) {
          ++quotes_;
          // Must come before the push, because it separates the quote from what precedes it in the
          // outer buffer.
          block_boundary();
          push();
        } else {
          --quotes_;
          std::string text = trim_markup(pop());
          cur() += "#bq[" + text + "]\n\n";
        }
        break;
      case CMARK_NODE_CODE_BLOCK:
        code_block(n);
        break;
      case CMARK_NODE_LIST:
        if (enter && begins_flat()) {
          // Only lists push a number here; a flat quote just raises the nesting count. A negative
          // start is raised to 0 before the unsigned conversion.
          flat_numbers_.push_back(cmark_node_get_list_type(n) == CMARK_ORDERED_LIST
                                      ? static_cast<std::uint64_t>(std::max(cmark_node_get_list_start(n), 0))
                                      : kBullet);
        } else if (!enter && ends_flat()) {
          if (!flat_numbers_.empty()) flat_numbers_.pop_back();
        } else {
          enter ? list_start(n) : list_end();
        }
        break;
      case CMARK_NODE_ITEM:
        // Tests the state set by the enclosing list: inside anything flat, items push no buffer,
        // so leaving one must not pop one.
        if (flat_ > 0) {
          enter ? flat_item_start(n) : block_boundary();
        } else {
          enter ? item_start(n) : item_end();
        }
        break;
      case CMARK_NODE_HTML_BLOCK:
      case CMARK_NODE_HTML_INLINE:
      case CMARK_NODE_TEXT:
        // HTML is escaped like ordinary text, so the reader sees the tags as they were typed.
        cur() += esc(literal_of(n));
        break;
      case CMARK_NODE_CODE:
        cur() += "#raw(" + str_lit(literal_of(n)) + ")";
        break;
      case CMARK_NODE_SOFTBREAK:
        cur() += ' ';
        break;
      case CMARK_NODE_LINEBREAK:
        cur() += "\\ ";
        break;
      case CMARK_NODE_THEMATIC_BREAK:
        block_boundary();
        cur() += "#v(2pt)#line(length: 100%, stroke: 0.5pt + rgb(\"d3d8df\"))#v(2pt)";
        cur() += "\n\n";
        break;
      case CMARK_NODE_FOOTNOTE_REFERENCE: {
        // The literal is looked up as the footnote's number. A number that is not in the map gives
        // an empty footnote; this also happens to references inside footnote texts, whose writer
        // gets an empty map, so texts that refer to each other cannot expand without end.
        auto it = footnotes_.find(literal_of(n));
        cur() += "#footnote[" + (it == footnotes_.end() ? std::string() : it->second) + "]";
        break;
      }
      case CMARK_NODE_EMPH:
        cur() += enter ? "#emph[" : "]";
        break;
      case CMARK_NODE_STRONG:
        cur() += enter ? "#strong[" : "]";
        break;
      case CMARK_NODE_LINK:
        if (enter) {
          const char* url = cmark_node_get_url(n);
          // The address waits on its own stack while the link text collects in the new buffer;
          // `link_end` takes both off together.
          links_.emplace_back(url ? url : "");
          push();
        } else {
          link_end();
        }
        break;
      case CMARK_NODE_IMAGE:
        if (enter) {
          const char* url = cmark_node_get_url(n);
          const char* title = cmark_node_get_title(n);
          images_.emplace_back(url ? url : "", title ? title : "");
          push();
        } else {
          image_end();
        }
        break;
      default:
        extension_node(n, enter);
        break;
    }
  }

  // Moves the results out, so it is called once, after the walk.
  EmittedBody finish() {
    EmittedBody out;
    out.markup = std::move(buffers_.back());
    out.files = std::move(files_);
    out.headings = headings_;
    return out;
  }

 private:
  std::string& cur() { return buffers_.back(); }
  void push() { buffers_.emplace_back(); }
  std::string pop() {
    // The bottom buffer is never removed, which keeps `cur()` valid at all times.
    if (buffers_.size() == 1) return {};  // a pop without its push; the tree never asks for one
    std::string s = std::move(buffers_.back());
    buffers_.pop_back();
    return s;
  }

  // Ends whatever precedes a block with exactly one blank line, however many line feeds were
  // there: "a\n" and "a\n\n\n" both become "a\n\n". An empty buffer stays empty, so a block that
  // opens an item or a quote gets no leading gap.
  void block_boundary() {
    std::string& b = cur();
    if (b.empty()) return;
    remove_trailing_line_feeds(b);
    b += "\n\n";
  }

  // A list or quote that opens at the nesting limit, and everything inside it, is flat.
  bool begins_flat() {
    // With 20 lists and quotes open in normal form, the next one becomes flat. From then on every
    // nested one is flat too, and the count falls back to 0 only when the outermost flat one is
    // left.
    if (flat_ == 0 && lists_.size() + quotes_ < kMaxNesting) return false;
    ++flat_;
    return true;
  }
  bool ends_flat() {
    if (flat_ == 0) return false;
    --flat_;
    return true;
  }

  // A flat item is a paragraph that starts with its marker as text.
  void flat_item_start(cmark_node* n) {
    block_boundary();
    std::uint64_t* number = flat_numbers_.empty() ? nullptr : &flat_numbers_.back();
    if (!number || *number == kBullet) {
      // The backslash keeps Typst from reading the marker as the start of a real list. In the
      // numbered branch a stored 3 prints "3\. " and leaves 4 for the next item.
      cur() += "\\- ";
    } else {
      cur() += std::to_string((*number)++) + "\\. ";
    }
    if (type_is(n, "tasklist")) todo(cmark_gfm_extensions_get_tasklist_item_checked(n));
    // Remembers where the marker ends. If the buffer still has this length when a paragraph opens,
    // nothing has been written since and the paragraph continues the marker's line.
    flat_item_text_ = cur().size();
  }

  void paragraph(cmark_node* n, bool enter) {
    // A tight list's paragraph adds no blank lines, so the item stays compact. In flat form the
    // paragraph is needed to separate the text from its surroundings.
    if (is_tight_list_paragraph(n) && flat_ == 0) return;
    if (!enter) {
      cur() += "\n\n";
      return;
    }
    // The first paragraph of a flat item goes on its marker's line.
    if (cur().size() != flat_item_text_) block_boundary();
    // Cleared after the first paragraph, so that a later buffer that happens to have the same
    // length is not mistaken for the item's start.
    flat_item_text_ = std::string::npos;
    // `item_start` left the task box to this paragraph; clearing the pointer makes sure that it is
    // written once.
    if (n == marker_paragraph_) {
      todo(marker_checked_);
      marker_paragraph_ = nullptr;
    }
  }

  void todo(bool done) { cur() += done ? "#todo(true) " : "#todo(false) "; }

  void code_block(cmark_node* n) {
    int fence_length = 0, fence_offset = 0;
    char fence_char = 0;
    const bool fenced = cmark_node_get_fenced(n, &fence_length, &fence_offset, &fence_char) != 0;
    const char* info_c = cmark_node_get_fence_info(n);
    // An indented code block has no info string, so it can be neither a diagram nor carry a
    // language.
    std::string_view info = fenced && info_c ? std::string_view(info_c) : std::string_view();
    std::string text(literal_of(n));
    block_boundary();
    if (info == "mermaid") {
      emit_diagram(std::move(text));
      return;
    }
    remove_trailing_line_feeds(text);
    std::string lang;
    // The info string is placed between quotes without escaping, so only plain letters and digits
    // may pass. "cpp" is kept, while "c++" or an info string with a space gives a block without a
    // language.
    if (!info.empty() && std::all_of(info.begin(), info.end(), is_ascii_alnum))
      lang = "lang: \"" + std::string(info) + "\", ";
    cur() += "#raw(block: true, " + lang + str_lit(text) + ")\n\n";
  }

  // A diagram fence of a footnote text is printed as its source: the diagrams are numbered by the
  // fences of the body proper only.
  void emit_diagram(std::string source) {
    if (places_diagrams_) {
      // The index advances for every diagram fence of the body, even when its rendering is empty
      // and the source is printed instead. Otherwise the later fences would get the wrong
      // diagrams.
      const std::size_t i = diagram_index_++;
      if (i < diagrams_.size() && !diagrams_[i].empty()) {
        const std::string& svg = diagrams_[i];
        std::string name = "diagram-" + std::to_string(i) + ".svg";
        std::string width = "92%";
        // A view box 400 units wide gives 300.0pt; one of 800 units gives 600 points, more than
        // the text area, and is set to 100%. The 92% remains only when no width can be read.
        if (auto w = svg_natural_pt(svg)) width = *w < kTextWidthPt ? one_decimal(*w) + "pt" : "100%";
        cur() += "#align(center, image(" + str_lit("/" + name) + ", width: " + width + "))\n\n";
        // The file is stored without the leading slash that the markup uses. The name is moved
        // away here, so this has to follow its use in the markup.
        files_.push_back({std::move(name), std::vector<std::uint8_t>(svg.begin(), svg.end())});
        return;
      }
    }
    remove_trailing_line_feeds(source);
    cur() += "#raw(block: true, " + str_lit(source) + ")\n\n";
  }

  void list_start(cmark_node* n) {
    // A nested list starts on the next line of the item's buffer without a blank line, which
    // `item_end` would turn into a paragraph break.
    if (!lists_.empty()) {
      if (!cur().empty() && cur().back() != '\n') cur() += '\n';
    } else {
      block_boundary();
    }
    ListState st;
    const bool ordered = cmark_node_get_list_type(n) == CMARK_ORDERED_LIST;
    st.marker = ordered ? '+' : '-';
    if (ordered) st.start = static_cast<std::uint64_t>(std::max(cmark_node_get_list_start(n), 0));
    st.custom_start = ordered && st.start != 1;
    // The content block limits the changed start number to this list, so later lists count from 1
    // again. Only the outermost list opens the block, and `list_end` closes it under the same two
    // conditions.
    if (lists_.empty() && st.custom_start) cur() += "#[#set enum(start: " + std::to_string(st.start) + ")\n";
    lists_.push_back(st);
  }

  void list_end() {
    if (lists_.empty()) return;
    const ListState st = lists_.back();
    lists_.pop_back();
    // The closing bracket and the blank line belong to the outermost list; after a nested list the
    // item simply goes on.
    if (!lists_.empty()) return;
    if (st.custom_start) cur() += "]\n";
    cur() += "\n";
  }

  // The task marker belongs to the item; it goes inside the first paragraph when that paragraph is
  // written as one (a loose list), so that box and text stay on one line.
  void item_start(cmark_node* n) {
    // The buffer is opened before the task box is written, so the box lands inside the item and
    // not in front of its marker.
    push();
    if (!type_is(n, "tasklist")) return;
    const bool checked = cmark_gfm_extensions_get_tasklist_item_checked(n);
    cmark_node* first = cmark_node_first_child(n);
    if (first && cmark_node_get_type(first) == CMARK_NODE_PARAGRAPH && !is_tight_list_paragraph(first)) {
      marker_paragraph_ = first;
      marker_checked_ = checked;
    } else {
      todo(checked);
    }
  }

  // Writes the collected item behind its marker and indents every further line by two more spaces,
  // so Typst keeps those lines in the item. Nested items are already text at this point and are
  // shifted along: an inner item stands in the buffer as "  - b" and leaves the outer item as "
  // - b".
  void item_end() {
    std::string text = trim_markup(pop());
    const char marker = lists_.empty() ? '-' : lists_.back().marker;
    const std::string indent(lists_.empty() ? 0 : 2 * (lists_.size() - 1), ' ');
    std::string joined;
    joined.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
      // A blank line between two blocks becomes an explicit paragraph break: "a\n\nb" is written
      // as the three lines "- a", "  #parbreak()" and "  b".
      if (text.compare(i, 2, "\n\n") == 0) {
        joined += "\n#parbreak()\n";
        i += 2;
      } else {
        joined += text[i++];
      }
    }
    std::string& out = cur();
    // An empty item still gets its marker, so an ordered list counts it and the numbers after it
    // stay right.
    if (joined.empty()) {
      out += indent + marker + " \n";
      return;
    }
    bool first = true;
    for (std::size_t start = 0; start <= joined.size();) {
      std::size_t lf = joined.find('\n', start);
      // For the last line `lf` is npos, and substr then takes all that is left.
      std::string_view line =
          std::string_view(joined).substr(start, lf == std::string::npos ? lf : lf - start);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      out += indent;
      if (first) {
        out += marker;
        out += ' ';
      } else {
        out += "  ";
      }
      out += line;
      out += '\n';
      first = false;
      if (lf == std::string::npos) break;
      start = lf + 1;
    }
  }

  void extension_node(cmark_node* n, bool enter) {
    if (type_is(n, "strikethrough")) {
      cur() += enter ? "#strike[" : "]";
    } else if (type_is(n, "table")) {
      if (enter) {
        block_boundary();
        TableState t;
        const auto columns = cmark_gfm_extensions_get_table_columns(n);
        const uint8_t* al = cmark_gfm_extensions_get_table_alignments(n);
        for (std::size_t k = 0; k < columns; ++k) {
          char a = al ? static_cast<char>(al[k]) : 0;
          // An alignment other than left, centre or right is stored as 'n', which `table_end`
          // prints as left.
          t.alignments.push_back(a == 'l' || a == 'c' || a == 'r' ? a : 'n');
        }
        tables_.push_back(std::move(t));
      } else {
        table_end();
      }
    } else if (type_is(n, "table_header")) {
      // When the header row is left, the table holds nothing but header cells, so the current
      // count is the header's size.
      if (!enter && !tables_.empty()) tables_.back().head_cells = tables_.back().cells.size();
    } else if (type_is(n, "table_cell")) {
      if (enter) {
        push();
      } else {
        // Trimming matters here because a trailing hard break would otherwise escape the bracket
        // that closes the cell.
        std::string cell = trim_markup(pop());
        if (!tables_.empty()) tables_.back().cells.push_back(std::move(cell));
      }
    }
  }

  void table_end() {
    if (tables_.empty()) return;
    TableState t = std::move(tables_.back());
    tables_.pop_back();
    // At least one column, because the sums below divide by this number.
    const std::size_t n = std::max<std::size_t>(t.alignments.size(), 1);
    std::vector<std::size_t> sums(n, 0);
    // Adds up the characters of each column. With two columns, cells 0, 2 and 4 count for the
    // first. Markup and escaping backslashes are counted too, so the sum is only a measure for
    // comparing columns.
    for (std::size_t k = 0; k < t.cells.size(); ++k) sums[k % n] += scalar_count(t.cells[k]);
    std::size_t widest = 0;
    // Finds the column with the most text; `>=` lets the last one win a tie, so sums of 5 and 5
    // choose the second. That column alone gets "1fr" and takes the remaining width, while the
    // others fit their content.
    for (std::size_t k = 0; k < n; ++k)
      if (sums[k] >= sums[widest]) widest = k;
    std::string columns, align;
    for (std::size_t k = 0; k < n; ++k) {
      if (k) columns += ", ", align += ", ";
      columns += k == widest ? "1fr" : "auto";
      const char a = k < t.alignments.size() ? t.alignments[k] : 'n';
      align += a == 'c' ? "center" : a == 'r' ? "right" : "left";
    }
    std::string& out = cur();
    out += "#[#set text(size: 9pt)\n#table(\n";
    // The comma before the closing bracket keeps this an array when there is only one column;
    // without it Typst reads a plain value in parentheses.
    out += "  columns: (" + columns + ",),\n";
    out += "  align: (" + align + ",),\n";
    out += "  stroke: 0.45pt + rgb(\"d3d8df\"),\n";
    out += "  inset: 5.5pt,\n";
    out += "  fill: (_, y) => if y == 0 { rgb(\"f4f5f7\") } else { none },\n";
    out += "  table.header(";
    // Without a header row the count is 0, the header stays empty and every cell follows as body.
    const std::size_t head = std::min(t.cells.size(), t.head_cells);
    for (std::size_t k = 0; k < head; ++k) out += "[" + t.cells[k] + "], ";
    out += "),\n";
    for (std::size_t k = head; k < t.cells.size(); ++k) out += "  [" + t.cells[k] + "],\n";
    out += ")\n]\n\n";
  }

  void link_end() {
    std::string text = pop();
    std::string dest;
    if (!links_.empty()) {
      dest = std::move(links_.back());
      links_.pop_back();
    }
    // A link to a document ID has no web address to open, so the ID is printed in parentheses
    // after the text. A destination of any other kind leaves only the text.
    if (is_document_id(dest)) {
      cur() += text + " (" + esc(dest) + ")";
    } else if (is_web_link(dest)) {
      cur() += "#link(" + str_lit(dest) + ")[" + text + "]";
    } else {
      cur() += text;
    }
  }

  void image_end() {
    std::string description = pop();
    std::string dest, title;
    if (!images_.empty()) {
      dest = std::move(images_.back().first);
      title = std::move(images_.back().second);
      images_.pop_back();
    }
    // Cuts off the fragment, since the widths are keyed by the bare path; without a "#" the whole
    // destination is taken. The view points into `dest`, which must stay unchanged while it is
    // used.
    const std::string_view path = std::string_view(dest).substr(0, dest.find('#'));
    if (auto it = widths_.find(path); it != widths_.end()) {
      const double w = std::isfinite(it->second) ? it->second : kTextWidthPt;
      double width = w;
      // The percentage refers to the text area, not to the image, and never enlarges it: 50% is
      // 229.5 points, but an image that is 200 points wide stays at 200.
      if (auto p = display_width_percent(dest)) width = std::min(*p * kTextWidthPt / 100.0, w);
      const std::string image =
          "image(" + str_lit("/" + std::string(path)) + ", width: " + one_decimal(width) + "pt)";
      if (!title.empty()) {
        cur() += "#figure(" + image + ", caption: [" + esc(title) + "])\n\n";
      } else {
        cur() += "#align(center, " + image + ")\n\n";
      }
    } else if (!description.empty()) {
      cur() += "#emph[" + trim_markup(description) + "]";
    }
  }

  const std::vector<std::string>& diagrams_;
  const AssetWidths& widths_;
  const FootnoteTexts& footnotes_;
  const bool places_diagrams_;

  // Starts with one buffer, which collects the finished markup; the others are for constructs
  // still open.
  std::vector<std::string> buffers_{std::string()};
  std::vector<ListState> lists_;
  std::vector<TableState> tables_;
  std::vector<ExportFile> files_;
  std::vector<std::string> links_;
  std::vector<std::pair<std::string, std::string>> images_;
  cmark_node* marker_paragraph_ = nullptr;
  bool marker_checked_ = false;
  // Marks a bullet list among the flat numbers. A start number comes from an int, so it cannot
  // reach this value.
  static constexpr std::uint64_t kBullet = std::numeric_limits<std::uint64_t>::max();
  std::size_t quotes_ = 0;                   // open block quotes written as such
  std::size_t flat_ = 0;                     // open lists and quotes written flat
  std::vector<std::uint64_t> flat_numbers_;  // next number of each open flat list, or kBullet
  std::size_t flat_item_text_ = std::string::npos;
  std::size_t diagram_index_ = 0;
  std::size_t headings_ = 0;
};

struct IterFree {
  void operator()(cmark_iter* i) const { cmark_iter_free(i); }
};

bool is_leaf(cmark_node_type t) {
  switch (t) {
    case CMARK_NODE_TEXT:
    case CMARK_NODE_CODE:
    case CMARK_NODE_HTML_INLINE:
    case CMARK_NODE_HTML_BLOCK:
    case CMARK_NODE_SOFTBREAK:
    case CMARK_NODE_LINEBREAK:
    case CMARK_NODE_CODE_BLOCK:
    case CMARK_NODE_THEMATIC_BREAK:
    case CMARK_NODE_FOOTNOTE_REFERENCE:
      return true;
    default:
      return false;
  }
}

// Feeds the nodes below `root` (not `root` itself) to the writer, leaving out footnote definitions.
void walk(Writer& w, cmark_node* root) {
  // The iterator is freed by the smart pointer on every way out of the loop.
  std::unique_ptr<cmark_iter, IterFree> it(cmark_iter_new(root));
  for (cmark_event_type ev; (ev = cmark_iter_next(it.get())) != CMARK_EVENT_DONE;) {
    cmark_node* n = cmark_iter_get_node(it.get());
    // Must come before the test for footnote definitions: when a footnote text is converted, the
    // root is itself a definition and would be skipped whole.
    if (n == root) continue;
    const bool enter = ev == CMARK_EVENT_ENTER;
    const cmark_node_type type = cmark_node_get_type(n);
    if (type == CMARK_NODE_FOOTNOTE_DEFINITION) {
      // Jumps to the definition's exit event, so the iterator passes over everything inside it.
      if (enter) cmark_iter_reset(it.get(), n, CMARK_EVENT_EXIT);
      continue;
    }
    // The iterator leaves some leaves (footnote references) a second time; they count once.
    if (!enter && is_leaf(type)) continue;
    w.node(n, enter);
  }
}

}  // namespace

std::string esc(std::string_view s) {
  std::string out;
  out.reserve(s.size() + s.size() / 8 + 2);
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '"':
      case '#':
      case '$':
      case '\'':
      case '*':
      case '+':
      case '-':
      case '/':
      case '<':
      case '=':
      case '>':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '_':
      case '`':
      case '{':
      case '}':
      case '~':
        out += '\\';
        out += c;
        break;
      case '\r':
      case '\n':
        out += ' ';
        break;
      case '.': {
        // A run of dots would otherwise become the ellipsis character.
        const bool ends = i + 1 == s.size() || starts_with_unicode_space(s.substr(i + 1));
        const bool run = i + 1 < s.size() && s[i + 1] == '.';
        // In a run each dot except the last is escaped, which is enough to break it up: "a..b"
        // becomes "a\..b".
        if (i == 0 || run || (is_ascii_digit(s[i - 1]) && ends)) out += '\\';
        out += c;
        break;
      }
      case '(':
        if (i == 0) out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string str_lit(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char c : s) {
    switch (c) {
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      // Dropping the carriage return turns "\r\n" into a single line feed in the literal.
      case '\r':
        break;
      default:
        out += c;
    }
  }
  out += '"';
  return out;
}

void push_line(std::string& out, std::string_view line) {
  out += line;
  out += '\n';
}

std::optional<double> svg_natural_pt(std::string_view svg) {
  constexpr std::string_view kKey = "viewBox=\"";
  const std::size_t at = svg.find(kKey);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view value = svg.substr(at + kKey.size());
  value = value.substr(0, value.find('"'));
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  std::string_view piece;
  // Steps through the first three pieces separated by white space; the third is the width. "0 0
  // 400 300" gives 400, and so 300 points.
  for (int k = 0; k < 3; ++k) {
    const std::size_t b = value.find_first_not_of(kSpace);
    if (b == std::string_view::npos) return std::nullopt;
    value.remove_prefix(b);
    const std::size_t e = std::min(value.find_first_of(kSpace), value.size());
    piece = value.substr(0, e);
    value.remove_prefix(e);
  }
  // from_chars reads the decimal forms of a number but no leading "+".
  if (!piece.empty() && piece.front() == '+') {
    piece.remove_prefix(1);
    // Without this test "+-5" would pass as -5 once its plus sign is gone.
    if (piece.empty() || piece.front() == '-' || piece.front() == '+') return std::nullopt;
  }
  double v = 0;
  auto r = std::from_chars(piece.data(), piece.data() + piece.size(), v, std::chars_format::general);
  // The number must fill the whole piece, so "400px" gives no width.
  if (r.ec != std::errc() || r.ptr != piece.data() + piece.size()) return std::nullopt;
  const double w = v * 0.75;
  // Written as a negation so that NaN is turned away along with zero and negative widths.
  if (!(w > 0)) return std::nullopt;
  return w;
}

EmittedBody body_to_typst(std::string_view body, const std::vector<std::string>& diagrams,
                          const AssetWidths& asset_widths) {
  // The parsed tree is a temporary that lives until the end of this statement, long enough because
  // the result holds no pointers into it.
  return body_to_typst(parse_body(body).get(), diagrams, asset_widths);
}

EmittedBody body_to_typst(cmark_node* root, const std::vector<std::string>& diagrams,
                          const AssetWidths& asset_widths) {
  // The parser numbers definitions by first reference, refers to them by that number and places
  // them at the end of the document in that order.
  FootnoteTexts footnotes;
  const FootnoteTexts none;
  std::size_t number = 0;
  for (cmark_node* c = cmark_node_first_child(root); c; c = cmark_node_next(c)) {
    if (cmark_node_get_type(c) != CMARK_NODE_FOOTNOTE_DEFINITION) continue;
    // A fresh writer for each note keeps its headings out of the body's count. The last argument
    // turns diagram placing off, so fences in notes do not use up indices.
    Writer note(diagrams, asset_widths, none, false);
    walk(note, c);
    // Trimmed because the text is placed directly between the brackets of `#footnote[..]`.
    footnotes[std::to_string(++number)] = trim_markup(note.finish().markup);
  }
  // Starts only after all notes are converted, since a reference copies the finished text at the
  // moment it is met.
  Writer main(diagrams, asset_widths, footnotes, true);
  walk(main, root);
  return main.finish();
}

}  // namespace pexa
