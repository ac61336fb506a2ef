/*
 * Checks the Markdown renderer by exact output and by the structure of the HTML it yields. Tables
 * of small cases and stored fixtures pin the output byte for byte, along with the helpers for
 * fence languages, URLs and image tags. Hostile bodies are rendered and reparsed as HTML5, in
 * process with gumbo and again by a Python script, and the resulting tree is compared with lists
 * of permitted markup. The remaining tests cover repeated and threaded runs, deep nesting, invalid
 * UTF-8 and the cap on table columns. The tests do not depend on one another's order; they share
 * only a fixture reader, small helpers and constant tables built on first use.
 */
#include "store/markdown.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gumbo.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_paths.h"

namespace pexa {
namespace {

// Binary mode keeps line endings and stray bytes as stored, which the byte-for-byte comparisons
// rely on. A file that cannot be opened gives an empty string, not an error.
std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(test::fixtures_dir()) + "/markdown/" + name, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One exact rendering: `html` is compared as a whole, so a trailing line feed or its absence is
// part of the expectation. `name` only labels a failure.
struct Case {
  const char* name;
  std::string markdown;
  std::string html;
};

// The expected strings double as the list of output rules. An image alone in its paragraph becomes
// a figure when it has a title or a width hint: `#w=50` gives `width:50%`, while `#w=60` and
// `#w=50x` give no style, and the fragment leaves `src` either way. In a tight list item there is
// no paragraph, so the image stays inline. Footnotes are numbered by first appearance, whether
// definition or reference: with `[^b]` defined first and `x[^a] y[^b]` after it, b is 1 and a is
// 2.
const std::vector<Case>& rendering_cases() {
  static const std::vector<Case> cases = {
      {"empty", "", ""},
      {"script block without final line feed", "<script>alert(1)</script>",
       "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"script block", "<script>alert(1)</script>\n", "&lt;script&gt;alert(1)&lt;/script&gt;\n"},
      {"html block before paragraph", "<div>\n*x*\n</div>\n\npara",
       "&lt;div&gt;\n*x*\n&lt;/div&gt;\n<p>para</p>\n"},
      {"inline html", "a <b>bold</b> word", "<p>a &lt;b&gt;bold&lt;/b&gt; word</p>\n"},
      {"text escaping", "a & b < c > d \"q\" 'a'", "<p>a &amp; b &lt; c &gt; d \"q\" 'a'</p>\n"},
      {"unsafe link keeps text", "[x](javascript:alert(1))", "<p><a href=\"\">x</a></p>\n"},
      {"unsafe image", "![x](javascript:x)", "<p><img src=\"\" alt=\"x\"></p>\n"},
      {"figure with width", "![Plan](assets/a.png#w=50)",
       "<figure><img src=\"assets/a.png\" alt=\"Plan\" style=\"width:50%\"></figure>"},
      {"figure with width and caption", "![Plan](assets/a.png#w=50 \"Plan\")",
       "<figure><img src=\"assets/a.png\" alt=\"Plan\" "
       "style=\"width:50%\"><figcaption>Plan</figcaption></figure>"},
      {"figure with caption only", "![a](x.png \"Cap\")\n\nnext",
       "<figure><img src=\"x.png\" alt=\"a\"><figcaption>Cap</figcaption></figure>\n<p>next</p>\n"},
      {"lone image without hint stays inline", "![Plan](assets/a.png)",
       "<p><img src=\"assets/a.png\" alt=\"Plan\"></p>\n"},
      {"image followed by text keeps title", "![a](x.png \"T\") text",
       "<p><img src=\"x.png\" alt=\"a\" title=\"T\"> text</p>\n"},
      {"two images stay inline", "![a](x.png#w=25) ![b](y.png#w=100)",
       "<p><img src=\"x.png\" alt=\"a\" style=\"width:25%\"> <img src=\"y.png\" alt=\"b\" "
       "style=\"width:100%\"></p>\n"},
      {"image in tight list item stays inline", "- ![a](x.png#w=50)",
       "<ul>\n<li><img src=\"x.png\" alt=\"a\" style=\"width:50%\"></li>\n</ul>\n"},
      {"image in loose list item is a figure", "- ![a](x.png#w=50)\n\n- b",
       "<ul>\n<li><figure><img src=\"x.png\" alt=\"a\" "
       "style=\"width:50%\"></figure></li>\n<li>\n<p>b</p>\n</li>\n</ul>\n"},
      {"width 60 is no marker", "![a](x.png#w=60)", "<p><img src=\"x.png\" alt=\"a\"></p>\n"},
      {"width 50x is no marker", "![a](x.png#w=50x)", "<p><img src=\"x.png\" alt=\"a\"></p>\n"},
      {"upper-case W is no marker", "![a](x.png#W=50)", "<p><img src=\"x.png\" alt=\"a\"></p>\n"},
      {"marker after a second hash", "![a](assets/a.png#x#w=50)",
       "<p><img src=\"assets/a.png\" alt=\"a\"></p>\n"},
      {"description drops emphasis", "![*Main* plan](p.png)",
       "<p><img src=\"p.png\" alt=\"Main plan\"></p>\n"},
      {"description keeps inline code", "![a `b` c](p.png)", "<p><img src=\"p.png\" alt=\"a b c\"></p>\n"},
      {"description line break is a blank", "![two\nlines](p.png)",
       "<p><img src=\"p.png\" alt=\"two lines\"></p>\n"},
      {"description escapes quotes and html", "![a\"<b>](x.png)",
       "<p><img src=\"x.png\" alt=\"a&quot;&lt;b&gt;\"></p>\n"},
      {"caption escaped", "![a](x.png \"<i>&\")",
       "<figure><img src=\"x.png\" alt=\"a\"><figcaption>&lt;i&gt;&amp;</figcaption></figure>"},
      {"mermaid with a title", "```mermaid title\ngraph TD\n```",
       "<pre><code class=\"language-mermaid\">graph TD\n</code></pre>\n"},
      {"fence without info", "```\nx < y\n```", "<pre><code>x &lt; y\n</code></pre>\n"},
      {"footnote label behind our prefix", "x[^app]\n\n[^app]: n",
       "<p>x<sup class=\"footnote-reference\"><a href=\"#fn-app\">1</a></sup></p>\n"
       "<div class=\"footnote-definition\" id=\"fn-app\"><sup class=\"footnote-definition-label\">1</sup>\n"
       "<p>n</p>\n</div>\n"},
      {"indented code", "    code\n", "<pre><code>code\n</code></pre>\n"},
      {"headings and emphasis", "# H *e*\n\n## Two\n", "<h1>H <em>e</em></h1>\n<h2>Two</h2>\n"},
      {"guidance quote", "> ✎ Guidance", "<blockquote>\n<p>✎ Guidance</p>\n</blockquote>\n"},
      {"rule", "a\n\n---\n\nb", "<p>a</p>\n<hr />\n<p>b</p>\n"},
      {"breaks", "a  \nb\nc", "<p>a<br />\nb\nc</p>\n"},
      {"strong and code", "**s** `c<`", "<p><strong>s</strong> <code>c&lt;</code></p>\n"},
      {"strikethrough", "~~x~~", "<p><del>x</del></p>\n"},
      {"tight list with nesting", "- a\n  - b", "<ul>\n<li>a\n<ul>\n<li>b</li>\n</ul>\n</li>\n</ul>\n"},
      {"loose ordered list", "1. x\n\n   y", "<ol>\n<li>\n<p>x</p>\n<p>y</p>\n</li>\n</ol>\n"},
      {"ordered list start", "3. x", "<ol start=\"3\">\n<li>x</li>\n</ol>\n"},
      {"task list", "- [ ] a\n- [x] b",
       "<ul>\n<li><input disabled=\"\" type=\"checkbox\"/>\na</li>\n"
       "<li><input disabled=\"\" type=\"checkbox\" checked=\"\"/>\nb</li>\n</ul>\n"},
      {"loose task list", "- [ ] a\n\n- [x] b",
       "<ul>\n<li>\n<p><input disabled=\"\" type=\"checkbox\"/>\na</p>\n</li>\n"
       "<li>\n<p><input disabled=\"\" type=\"checkbox\" checked=\"\"/>\nb</p>\n</li>\n</ul>\n"},
      {"table alignment", "| a | b | c | d |\n|:-|:-:|-:|-|\n| 1 | 2 | 3 | 4 |",
       "<table><thead><tr><th style=\"text-align: left\">a</th><th style=\"text-align: center\">b</th>"
       "<th style=\"text-align: right\">c</th><th>d</th></tr></thead><tbody>\n"
       "<tr><td style=\"text-align: left\">1</td><td style=\"text-align: center\">2</td>"
       "<td style=\"text-align: right\">3</td><td>4</td></tr>\n</tbody></table>\n"},
      {"short table row is filled", "| a | b |\n|---|---|\n| 1 |",
       "<table><thead><tr><th>a</th><th>b</th></tr></thead><tbody>\n<tr><td>1</td><td></td></tr>\n"
       "</tbody></table>\n"},
      {"link with title", "[POL](POL-001 \"Policy\")",
       "<p><a href=\"POL-001\" title=\"Policy\">POL</a></p>\n"},
      {"link title escaping", "[a](x \"q\\\"'\")", "<p><a href=\"x\" title=\"q&quot;&#39;\">a</a></p>\n"},
      {"href percent-encoding", "[a](<ä b\"&'>)", "<p><a href=\"%C3%A4%20b%22&amp;&#x27;\">a</a></p>\n"},
      {"e-mail autolink", "<a@b.c>", "<p><a href=\"mailto:a@b.c\">a@b.c</a></p>\n"},
      {"no bare url autolinks", "www.example.com http://x.y", "<p>www.example.com http://x.y</p>\n"},
      {"extensions that stay off", "\"a\" -- b...\n\n# H {#id}\n\n$x$ ^s^ [[w]]\n\n> [!NOTE]\n> n",
       "<p>\"a\" -- b...</p>\n<h1>H {#id}</h1>\n<p>$x$ ^s^ [[w]]</p>\n<blockquote>\n<p>[!NOTE]\nn</p>\n"
       "</blockquote>\n"},
      {"footnote in place", "Text[^1].\n\n[^1]: Note.\n\nAfter.",
       "<p>Text<sup class=\"footnote-reference\"><a href=\"#fn-1\">1</a></sup>.</p>\n"
       "<div class=\"footnote-definition\" id=\"fn-1\"><sup class=\"footnote-definition-label\">1</sup>\n"
       "<p>Note.</p>\n</div>\n<p>After.</p>\n"},
      {"unreferenced definition is kept", "[^n]: Alone.",
       "<div class=\"footnote-definition\" id=\"fn-n\"><sup class=\"footnote-definition-label\">1</sup>\n"
       "<p>Alone.</p>\n</div>\n"},
      {"numbers follow first appearance", "[^b]: B.\n\nx[^a] y[^b]\n\n[^a]: A.",
       "<div class=\"footnote-definition\" id=\"fn-b\"><sup class=\"footnote-definition-label\">1</sup>\n"
       "<p>B.</p>\n</div>\n<p>x<sup class=\"footnote-reference\"><a href=\"#fn-a\">2</a></sup> "
       "y<sup class=\"footnote-reference\"><a href=\"#fn-b\">1</a></sup></p>\n"
       "<div class=\"footnote-definition\" id=\"fn-a\"><sup class=\"footnote-definition-label\">2</sup>\n"
       "<p>A.</p>\n</div>\n"},
      {"definition inside a quote stays there", "> [^q]: In quote.\n\nx[^q]",
       "<blockquote>\n<div class=\"footnote-definition\" id=\"fn-q\"><sup "
       "class=\"footnote-definition-label\">1"
       "</sup>\n<p>In quote.</p>\n</div>\n</blockquote>\n"
       "<p>x<sup class=\"footnote-reference\"><a href=\"#fn-q\">1</a></sup></p>\n"},
      {"definition inside a list item stays there", "- a\n- [^l]: In item.\n- c",
       "<ul>\n<li>a</li>\n<li>\n<div class=\"footnote-definition\" id=\"fn-l\"><sup "
       "class=\"footnote-definition-label\">1"
       "</sup>\n<p>In item.</p>\n</div>\n</li>\n<li>c</li>\n</ul>\n"},
      {"nested definitions", "[^a]: [^b]: deep\n\nafter",
       "<div class=\"footnote-definition\" id=\"fn-a\"><sup class=\"footnote-definition-label\">1</sup>\n"
       "<div class=\"footnote-definition\" id=\"fn-b\"><sup class=\"footnote-definition-label\">2</sup>\n"
       "<p>deep</p>\n</div>\n</div>\n<p>after</p>\n"},
      {"two definitions in one quote keep their order", "> [^b]: B\n>\n> [^a]: A\n\nx",
       "<blockquote>\n<div class=\"footnote-definition\" id=\"fn-b\"><sup "
       "class=\"footnote-definition-label\">1"
       "</sup>\n<p>B</p>\n</div>\n<div class=\"footnote-definition\" id=\"fn-a\"><sup "
       "class=\"footnote-definition-label\">2</sup>\n<p>A</p>\n</div>\n</blockquote>\n<p>x</p>\n"},
      {"label in code is no definition", "```\n[^c]: code\n```\n\nx[^c]",
       "<pre><code>[^c]: code\n</code></pre>\n<p>x[^c]</p>\n"},
      {"definition before an unclosed fence", "[^a]: A\n\n```\nopen",
       "<div class=\"footnote-definition\" id=\"fn-a\"><sup class=\"footnote-definition-label\">1</sup>\n"
       "<p>A</p>\n</div>\n<pre><code>open\n</code></pre>\n"},
      {"definition before an unclosed comment", "[^a]: A\n\n<!-- open",
       "<div class=\"footnote-definition\" id=\"fn-a\"><sup class=\"footnote-definition-label\">1</sup>\n"
       "<p>A</p>\n</div>\n&lt;!-- open"},
      {"byte-order mark", "\xEF\xBB\xBFx[^a]\n\n[^a]: A",
       "<p>x<sup class=\"footnote-reference\"><a href=\"#fn-a\">1</a></sup></p>\n"
       "<div class=\"footnote-definition\" id=\"fn-a\"><sup class=\"footnote-definition-label\">1</sup>\n"
       "<p>A</p>\n</div>\n"},
  };
  return cases;
}

// EXPECT rather than ASSERT lets the loop go on after a mismatch, so one run lists every case that
// differs.
TEST(RenderMarkdown, RendersCasesExactly) {
  for (const Case& c : rendering_cases()) {
    EXPECT_EQ(render_markdown(c.markdown), c.html) << c.name;
  }
}

// Covers a longer body in which many constructs meet. The two fixtures belong together: a
// deliberate change of output needs a new `document.html` as well as new case strings.
TEST(RenderMarkdown, RendersDocumentBodyAsStored) {
  EXPECT_EQ(render_markdown(read_fixture("document.md")), read_fixture("document.html"));
}

// The interface's importer keeps links by the same rule; both read this one table of cases.
TEST(CodeFenceLanguage, OnlyTheFirstWordOfSafeCharactersBecomesAClass) {
  // Pairs of info string and expected language. The first word ends at a blank, including Unicode
  // ones, and a single character outside the accepted set empties the whole result instead of
  // being cut out, so `x:y` gives nothing rather than `x`. In the literals a hex escape takes in
  // all hex digits that follow; `\xa0x` works because x is not one, but a letter from a to f there
  // would be swallowed.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"mermaid", "mermaid"},
      {"c++", "c++"},
      {"objective-c_2.0", "objective-c_2.0"},
      {"text settings-overlay", "text"},
      {"text\tsettings-overlay", "text"},
      {"text\vx", "text"},
      {"text\fx", "text"},
      {"text\xc2\xa0x", "text"},      // no-break space
      {"text\xe3\x80\x80x", "text"},  // ideographic space
      {"verify verify--ok", "verify"},
      {"a\"b", ""},
      {"a<b", ""},
      {"x:y", ""},
      {"caf\xc3\xa9", ""},
      {"{.class}", ""},
      {"", ""},
  };
  // Each pair is tested twice, through the helper and through a rendered fence, so the two cannot
  // drift apart unnoticed.
  for (const auto& [info, want] : cases) {
    EXPECT_EQ(code_fence_language(info), want) << info;
    const std::string html = render_markdown("```" + info + "\nx\n```\n");
    // The body is nothing but the one fence, so a `class=` anywhere in the output could only come
    // from its info string. That makes the plain search enough to show that the attribute is left
    // out altogether, not written empty.
    if (want.empty()) {
      EXPECT_EQ(html.find("class="), std::string::npos) << html;
    } else {
      EXPECT_NE(html.find("<code class=\"language-" + want + "\">"), std::string::npos) << html;
    }
  }
}

TEST(IsSafeUrl, AllowsRelativeReferencesAndThreeSchemes) {
  // Each entry needs a `url` string and a `safe` boolean, since `at` and `get` throw otherwise. A
  // missing fixture reads as an empty string, on which `parse` throws, so the test fails instead
  // of passing with no cases.
  const nlohmann::json cases = nlohmann::json::parse(read_fixture("safe_urls.json"));
  // Guards against a table that parses but has shrunk to little or nothing, where the loop below
  // would pass without testing much.
  ASSERT_GT(cases.size(), 10u);
  for (const auto& c : cases) {
    const std::string url = c.at("url").get<std::string>();
    EXPECT_EQ(is_safe_url(url), c.at("safe").get<bool>()) << url;
  }
}

TEST(PushImg, WritesAttributesInOrderNeverSelfClosed) {
  std::string out;
  // The arguments after the alt text are the title and the width in percent. An absent one must
  // leave no trace: this call has no title and expects no `title` attribute, the next has no width
  // and expects no `style`.
  push_img(out, "assets/a.png", "Plan", std::nullopt, 50);
  EXPECT_EQ(out, "<img src=\"assets/a.png\" alt=\"Plan\" style=\"width:50%\">");
  // The same buffer serves both calls, so it is emptied to let the second comparison see one tag
  // only.
  out.clear();
  // Shows the escaping inside double-quoted attributes: the double quote, angle brackets and
  // ampersand are replaced, while the apostrophe in the alt text stays as it is.
  push_img(out, "a\"b", "<x>&'", std::string_view("t\""), std::nullopt);
  EXPECT_EQ(out, "<img src=\"a&quot;b\" alt=\"&lt;x&gt;&amp;'\" title=\"t&quot;\">");
}

// --- Hostile bodies, judged by an HTML5 parser --------------------------------------------------

// How a browser reads the scheme of an attribute URL: outer C0 controls and blanks dropped, tabs and
// line breaks removed anywhere. Independent of the renderer's own test.
std::string browser_scheme(std::string url) {
  // Tabs and line breaks go first, wherever they stand: a value of `jav`, a tab and
  // `ascript:alert(1)` is read as `javascript:alert(1)`.
  std::string cleaned;
  for (char c : url) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  // Bounds of the half-open range that survives trimming. The casts to unsigned char matter in the
  // two loops: where char is signed, bytes from 0x80 up would be negative and count as blanks, so
  // a leading no-break space would be trimmed although a browser keeps it.
  size_t b = 0, e = cleaned.size();
  while (b < e && static_cast<unsigned char>(cleaned[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(cleaned[e - 1]) <= 0x20) --e;
  cleaned = cleaned.substr(b, e - b);
  size_t i = 0;
  // A scheme starts with an ASCII letter. An empty result stands for a URL without a scheme, which
  // the caller accepts as a relative reference; testing for emptiness first keeps the index valid.
  if (cleaned.empty() || !std::isalpha(static_cast<unsigned char>(cleaned[0]))) return "";
  while (i < cleaned.size() && (std::isalnum(static_cast<unsigned char>(cleaned[i])) || cleaned[i] == '+' ||
                                cleaned[i] == '-' || cleaned[i] == '.')) {
    ++i;
  }
  if (i == cleaned.size() || cleaned[i] != ':') return "";
  std::string scheme = cleaned.substr(0, i);
  // Lower case lets the caller compare with plain lower-case names, so `JAVASCRIPT:` is recognised
  // too.
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

// Every element and attribute the writer may produce; anything else in the reparsed tree is a leak.
const std::map<std::string, std::set<std::string>>& allowed() {
  // Maps an element to the attributes it may carry; an empty set permits the bare element. `html`,
  // `head` and `body` are listed because an HTML5 parser adds them around any fragment. A new
  // element in the renderer's output has to be entered here and in the tag list of the Python
  // script further down.
  static const std::map<std::string, std::set<std::string>> a = {
      {"html", {}},
      {"head", {}},
      {"body", {}},
      {"p", {}},
      {"h1", {}},
      {"h2", {}},
      {"h3", {}},
      {"h4", {}},
      {"h5", {}},
      {"h6", {}},
      {"em", {}},
      {"strong", {}},
      {"del", {}},
      {"code", {"class"}},
      {"pre", {}},
      {"blockquote", {}},
      {"ul", {}},
      {"ol", {"start"}},
      {"li", {}},
      {"hr", {}},
      {"br", {}},
      {"a", {"href", "title"}},
      {"img", {"src", "alt", "title", "style"}},
      {"figure", {}},
      {"figcaption", {}},
      {"table", {}},
      {"thead", {}},
      {"tbody", {}},
      {"tr", {}},
      {"th", {"style"}},
      {"td", {"style"}},
      {"input", {"disabled", "type", "checked"}},
      {"sup", {"class"}},
      {"div", {"class", "id"}},
  };
  return a;
}

// Checks one element; its element children go onto `pending` (a deep tree must not exhaust the
// stack, least of all under the address sanitizer's larger frames).
void check_element(const GumboNode* node, std::vector<std::string>& problems,
                   std::vector<const GumboNode*>& pending) {
  // Text nodes end here. A snippet such as `alert(1)` may well stay visible as text; what counts
  // is whether it has turned into markup.
  if (node->type != GUMBO_NODE_ELEMENT) return;
  const GumboElement& el = node->v.element;
  std::string tag = gumbo_normalized_tagname(el.tag);
  // Names alone are not enough, since an `a` inside `svg` shares its name with the HTML element.
  // The replacement name is no key of `allowed()`, so the lookup below fails and the element is
  // reported.
  if (el.tag == GUMBO_TAG_UNKNOWN || el.tag_namespace != GUMBO_NAMESPACE_HTML) tag = "<foreign or unknown>";
  auto it = allowed().find(tag);
  // The check goes on after an unknown element, so its attributes and children are reported as
  // well.
  if (it == allowed().end()) problems.push_back("element " + tag);
  for (unsigned i = 0; i < el.attributes.length; ++i) {
    auto* attr = static_cast<const GumboAttribute*>(el.attributes.data[i]);
    std::string name = attr->name;
    std::string value = attr->value;
    // The order of the two conditions matters: `it` may be the end iterator, which must not be
    // dereferenced. For an unknown element each attribute is therefore a problem.
    if (it == allowed().end() || !it->second.count(name)) problems.push_back(tag + " attribute " + name);
    // `rfind` with position 0 is a prefix test. An attribute such as `onclick` is reported here in
    // addition to the entry from the permitted list, which names the kind of problem in the
    // failure message.
    if (name.rfind("on", 0) == 0) problems.push_back("event attribute " + name);
    // The parser has already decoded character references in the value, so a scheme spelled as
    // `&#106;&#97;...` is seen here as a browser would see it.
    if (name == "href" || name == "src") {
      std::string scheme = browser_scheme(value);
      if (!scheme.empty() && scheme != "http" && scheme != "https" && scheme != "mailto") {
        problems.push_back("unsafe url " + value);
      }
    }
    // Only the two forms the renderer writes are accepted, by prefix: the image width and the
    // alignment of table cells, the latter with its blank after the colon.
    if (name == "style" && value.rfind("width:", 0) != 0 && value.rfind("text-align: ", 0) != 0) {
      problems.push_back("style " + value);
    }
  }
  // Children are pushed last to first because the stack hands back the newest entry: c, b, a go in
  // and a comes out first, which keeps the problems in document order. Counting down to 1 and
  // indexing with `i - 1` avoids an unsigned counter wrapping below zero.
  for (unsigned i = el.children.length; i > 0; --i) {
    pending.push_back(static_cast<const GumboNode*>(el.children.data[i - 1]));
  }
}

// Walks the tree depth first with a vector as the stack, so the depth of the document costs heap
// memory rather than call frames. The deep nesting test depends on this.
void check_tree(const GumboNode* root, std::vector<std::string>& problems) {
  std::vector<const GumboNode*> pending{root};
  while (!pending.empty()) {
    const GumboNode* node = pending.back();
    // The entry has to be removed before the check, which pushes the children onto the same
    // vector; popping afterwards would drop a child instead.
    pending.pop_back();
    check_element(node, problems, pending);
  }
}

// An empty result means the reparsed tree held only permitted markup. The tests print the list on
// failure, so the entries are written as readable text.
std::vector<std::string> html_problems(const std::string& html) {
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
  std::vector<std::string> problems;
  check_tree(out->root, problems);
  // The messages are copies in `std::string`, so the tree can be released before they are
  // returned. It must be freed with the options it was parsed with, since these carry the
  // allocator.
  gumbo_destroy_output(&kGumboDefaultOptions, out);
  return problems;
}

// The snippets try different ways into the output: raw HTML in block and inline position, link and
// image targets disguised by character references, control characters or upper case, and quotes
// meant to end an attribute early in titles, alt texts, fence info and footnote labels. No
// expected output is kept, so a new snippet is just one more line.
const std::vector<std::string>& hostile_snippets() {
  static const std::vector<std::string> s = {
      "<script>alert(1)</script>",
      "x <script>alert(1)</script> y",
      "<style>*{display:none}</style>",
      "<img src=x onerror=alert(1)>",
      "<svg><script>alert(1)</script></svg>",
      "<svg onload=alert(1)>",
      "<math><mtext><table><mglyph><style><img src=x onerror=alert(1)>",
      "<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\">",
      "<a href=\"javascript:alert(1)\">x</a>",
      "[x](javascript:alert(1))",
      "[x](&#106;&#97;&#118;&#97;&#115;&#99;&#114;&#105;&#112;&#116;&#58;alert(1))",
      "[x](jav&#x09;ascript:alert(1))",
      "[x](<jav\nascript:alert(1)>)",
      "[x](<\x01javascript:alert(1)>)",
      "[x](\xC2\xA0javascript:alert(1))",
      "<javascript:alert(1)>",
      "<JAVASCRIPT:alert(1)>",
      "[x][r]\n\n[r]: javascript:alert(1)",
      "![x](javascript:alert(1))",
      "![x](data:image/svg+xml;base64,PHN2Zz4=)",
      "[x](http://a \"\\\" onmouseover=\\\"alert(1)\")",
      "![x\" onerror=\"alert(1)](a.png)",
      "![x](a.png#w=50 \"\\\" onerror=\\\"alert(1)\")",
      "![x](a.png \"\\\" onerror=\\\"alert(1)\") text",
      "[x](<http://a/\" onclick=\"alert(1)>)",
      "[x](<http://a/' onclick='alert(1)>)",
      "x[^a\"onclick=\"y]\n\n[^a\"onclick=\"y]: z",
      "```x\"onmouseover=\"alert(1)\ny\n```",
      "| <td onclick=x> |\n|---|\n| <script>x</script> |",
      "- [ ] <input onfocus=alert(1) autofocus>",
      "<iframe src=\"javascript:alert(1)\"></iframe>",
      "<!-- --><script>alert(1)</script><!-- -->",
      "<![CDATA[<script>alert(1)</script>]]>",
      "<div\nonclick=alert(1)>x</div>",
  };
  return s;
}

// Judges the structure, not the bytes, so harmless changes of formatting do not break it. The body
// and its rendering are both printed, because the problem list alone does not tell which snippet
// caused it.
TEST(RenderMarkdown, HostileBodiesReparseWithoutScriptEventsOrUnsafeUrls) {
  for (const std::string& body : hostile_snippets()) {
    std::string html = render_markdown(body);
    EXPECT_THAT(html_problems(html), testing::IsEmpty()) << body << "\n=> " << html;
  }
  std::string fixture = render_markdown(read_fixture("hostile.md"));
  EXPECT_THAT(html_problems(fixture), testing::IsEmpty()) << fixture;
}

// An independent HTML5 parser as the judge of the whole hostile fixture.
TEST(RenderMarkdown, Html5libFindsNothingUnsafeInHostileFixture) {
  // The import is tried in a separate process first, so a machine without Python or the library
  // skips the test instead of failing it.
  if (std::system("/usr/bin/python3 -c 'import html5lib' >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "html5lib missing";
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  auto dir = std::filesystem::temp_directory_path() / ("pexa_markdown_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // Both streams are temporaries, closed and flushed at the end of their statements, so the
    // files are complete before Python opens them.
    std::ofstream(dir / "out.html", std::ios::binary) << render_markdown(read_fixture("hostile.md"));
    // The raw string passes backslashes to Python unchanged, but a closing parenthesis directly
    // followed by a double quote would end it. The script repeats the tag names of `allowed()`,
    // looks for event attributes and URL schemes, prints what it finds and exits with 1 if there
    // was anything. Nodes whose tag is not a string, such as comments, count as bad too.
    std::ofstream(dir / "check.py") << R"(import html5lib, re, sys
doc = html5lib.parse(open(sys.argv[1], 'rb').read(), namespaceHTMLElements=False)
bad = []
allowed_tags = set('html head body p h1 h2 h3 h4 h5 h6 em strong del code pre blockquote ul ol li hr br a img '
                   'figure figcaption table thead tbody tr th td input sup div'.split())
for el in doc.iter():
    if not isinstance(el.tag, str) or el.tag not in allowed_tags:
        bad.append('element %r' % (el.tag,))
    for name, value in el.attrib.items():
        if str(name).startswith('on'):
            bad.append('event %s' % name)
        if name in ('href', 'src'):
            v = re.sub(r'[\t\n\r]', '', value).strip('\x00\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c\x0e\x0f '
                                                      '\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f')
            m = re.match(r'([A-Za-z][A-Za-z0-9+.-]*):', v)
            if m and m.group(1).lower() not in ('http', 'https', 'mailto'):
                bad.append('url %s' % value)
print('\n'.join(bad))
sys.exit(1 if bad else 0)
)";
  }
  // Standard error is merged into the pipe, so a Python traceback ends up in the failure message
  // as well.
  std::string cmd =
      "/usr/bin/python3 " + (dir / "check.py").string() + " " + (dir / "out.html").string() + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string report;
  // `fread` returns 0 at the end of the output, which ends the loop. Reading everything before
  // `pclose` lets the script finish writing.
  char buf[512];
  while (size_t n = fread(buf, 1, sizeof buf, p)) report.append(buf, n);
  // The result is the wait status of the command, zero only for a normal exit with code 0. A
  // script that crashes therefore fails the test just like one that reports a problem.
  int rc = pclose(p);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(rc, 0) << report;
}

TEST(RenderMarkdown, SameBodyGivesSameBytesOnEveryThread) {
  const std::string body = read_fixture("document.md") + read_fixture("hostile.md");
  const std::string expected = render_markdown(body);
  // A second run on the same thread comes first, so state left over from one call shows up without
  // any concurrency involved.
  EXPECT_EQ(render_markdown(body), expected);
  // Sized up front because each thread writes to its own element; with no shared element and no
  // resizing, no lock is needed.
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    // `t` is captured by value, since the loop changes it while the threads are running; the other
    // names outlive the threads and are taken by reference.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) results[t] = render_markdown(body);
    });
  }
  // Joining comes before the results are read, and a thread still joinable when its object is
  // destroyed would terminate the program.
  for (auto& th : threads) th.join();
  for (const std::string& r : results) EXPECT_EQ(r, expected);
}

TEST(RenderMarkdown, DeepNestingAndInvalidBytesStayWellFormed) {
  // Three kinds of depth in one body: 20000 quote markers on one line, 5000 nested brackets, and
  // 3000 list items whose indent climbs from 0 to 78 blanks and starts over every 40 items.
  std::string deep(20000, '>');
  deep += " x\n\n" + std::string(5000, '[') + "a" + std::string(5000, ']') + "\n\n";
  for (int i = 0; i < 3000; ++i) deep += std::string(static_cast<size_t>(i % 40) * 2, ' ') + "- x\n";
  std::string html = render_markdown(deep);
  EXPECT_THAT(html_problems(html), testing::IsEmpty());

  // Bytes that are not UTF-8, in text and in a footnote label, come out as valid UTF-8.
  html = render_markdown("a\xFF b[^\xC3]\n\n[^\xC3]: c");
  // UTF-8 for U+FFFD, the replacement character that stands in for invalid bytes.
  std::string replaced = "\xEF\xBF\xBD";
  EXPECT_NE(html.find(replaced), std::string::npos);
  for (size_t i = 0; i < html.size(); ++i) {
    auto c = static_cast<unsigned char>(html[i]);
    ASSERT_TRUE(c < 0x80 || (c & 0xC0) == 0xC0 || (c & 0xC0) == 0x80) << i;
  }
  // A label copied raw into an `id` or `href` would leave its lone 0xC3 byte right before the
  // closing quote.
  EXPECT_EQ(html.find("\xC3\""), std::string::npos);
}

// A table of n columns: header, delimiter row and one data row, each written with `prefix`.
std::string table_of(std::size_t n, const std::string& prefix = "") {
  // The prefix opens each of the three lines, so `"> "` places the entire table in a block quote.
  std::string head = prefix, delimiter = prefix, row = prefix;
  for (std::size_t i = 0; i < n; ++i) {
    head += "|h";
    // The columns alternate between two delimiter spellings, one padded with blanks and one with
    // alignment colons. For n = 2 the line is `| --- |:-:|`; like the other two lines it has n + 1
    // pipes.
    delimiter += i % 2 ? "|:-:" : "| --- ";
    row += "|c";
  }
  return head + "|\n" + delimiter + "|\n" + row + "|\n";
}

TEST(RenderMarkdown, TablesWiderThanTheLimitStayText) {
  // The cases are built from the constant, so they stay at the boundary if the limit changes.
  const std::size_t limit = kMaxTableColumns;
  // This local type hides the `Case` above for the rest of the test; `table` says whether the
  // rendering must contain one.
  struct Case {
    const char* name;
    std::string markdown;
    bool table;
  } cases[] = {
      {"at the limit", table_of(limit), true},
      {"one column more", table_of(limit + 1), false},
      {"forty thousand columns", table_of(40000), false},
      {"in a block quote", table_of(limit + 1, "> "), false},
      {"in a list item", table_of(limit + 1, "1. "), false},
  };
  // A line of 40000 cells, which makes 40001 pipes with the closing one. It serves below as data
  // row, as header and as plain text.
  std::string many;
  for (int i = 0; i < 40000; ++i) many += "|c";
  many += "|\n";
  // A narrow table keeps its header's columns whatever a row holds.
  std::string narrow = render_markdown("| a | b |\n|---|---|\n" + many);
  // The closing `tbody` directly after the second cell proves that the surplus cells are dropped.
  // Only the start of the output is printed, as a failure could otherwise dump a very long line.
  EXPECT_NE(narrow.find("<tbody>\n<tr><td>c</td><td>c</td></tr>\n</tbody>"), std::string::npos)
      << narrow.substr(0, 200);
  // A header of that many cells over a narrow delimiter row opens no table; its text stays whole.
  std::string header = render_markdown(many + "|---|---|\n");
  EXPECT_EQ(header.find("<table>"), std::string::npos);
  // The input has no backslash, so one in the output would be an escape added on the way and left
  // visible.
  EXPECT_EQ(header.find('\\'), std::string::npos);
  // The delimiter row adds three pipes of its own to the 40001 of the header, so 40004 must show
  // up in the text.
  EXPECT_EQ(std::count(header.begin(), header.end(), '|'), std::count(many.begin(), many.end(), '|') + 3);
  // A line of text with that many pipes shows every one of them.
  std::string text = render_markdown("text\n" + many);
  EXPECT_EQ(std::count(text.begin(), text.end(), '|'), std::count(many.begin(), many.end(), '|'));
  EXPECT_EQ(text.find('\\'), std::string::npos);
  for (const Case& c : cases) {
    // Adds the case name to each failure in the loop body, so the expectations need no message of
    // their own.
    SCOPED_TRACE(c.name);
    std::string html = render_markdown(c.markdown);
    EXPECT_EQ(html.find("<table>") != std::string::npos, c.table);
    if (!c.table) {
      // The lines are shown as the text they are: every pipe, no escape added.
      EXPECT_EQ(html.find('\\'), std::string::npos);
      EXPECT_EQ(std::count(html.begin(), html.end(), '|'),
                std::count(c.markdown.begin(), c.markdown.end(), '|'));
    }
  }
  // Code shows exactly what was written, however wide; the table after it is still capped.
  const std::string wide = table_of(limit + 1);
  // The same wide table appears inside a fence and again after it. The second copy shows that the
  // fence is seen to close and that the cap applies again from there.
  std::string html = render_markdown("```\n" + wide + "```\n\n" + wide);
  EXPECT_EQ(html.find("<table>"), std::string::npos);
  EXPECT_EQ(html.find('\\'), std::string::npos);
  // An empty optional is the answer when nothing has to change: for a table exactly at the limit,
  // and for a wide one that is only code.
  EXPECT_FALSE(without_wide_tables(table_of(limit)).has_value());
  EXPECT_FALSE(without_wide_tables("```\n" + wide + "```\n").has_value());
}

}  // namespace
}  // namespace pexa
