/*
 * Tests the template texts in five languages and the functions that parse, list, resolve and count
 * guidance in them. kTable holds the expected facts by position, and the tests compare row i with
 * text i of a language or entry i of a listing. The line helpers reduce a body to lines, counts or
 * a skeleton, so structure can be compared across languages without regard to wording. The later
 * tests cover language fallback, JSON key order, exact id lookup and the edge cases of
 * guidance_remaining.
 */
#include "store/template/template.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "store/document.h"

namespace pexa::templates {
namespace {

const std::array<const char*, 5> kLanguages = {"en", "de", "fr", "it", "es"};

// One row of expectations that holds for all five languages. prompts counts the lines starting
// with "> ✎ ", and entry_block says whether the body has its single "### " heading.
struct Expected {
  const char* id;
  const char* doc_type;
  const char* clause;
  int prompts;
  bool entry_block;
};

// Row order is part of the contract: rows are matched to texts and list entries by index, so a
// template added or moved in the store needs the same change here.
const std::array<Expected, 19> kTable = {{
    {"qms-scope", "POL", "4.3", 4, false},
    {"process-landscape", "SPEC", "4.4", 6, false},
    {"quality-policy", "POL", "5.2", 4, false},
    {"quality-objectives", "SPEC", "6.2", 4, true},
    {"measuring-resources", "REC", "7.1.5.1", 5, true},
    {"competence", "REC", "7.2", 5, true},
    {"operational-control", "REC", "8.1", 5, true},
    {"requirements-review", "REC", "8.2.3", 4, true},
    {"design-development", "REC", "8.3", 3, true},
    {"external-providers", "REC", "8.4", 4, true},
    {"traceability", "REC", "8.5.2", 4, true},
    {"customer-property", "REC", "8.5.3", 4, true},
    {"change-control", "REC", "8.5.6", 4, true},
    {"product-release", "REC", "8.6", 4, true},
    {"nonconforming-outputs", "REC", "8.7", 4, true},
    {"performance-evaluation", "REC", "9.1", 4, true},
    {"internal-audit", "REC", "9.2", 8, false},
    {"management-review", "REC", "9.3", 4, true},
    {"corrective-action", "REC", "10.2", 3, false},
}};

// Any tag without a branch of its own, "en" included, gets the English heading.
const char* retention_heading(std::string_view lang) {
  if (lang == "de") return "## Aufbewahrung";
  if (lang == "fr") return "## Conservation";
  if (lang == "it") return "## Conservazione";
  if (lang == "es") return "## Conservación";
  return "## Retention";
}

// Splits at '\n' and keeps empty lines, but a final newline adds no extra entry: "a\n\nb\n" gives
// "a", "", "b". That lets callers treat back() as the last written line. A '\r' would stay in its
// line.
std::vector<std::string> lines_of(std::string_view body) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= body.size()) {
    std::size_t nl = body.find('\n', pos);
    if (nl == std::string_view::npos) {
      if (pos < body.size()) out.emplace_back(body.substr(pos));
      break;
    }
    out.emplace_back(body.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

// Counts matches that do not overlap, since the search resumes after the whole needle. The needle
// must not be empty, or the position would never advance.
std::size_t count_of(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size()))
    ++n;
  return n;
}

// The shape of a body without its wording: one letter per non-empty line.
std::string skeleton(std::string_view body) {
  std::string s;
  // A title, a blank line, a prompt and a "## " heading come out as "1p2", so a missing, extra or
  // reordered line shows up as a different string. Only one digit from 1 to 9 before the dot
  // counts as a numbered item; "10. x" would be 't'.
  for (const std::string& line : lines_of(body)) {
    if (line.empty()) continue;
    if (line.starts_with("### "))
      s += '3';
    else if (line.starts_with("## "))
      s += '2';
    else if (line.starts_with("# "))
      s += '1';
    else if (line.starts_with("> ✎ "))
      s += 'p';
    else if (line.starts_with("- **"))
      s += 'b';
    else if (line.size() > 2 && line[0] >= '1' && line[0] <= '9' && line[1] == '.')
      s += 'o';
    else
      s += 't';
  }
  return s;
}

TEST(Templates, EveryTextCarriesItsHeadAndBodyRules) {
  for (const char* lang : kLanguages) {
    const auto& texts = template_texts(lang);
    // Fatal, because i also indexes the 19 rows of kTable below.
    ASSERT_EQ(texts.size(), 19u) << lang;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const Expected& want = kTable[i];
      SCOPED_TRACE(std::string(lang) + " " + want.id);
      // The head has exactly the five keys in order.
      const std::string_view text = texts[i];
      ASSERT_TRUE(text.starts_with("---\nid: ")) << text.substr(0, 40);
      const auto [info, body] = parse(text);
      EXPECT_EQ(info.id, want.id);
      EXPECT_EQ(info.standard, "iso9001-2015");
      EXPECT_EQ(info.doc_type, want.doc_type);
      EXPECT_FALSE(info.title.empty());
      EXPECT_EQ(info.addresses, std::vector<std::string>{want.clause});
      // The document reader takes the head too (title and addresses are the keys both share).
      const auto as_document = pexa::parse(text);
      EXPECT_EQ(as_document.meta.title, info.title);
      EXPECT_EQ(as_document.meta.addresses, info.addresses);
      EXPECT_EQ(as_document.body, body);
      // The body is the tail of the text, so the difference in length is the head. Its 7 lines are
      // the five keys and the delimiter lines around them.
      const std::string head(text.substr(0, text.size() - body.size()));
      EXPECT_EQ(lines_of(head).size(), 7u);
      EXPECT_NE(head.find(std::string("addresses: [\"") + want.clause + "\"]\n"), std::string::npos);

      const auto lines = lines_of(body);
      ASSERT_GE(lines.size(), 3u);
      EXPECT_EQ(lines[0], "# {{title}}");
      EXPECT_EQ(lines[1], "");
      EXPECT_TRUE(lines[2].starts_with("> ✎ ")) << "general prompt first";
      EXPECT_TRUE(body.ends_with("\n"));

      std::size_t prompts = 0;
      for (const auto& line : lines) prompts += line.starts_with("> ✎ ") ? 1 : 0;
      EXPECT_EQ(prompts, static_cast<std::size_t>(want.prompts));

      // internal-audit is the one template without {{company}}. It therefore has a single "{{"
      // where the others have two.
      const bool audit = want.id == std::string_view("internal-audit");
      EXPECT_EQ(count_of(body, "{{company}}"), audit ? 0u : 1u);
      EXPECT_EQ(count_of(body, "{{"), audit ? 1u : 2u) << "no placeholder but title and company";
      // Open guidance is prompts plus placeholders: 4 + 2 = 6 for quality-policy, 8 + 1 = 9 for
      // internal-audit.
      EXPECT_EQ(guidance_remaining(body), static_cast<std::uint32_t>(want.prompts + (audit ? 1 : 2)));

      // Entry blocks: a "### label —" heading preceded by a prompt and followed by bold-label bullets.
      std::size_t blocks = 0;
      // Offsets of two step over the blank line on either side of the heading: the prompt is at l
      // - 2 and the bullets start at l + 2, running to the next blank line or the end of the body.
      for (std::size_t l = 0; l < lines.size(); ++l) {
        if (!lines[l].starts_with("### ")) continue;
        ++blocks;
        EXPECT_TRUE(lines[l].ends_with(" —")) << lines[l];
        // Stops before l - 2 can wrap around, as the index is unsigned.
        ASSERT_GE(l, 2u);
        EXPECT_TRUE(lines[l - 2].starts_with("> ✎ ")) << "duplicate prompt before " << lines[l];
        ASSERT_LT(l + 2, lines.size());
        for (std::size_t b = l + 2; b < lines.size() && !lines[b].empty(); ++b) {
          EXPECT_TRUE(lines[b].starts_with("- **") && lines[b].ends_with(":**")) << lines[b];
        }
      }
      EXPECT_EQ(blocks, want.entry_block ? 1u : 0u);
      if (want.id == std::string_view("quality-objectives")) {
        EXPECT_NE(body.find(" 1 —\n"), std::string::npos) << "numbered objective heading";
      }

      // Record templates end with the retention section and its prompt.
      if (want.doc_type == std::string_view("REC")) {
        ASSERT_GE(lines.size(), 3u);
        // The last three lines are heading, blank line and prompt, which works because lines_of
        // adds no entry for the final newline.
        EXPECT_EQ(lines[lines.size() - 3], retention_heading(lang));
        EXPECT_TRUE(lines.back().starts_with("> ✎ "));
      }
      if (want.id == std::string_view("process-landscape")) {
        EXPECT_NE(body.find("](PRO-001)"), std::string::npos);
        EXPECT_NE(body.find("`mermaid`"), std::string::npos);
      }
    }
  }
}

