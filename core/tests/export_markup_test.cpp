/*
 * Checks the functions that turn Markdown into Typst markup by comparing their output with literal
 * expected strings. The first tests take the small helpers alone: text escaping, string literals
 * and the width of an SVG. The later ones send whole Markdown bodies through body_to_typst, mostly
 * by way of the short helper md, which keeps only the markup. Most tests are tables of input and
 * output walked by one loop, so a new rule usually means a new row. Nothing is shared between
 * tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "export/markup.h"

using namespace pexa;

namespace {

// One row of a table test. Both sides are C++ literals, so a backslash wanted in the markup is
// written twice here.
struct Case {
  const char* in;
  const char* out;
};

// A dot is escaped when it opens the text, when another dot follows it, or when it stands after a
// digit and before white space or the end. So "08. Step" changes, while "1.0" and "end. a" do not.
// An opening parenthesis is escaped only as the first character. CR and LF each become one blank,
// which is why "a\r\nb" gets two.
TEST(Esc, EscapesEveryMarkupCharacterAndKeepsTheRest) {
  const Case cases[] = {
      {"Price: $5 * 2", "Price: \\$5 \\* 2"},
      {"\"#$'*+-/<=>@[\\]_`{}~", "\\\"\\#\\$\\'\\*\\+\\-\\/\\<\\=\\>\\@\\[\\\\\\]\\_\\`\\{\\}\\~"},
      {"a\r\nb\nc", "a  b c"},
      {"Müller & Söhne: 50 % (net)", "Müller & Söhne: 50 % (net)"},
      {"// c /* d */ <l> @r #let x = 1", "\\/\\/ c \\/\\* d \\*\\/ \\<l\\> \\@r \\#let x \\= 1"},
      // Numbers that Typst would take for a numbered item at a line start.
      {"08. Step", "08\\. Step"},
      {"2.", "2\\."},
      {"1.\tx", "1\\.\tx"},
      {"1.\xC2\xA0x", "1\\.\xC2\xA0x"},
      {"Year 2024.\nNext", "Year 2024\\. Next"},
      {".", "\\."},
      {". x", "\\. x"},
      {"1.0 v1.0 end. a.b", "1.0 v1.0 end. a.b"},
      // What directly follows a code expression (`#emph[..]`, `#raw(..)`) would continue it.
      {"(b)", "\\(b)"},
      // Runs of dots stay dots; the other shorthands are escaped characters already.
      {"Wait... then.. go", "Wait\\.\\.. then\\.. go"},
      {"a--b---c ~ -?", "a\\-\\-b\\-\\-\\-c \\~ \\-?"},
      {".field", "\\.field"},
      {"", ""},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed input tells which row
  // failed.
  for (const Case& c : cases) EXPECT_EQ(esc(c.in), c.out) << c.in;
}

