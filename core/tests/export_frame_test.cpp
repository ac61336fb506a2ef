/*
 * Pins down the Typst source written for an exported document, mostly as exact text: the labels
 * read from JSON, the preamble, the title block, the revision history and the verification annex.
 * The tests build on small fixtures (labels, head, version, facts) and change one field at a time,
 * so a difference in the output points to that field. The writers put their text into a string
 * passed by reference, so a test clears it or takes a fresh one between calls, unless the earlier
 * call was shown to write nothing. Expected text shows two kinds of escaping: backslashes for
 * running markup, and str_lit for string literals that carry shell commands. The shell assignments
 * are also run through a real sh, because their text alone does not prove that the value survives.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/hash.h"
#include "base/json_util.h"
#include "base/text_limits.h"
#include "export/frame.h"
#include "export/markup.h"
#include "export/preamble.h"
#include "export/strings.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"

using namespace pexa;
namespace fs = std::filesystem;
namespace test = pexa::test;
using json::Json;

namespace {

// Falls on a whole minute, so adding 59 seconds must still print 09:04. Its day is also the date
// the preamble uses when the approval date cannot be read.
constexpr std::int64_t kSigned = 1715936640;  // 2024-05-17 09:04:00 UTC

// The order matters: the sequence form of the labels is read by position, with watermark at index
// 14 and lang at index 38. The optional verify_step4 and role_words are left out because that form
// has no place for them.
const char* const kKeys[39] = {"status_value",      "process",          "author",
                               "reviewed_by",       "approved_by",      "also_approved_by",
                               "next_review",       "clauses",          "company",
                               "address",           "contact",          "vat",
                               "contents",          "uncontrolled",     "watermark",
                               "history_title",     "history_version",  "history_date",
                               "history_status",    "history_approved", "status_released",
                               "status_superseded", "status_retired",   "figure_word",
                               "legacy_id",         "imported_from",    "annex_title",
                               "annex_intro",       "content_hash",     "signed_by",
                               "signed_at",         "fingerprint",      "release_tag",
                               "verify_title",      "verify_step1",     "verify_step2",
                               "verify_step3",      "rendered_note",    "lang"};

// Each label is its key, so a test sees which label went where.
Json labels_object() {
  Json j = Json::object();
  for (const char* k : kKeys) j[k] = k;
  // Null is a valid value here and means no watermark, while a null in an ordinary label such as
  // contents is refused.
  j["watermark"] = nullptr;
  // A real language code is needed, since the preamble replaces a word like "lang" with "en" and a
  // test could not tell the two apart.
  j["lang"] = "en";
  j["verify_step4"] = "verify_step4";
  return j;
}

// Goes through the real reader, so a fault in reading labels also shows up in the tests of the
// writers below.
ExportStrings labels() { return export_strings_from_json(labels_object()); }

// Turns the refusal into text that can be compared. Only std::invalid_argument is caught, so
// another exception type fails the test, and "(read)" stands for an input that was accepted and
// matches no expected reason.
std::string reason(const Json& j) {
  try {
    export_strings_from_json(j);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "(read)";
}

TEST(ExportStrings, ReadsObjectAndSequenceForms) {
  const ExportStrings s = labels();
  EXPECT_EQ(s.status_value, "status_value");
  EXPECT_EQ(s.history_approved, "history_approved");
  EXPECT_EQ(s.rendered_note, "rendered_note");
  EXPECT_EQ(s.lang, "en");
  EXPECT_FALSE(s.watermark);

  Json absent = labels_object();
  // Leaving the key out must give the same result as the null in the fixture. The comparison
  // covers the whole struct, so the unknown key below must leave no trace either.
  absent.erase("watermark");
  absent["Lang"] = 5;  // unknown keys are ignored whatever they hold
  EXPECT_EQ(export_strings_from_json(absent), s);
  Json marked = labels_object();
  marked["watermark"] = "Retired";
  EXPECT_EQ(export_strings_from_json(marked).watermark, "Retired");

  EXPECT_EQ(s.verify_step4, "verify_step4");
  Json without_step4 = labels_object();
  without_step4.erase("verify_step4");
  // Built from the full set with only the optional step taken away, which shows that its absence
  // changes no other label. The same value serves below as the expected result of the sequence
  // form.
  ExportStrings unlabelled = s;
  unlabelled.verify_step4.reset();
  EXPECT_EQ(export_strings_from_json(without_step4), unlabelled);

  Json worded = labels_object();
  worded["role_words"] = {{"admin", "Administrator"}, {"approver", "Freigeber"}};
  EXPECT_EQ(export_strings_from_json(worded).role_words,
            (std::map<std::string, std::string>{{"admin", "Administrator"}, {"approver", "Freigeber"}}));
  EXPECT_TRUE(s.role_words.empty());

  // The sequence form holds the 39 labels only.
  Json seq = Json::array();
  for (const char* k : kKeys) seq.push_back(k);
  // Position 14 is watermark, so the null is accepted here just as in the object form. Position 38
  // gets "en" to match the fixture's language.
  seq[14] = nullptr;
  seq[38] = "en";
  EXPECT_EQ(export_strings_from_json(seq), unlabelled);
  seq[14] = "Superseded";
  EXPECT_EQ(export_strings_from_json(seq).watermark, "Superseded");
}

// The wording of each refusal is part of the contract, including the backquotes and the path to a
// nested value such as role_words.admin.
TEST(ExportStrings, RefusesWithTheReadersReason) {
  auto without = [](const char* key) {
    Json j = labels_object();
    j.erase(key);
    return j;
  };
  auto with = [](const char* key, Json v) {
    Json j = labels_object();
    j[key] = std::move(v);
    return j;
  };
  // Makes an array of n plain strings, so that only its length can be wrong. One below and one
  // above 39 give two different messages.
  auto sequence = [](std::size_t n) {
    Json a = Json::array();
    for (std::size_t i = 0; i < n; ++i) a.push_back("x");
    return a;
  };
  // Watermark accepts null but not a boolean, contents accepts neither, and verify_step4 may be
  // absent but must be a string when it is there.
  const struct {
    Json value;
    const char* why;
  } cases[] = {
      {without("lang"), "missing field `lang`"},
      {without("status_value"), "missing field `status_value`"},
      {with("vat", 5), "invalid type: integer `5`, expected a string"},
      {with("watermark", true), "invalid type: boolean `true`, expected a string"},
      {with("contents", nullptr), "invalid type: null, expected a string"},
      {with("verify_step4", 4), "invalid type: integer `4`, expected a string"},
      {with("role_words", "Admin"), "role_words: invalid type: string \"Admin\", expected an object"},
      {with("role_words", {{"admin", 1}}), "role_words.admin: invalid type: integer `1`, expected a string"},
      {sequence(38), "invalid length 38, expected struct ExportStrings with 39 elements"},
      {sequence(40), "invalid length 40, expected fewer elements in array"},
      {Json("labels"), "invalid type: string \"labels\", expected struct ExportStrings"},
      {Json(7), "invalid type: integer `7`, expected struct ExportStrings"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason(c.value), c.why) << c.value.dump();

  // A Json object holds a key once, so the repeat has to be made in the text. The insertion point,
  // size() - 1, is just before the closing brace, and the parser that keeps repeats is needed for
  // the reader to see both values.
  std::string text = json::compact(labels_object());
  text.insert(text.size() - 1, ",\"lang\":\"de\"");
  EXPECT_EQ(reason(*json::parse_keeping_repeats(text)), "duplicate field `lang`");
}

// A document with a usable approval date that differs from the day of kSigned, so a test can tell
// which of the two was printed. The quotes in the title exercise string literal escaping.
DocumentMeta head() {
  DocumentMeta m;
  m.doc_id = "POL-001";
  m.title = "Quality \"Policy\"";
  m.version = "1.0";
  m.status = DocStatus::Released;
  m.author = "Ada";
  m.approved_at = "2025-03-07";
  return m;
}

// Splits at line feeds and keeps empty lines, but a final line feed opens no further line: "a\n\n"
// gives "a" and "". The std::min turns a search without a hit into the end of the text, so a last
// line without a line feed is kept too.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = std::min(text.find('\n', start), text.size());
    out.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return out;
}

// Compares the complete preamble, so a change to any template line has to be made here as well.
// The company name shows which characters markup escapes: #, [ and ] get a backslash, while & and
// ü stay as they are. In the title, which is a string literal, the quotes are escaped instead.
TEST(Preamble, WritesTheTemplate) {
  ExportStrings s = labels();
  s.status_value = "Released";
  s.uncontrolled = "Copies are uncontrolled.";
  s.figure_word = "Figure";
  std::string out;
  preamble(out, head(), "Acme & Müller #1 [x]", s, kSigned);
  EXPECT_EQ(
      out,
      "#set document(title: \"Quality \\\"Policy\\\"\", author: (\"Ada\",), date: datetime(year: 2025, "
      "month: 3, "
      "day: 7))\n"
      "#set text(font: (\"Libertinus Serif\", \"DejaVu Sans Mono\"), size: 10.5pt, lang: \"en\")\n"
      "#set par(justify: true)\n"
      "#set figure(supplement: [Figure])\n"
      "#set page(paper: \"a4\", margin: (top: 3.1cm, bottom: 2.7cm, x: 2.4cm), header: [#text(size: 8pt, "
      "fill: "
      "rgb(\"6b7280\"))[Acme & Müller \\#1 \\[x\\]#h(1fr)POL\\-001 · v1.0 · Released]#v(2pt)#line(length: "
      "100%, "
      "stroke: 0.4pt + rgb(\"d3d8df\"))], footer: [#line(length: 100%, stroke: 0.4pt + "
      "rgb(\"d3d8df\"))#v(3pt)"
      "#text(size: 7.5pt, fill: rgb(\"6b7280\"))[Copies are uncontrolled.#h(1fr)#context "
      "counter(page).display("
      "\"1 / 1\", both: true)]])\n"
      "#show heading.where(level: 1): set text(size: 14.5pt)\n"
      "#show heading.where(level: 2): set text(size: 12.5pt)\n"
      "#show heading.where(level: 3): set text(size: 11pt)\n"
      "#set heading(bookmarked: true)\n"
      "#show raw: set text(font: \"DejaVu Sans Mono\", size: 8.6pt)\n"
      "#show raw.where(block: true): it => block(width: 100%, fill: rgb(\"f4f5f7\"), inset: 7pt, radius: "
      "3pt, "
      "it)\n"
      "#show link: set text(fill: rgb(\"1d4ed8\"))\n"
      "#let bq(body) = block(width: 100%, inset: (left: 10pt, top: 4pt, bottom: 4pt), stroke: (left: 2pt + "
      "rgb(\"d3d8df\")), body)\n"
      "#let todo(done) = box(width: 0.85em, height: 0.85em, stroke: 0.55pt + rgb(\"6b7280\"), radius: 1.5pt, "
      "align(center + horizon, if done [#text(size: 0.7em)[✓]] else [] ))\n"
      "\n");
}

TEST(Preamble, DocumentDateIsAlwaysARealDate) {
  // Includes the closing bracket of the document rule, because each case is compared with
  // everything from "date: " to the end of the first line.
  const std::string fallback = "date: datetime(year: 2024, month: 5, day: 17))";
  // The date is read as pieces between hyphens. A plus sign before a number is accepted and a
  // fourth piece is ignored, but "07T10:00" is no number. Years run from 1 to 9999, and the day
  // must exist in its month, so 29 February passes in 2024 and not in 2023. Whatever fails falls
  // back to the day of signing.
  const struct {
    std::optional<std::string> approved_at;
    std::string date;
  } cases[] = {
      {"2025-03-07", "date: datetime(year: 2025, month: 3, day: 7))"},
      {"+2025-+03-07", "date: datetime(year: 2025, month: 3, day: 7))"},
      {"2025-03-07-later", "date: datetime(year: 2025, month: 3, day: 7))"},
      {"2024-02-29", "date: datetime(year: 2024, month: 2, day: 29))"},
      {"0001-01-01", "date: datetime(year: 1, month: 1, day: 1))"},
      {"2025-02-30", fallback},
      {"2023-02-29", fallback},
      {"2025-13-01", fallback},
      {"2025-03", fallback},
      {"2025-March-07", fallback},
      {"2025-03-07T10:00", fallback},
      {"0000-01-01", fallback},
      {"10000-01-01", fallback},
      {std::nullopt, fallback},
  };
  for (const auto& c : cases) {
    DocumentMeta m = head();
    m.approved_at = c.approved_at;
    std::string out;
    preamble(out, m, "", labels(), kSigned);
    const std::string first = lines_of(out)[0];
    EXPECT_EQ(first.substr(first.find("date: ")), c.date) << c.approved_at.value_or("(none)");
  }
  // With no approval date and a signing time far beyond year 9999, neither source gives a date,
  // and the preamble then writes none instead of a made-up day.
  DocumentMeta m = head();
  m.approved_at.reset();
  std::string out;
  preamble(out, m, "", labels(), std::numeric_limits<std::int64_t>::max());
  EXPECT_NE(lines_of(out)[0].find("date: none)"), std::string::npos);
}

TEST(Preamble, LanguageAuthorFigureAndWatermark) {
  // Just the plain lower-case code "de" is passed through. The last case has two characters like a
  // real code, so checking the length would not be enough: its quote would end the Typst string
  // early.
  for (const auto& [lang, used] : std::vector<std::pair<std::string, std::string>>{
           {"de", "de"}, {"DE", "en"}, {"deu", "en"}, {"", "en"}, {"de-CH", "en"}, {"\"x", "en"}}) {
    ExportStrings s = labels();
    s.lang = lang;
    std::string out;
    preamble(out, head(), "", s, kSigned);
    EXPECT_NE(lines_of(out)[1].find("lang: \"" + used + "\")"), std::string::npos) << lang;
  }

  DocumentMeta m = head();
  // The two absent fields are treated differently: without an author the whole argument
  // disappears, while an absent title still writes an empty string.
  m.author.reset();
  m.title.reset();
  ExportStrings s = labels();
  // An empty figure word drops the figure rule altogether, which makes the preamble one line
  // shorter and moves the page rule from index 4 to index 3.
  s.figure_word.clear();
  std::string out;
  preamble(out, m, "", s, kSigned);
  auto lines = lines_of(out);
  ASSERT_EQ(lines.size(), 14u);  // 13 lines and the empty one
  EXPECT_EQ(lines[0], "#set document(title: \"\", date: datetime(year: 2025, month: 3, day: 7))");
  // Calling rfind with position 0 is a prefix test. Because the prefix runs on to "header: ", it
  // also proves that no foreground stands between the margin and the header when there is no
  // watermark.
  EXPECT_EQ(
      lines[3].rfind("#set page(paper: \"a4\", margin: (top: 3.1cm, bottom: 2.7cm, x: 2.4cm), header: ", 0),
      0u);

  EXPECT_FALSE(watermark_drawing(s));
  // The watermark counts as set even when it is an empty string; only an absent one gives no
  // drawing. The third text holds markup characters and must arrive escaped in the drawing.
  for (const std::string& mark : {std::string("Retired"), std::string(), std::string("#x]")}) {
    s.watermark = mark;
    out.clear();
    preamble(out, head(), "", s, kSigned);
    EXPECT_NE(out.find("x: 2.4cm), foreground: place(center + horizon, rotate(-24deg, "
                       "image(\"watermark.drawing.svg\"))), header: "),
              std::string::npos)
        << mark;
    // The preamble only names an image, watermark.drawing.svg, and never holds the watermark's
    // text. The text is in the Typst source returned here, whose path differs from the image's in
    // the extension alone, so the two names must be changed together.
    const std::optional<ExportFile> drawing = watermark_drawing(s);
    ASSERT_TRUE(drawing);
    EXPECT_EQ(drawing->path, "watermark.drawing.typ");
    EXPECT_NE(std::string(drawing->bytes.begin(), drawing->bytes.end()).find("upper([" + esc(mark) + "])"),
              std::string::npos)
        << mark;
  }
}

// Fixes the order of the rows and how a person and a date share one cell, joined by a middle dot.
// Optional facts that are not set, such as the company's address and contact, give no row.
TEST(TitleBlock, FactsGridAndRule) {
  DocumentMeta m = head();
  m.created = "2025-01-02";
  m.reviewed_by = "Rev [R]";
  m.approved_by = "Appr";
  // Only a date in brackets at the very end is split off and joined with a dot. "Head (a)
  // (2024-01-02)" therefore keeps "(a)" in the name, and "Lead (x) extra" stays whole. These rows
  // come directly after approved_by and have an empty label cell.
  m.also_approved_by = {"Quality Lead (2024-03-01)", "Lead", "Lead (x) extra", "Head (a) (2024-01-02)"};
  m.next_review = "2026-03-07";
  m.legacy_id = "QM-7";
  m.imported_from = "old.docx";
  m.imported_on = "2024-12-01";
  m.process = "Purchasing";
  m.addresses = {"4.4", "8.5.1"};
  CompanySettings c;
  c.name = "Acme";
  c.vat_id = "CHE-1";
  ExportStrings s = labels();
  s.status_value = "Released";
  std::string out;
  title_block(out, m, c, s);
  // The opening of a label cell, which starts each row of the grid. Joining it in keeps the
  // expected text readable.
  const std::string l = "  text(size: 8.5pt, fill: rgb(\"6b7280\"))[";
  EXPECT_EQ(out,
            "#v(2pt)\n"
            "#text(size: 19pt, weight: \"semibold\")[Quality \\\"Policy\\\"]\n"
            "#v(1pt)\n"
            "#text(size: 9.5pt, fill: rgb(\"6b7280\"))[POL\\-001 · v1.0 · Released]\n"
            "#v(10pt)\n"
            "#grid(columns: (110pt, 1fr), row-gutter: 5.5pt, column-gutter: 10pt,\n" +
                l + "author], text(size: 9.5pt)[Ada · 2025\\-01\\-02],\n" + l +
                "reviewed\\_by], text(size: 9.5pt)[Rev \\[R\\]],\n" + l +
                "approved\\_by], text(size: 9.5pt)[Appr · 2025\\-03\\-07],\n" + l +
                "], text(size: 9.5pt)[Quality Lead · 2024\\-03\\-01],\n" + l +
                "], text(size: 9.5pt)[Lead],\n" + l + "], text(size: 9.5pt)[Lead (x) extra],\n" + l +
                "], text(size: 9.5pt)[Head (a) · 2024\\-01\\-02],\n" + l +
                "next\\_review], text(size: 9.5pt)[2026\\-03\\-07],\n" + l +
                "legacy\\_id], text(size: 9.5pt)[QM\\-7],\n" + l +
                "imported\\_from], text(size: 9.5pt)[old.docx (2024\\-12\\-01)],\n" + l +
                "process], text(size: 9.5pt)[Purchasing],\n" + l +
                "clauses], text(size: 9.5pt)[4.4 · 8.5.1],\n" + l + "company], text(size: 9.5pt)[Acme],\n" +
                l + "vat], text(size: 9.5pt)[CHE\\-1],\n" +
                ")\n"
                "#v(6pt)\n"
                "#line(length: 100%, stroke: 0.4pt + rgb(\"d3d8df\"))\n"
                "#v(10pt)\n");

  // No facts and no company texts: no grid, but the rule. A fact without its person gives no row.
  DocumentMeta bare;
  // Dates alone: the creation date belongs to the author's row and the review date to the
  // reviewer's, so without those people both vanish.
  bare.created = "2025-01-02";
  bare.reviewed_at = "2025-01-03";
  out.clear();
  title_block(out, bare, CompanySettings{}, s);
  EXPECT_EQ(out,
            "#v(2pt)\n#text(size: 19pt, weight: \"semibold\")[]\n#v(1pt)\n"
            "#text(size: 9.5pt, fill: rgb(\"6b7280\"))[ · v · Released]\n#v(10pt)\n#v(6pt)\n"
            "#line(length: 100%, stroke: 0.4pt + rgb(\"d3d8df\"))\n#v(10pt)\n");
  // An empty author is still a present one, so the row appears with nothing before the dot.
  // Presence decides, not content.
  bare.author = "";
  out.clear();
  title_block(out, bare, CompanySettings{}, s);
  EXPECT_NE(out.find(l + "author], text(size: 9.5pt)[ · 2025\\-01\\-02],\n"), std::string::npos);
}

// Files the note where the history looks for it: under the reason for retiring when the status
// reads as retired, otherwise under the change note. The status word is matched exactly, so
// "Retired" with a capital takes the second way.
VersionEntry version(std::string v, std::string status, std::optional<std::string> note = std::nullopt) {
  VersionEntry e;
  e.version = std::move(v);
  e.status = StatusWord::read(status);
  if (e.status == DocStatus::Retired) {
    e.retired_reason = note;
  } else {
    e.change_note = note;
  }
  return e;
}

TEST(RevisionHistory, TableOfReleasedVersions) {
  ExportStrings s = labels();
  std::string out;
  // Without versions nothing is written, not even the heading, so the same string can be used
  // again below without clearing it.
  revision_history(out, s, {});
  EXPECT_EQ(out, "");

  VersionEntry newest = version("2.0", "released", "Scope #2");
  newest.approved_at = "2025-03-07";
  newest.approved_by = "Ada";
  // Versions are passed newest first. Both entries say "released", yet the second is printed as
  // superseded because of its place in the list. Its absent date and approver become dashes, so
  // the row keeps its four cells.
  revision_history(out, s, {newest, version("1.0", "released")});
  const std::string l = "  text(size: 8.5pt, fill: rgb(\"6b7280\"))[";
  EXPECT_EQ(out,
            "\n#v(16pt)\n= history\\_title\n#v(4pt)\n"
            "#table(columns: (auto, auto, 1fr, auto), stroke: 0.5pt + rgb(\"d3d8df\"), inset: 5.5pt,\n" +
                l + "history\\_version],\n" + l + "history\\_date],\n" + l + "history\\_status],\n" + l +
                "history\\_approved],\n"
                "  text(size: 9pt)[2.0],\n  text(size: 9pt)[2025\\-03\\-07],\n"
                "  text(size: 9pt)[status\\_released — Scope \\#2],\n  text(size: 9pt)[Ada],\n"
                "  text(size: 9pt)[1.0],\n  text(size: 9pt)[—],\n  text(size: 9pt)[status\\_superseded],\n"
                "  text(size: 9pt)[—],\n)\n");

  // The status column.
  const struct {
    std::vector<VersionEntry> versions;
    std::vector<std::string> cells;
  } cases[] = {
      {{version("1.0", "retired")}, {"status\\_retired"}},
      {{version("2.0", "retired", "Obsolete"), version("1.0", "released", "First")},
       {"status\\_retired — Obsolete", "status\\_superseded — First"}},
      {{version("1.0", "Retired")}, {"status\\_released"}},
  };
  for (const auto& c : cases) {
    out.clear();
    revision_history(out, s, c.versions);
    // Index 11 is the first status cell: five lines up to the table's opening (the first of them
    // empty), four header cells, then version and date. Each row has four cells on lines of their
    // own, so the next status is at index 15.
    const auto lines = lines_of(out);
    for (std::size_t k = 0; k < c.cells.size(); ++k)
      EXPECT_EQ(lines[11 + 4 * k], "  text(size: 9pt)[" + c.cells[k] + "],") << k;
  }
}

// The hash has the 64 digits of a SHA-256 in hexadecimal, and the fingerprint contains + and /,
// which must come through raw and shell text unchanged.
ReleaseFacts facts() {
  ReleaseFacts f;
  f.content_sha256 = std::string(64, 'a');
  f.approver_name = "Ada Lovelace";
  f.approver_role = Role::Approver;
  f.fingerprint = "SHA256:Zm9v+/bar";
  f.signed_at = kSigned;
  return f;
}

TEST(Annex, RowsStepsAndCommands) {
  // The role is left empty, so the comment beside this key is the bare name without brackets.
  const AnnexSigner ada{"Ada Lovelace", "ssh-ed25519 AAAA", "SHA256:Zm9v+/bar"};
  std::string out;
  annex(out, labels(), facts(), {}, "release/POL-001/1.0", "POL-001.md", {ada});
  const std::string l = "  text(size: 8.5pt, fill: rgb(\"6b7280\"))[";
  // The four steps depend on each other through files: step 1 writes record and release.sig, step
  // 3 writes allowed_signers and checks the other two with it, and step 4 uses allowed_signers
  // again. The line feed is removed from record because the signature is checked over its exact
  // bytes.
  EXPECT_EQ(out,
            "\n#pagebreak(weak: true)\n= annex\\_title\n#text(size: 9.5pt)[annex\\_intro]\n#v(8pt)\n"
            "#grid(columns: (110pt, 1fr), row-gutter: 5.5pt, column-gutter: 10pt,\n" +
                l + "release\\_tag], raw(\"release/POL-001/1.0\"),\n" + l + "content\\_hash], raw(\"" +
                std::string(64, 'a') + "\"),\n" + l +
                "signed\\_by], text(size: 9.5pt)[Ada Lovelace (approver)],\n" + l +
                "signed\\_at], text(size: 9.5pt)[2024\\-05\\-17 09:04 UTC],\n" + l +
                "fingerprint], raw(\"SHA256:Zm9v+/bar\"),\n"
                ")\n#v(10pt)\n== verify\\_title\n"
                "#block(breakable: false)[#text(size: 9.5pt)[1. verify\\_step1]\n#raw(block: true, " +
                str_lit("git --no-replace-objects cat-file tag release/POL-001/1.0 |\n"
                        "  sed '1,/^$/d' > message\n"
                        "head -n 1 message | tr -d '\\n' > record\n"
                        "sed -n '2,/^-----END SSH SIGNATURE-----$/p' message > release.sig") +
                ")]\n"
                "#block(breakable: false)[#text(size: 9.5pt)[2. verify\\_step2]\n#raw(block: true, " +
                str_lit("git --no-replace-objects show release/POL-001/1.0:POL-001.md | shasum -a 256") +
                ")]\n"
                "#block(breakable: false)[#text(size: 9.5pt)[3. verify\\_step3]\n#raw(block: true, " +
                str_lit(": > allowed_signers\n# Ada Lovelace\np='SHA256:Zm9v+/bar'\nk='ssh-ed25519 AAAA'\n"
                        "printf '%s %s\\n' \"$p\" \"$k\" >> allowed_signers\ni='SHA256:Zm9v+/bar'\n"
                        "ssh-keygen -Y verify -f allowed_signers -I \"$i\" -n pexa.release.v1 \\\n"
                        "  -s release.sig < record") +
                ")]\n#block(breakable: false)[#text(size: 9.5pt)[4. verify\\_step4]\n#raw(block: true, " +
                str_lit("git --no-replace-objects -c gpg.format=ssh \\\n"
                        "  -c gpg.ssh.allowedSignersFile=\"$PWD/allowed_signers\" \\\n"
                        "  log --show-signature release/POL-001/1.0 \\\n"
                        "  -- .pexa-signers.json .pexa-company.json") +
                ")]\n#v(8pt)\n"
                "#text(size: 8pt, fill: rgb(\"6b7280\"), style: \"italic\")[rendered\\_note]\n");

  // A list of signers longer than a page lets its step break between lines.
  out.clear();
  // Twenty signers make step 3 too long to hold together. Step 4 must stay unbreakable, which
  // shows that the choice is made for each step and not for the annex as a whole.
  annex(out, labels(), facts(), {}, "release/POL-001/1.0", "POL-001.md", std::vector<AnnexSigner>(20, ada));
  EXPECT_NE(out.find("#block(breakable: true)[#text(size: 9.5pt)[3. "), std::string::npos);
  EXPECT_EQ(out.find("#block(breakable: true)[#text(size: 9.5pt)[4. "), std::string::npos);

  out.clear();
  // The further approvers share one row, joined by a comma, between the signer and the signing
  // time. Unlike in the title block, the row has its label.
  annex(out, labels(), facts(), {"A", "B"}, "release/POL-001/1.0", "POL-001.md", {ada});
  EXPECT_NE(out.find("signed\\_by], text(size: 9.5pt)[Ada Lovelace (approver)],\n" + l +
                     "also\\_approved\\_by], text(size: 9.5pt)[A, B],\n" + l + "signed\\_at]"),
            std::string::npos);

  // The role is the language's word where the interface sent one, and the record's name where not.
  ExportStrings german = labels();
  // Reviewer is left without a word on purpose, so the last case shows the fallback to the role's
  // own name.
  german.role_words = {{"approver", "Freigeber"}, {"admin", "Administrator"}};
  for (const auto& [role, shown] : std::vector<std::pair<Role, std::string>>{
           {Role::Approver, "Freigeber"}, {Role::Admin, "Administrator"}, {Role::Reviewer, "reviewer"}}) {
    ReleaseFacts f = facts();
    f.approver_role = role;
    out.clear();
    annex(out, german, f, {}, "release/POL-001/1.0", "POL-001.md", {ada});
    EXPECT_NE(out.find("signed\\_by], text(size: 9.5pt)[Ada Lovelace (" + shown + ")],"), std::string::npos)
        << shown;
  }
}

// Beside each key its role at the release, in the reader's language, so that a good signature by
// a key that may not release is seen not to count: kept whole when a long name is cut, and shown
// alone where the name cannot be.
TEST(Annex, EachKeyShowsItsRoleBesideTheName) {
  ExportStrings german = labels();
  german.role_words = {{"reader", "Leser"}, {"approver", "Freigeber"}};
  const std::string long_name(90, 'n');
  // A name with a line feed would end the comment and leave its rest as a command, so only the
  // role is shown, or no comment at all when there is no role either. The long name is cut so that
  // the line fits: 3 columns go to "# " and the ellipsis, and 8 to " (Leser)".
  const struct {
    AnnexSigner signer;
    std::string comment;  // the line before the key's assignment; empty: none
  } cases[] = {
      {{"Eve", "ssh-ed25519 AAAA", "SHA256:e", "reader"}, "# Eve (Leser)"},
      {{"Ada", "ssh-ed25519 AAAA", "SHA256:a", "approver"}, "# Ada (Freigeber)"},
      {{"Root", "ssh-ed25519 AAAA", "SHA256:r", "admin"}, "# Root (admin)"},
      {{"Eve\nx", "ssh-ed25519 AAAA", "SHA256:e", "reader"}, "# (Leser)"},
      {{long_name, "ssh-ed25519 AAAA", "SHA256:l", "reader"},
       "# " + std::string(kCommandColumns - 3 - 8, 'n') + "\u2026 (Leser)"},
      {{"Eve\nx", "ssh-ed25519 AAAA", "SHA256:e", ""}, ""},
  };
  for (const auto& c : cases) {
    std::string out;
    annex(out, german, facts(), {}, "r", "a.md", {c.signer});
    // Starts at step 3, so a match in the fact rows or in an earlier step cannot satisfy the
    // check.
    const std::string step = out.substr(out.find("3. verify"));
    // Inside the string literal, without its quotes.
    const std::string before = c.comment.empty() ? ": > allowed_signers\n" : c.comment + "\n";
    // The comment must stand directly before the key's assignment. Where none is expected, the
    // line that empties allowed_signers takes its place, which proves that nothing was written in
    // between.
    const std::string lit = str_lit(before + shell_assignment("p", c.signer.fingerprint));
    EXPECT_NE(step.find(lit.substr(1, lit.size() - 2)), std::string::npos) << c.comment << "\n" << step;
  }
}

// Every line fits the printed block, and the shell joins the pieces back into the value.
TEST(Annex, AssignmentsFitALineAndJoinToTheValue) {
  const std::string key =
      "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOaBcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJ";
  const std::string rsa = "ssh-rsa AAAAB3NzaC1yc2EAAAADAQABAAABAQ" + std::string(500, 'x');
  // Covers the empty value, a leading hyphen, quotes that each need escaping, text the shell would
  // otherwise expand, values far longer than a line, and characters of one and two columns.
  const std::string values[] = {"",
                                "Bob Builder",
                                "Ann O'Neil",
                                "-x",
                                "Jean-\xC3\x89mile Dupont-Lef\xC3\xA8vre de la Tour",
                                std::string(60, 'n'),
                                key,
                                rsa,
                                std::string(100, '\''),
                                "$(touch pwned) `x` \\ \"q\"",
                                std::string(45, 'e') + "\xC3\xA9\xC3\xA9\xC3\xA9" + std::string(40, 'e'),
                                [] {
                                  std::string wide;
                                  for (int k = 0; k < 50; ++k) wide += "\xE5\x93\x81";  // 品
                                  return wide;
                                }()};
  test::TempDir dir;
  for (const std::string& value : values) {
    const std::string lines = shell_assignment("n", value);
    std::size_t start = 0;
    // Walks over the complete lines. After the loop, start is just past the last line feed, so it
    // equals the size only if the text ends with one.
    for (std::size_t end; (end = lines.find('\n', start)) != std::string::npos; start = end + 1) {
      std::size_t columns = 0;
      for (std::size_t at = start; at < end; ++at) {
        const auto c = static_cast<unsigned char>(lines[at]);
        // Bytes of the form 10xxxxxx continue a UTF-8 character and add no width. A lead byte from
        // 0xE0 up counts as two columns, so 品 (three bytes) counts 2 and é (two bytes) counts 1.
        if ((c & 0xC0) != 0x80) columns += c >= 0xE0 ? 2 : 1;  // the test's wide text is all three-byte
      }
      EXPECT_LE(columns, kCommandColumns) << lines;
    }
    EXPECT_EQ(start, lines.size()) << "ends with a line feed: " << lines;
    // The value is printed with %s and without a line feed, so what comes back can be compared
    // directly with the original.
    test::write_file(dir / "script", lines + "printf %s \"$n\"");
    EXPECT_EQ(test::run("cd " + test::sh_quote(dir.path().string()) + " && sh script"), value) << lines;
  }
  // The scripts ran inside this directory, so if the shell had executed the $(touch pwned) value,
  // the file would be here.
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_EQ(shell_assignment("k", "ab"), "k='ab'\n");
  // The first line takes 3 + 76 + 1 = 80 columns. The remaining 4 characters go to a second line
  // that appends to the variable, with "$k" in double quotes so that the shell does not split it.
  EXPECT_EQ(shell_assignment("k", std::string(80, 'a')),
            "k='" + std::string(76, 'a') + "'\nk=\"$k\"'" + std::string(4, 'a') + "'\n");
}

TEST(Annex, ShellWordsPrincipalsAndDateTimes) {
  // A word of plain characters is left bare, while a space or a non-ASCII letter puts single
  // quotes around the whole word. Tag and file form one word joined by a colon, so a file name
  // with a leading hyphen cannot be taken for an option. The principal is the fingerprint whatever
  // the name, since commas, spaces and * have a meaning of their own in allowed_signers.
  const struct {
    const char* tag;
    const char* file;
    const char* name;
    const char* principal;  // in allowed_signers and after -I
    const char* read;       // the first line of step 1
    const char* hash;       // step 2
  } cases[] = {
      {"release/QP 1/1.0", "-x.md", "Lead's $(touch pwned)", "SHA256:Zm9v+/bar",
       "git --no-replace-objects cat-file tag 'release/QP 1/1.0' |",
       "git --no-replace-objects show 'release/QP 1/1.0:-x.md' | shasum -a 256"},
      {"release/A-1/", "-a b.md", "Ann \"The\" Lead", "SHA256:Zm9v+/bar",
       "git --no-replace-objects cat-file tag release/A-1/ |",
       "git --no-replace-objects show 'release/A-1/:-a b.md' | shasum -a 256"},
      {"release/\xC3\x9C/1", "", "", "SHA256:Zm9v+/bar",
       "git --no-replace-objects cat-file tag 'release/\xC3\x9C/1' |",
       "git --no-replace-objects show 'release/\xC3\x9C/1:' | shasum -a 256"},
      {"r", "a.md", "a,b", "SHA256:Zm9v+/bar", "git --no-replace-objects cat-file tag r |",
       "git --no-replace-objects show r:a.md | shasum -a 256"},
      {"r", "a.md", " Ann", "SHA256:Zm9v+/bar", "git --no-replace-objects cat-file tag r |",
       "git --no-replace-objects show r:a.md | shasum -a 256"},
      {"r", "a.md", "*", "SHA256:Zm9v+/bar", "git --no-replace-objects cat-file tag r |",
       "git --no-replace-objects show r:a.md | shasum -a 256"},
      {"r", "a.md", "Eve,Ada", "SHA256:Zm9v+/bar", "git --no-replace-objects cat-file tag r |",
       "git --no-replace-objects show r:a.md | shasum -a 256"},
      {"r", "a.md", "Ann O'Neil", "SHA256:Zm9v+/bar", "git --no-replace-objects cat-file tag r |",
       "git --no-replace-objects show r:a.md | shasum -a 256"},
  };
  for (const auto& c : cases) {
    ReleaseFacts f = facts();
    f.approver_name = c.name;
    std::string out;
    annex(out, labels(), f, {}, c.tag, c.file, {{c.name, "ssh-ed25519 AAAA", f.fingerprint}});
    std::vector<std::string> found;
    std::size_t at = 0;
    const std::string key = "#raw(block: true, ";
    // Collects the string literal of each step's command block, from just after the opening to the
    // bracket that closes the block.
    while ((at = out.find(key, at)) != std::string::npos) {
      at += key.size();
      found.push_back(out.substr(at, out.find(")]\n", at) - at));
    }
    // An assertion and not an expectation, because the lines below index into found.
    ASSERT_EQ(found.size(), 4u) << c.name;
    // Step 1 has more lines after this one, so the expected literal is compared as a prefix,
    // without its closing quote.
    EXPECT_EQ(found[0].rfind(str_lit(c.read).substr(0, str_lit(c.read).size() - 1), 0), 0u) << found[0];
    EXPECT_EQ(found[1], str_lit(c.hash)) << c.name;
    // Inside the string literal, without its quotes.
    const auto inner = [](const std::string& text) {
      const std::string lit = str_lit(text);
      return lit.substr(1, lit.size() - 2);
    };
    EXPECT_NE(found[2].find(inner("\n" + shell_assignment("p", c.principal))), std::string::npos) << found[2];
    // The name is printed beside its key as a comment, and only a name that ends no line.
    EXPECT_EQ(found[2].find(inner("# " + std::string(c.name) + "\n")) != std::string::npos,
              is_shown_name(c.name))
        << found[2];
    // The principal after -I must be set immediately before ssh-keygen and match the one written
    // to allowed_signers, or the signature would not be found under it.
    EXPECT_NE(found[2].find(inner("\n" + shell_assignment("i", c.principal) + "ssh-keygen")),
              std::string::npos)
        << found[2];
  }
  // Even a harmless name is not used as the principal, so there is a single rule for the file and
  // for the command.
  EXPECT_EQ(annex_principal("Ann", "SHA256:x"), "SHA256:x");
  EXPECT_EQ(annex_principal("Ann\tB", "SHA256:x"), "SHA256:x");

  // Seconds are cut off, not rounded, and times before 1970 go down to the minute they lie in: -1
  // is 23:59 on the day before, not 00:00.
  const struct {
    std::int64_t at;
    const char* text;
  } times[] = {
      {0, "1970-01-01 00:00 UTC"},       {59, "1970-01-01 00:00 UTC"},           {-1, "1969-12-31 23:59 UTC"},
      {kSigned, "2024-05-17 09:04 UTC"}, {kSigned + 59, "2024-05-17 09:04 UTC"},
  };
  for (const auto& t : times) EXPECT_EQ(annex_date_time(t.at), t.text) << t.at;
}

}  // namespace