TEST(Templates, EveryLanguageHasTheEnglishStructure) {
  const auto& en = template_texts("en");
  for (const char* lang : {"de", "fr", "it", "es"}) {
    const auto& other = template_texts(lang);
    for (std::size_t i = 0; i < en.size(); ++i) {
      SCOPED_TRACE(std::string(lang) + " " + kTable[i].id);
      const auto a = parse(en[i]);
      const auto b = parse(other[i]);
      EXPECT_EQ(skeleton(a.second), skeleton(b.second));
      // Equal titles or bodies would mean that an English text was left untranslated, so a
      // translation whose title happens to match the English one fails here too.
      EXPECT_NE(a.first.title, b.first.title);
      EXPECT_NE(a.second, b.second);
    }
  }
}

TEST(Templates, ListAnswersTableOrderWithEnglishFallback) {
  const auto en = list_templates("en");
  ASSERT_EQ(en.size(), 19u);
  for (std::size_t i = 0; i < en.size(); ++i) EXPECT_EQ(en[i].id, kTable[i].id);
  EXPECT_EQ(en[0].title, "Scope of the quality management system");
  EXPECT_EQ(en[18].title, "How we handle nonconformities");

  const auto fr = list_templates("fr");
  ASSERT_EQ(fr.size(), 19u);
  for (std::size_t i = 0; i < fr.size(); ++i) {
    // Only the title may depend on the language; id, doc_type and addresses have to agree with the
    // English entry at the same index.
    EXPECT_EQ(fr[i].id, en[i].id);
    EXPECT_EQ(fr[i].doc_type, en[i].doc_type);
    EXPECT_EQ(fr[i].addresses, en[i].addresses);
  }
  EXPECT_EQ(fr[0].title, "Domaine d'application du système de management de la qualité");
  EXPECT_EQ(list_templates("de")[17].title, "Managementbewertung");
  EXPECT_EQ(list_templates("it")[14].title, "Output non conformi");
  EXPECT_EQ(list_templates("es")[15].title, "Seguimiento y evaluación del desempeño");

  // Tags are matched exactly: upper case, a region suffix, an unsupported language and an empty
  // tag all give the English titles, even where "fr" or "de" would have matched.
  for (const char* tag : {"FR", "fr-FR", "pt", "", "DE", "de-CH"}) {
    const auto got = list_templates(tag);
    ASSERT_EQ(got.size(), 19u) << tag;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].title, en[i].title) << tag;
  }
}

