/*
 * Builds knowledge pages that keep the rules, spoils them one place at a time and compares what
 * check_nodes reports with the exact message expected. The good pages are derived from kNodePlan
 * and kSectionKeys, so they follow the tables when those change, while the expected messages are
 * written out by hand. A page travels from good_node, often through replace, into a Block and then
 * through defect_of, which fills a single language. Two tests look at the program's own content
 * instead: one runs the compiled-in check, the other a typography scan that is defined here and
 * tried on small samples first.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "knowledge/check.h"
#include "knowledge/data.h"
#include "knowledge/nodes.h"

namespace pexa::knowledge {
namespace {

// Turns the plan's plain list into the quoted form of the page head: 4.2, 7.5.3 becomes "4.2",
// "7.5.3". An empty list gives an empty string.
std::string quoted_clauses(std::string_view list) {
  std::string out;
  while (!list.empty()) {
    const std::size_t comma = list.find(", ");
    out += (out.empty() ? "\"" : ", \"") + std::string(list.substr(0, comma)) + "\"";
    // Without a further comma the rest was the last clause, and the empty view ends the loop;
    // otherwise 2 skips the comma and its space.
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 2);
  }
  return out;
}

// The defect cases search for pieces of this text, such as "A paragraph", "plain prose", "(4.1)"
// and "(4.2, 7.5.3)". Rewording it makes their replacements fail, and changing its length moves
// the page sizes against the limits.
const std::string kFiller =
    "A paragraph of plain prose about the clause, with **bold** words, a reference to the context (4.1) and "
    "to "
    "several clauses at once (4.2, 7.5.3). It stays well inside the rules for the pages. ";

// A text that passes every check for the node at `place` (1 to 30).
std::string good_node(std::size_t place, std::string_view lang = "en", int paragraphs = 4) {
  // Places count from 1 and the table from 0, so place 3 reads entry 2; a place of 0 would read
  // outside the table.
  const NodePlan& plan = kNodePlan[place - 1];
  // The check compares only English titles with the plan, so the other languages get a made-up
  // one.
  const std::string title = lang == "en" ? std::string(plan.english_title) : "Titel " + std::string(plan.id);
  std::string text = "---\nid: " + std::string(plan.id) + "\ntitle: \"" + title +
                     "\"\neditions:\n  iso9001-2015: [" + quoted_clauses(plan.clauses) + "]\n---\n\n";
  // Sections are written in table order, which puts in_plain_words first. A replacement in the
  // filler changes the first match, so the expected messages name that section.
  for (std::string_view key : kSectionKeys) {
    text += "<!-- pexa:" + std::string(key) + " -->\n";
    // The paragraph count steers the page size: the default of 4 fits between 6144 and 11000
    // bytes, while the size cases use 1 to fall below and 7 to go above.
    for (int i = 0; i < paragraphs; ++i) text += kFiller + "\n\n";
    // A list and a table in the good page show that this markup is accepted.
    if (key == "common_traps") text += "- one trap\n- another trap\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
    // Nodes planned with a service example need this second section directly after the general
    // one; on other nodes the check refuses it.
    if (key == "worked_example" && plan.service_example)
      text += "<!-- pexa:worked_example profile=service -->\n" + kFiller + "\n\n";
  }
  return text;
}

// The leading zero keeps the place at two digits, as the check demands: place 3 gives
// 03-qms-scope.md, place 21 starts with 21.
std::string file_name(std::size_t place) {
  return (place < 10 ? "0" : "") + std::to_string(place) + "-" + std::string(kNodePlan[place - 1].id) + ".md";
}

// Changes the first occurrence only. A piece that is not found fails the test and returns the text
// as it was, so a case cannot quietly run on a page without its defect.
std::string replace(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Names and texts belong together by index. views() runs over the names and reads the text at the
// same index, so there must be at least as many texts as names.
struct Block {
  std::vector<std::string> names, texts;
  std::vector<NodeText> views() const {
    std::vector<NodeText> out;
    for (std::size_t i = 0; i < names.size(); ++i) out.push_back({names[i], texts[i]});
    return out;
  }
};

// The first defect of one language's block (the other blocks empty).
std::optional<std::string> defect_of(std::string_view lang, const Block& block,
                                     std::vector<std::string_view> complete = {}) {
  const std::vector<NodeText> v = block.views();
  // Only en, de and fr are mapped here; with another language the set stays empty and the block is
  // not looked at.
  NodeSet set;
  if (lang == "en") set.en = v;
  if (lang == "de") set.de = v;
  if (lang == "fr") set.fr = v;
  return check_nodes(set, complete);
}

TEST(KnowledgeCheck, TheProgramsOwnContentPasses) { EXPECT_EQ(check_compiled_in(), std::nullopt); }

// Builds one page for each of the 30 places, so the block can be declared complete, then shows
// what a block with gaps reports.
TEST(KnowledgeCheck, GoodTextsPassAndACompleteBlockListsEverySubClauseOnce) {
  Block all;
  for (std::size_t place = 1; place <= 30; ++place) {
    all.names.push_back(file_name(place));
    all.texts.push_back(good_node(place, "de"));
    // Checks the built pages against the size limits first, so that a change to the filler or the
    // tables shows up here with its number and not as a defect further down.
    ASSERT_GE(all.texts.back().size(), 6144u);
    ASSERT_LE(all.texts.back().size(), 11000u);
  }
  EXPECT_EQ(defect_of("de", all, {"de"}), std::nullopt);

  // A partial block passes until its language is declared complete.
  Block some{{file_name(3), file_name(21)}, {good_node(3, "fr"), good_node(21, "fr")}};
  EXPECT_EQ(defect_of("fr", some), std::nullopt);
  EXPECT_EQ(defect_of("fr", some, {"fr"}), "knowledge block fr holds 2 of 30 nodes");
  // A language declared complete is counted even when its block is empty.
  EXPECT_EQ(defect_of("fr", Block{}, {"fr"}), "knowledge block fr holds 0 of 30 nodes");
}

TEST(KnowledgeCheck, EachDefectFailsWithItsMessage) {
  const std::string scope = good_node(3);    // qms-scope, no service example
  const std::string context = good_node(1);  // organizational-context, with one
  const std::string where = "knowledge file en/" + file_name(3) + ": ";
  // An empty message marks the two size cases. Their text contains the page's byte count, which
  // shifts with the filler, so only its beginning and end are compared.
  struct Case {
    const char* name;
    std::size_t place;
    std::string text;
    std::string message;
  };
  // Each row differs from a good page in one respect, so the first defect reported is the one
  // meant. The parser's message names the node, the others name the file. In a list of clauses
  // only the wrong one is cited: (4.2, 7.5.4) reports 7.5.4.
  const std::vector<Case> cases = {
      {"a parser defect", 3, replace(scope, "<!-- pexa:common_traps -->", "<!-- pexa:traps -->"),
       "knowledge node qms-scope: unknown section marker traps"},
      {"too short", 3, good_node(3, "en", 1), ""},
      {"too long", 3, good_node(3, "en", 7), ""},
      {"carriage returns", 3, replace(scope, "\n\n<!-- pexa:why", "\r\n\r\n<!-- pexa:why"),
       where + "carriage return (use line feeds only)"},
      {"wrong id", 3, replace(scope, "id: qms-scope", "id: scope"),
       where + "id is scope, expected qms-scope"},
      {"wrong English title", 3, replace(scope, "title: \"The scope\"", "title: \"Scope\""),
       where + "the English title is \"The scope\""},
      {"other clause list", 3, replace(scope, "[\"4.3\"]", "[\"4.3\", \"4.4\"]"),
       where + "editions must list exactly 4.3"},
      {"block form list", 3, replace(scope, "  iso9001-2015: [\"4.3\"]", "  iso9001-2015:\n    - \"4.3\""),
       where + "the head must be the lines id, title, editions and \"  iso9001-2015: [\"4.3\"]\""},
      {"unquoted clauses", 3, replace(scope, "[\"4.3\"]", "[4.3]"),
       where + "the head must be the lines id, title, editions and \"  iso9001-2015: [\"4.3\"]\""},
      {"extra head key", 3, replace(scope, "editions:\n", "author: me\neditions:\n"),
       where + "the head must be the lines id, title, editions and \"  iso9001-2015: [\"4.3\"]\""},
      {"marker without the space", 3,
       replace(scope, "<!-- pexa:minimum_to_pass -->", "<!-- pexa:minimum_to_pass-->"),
       where + "marker \"<!-- pexa:minimum_to_pass-->\" is not written \"<!-- pexa:minimum_to_pass -->\""},
      {"indented marker", 3,
       replace(scope, "<!-- pexa:minimum_to_pass -->", " <!-- pexa:minimum_to_pass -->"),
       where + "marker \" <!-- pexa:minimum_to_pass -->\" is not written \"<!-- pexa:minimum_to_pass -->\""},
      {"marker with two words", 3,
       replace(scope, "<!-- pexa:minimum_to_pass -->", "<!-- pexa:minimum_to_pass now -->"),
       where +
           "marker \"<!-- pexa:minimum_to_pass now -->\" is not written \"<!-- pexa:minimum_to_pass -->\""},
      {"bare profile", 3,
       replace(scope, "<!-- pexa:worked_example -->", "<!-- pexa:worked_example profile= -->"),
       where + "marker \"<!-- pexa:worked_example profile= -->\" has an empty profile"},
      {"profile on another section", 3,
       replace(scope, "<!-- pexa:common_traps -->", "<!-- pexa:common_traps profile=service -->"),
       where + "section common_traps carries a profile"},
      {"service example where none belongs", 3,
       replace(scope, "<!-- pexa:how_pexa_covers_it -->",
               "<!-- pexa:worked_example profile=service -->\nMore.\n\n<!-- pexa:how_pexa_covers_it -->"),
       where + "needs one worked_example section without a profile"},
      {"missing service example", 1, replace(context, "<!-- pexa:worked_example profile=service -->", ""),
       "knowledge file en/" + file_name(1) +
           ": needs two worked_example sections, the second with profile=service"},
      {"service example of another profile", 1,
       replace(context, "<!-- pexa:worked_example profile=service -->",
               "<!-- pexa:worked_example profile=retail -->"),
       "knowledge file en/" + file_name(1) +
           ": needs two worked_example sections, the second with profile=service"},
      {"unknown clause cited", 3, replace(scope, "(4.1)", "(4.9)"),
       where + "section in_plain_words cites (4.9), which is no clause of the model"},
      {"unknown clause in a list", 3, replace(scope, "(4.2, 7.5.3)", "(4.2, 7.5.4)"),
       where + "section in_plain_words cites (7.5.4), which is no clause of the model"},
      {"malformed number", 3, replace(scope, "(4.1)", "(4..1)"),
       where + "section in_plain_words cites (4..1), which is no clause of the model"},
      {"link", 3, replace(scope, "plain prose", "[plain prose](https://example.org)"),
       where + "section in_plain_words holds a link"},
      {"autolink", 3, replace(scope, "plain prose", "<https://example.org>"),
       where + "section in_plain_words holds a link"},
      {"footnote", 3, replace(scope, "plain prose", "plain prose[^1]\n\n[^1]: A note.\n\n"),
       where + "section in_plain_words holds a link"},
      {"image", 3, replace(scope, "plain prose", "![a](assets/x.png)"),
       where + "section in_plain_words holds an image"},
      {"raw HTML block", 3, replace(scope, "A paragraph", "<div>A paragraph</div>\n\nA paragraph"),
       where + "section in_plain_words holds raw HTML"},
      {"inline HTML", 3, replace(scope, "plain prose", "<b>plain</b> prose"),
       where + "section in_plain_words holds raw HTML"},
  };
  for (const Case& c : cases) {
    // No language is declared complete, so a block of a single page raises no defect about its
    // count.
    const std::optional<std::string> d = defect_of("en", Block{{file_name(c.place)}, {c.text}});
    // Stops the test when no defect was found, because the lines below read the value.
    ASSERT_TRUE(d) << c.name;
    if (c.message.empty()) {
      EXPECT_TRUE(d->starts_with(where) && d->ends_with(" bytes, not within 6144 to 11000"))
          << c.name << ": " << *d;
    } else {
      EXPECT_EQ(*d, c.message) << c.name;
    }
  }

  // Parentheses that hold no clause number are prose; a chapter and a four-part clause are clauses.
  for (const char* fine : {"(three people)", "(see 4.2)", "(ISO 9001:2015)", "(8)", "(7.1.5.1)", "()"}) {
    EXPECT_EQ(defect_of("en", Block{{file_name(3)}, {replace(scope, "(4.1)", fine)}}), std::nullopt) << fine;
  }
  // The counterpart to (8) above: a bare number is taken as a chapter, and 3 is not one the check
  // accepts. Only the presence of a defect is tested, not its wording.
  EXPECT_TRUE(defect_of("en", Block{{file_name(3)}, {replace(scope, "(4.1)", "(3)")}}));
}

// The two digits at the start of the name decide the place, and the rest of the name must match
// the node planned there.
TEST(KnowledgeCheck, FilesSitAtTheirPlaceInTableOrder) {
  const std::string scope = good_node(3);
  struct Case {
    const char* name;
    Block block;
    std::string message;
  };
  // Places must rise strictly within a block: 03 after 04 and 03 after 03 give the same message,
  // which names the later file.
  const std::vector<Case> cases = {
      {"name of another node",
       {{"03-interested-parties.md"}, {scope}},
       "knowledge file en/03-interested-parties.md: the node at place 03 is qms-scope: name the file "
       "03-qms-scope.md"},
      {"place beyond the table",
       {{"31-qms-scope.md"}, {scope}},
       "knowledge file en/31-qms-scope.md: no node has the place 31"},
      {"place zero",
       {{"00-qms-scope.md"}, {scope}},
       "knowledge file en/00-qms-scope.md: no node has the place 00"},
      {"no place",
       {{"qms-scope.md"}, {scope}},
       "knowledge file en/qms-scope.md: the name must begin with its two-digit place and \"-\""},
      {"out of order",
       {{file_name(4), file_name(3)}, {good_node(4), scope}},
       "knowledge file en/" + file_name(3) + ": out of table order"},
      {"twice",
       {{file_name(3), file_name(3)}, {scope, scope}},
       "knowledge file en/" + file_name(3) + ": out of table order"},
  };
  for (const Case& c : cases) EXPECT_EQ(defect_of("en", c.block), c.message) << c.name;
  // Titles are free in the other languages.
  EXPECT_EQ(defect_of("de", Block{{file_name(3)}, {replace(scope, "The scope", "Der Anwendungsbereich")}}),
            std::nullopt);
}

// Finds a French or Italian typography slip in a body: a straight apostrophe, or in French an
// ordinary space before ; : ! or ?. Table delimiter rows (":---:") are markup, not prose.
std::optional<std::string> typography_slip(std::string_view lang, std::string_view text) {
  // The search starts behind the four characters of the opening "---" line and finds the closing
  // one. The head is left out because its title may hold a straight apostrophe; a text without a
  // closing line is scanned whole.
  const std::size_t head_end = text.find("\n---\n", 4);
  std::string_view body = head_end == std::string_view::npos ? text : text.substr(head_end + 5);
  // Counts from the line after the head, so the reported number is not the line in the whole file.
  int line_no = 0;
  while (!body.empty()) {
    const std::size_t nl = body.find('\n');
    const std::string_view line = body.substr(0, nl);
    // Moves on before the line is examined, so the continue statements below cannot repeat it; a
    // last line without a line feed leaves the body empty and ends the loop.
    body = nl == std::string_view::npos ? std::string_view() : body.substr(nl + 1);
    ++line_no;
    // Also passes over empty lines. A delimiter row such as "| :--- |" would otherwise count as a
    // space before a colon in French.
    if (line.find_first_not_of("|:- ") == std::string_view::npos) continue;
    if (line.find('\'') != std::string_view::npos)
      return "straight apostrophe in body line " + std::to_string(line_no);
    // Italian is held to the apostrophe rule alone.
    if (lang != "fr") continue;
    // Starts at 1 because it looks back one byte: in "Deux volets :" the colon at index 12 follows
    // the space at 11. A narrow no-break space ends in the byte AF, so it is not mistaken for an
    // ordinary one, and a sign with no space before it passes too.
    for (std::size_t i = 1; i < line.size(); ++i)
      if (line[i - 1] == ' ' && std::string_view(";:!?").find(line[i]) != std::string_view::npos)
        return "ordinary space before '" + std::string(1, line[i]) + "' in body line " +
               std::to_string(line_no);
  }
  return std::nullopt;
}

// Tries the scan on samples with a known result before trusting it with the program's own French
// and Italian pages.
TEST(KnowledgeCheck, FrenchAndItalianBodiesKeepTheirTypography) {
  struct Case {
    std::string_view lang, body;
    bool slip;
  };
  const Case cases[] = {
      {"fr", "L\u2019audit\u202f: oui\u202f; non\u202f! vraiment\u202f?", false},
      {"fr", "| a | b |\n|:---|---:|\n| 1 | 2 |", false},
      {"fr", "L'audit", true},
      {"fr", "Deux volets :", true},
      {"fr", "Vraiment ?", true},
      {"it", "L\u2019audit interno: sì", false},
      {"it", "L'audit", true},
  };
  for (const Case& c : cases) {
    // The title carries a straight apostrophe on purpose: the samples without a slip pass only if
    // the head is skipped.
    const std::string text =
        "---\nid: x\ntitle: \"L'x\"\n---\n\n<!-- pexa:in_plain_words -->\n" + std::string(c.body) + "\n";
    EXPECT_EQ(typography_slip(c.lang, text).has_value(), c.slip) << c.lang << ": " << c.body;
  }
  const NodeSet& set = data::nodes();
  for (const auto& [lang, block] : {std::pair{"fr", set.fr}, std::pair{"it", set.it}})
    for (const NodeText& node : block)
      EXPECT_EQ(typography_slip(lang, node.text), std::nullopt) << lang << "/" << node.name;
}

}  // namespace
}  // namespace pexa::knowledge