// Inside a Typst string only quotes, backslashes and control characters need care, so "#x $y$ [z]"
// keeps its markup characters. Unlike in esc, CRLF becomes a single line break, written as the two
// characters \n.
TEST(StrLit, QuotesAndEscapesForAStringLiteral) {
  const Case cases[] = {
      {"a\"b", "\"a\\\"b\""},           {"tab\there", "\"tab\\there\""},
      {"l1\r\nl2\n", "\"l1\\nl2\\n\""}, {"C:\\dir\\", "\"C:\\\\dir\\\\\""},
      {"#x $y$ [z]", "\"#x $y$ [z]\""}, {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(str_lit(c.in), c.out) << c.in;
  std::string out = "a\n";
  // push_line puts the line break after the text it appends, so the text before it must already
  // end its own line.
  push_line(out, "b");
  EXPECT_EQ(out, "a\nb\n");
}

// The width is the third viewBox number times 0.75, the step from CSS pixels to points: 400 gives
// 300 and 40.5e1 gives 303.75. The height may be missing, and so may the closing quote. Commas,
// single quotes, a lower-case attribute name, a unit, a doubled sign, and a width that is zero,
// negative or not a number all yield no value.
TEST(SvgNaturalPt, ReadsTheViewBoxWidth) {
  const struct {
    const char* svg;
    // Empty means that no usable width was found, which is different from a width of zero.
    std::optional<double> pt;
  } cases[] = {
      {"<svg viewBox=\"0 0 400 300\">", 300.0},
      {"<svg viewBox=\"0 0 800 600\"/>", 600.0},
      {"<svg viewBox=\" 0\t0\n 40.5e1  1\">", 303.75},
      {"<svg viewBox=\"0 0 +100 1\">", 75.0},
      {"<svg viewBox=\"0 0 400", 300.0},
      {"<svg width=\"10\">", std::nullopt},
      {"<svg viewBox=\"0,0,400,300\">", std::nullopt},
      {"<svg viewBox=\"0 0\"> 5", std::nullopt},
      {"<svg viewBox='0 0 400 300'>", std::nullopt},
      {"<svg viewbox=\"0 0 400 300\">", std::nullopt},
      {"<svg viewBox=\"0 0 0 1\">", std::nullopt},
      {"<svg viewBox=\"0 0 -5 1\">", std::nullopt},
      {"<svg viewBox=\"0 0 nan 1\">", std::nullopt},
      {"<svg viewBox=\"0 0 4px 1\">", std::nullopt},
      {"<svg viewBox=\"0 0 +-4 1\">", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(svg_natural_pt(c.svg), c.pt) << c.svg;
}

// The widths come before the diagrams here, the reverse of body_to_typst, because more tests need
// only the widths.
std::string md(const char* body, const AssetWidths& widths = {},
               const std::vector<std::string>& diagrams = {}) {
  return body_to_typst(body, diagrams, widths).markup;
}

// Nearly every block closes with an empty line; the HTML block is the exception and ends in a
// blank. A fence keeps its language only if the info string is one plain word, so "c++" and
// "python title" lose it. Code is passed to raw as a string, so a fence holding a quote and a
// parenthesis cannot end the call early. Text after an inline call is escaped where it would be
// read as arguments or a field, as in "#emph[a]\(b)".
TEST(BodyToTypst, BlocksAndInlines) {
  const Case cases[] = {
      {"Price: $5 * 2\nnext", "Price: \\$5 \\* 2 next\n\n"},
      {"## Scope", "== Scope\n\n"},
      {"Para\n\n# Head\nmore", "Para\n\n= Head\n\nmore\n\n"},
      {"`a\"b`", "#raw(\"a\\\"b\")\n\n"},
      {"```python\nprint(1)\n\n```", "#raw(block: true, lang: \"python\", \"print(1)\")\n\n"},
      {"```c++\nx\n```", "#raw(block: true, \"x\")\n\n"},
      {"```python title\nx\n```", "#raw(block: true, \"x\")\n\n"},
      {"```Mermaid\ngraph\n```", "#raw(block: true, lang: \"Mermaid\", \"graph\")\n\n"},
      {"    indented\n    code\n", "#raw(block: true, \"indented\\ncode\")\n\n"},
      {"```\n\"); #eval(\"1\n```", "#raw(block: true, \"\\\"); #eval(\\\"1\")\n\n"},
      {"> ✎ Describe the scope.", "#bq[✎ Describe the scope.]\n\n"},
      {"> a\n>\n> b", "#bq[a\n\nb]\n\n"},
      {"~~a~~ **b** *c*", "#strike[a] #strong[b] #emph[c]\n\n"},
      {"a  \nb", "a\\ b\n\n"},
      {"a\n\n---\n\nb", "a\n\n#v(2pt)#line(length: 100%, stroke: 0.5pt + rgb(\"d3d8df\"))#v(2pt)\n\nb\n\n"},
      {"a <b>x</b>", "a \\<b\\>x\\<\\/b\\>\n\n"},
      {"<div>\nhi\n</div>", "\\<div\\> hi \\<\\/div\\> "},
      {"01\\. Introduction", "01\\. Introduction\n\n"},
      {"*a*(b) `x`.y [l](https://e.org)(n)",
       "#emph[a]\\(b) #raw(\"x\")\\.y #link(\"https://e.org\")[l]\\(n)\n\n"},
      {"#let x = 1 $m$ // c /* d */ <l> @r \\\\ ~",
       "\\#let x \\= 1 \\$m\\$ \\/\\/ c \\/\\* d \\*\\/ \\<l\\> \\@r \\\\ \\~\n\n"},
      // A hard break whose line ends the block must not leave a backslash before the closing bracket.
      {"> a  \n> ![](x)", "#bq[a]\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(md(c.in), c.out) << c.in;
}

// A list that starts at 1 uses plain "+" items; any other start needs a set rule, wrapped in #[ ]
// so that it does not reach later lists. A paragraph break within an item is written as
// #parbreak() on an indented line, which keeps what follows inside the item. Code in an item fits
// on one line because its line breaks are escaped.
TEST(BodyToTypst, Lists) {
  const Case cases[] = {
      {"- a\n- b", "- a\n- b\n\n"},
      {"3. a\n4. b", "#[#set enum(start: 3)\n+ a\n+ b\n]\n\n"},
      {"1. a\n2. b", "+ a\n+ b\n\n"},
      {"- a\n  - b\n    - c\n- d", "- a\n    - b\n          - c\n- d\n\n"},
      {"1. a\n   1. b", "+ a\n    + b\n\n"},
      {"- [x] done\n- [ ] open", "- #todo(true) done\n- #todo(false) open\n\n"},
      {"- [x] done\n\n  more", "- #todo(true) done\n  #parbreak()\n  more\n\n"},
      {"- 05\\. inner\n\n  07\\. x", "- 05\\. inner\n  #parbreak()\n  07\\. x\n\n"},
      {"- ", "- \n\n"},
      {"- a\n\n  ```\n  x\n  y\n  ```", "- a\n  #parbreak()\n  #raw(block: true, \"x\\ny\")\n\n"},
      {"Intro\n- a", "Intro\n\n- a\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(md(c.in), c.out) << c.in;
}

// Nesting past the limit continues as flat paragraphs that keep their markers, so a pasted
// document of any depth converts in time linear in its length and the engine can lay it out.
TEST(BodyToTypst, DeepNestingIsWrittenFlat) {
  std::string list, quotes, mixed;
  for (int i = 0; i < 500; ++i) {
    // Two more blanks per level put each marker at the text column of its parent, which is what
    // makes it a child.
    list += std::string(2 * static_cast<std::size_t>(i), ' ') + "- l" + std::to_string(i) + "\n";
    const std::string prefix(static_cast<std::size_t>(i + 1), '>');
    // The line with only the markers ends the paragraph. Without it the next, deeper line would
    // follow on directly from this text.
    quotes += prefix + " q" + std::to_string(i) + "\n" + prefix + "\n";
  }
  for (const std::string& body : {list, quotes}) {
    const std::string out = md(body.c_str());
    // The deepest text must survive; flattening may drop structure but no content.
    EXPECT_NE(out.find("499"), std::string::npos);
    // The list input is about 253,000 bytes, mostly indentation, so the bound is about 5 MB.
    // Output whose indentation grew again at every level would exceed such a factor.
    EXPECT_LT(out.size(), 20 * body.size());
  }
  const std::string out = md(list.c_str());
  // Levels below the limit are list items; the first flat one is a line of its own.
  EXPECT_NE(out.find("- l19\n"), std::string::npos) << out.substr(0, 3000);
  // Levels 0 to 19 are real items, so l20 is the first past the limit. Its marker is escaped to
  // print as text and not open another list.
  EXPECT_NE(out.find("\\- l20\n"), std::string::npos) << out.substr(0, 3000);
  EXPECT_NE(out.find("\\- l499\n"), std::string::npos);
  EXPECT_EQ(out.find("    - l20"), std::string::npos);
  const std::string q = md(quotes.c_str());
  // The quotes hold no brackets of their own, so each "[" is one opened #bq, and 20 of them show
  // the same limit as for lists.
  EXPECT_EQ(static_cast<std::size_t>(std::count(q.begin(), q.end(), '[')), 20u);
  EXPECT_NE(q.find("q20\n\nq21"), std::string::npos);
  // Ordered and task items keep their numbers and boxes.
  std::string ordered;
  // The marker "1. " is three columns wide, hence three blanks per level. Levels 0 to 20 are built
  // here, and the 63 blanks below (3 * 21) place two siblings at level 21.
  for (int i = 0; i < 21; ++i) ordered += std::string(3 * static_cast<std::size_t>(i), ' ') + "1. o\n";
  ordered += std::string(63, ' ') + "1. [x] deep\n" + std::string(63, ' ') + "2. next\n";
  const std::string o = md(ordered.c_str());
  EXPECT_NE(o.find("1\\. #todo(true) deep\n  "), std::string::npos) << o;
  EXPECT_NE(o.find("2\\. next\n"), std::string::npos) << o;
}

// The column with the most text gets 1fr and takes the remaining width, the others are auto. In
// the first table the sums are 3 for "ID" and "1" against 16 for "Description" and "Scope". The
// size is set inside #[ ], so it ends with the table.
TEST(BodyToTypst, Tables) {
  const std::string head = "#[#set text(size: 9pt)\n#table(\n";
  const std::string style =
      "  stroke: 0.45pt + rgb(\"d3d8df\"),\n  inset: 5.5pt,\n"
      "  fill: (_, y) => if y == 0 { rgb(\"f4f5f7\") } else { none },\n";
  EXPECT_EQ(md("| ID | Description |\n|---|---|\n| 1 | Scope |"),
            head + "  columns: (auto, 1fr,),\n  align: (left, left,),\n" + style +
                "  table.header([ID], [Description], ),\n  [1],\n  [Scope],\n)\n]\n\n");
  // Equal sums: the last column wins; alignments come from the delimiter row.
  EXPECT_EQ(md("| ab | cd |\n|:-:|--:|\n| x | y |"),
            head + "  columns: (auto, 1fr,),\n  align: (center, right,),\n" + style +
                "  table.header([ab], [cd], ),\n  [x],\n  [y],\n)\n]\n\n");
  // The comma in "(1fr,)" matters with a single column: without it Typst reads a value in
  // parentheses, not an array.
  EXPECT_EQ(md("| A |\n|:--|\n| 08. Step |"), head + "  columns: (1fr,),\n  align: (left,),\n" + style +
                                                  "  table.header([A], ),\n  [08\\. Step],\n)\n]\n\n");
  // A short row is filled up, so every later cell stays in its column.
  EXPECT_EQ(md("| Long header | b |\n|---|---|\n| x |\n| y | z |"),
            head + "  columns: (1fr, auto,),\n  align: (left, left,),\n" + style +
                "  table.header([Long header], [b], ),\n  [x],\n  [],\n  [y],\n  [z],\n)\n]\n\n");
}

// Web and mail addresses become links, with the scheme matched in any letter case. A target shaped
// like a document number is printed after the text: AB-1 qualifies, but one letter, nine letters
// or a trailing letter do not. Any other target is dropped and only the link text stays.
TEST(BodyToTypst, Links) {
  const Case cases[] = {
      {"[see](QP-012)", "see (QP\\-012)\n\n"},
      {"[x](AB-1) [y](ABCDEFGHI-1) [z](A-1) [w](QP-01a)", "x (AB\\-1) y z w\n\n"},
      {"[x](HTTPS://e.com/a)", "#link(\"HTTPS://e.com/a\")[x]\n\n"},
      {"[m](mailto:a@b.c)", "#link(\"mailto:a@b.c\")[m]\n\n"},
      {"[q](<https://e.com/\"a\")[#x>)", "#link(\"https://e.com/\\\"a\\\")[#x\")[q]\n\n"},
      {"[x](ftp://e.com) [y](other.md) [z](javascript:alert(1)) [w](:x)", "x y z w\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(md(c.in), c.out) << c.in;
}

// "#w=" is a percentage of 459 pt, capped by the known width of the image: 50 gives 229.5, and 100
// gives 300.0 for a 300 pt image. Widths are rounded to one decimal, so 114.75 becomes 114.8. A
// title turns the image into a figure with a caption. An asset without a known width leaves its
// alternative text, or nothing if there is none.
TEST(BodyToTypst, Images) {
  const AssetWidths widths = {{"assets/a.png", 300.0}, {"assets/w.png", 459.0}};
  const Case cases[] = {
      {"![d](assets/a.png#w=50)", "#align(center, image(\"/assets/a.png\", width: 229.5pt))\n\n\n\n"},
      {"![d](assets/a.png#w=100)", "#align(center, image(\"/assets/a.png\", width: 300.0pt))\n\n\n\n"},
      {"![d](assets/a.png)", "#align(center, image(\"/assets/a.png\", width: 300.0pt))\n\n\n\n"},
      {"![d](assets/w.png#w=25)", "#align(center, image(\"/assets/w.png\", width: 114.8pt))\n\n\n\n"},
      {"![d](assets/a.png \"Flow [1]\")",
       "#figure(image(\"/assets/a.png\", width: 300.0pt), caption: [Flow \\[1\\]])\n\n\n\n"},
      {"![a *b*](assets/unknown.png)", "#emph[a #emph[b]]\n\n"},
      {"![ ](assets/unknown.png)", "#emph[]\n\n"},
      {"![](assets/unknown.png)", "\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(md(c.in, widths), c.out) << c.in;
  // A clean asset path may hold a double quote; it must stay inside the string.
  const std::string hostile = "assets/a.png\")) #show raw: none; #let z = (image.with(\"b.svg";
  // The first key ends in a blank because the target is cut at its first "#", and what stands
  // before that is looked up exactly.
  const AssetWidths known = {{"assets/a.png\")) ", 100.0}, {"assets/q\"), read(\"x", 50.0}};
  EXPECT_EQ(md(("![x](<" + hostile + ">)").c_str(), known),
            "#align(center, image(\"/assets/a.png\\\")) \", width: 100.0pt))\n\n\n\n");
  EXPECT_EQ(md("![x](<assets/q\"), read(\"x>)", known),
            "#align(center, image(\"/assets/q\\\"), read(\\\"x\", width: 50.0pt))\n\n\n\n");
}

// The note is written out at each reference, so two references repeat its text. A reference inside
// a note yields an empty footnote, which also ends any circle of notes. The first of two equal
// definitions counts, and a label without a definition stays as text.
TEST(BodyToTypst, Footnotes) {
  const Case cases[] = {
      {"a[^n] b[^n]\n\n[^n]: note *x*", "a#footnote[note #emph[x]] b#footnote[note #emph[x]]\n\n"},
      {"a[^1]\n\n[^1]: see[^2]\n\n[^2]: inner", "a#footnote[see#footnote[]]\n\n"},
      {"a[^x]\n\n[^x]: first\n[^x]: second", "a#footnote[first]\n\n"},
      {"a[^zz]", "a\\[^zz\\]\n\n"},
      {"x[^u]\n\n[^u]: > quoted  \n    > ![](y)", "x#footnote[#bq[quoted]]\n\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(md(c.in), c.out) << c.in;
  // Headings of footnote texts do not count.
  auto body = body_to_typst("# a\n## b\n### c\n#### d\n\nx[^h]\n\n[^h]: # e", {}, {});
  // Headings of every level count, here # to ####, while the "# e" in the note is left out.
  EXPECT_EQ(body.headings, 4u);
  EXPECT_EQ(body_to_typst("# a\n## b\n### c", {}, {}).headings, 3u);
}

TEST(BodyToTypst, Diagrams) {
  const std::string fence = "```mermaid\ngraph A\n\n```\n";
  const struct {
    std::string svg;
    std::string markup;
  } cases[] = {
      {"<svg viewBox=\"0 0 400 300\"/>", "#align(center, image(\"/diagram-0.svg\", width: 300.0pt))\n\n"},
      {"<svg viewBox=\"0 0 800 600\"/>", "#align(center, image(\"/diagram-0.svg\", width: 100%))\n\n"},
      {"<svg/>", "#align(center, image(\"/diagram-0.svg\", width: 92%))\n\n"},
      {"", "#raw(block: true, \"graph A\")\n\n"},
  };
  for (const auto& c : cases) {
    // The braces make a list with one entry. An empty entry stands for a diagram that could not be
    // drawn, so its source is printed and no file is added.
    EmittedBody body = body_to_typst(fence, {c.svg}, {});
    EXPECT_EQ(body.markup, c.markup) << c.svg;
    if (c.svg.empty()) {
      EXPECT_TRUE(body.files.empty());
    } else {
      // ASSERT stops the test here, since the next lines index the first file.
      ASSERT_EQ(body.files.size(), 1u);
      // The path has no leading slash, while the markup refers to the same file from the root as
      // "/diagram-0.svg".
      EXPECT_EQ(body.files[0].path, "diagram-0.svg");
      EXPECT_EQ(std::string(body.files[0].bytes.begin(), body.files[0].bytes.end()), c.svg);
    }
  }
  // A missing entry gives the same result as an empty one.
  EXPECT_EQ(md(fence.c_str()), "#raw(block: true, \"graph A\")\n\n");

  // Diagrams are numbered by the fences of the body proper; one inside a footnote text shows its
  // source and takes no rendering, so the second body fence still meets the second SVG.
  const std::string body =
      "x[^d]\n\n```mermaid\none\n```\n\n[^d]: note\n\n    ```mermaid\n    inner\n    "
      "```\n\n```mermaid\ntwo\n```\n";
  // Three fences meet two SVGs. The widths tell them apart: 8 * 0.75 is 6 pt and 4 * 0.75 is 3 pt.
  EmittedBody out = body_to_typst(body, {"<svg viewBox=\"0 0 8 8\"/>", "<svg viewBox=\"0 0 4 4\"/>"}, {});
  EXPECT_EQ(out.markup,
            "x#footnote[note\n\n#raw(block: true, \"inner\")]\n\n"
            "#align(center, image(\"/diagram-0.svg\", width: 6.0pt))\n\n"
            "#align(center, image(\"/diagram-1.svg\", width: 3.0pt))\n\n");
  ASSERT_EQ(out.files.size(), 2u);
  EXPECT_EQ(out.files[1].path, "diagram-1.svg");
}

}  // namespace
