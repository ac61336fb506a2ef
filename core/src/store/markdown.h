// Markdown to safe HTML: document bodies (CommonMark with tables, footnotes, strikethrough and task
// lists) become HTML that carries none of its author's own markup and no link that could run script.
// The HTML is written by our own writer from the parsed tree; raw HTML in a body is shown as text.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

struct cmark_node;

namespace pexa {

// The HTML of a Markdown text. Never fails, keeps no state, safe to call from any thread.
std::string render_markdown(std::string_view markdown);

// The language of a code fence: its info string up to the first white space of any kind, kept only
// when it is letters, digits, "-", "_", "+" and "." (so no document names a class of ours); empty
// otherwise.
std::string code_fence_language(std::string_view info);

// Whether a link or image destination may be kept: a relative reference, or the scheme http, https
// or mailto (any case).
bool is_safe_url(std::string_view url);

// Appends `text` with `"`, `&`, `<` and `>` replaced by their character references.
void push_escaped(std::string& out, std::string_view text);

// Appends one `img` element: src, alt, then title and style="width:N%" when given; never self-closed.
void push_img(std::string& out, std::string_view src, std::string_view alt,
              std::optional<std::string_view> title, std::optional<int> width_percent);

// Tables wider than this many columns are not tables: the parser's work on a row grows with the
// square of its cells, so a hostile document could stall every reader.
inline constexpr std::size_t kMaxTableColumns = 256;

// `markdown` with every table delimiter row of more than kMaxTableColumns columns, or under a
// header line of more cells, disarmed (its first pipe escaped), so those lines stay the text they
// are, and with the pipes of table rows beyond the limit's count escaped (they would only split
// off cells that are dropped); nullopt when nothing changed. Fenced code is left as written. Every parse with
// the table extension attached feeds this text instead of the original.
std::optional<std::string> without_wide_tables(std::string_view markdown);

// cmark-gfm keeps the table of special inline characters process-wide and changes it during every
// parse that has extensions attached, so no two such parses may overlap. Any code of this process that
// runs cmark_parser_feed/cmark_parser_finish holds this lock around them (render_markdown does).
std::unique_lock<std::mutex> lock_markdown_parser();

struct MarkdownTreeFree {
  void operator()(cmark_node* node) const noexcept;
};
using MarkdownTree = std::unique_ptr<cmark_node, MarkdownTreeFree>;

// The parsed tree of a stored body in its dialect: CommonMark with tables, footnotes, strikethrough
// and task lists, no smart punctuation. The one parse that every reader of a body's structure uses
// (asset references, the export), so they all see the same links, fences and footnotes. As the
// parser does it, referenced footnote definitions are moved to the end of the document in the
// order of their first reference and unreferenced ones are dropped.
MarkdownTree parse_body(std::string_view body);

// `text` without Unicode white space at either end.
std::string_view trim_unicode_space(std::string_view text);

// Whether `text` begins with a Unicode white-space character.
bool starts_with_unicode_space(std::string_view text);

// A paragraph directly inside an item of a tight list, which is shown without a paragraph of its own.
bool is_tight_list_paragraph(cmark_node* paragraph);

// The display width in percent that a link or image destination asks for with its fragment:
// exactly "w=25", "w=50", "w=75" or "w=100" after the first "#".
std::optional<int> display_width_percent(std::string_view destination);

}  // namespace pexa
