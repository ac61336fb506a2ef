// Typst markup for the PDF export: the two escaping helpers every piece of the exported file uses,
// and the conversion of a stored Markdown body into markup with the diagram files it places. No
// document text ever becomes Typst code: text goes through `esc`, values in code through `str_lit`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct cmark_node;

namespace pexa {

// One in-memory file handed to the typesetting engine under its virtual path.
struct ExportFile {
  std::string path;
  std::vector<std::uint8_t> bytes;
  bool operator==(const ExportFile&) const = default;
};

// The body as markup, the rendered diagrams it places ("diagram-N.svg") and its heading count
// (headings of footnote texts not counted).
struct EmittedBody {
  std::string markup;
  std::vector<ExportFile> files;
  std::size_t headings = 0;
};

// Natural display width in points of each known asset, by its path as the body writes it
// ("assets/<name>", without fragment).
using AssetWidths = std::map<std::string, double, std::less<>>;

// The width of the page's text area in points.
inline constexpr double kTextWidthPt = 459.0;

// `text` as markup text that shows exactly its characters: a backslash before each of
// " # $ ' * + - / < = > @ [ \ ] _ ` { } ~, line feeds and carriage returns as spaces. Also escaped:
// a "." after an ASCII digit or at the start, when it ends the text or white space follows (Typst
// would read "1. " at a line start as a numbered item and renumber it), a "." followed by another
// (three would print as an ellipsis), and a "(" or "." that begins
// the text (directly after a code expression such as `#emph[..]` they would continue it as code).
std::string esc(std::string_view text);

// A Typst string literal holding exactly `text` (carriage returns left out).
std::string str_lit(std::string_view text);

// Appends `line` and a line feed.
void push_line(std::string& out, std::string_view line);

// The width in points (0.75 per user unit) of the view box of an SVG text; none without a view box
// of at least three numbers, or when the width is not positive.
std::optional<double> svg_natural_pt(std::string_view svg);

// Converts a body. `diagrams` holds one SVG text per diagram fence ("mermaid") outside footnote
// texts, in document order, the empty text where the rendering failed. Never fails.
EmittedBody body_to_typst(std::string_view body, const std::vector<std::string>& diagrams,
                          const AssetWidths& asset_widths);
// The same for a body already parsed by parse_body (the tree is only read).
EmittedBody body_to_typst(cmark_node* tree, const std::vector<std::string>& diagrams,
                          const AssetWidths& asset_widths);

}  // namespace pexa