TEST(Templates, JsonFormKeepsKeyOrder) {
  // Compares the dumped string rather than parsed values, since only the text shows the order of
  // the keys. Index 4 is measuring-resources in kTable.
  const auto j = json::Json(list_templates("en")[4]);
  EXPECT_EQ(j.dump(), R"({"id":"measuring-resources","standard":"iso9001-2015","doc_type":"REC",)"
                      R"("title":"Calibration and equipment checks","addresses":["7.1.5.1"]})");
}

TEST(Templates, ResolveMatchesIdExactly) {
  const auto de = resolve("management-review", "de");
  ASSERT_TRUE(de.has_value());
  EXPECT_EQ(de->first.title, "Managementbewertung");
  EXPECT_NE(de->second.find("## Bewertungen"), std::string::npos);
  EXPECT_TRUE(de->second.starts_with("# {{title}}\n"));
  // Ids are case-sensitive, and an unknown or empty id yields no value. An unknown language is
  // treated differently: "pt" below still resolves, with the English text.
  EXPECT_FALSE(resolve("Management-Review", "de").has_value());
  EXPECT_FALSE(resolve("no-such-template", "en").has_value());
  EXPECT_FALSE(resolve("", "en").has_value());
  ASSERT_TRUE(resolve("qms-scope", "pt").has_value());
  EXPECT_EQ(resolve("qms-scope", "pt")->first.title, "Scope of the quality management system");
}

TEST(Templates, GuidanceCountsPromptsAndPlaceholders) {
  // A copy, so the placeholders can be filled in. It starts at 6, from 4 prompts and 2
  // placeholders, and filling both leaves the 4 prompts.
  std::string body = resolve("qms-scope", "en")->second;
  EXPECT_EQ(guidance_remaining(body), 6u);
  auto replace = [&](std::string_view from, std::string_view to) {
    // Replacing the first match is enough because each placeholder occurs once in this body. If it
    // were absent, replace would throw and fail the test.
    body.replace(body.find(from), from.size(), to);
  };
  replace("{{title}}", "Scope");
  replace("{{company}}", "Acme");
  EXPECT_EQ(guidance_remaining(body), 4u);
  EXPECT_EQ(guidance_remaining(resolve("internal-audit", "en")->second), 9u);

  struct Case {
    std::string_view body;
    std::uint32_t count;
  };
  // A prompt counts when only whitespace, Unicode spaces included, precedes "> ✎" on its line;
  // nothing needs to follow the pen. Each "{{" counts without overlap, so four braces give 2 and
  // three give 1. What follows the braces is not examined, which is why the mermaid hexagon adds
  // 1.
  const Case cases[] = {
      {"   > ✎ indented", 1},
      {"\t> ✎ tab", 1},
      {"\xE3\x80\x80> ✎ ideographic space", 1},
      {"\xC2\xA0> ✎ no-break space", 1},
      {">✎ no space", 0},
      {"> > ✎ quoted twice", 0},
      {"text > ✎ after text", 0},
      {"> ✎", 1},
      {"> ✎\r\nnext", 1},
      {"a\n> ✎ one\n\n> ✎ two\n", 2},
      {"{{{{", 2},
      {"{{{", 1},
      {"```mermaid\ngraph TD\n  A{{hexagon}}\n```\n", 1},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(guidance_remaining(c.body), c.count) << c.body;
}

}  // namespace
}  // namespace pexa::templates
