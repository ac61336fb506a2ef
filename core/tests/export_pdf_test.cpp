// The core export: which documents leave the repository as a PDF, what the file holds, and the
// widths and diagram texts the body conversion is given.
#include <gtest/gtest.h>
#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "authoring/governance.h"
#include "authoring/history.h"
#include "authoring/release.h"
#include "authoring/save.h"
#include "base/error.h"
#include "base/hash.h"
#include "base/json_util.h"
#include "company/company.h"
#include "export/document_export.h"
#include "export/engine.h"
#include "export/frame.h"
#include "export/strings.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/records.h"
#include "signing/registry.h"
#include "signing/verify.h"
#include "support/errors.h"
#include "support/export_fixture.h"
#include "support/git_fixture.h"
#include "support/governance_fixture.h"
#include "support/opened.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

using namespace pexa;
namespace fs = std::filesystem;
namespace test = pexa::test;

namespace {

// The keys that labels fills by its common rule. The keys with special values, such as the
// watermark and the language, are set there one by one.
const char* const kKeys[] = {"status_value",      "process",          "author",           "reviewed_by",
                             "approved_by",       "also_approved_by", "next_review",      "clauses",
                             "company",           "address",          "contact",          "vat",
                             "contents",          "uncontrolled",     "history_title",    "history_version",
                             "history_date",      "history_status",   "history_approved", "status_released",
                             "status_superseded", "status_retired",   "figure_word",      "legacy_id",
                             "imported_from",     "annex_title",      "annex_intro",      "content_hash",
                             "signed_by",         "signed_at",        "fingerprint",      "release_tag",
                             "verify_title",      "verify_step1",     "verify_step2",     "verify_step3",
                             "rendered_note"};

// Each label reads as its key in capitals, so the text shows which label went where.
ExportStrings labels(const std::string& lang = "en") {
  json::Json j = json::Json::object();
  for (const char* k : kKeys) {
    std::string v = k;
    // For example "verify_step1" becomes "VERIFY STEP1". The cast to unsigned char is needed
    // because toupper is undefined for negative values.
    for (char& c : v) c = c == '_' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    j[k] = v;
  }
  // Null means no watermark; a test that wants one sets the field on the returned strings.
  j["watermark"] = nullptr;
  j["lang"] = lang;
  j["verify_step4"] = "VERIFY STEP4";
  return export_strings_from_json(j);
}

// Writes the PDF to a temporary directory and returns what the command prints, errors included, so
// that a failed expectation can show them. The text in after follows the file name: " -" makes
// pdftotext write to standard output.
std::string tool(const std::string& command, const std::vector<std::uint8_t>& pdf,
                 const std::string& after = "") {
  test::TempDir dir;
  test::write_file(dir / "x.pdf", std::string(pdf.begin(), pdf.end()));
  return test::run(command + " " + test::sh_quote((dir / "x.pdf").string()) + after + " 2>&1");
}

// With -layout the text keeps its place on the line, so a label and its value can be searched for
// as one row.
std::string text_of(const std::vector<std::uint8_t>& pdf) { return tool("pdftotext -layout", pdf, " -"); }

// An image of `width` × 4 pixels in the format of `saver` ("png", "gif", "webp", "jpeg").
std::string raster(int width, const std::string& saver) {
  VIPS_INIT("export-test");
  VipsImage* black = nullptr;
  EXPECT_EQ(vips_black(&black, width, 4, "bands", 3, nullptr), 0);
  void* buf = nullptr;
  std::size_t len = 0;
  // Starts as a failure, so a saver name that matches none of the branches below is reported by
  // the check on rc.
  int rc = -1;
  if (saver == "png") rc = vips_pngsave_buffer(black, &buf, &len, nullptr);
  if (saver == "jpeg") rc = vips_jpegsave_buffer(black, &buf, &len, nullptr);
  if (saver == "gif") rc = vips_gifsave_buffer(black, &buf, &len, nullptr);
  if (saver == "webp") rc = vips_webpsave_buffer(black, &buf, &len, nullptr);
  EXPECT_EQ(rc, 0) << saver << ": " << vips_error_buffer();
  // The bytes are copied before the buffer, which libvips allocated through GLib, is released.
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  g_object_unref(black);
  return out;
}

// The span only views the string's bytes, so the string has to outlive the call.
std::optional<double> width_of(const std::string& path, const std::string& bytes) {
  return asset_display_width(path,
                             std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// Serves as the rendering of a mermaid fence. Its words "Start here" can be found in the text of
// the PDF, which proves that the drawing was placed.
const char* const kFlowSvg =
    R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 80"><rect x="1" y="1" width="80" height="40" fill="none" stroke="black"/><text x="10" y="25" font-size="14">Start here</text></svg>)";

// GoogleTest builds a new fixture object for each test, so repositories made under the same name
// in different tests do not meet.
class Export : public ::testing::Test {
 protected:
  test::TempDir tmp_;
};

}  // namespace

// Follows one release through the whole export: an SVG, a PNG used twice, a diagram and code in
// the body, then the metadata, fonts, structure and printed text of the result.
TEST_F(Export, ReleasedDocumentBecomesAnArchivalPdfWithItsAnnex) {
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 300"><circle cx="200" cy="150" r="100"/></svg>)";
  const std::string png = raster(200, "png");
  // An asset is named after the hash of its bytes, so the path has to be computed from the very
  // content that is stored.
  const std::string svg_path = "assets/" + hash_bytes(svg) + ".svg";
  const std::string png_path = "assets/" + hash_bytes(png) + ".png";
  const std::string body = "# Purpose\n\nWe deliver what we promise.\n\n## Scope\n\n![Seal](" + svg_path +
                           ")\n\n![Chart](" + png_path + ") and again ![Chart](" + png_path +
                           ")\n\n```mermaid\ngraph TD; A-->B\n```\n\n## Terms\n\n`code` words.\n";
  auto f = test::make_released_document(tmp_ / "company", body, {{svg_path, svg}, {png_path, png}});

  // The one SVG belongs to the one mermaid fence of the body. German is chosen so that the
  // language check below cannot be met by the default "en".
  const std::vector<std::uint8_t> pdf = export_pdf(test::FirstUse(f.doc), f.doc, labels("de"), {kFlowSvg});
  const std::string info = tool("pdfinfo", pdf);
  EXPECT_NE(info.find("Creator:         pexa " PEXA_VERSION "\n"), std::string::npos) << info;
  EXPECT_NE(info.find("(A4)"), std::string::npos);
  const std::string meta = tool("pdfinfo -meta", pdf);
  // Part 2 with conformance B is the archival format PDF/A-2b, as the file itself declares it.
  EXPECT_NE(meta.find("<pdfaid:part>2</pdfaid:part>"), std::string::npos);
  EXPECT_NE(meta.find("<pdfaid:conformance>B</pdfaid:conformance>"), std::string::npos);
  EXPECT_NE(meta.find("<dc:language><rdf:Bag><rdf:li>de</rdf:li>"), std::string::npos) << meta;
  EXPECT_EQ(meta.find("Typst"), std::string::npos);
  const std::string fonts = tool("pdffonts", pdf);
  std::size_t rows = 0;
  // pdffonts prints a heading and a line of dashes before its rows. The walk starts at the line
  // break after the dashes, and at always stands on the break before the row being read.
  for (std::size_t at = fonts.find('\n', fonts.find("---")); at != std::string::npos && at + 1 < fonts.size();
       at = fonts.find('\n', at + 1)) {
    const std::string row = fonts.substr(at + 1, fonts.find('\n', at + 1) - at - 1);
    if (row.empty()) continue;
    ++rows;
    // The plus sign ends the tag that a PDF puts before the name of a font embedded as a subset.
    EXPECT_TRUE(row.find("+LibertinusSerif") != std::string::npos ||
                row.find("+DejaVuSansMono") != std::string::npos)
        << row;
    EXPECT_NE(row.find(" yes "), std::string::npos) << row;  // embedded
  }
  // Without this the font checks would pass on an empty listing.
  EXPECT_GT(rows, 0u);
  EXPECT_NE(tool("qpdf --check", pdf).find("No syntax or stream encoding errors"), std::string::npos);

  const std::string text = text_of(pdf);
  // sha256sum prints 64 hexadecimal digits and then the file name, so the digits are cut off the
  // front.
  const std::string sha = test::run("sha256sum " + test::sh_quote(f.doc.string())).substr(0, 64);
  for (const std::string& want :
       {std::string("release/POL-001/1.0"), sha, std::string("Ada Approver (approver)"),
        std::string("2026-03-15"), std::string("UTC"), std::string("Start here"),
        std::string("show release/POL-001/1.0:POL-001.md | shasum -a 256"),
        std::string("ssh-keygen -Y verify"), std::string("Acme GmbH"), std::string("ANNEX TITLE"),
        std::string("VERIFY STEP4")}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
  // The row of the signing time holds it, however wide the label column is set.
  const std::size_t signed_row = text.find("SIGNED AT ");
  // The next line computes a position from this one, so the test must not go on without it.
  ASSERT_NE(signed_row, std::string::npos);
  // "SIGNED AT " is 10 characters long. The search skips the blanks of the column gap, and the 20
  // characters after them are exactly the expected time.
  EXPECT_EQ(text.substr(text.find_first_not_of(' ', signed_row + 10), 20), "2026-03-15 00:00 UTC");
  // Three headings get no table of contents.
  EXPECT_EQ(text.find("CONTENTS"), std::string::npos);
}

// The counterpart of the three headings above: the fourth brings the table of contents. The single
// empty SVG stands for a rendering that failed, so the fence's source is looked for in the text.
TEST_F(Export, FourHeadingsGetATableOfContentsAndAFailedDiagramPrintsItsSource) {
  auto f = test::make_released_document(
      tmp_ / "company",
      "# One\n\n## Two\n\n## Three\n\n## Four\n\n```mermaid\ngraph TD; Alpha-->Beta\n```\n");
  const std::string text = text_of(export_pdf(test::FirstUse(f.doc), f.doc, labels(), {""}));
  EXPECT_NE(text.find("CONTENTS"), std::string::npos);
  EXPECT_NE(text.find("Alpha-->Beta"), std::string::npos) << text;
}

TEST_F(Export, OnlyAVerifiedReleaseIsExported) {
  test::ReleasedNames names;
  // Supplies the administrator's key, which signs the changed settings further down.
  names.with_admin = true;
  auto f = test::make_released_document(tmp_ / "company", "# Policy\n\nText.\n", {}, names);
  // Kept to restore the released text after the file has been altered.
  const std::string released = test::read_file(f.doc);
  struct Case {
    const char* what;
    std::string file;
    ErrorKind kind;
  } cases[] = {
      {"status in capitals", "---\ndoc_id: POL-002\ntitle: X\nversion: '1.0'\nstatus: Released\n---\nText.\n",
       ErrorKind::NotReleased},
      {"no doc_id", "---\ntitle: X\nversion: '1.0'\nstatus: released\n---\nText.\n", ErrorKind::NotReleased},
      {"draft", "---\ndoc_id: POL-002\ntitle: X\nstatus: draft\n---\nText.\n", ErrorKind::NotReleased},
      {"never released", "---\ndoc_id: POL-002\ntitle: X\nversion: '1.0'\nstatus: released\n---\nText.\n",
       ErrorKind::NotReleased},
  };
  for (const Case& c : cases) {
    test::write_file(f.repo / "POL-002.md", c.file);
    // Each row is refused as NotReleased, even the last, whose header is complete but which has no
    // release behind it. The status is compared exactly, so "Released" does not count.
    EXPECT_EQ(test::error_of([&] {
                export_pdf(test::FirstUse(f.repo / "POL-002.md"), f.repo / "POL-002.md", labels(), {});
              }),
              c.kind)
        << c.what;
  }
  test::write_file(f.doc, released + "One more line.\n");
  // The header still claims a release, but the bytes no longer match the signed ones, so the kind
  // differs from that of a document that was never released.
  EXPECT_EQ(test::error_of([&] { export_pdf(test::FirstUse(f.doc), f.doc, labels(), {}); }),
            ErrorKind::ReleaseUnverified);
  EXPECT_EQ(test::error_of([&] {
              export_pdf(test::FirstUse(tmp_ / "company" / "missing.md"), tmp_ / "company" / "missing.md",
                         labels(), {});
            }),
            ErrorKind::ReadFailed);

  // The same signed release text on a commit whose settings ask for a second approver.
  test::write_file(f.doc, released);
  CompanySettings stricter = read_company(OpenedRepository(f.repo));
  // With two approvers required, a release signed by one person no longer suffices, although its
  // signature remains valid.
  stricter.review_policy.required_approver_count = 2;
  // Settings count only when an administrator signed them.
  test::commit_signed(f.repo, {{kCompanyFile, company_pretty(stricter)}}, "Two approvers", "Root", *f.admin);
  const std::string tag = "release/POL-001/1.0";
  const std::string object = test::git(f.repo, "cat-file tag " + tag);
  // cat-file prints the tag's header, an empty line and then the message. Skipping the two line
  // breaks leaves just the message, which carries the signed release text.
  test::write_file(tmp_ / "message", object.substr(object.find("\n\n") + 2));
  // The message must stay byte for byte the same, and verbatim keeps git from tidying it. The
  // forced tag now points at HEAD, the commit with the stricter settings.
  test::git(f.repo, "tag -f -a --cleanup=verbatim -F " + test::sh_quote((tmp_ / "message").string()) + " " +
                        tag + " HEAD");
  // Makes sure that the missing approval is the reason. Without it a tag spoiled by the steps
  // above would also satisfy the next check.
  ASSERT_EQ(test::verify_file(f.doc).status, VerificationStatus::MissingApprovals);
  EXPECT_EQ(test::error_of([&] { export_pdf(test::FirstUse(f.doc), f.doc, labels(), {}); }),
            ErrorKind::ReleaseUnverified);
}

// A file changed after its verification (a sync or another program writing it) must not reach
// the PDF: the export goes on with the bytes that verified.
TEST_F(Export, TheExportShowsTheBytesThatVerified) {
  auto f = test::make_released_document(tmp_ / "company", "# Policy\n\nVerified sentence.\n");
  std::string changed = test::read_file(f.doc);
  // The count is the length of the text being replaced, 14 for the title and 18 for the sentence
  // below, so the rest of the file stays as it was.
  changed.replace(changed.find("Quality policy"), 14, "Changed title");
  changed.replace(changed.find("Verified sentence."), 18, "Changed sentence.");
  // The hook runs between the verification and the rest of the export. It captures local variables
  // by reference, so it has to be cleared before this test ends.
  set_after_verification_for_tests([&] { test::write_file(f.doc, changed); });
  std::string markup;
  // kind_of turns an error into a value, so the hook is removed on the next line even if the
  // export fails.
  const std::optional<ErrorKind> kind =
      test::kind_of([&] { markup = export_source(test::FirstUse(f.doc), f.doc, labels(), {}).markup; });
  set_after_verification_for_tests({});
  ASSERT_FALSE(kind) << "the export failed";
  // Proves that the hook really changed the file. Otherwise the checks below would hold without
  // testing anything.
  ASSERT_EQ(test::read_file(f.doc), changed);
  EXPECT_NE(markup.find("Verified sentence."), std::string::npos);
  EXPECT_NE(markup.find("Quality policy"), std::string::npos);
  // Covers both replacements, since the new title and the new sentence both begin with this word.
  EXPECT_EQ(markup.find("Changed"), std::string::npos);
}

TEST_F(Export, AHistoryThatCannotBeReadLeavesOnlyItsTableOut) {
  auto f = test::make_released_document(tmp_ / "company", "# Policy\n\nText.\n");
  // Shows first that the table is there in the normal case, so that its absence below can only
  // come from the failure switched on next.
  EXPECT_NE(export_source(test::FirstUse(f.doc), f.doc, labels(), {}).markup.find("HISTORY TITLE"),
            std::string::npos);

  set_version_history_failure_for_tests(true);
  std::vector<std::uint8_t> pdf;
  const std::optional<ErrorKind> kind =
      test::kind_of([&] { pdf = export_pdf(test::FirstUse(f.doc), f.doc, labels(), {}); });
  // The switch stays on until it is reset, and would otherwise affect later exports in the same
  // process. The reset therefore comes before the assertion that can leave the test.
  set_version_history_failure_for_tests(false);
  ASSERT_FALSE(kind) << "the export failed";
  const std::string text = text_of(pdf);
  EXPECT_EQ(text.find("HISTORY TITLE"), std::string::npos) << text;
  EXPECT_NE(text.find("ANNEX TITLE"), std::string::npos);
  EXPECT_NE(text.find("release/POL-001/1.0"), std::string::npos);
}

TEST_F(Export, AssetsThatCannotBeMeasuredAreLeftOut) {
  const std::string png = raster(40, "png");
  std::string damaged = png;
  // A PNG starts with an 8-byte signature and a 4-byte length, so byte 12 is the first letter of
  // the IHDR type.
  damaged[12] = 'X';  // the header chunk's type
  const std::string jpeg = raster(40, "jpeg");
  const std::string pdf_bytes = "%PDF-1.4\n";
  // The path is taken from the damaged bytes. The name and the content still agree, and only the
  // measuring can fail.
  const std::string damaged_path = "assets/" + hash_bytes(damaged) + ".png";
  const std::string jpeg_path = "assets/" + hash_bytes(jpeg) + ".jpeg";
  const std::string pdf_path = "assets/" + hash_bytes(pdf_bytes) + ".pdf";
  auto f = test::make_released_document(tmp_ / "company",
                                        "# Figures\n\n![Broken](" + damaged_path + ")\n\n![Photo](" +
                                            jpeg_path + ")\n\n![Sheet](" + pdf_path + ")\n",
                                        {{damaged_path, damaged}, {jpeg_path, jpeg}, {pdf_path, pdf_bytes}});
  // The release itself is valid, so the export must succeed and print the rest of the document
  // even though none of its three images has a width.
  const std::string text = text_of(export_pdf(test::FirstUse(f.doc), f.doc, labels(), {}));
  EXPECT_NE(text.find("Figures"), std::string::npos);
}

// Pixels become points by 0.75 and stop at 459: 200 gives 150, while 1000 would give 750 and is
// cut. An SVG without a usable viewBox gets 422.28, which is 92 percent of 459. Extensions are
// matched in lower case, and a path without a dot counts as its own extension, as the last row
// shows.
TEST(AssetDisplayWidth, MeasuresByExtensionAndContent) {
  const std::string png200 = raster(200, "png");
  struct Case {
    std::string path;
    std::string bytes;
    std::optional<double> width;
  } cases[] = {
      {"assets/a.svg", R"(<svg viewBox="0 0 800 600"/>)", 459.0},
      {"assets/a.svg", R"(<svg viewBox="0 0 400 300"/>)", 300.0},
      {"assets/a.svg", R"(<svg width="10"/>)", 422.28},
      {"assets/a.svg", R"(<svg viewBox="0,0,400,300"/>)", 422.28},
      {"assets/a.svg", "\xff\xfe<svg viewBox=\"0 0 40 30\"/>", 30.0},
      {"assets/a.png", png200, 150.0},
      {"assets/a.png", raster(1000, "png"), 459.0},
      {"assets/a.jpg", raster(100, "jpeg"), 75.0},
      {"assets/a.gif", raster(100, "gif"), 75.0},
      {"assets/a.webp", raster(100, "webp"), 75.0},
      // The content decides the format, the extension only whether an image is measured.
      {"assets/a.jpg", png200, 150.0},
      {"assets/a.jpeg", raster(100, "jpeg"), std::nullopt},
      {"assets/a.PNG", png200, std::nullopt},
      {"assets/a.pdf", "%PDF-1.4\n", std::nullopt},
      {"assets/a.png", "%PDF-1.4\n", std::nullopt},
      {"assets/a.png", png200.substr(0, 20), std::nullopt},
      {"png", png200, 150.0},
  };
  for (const Case& c : cases) {
    const auto w = width_of(c.path, c.bytes);
    if (!c.width) {
      EXPECT_FALSE(w) << c.path << " " << c.bytes.size();
    } else {
      // The value is read on the next line, so an empty result has to end the test here.
      ASSERT_TRUE(w) << c.path << " " << c.bytes.size();
      // Compares with a small tolerance, because 422.28 has no exact binary form.
      EXPECT_DOUBLE_EQ(*w, *c.width) << c.path;
    }
  }
}

// The result must follow the order and the choice of the body conversion, since renderings are
// matched to fences by position. The info string has to be exactly "mermaid", with backticks or
// tildes. Fences in lists and quotes count, those in footnotes do not, and empty lines at the end
// are dropped.
TEST(DiagramSources, CollectsTheFencesTheBodyConversionPlaces) {
  test::TempDir tmp;
  struct Case {
    std::string body;
    std::vector<std::string> sources;
  } cases[] = {
      {"Text only.\n", {}},
      {"```mermaid\ngraph TD; A-->B\n\n\n```\n\n```mermaid\npie\n```\n", {"graph TD; A-->B", "pie"}},
      {"```mermaid theme\nx\n```\n\n```Mermaid\ny\n```\n\n    mermaid\n\n~~~mermaid\nz\n~~~\n", {"z"}},
      {"- item\n\n  ```mermaid\n  in list\n  ```\n\n> ```mermaid\n> quoted\n> ```\n", {"in list", "quoted"}},
      {"Note[^1].\n\n[^1]: See\n\n    ```mermaid\n    in note\n    ```\n\n```mermaid\nbody\n```\n", {"body"}},
  };
  for (const Case& c : cases) {
    // The header names neither a status nor a version: diagrams are collected from a document that
    // was never released.
    test::write_file(tmp / "D.md", "---\ndoc_id: POL-001\ntitle: D\n---\n" + c.body);
    EXPECT_EQ(diagram_sources(tmp / "D.md"), c.sources) << c.body;
  }
  EXPECT_EQ(test::error_of([&] { diagram_sources(tmp / "none.md"); }), ErrorKind::ReadFailed);
}

// Any script a person writes reaches the PDF, in the body and in the names printed on every page;
// a character no font has is printed as the replacement mark and named.
TEST_F(Export, EveryScriptIsPrintedAndACharacterNoFontHasIsNamed) {
  // The scripts are written as UTF-8 bytes. The pair CD B8 is U+0378, a code point that Unicode
  // has not assigned, which makes it a reliable choice for a character without a glyph.
  const std::string body =
      "# \xE6\x9D\xB1\xE4\xBA\xAC\xE7\xB2\xBE\xE5\xAF\x86\n\n"
      "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2 Done "
      "\xE2\x9C\x85 "
      "\xF0\x9F\x98\x80 x\xCD\xB8y\n\nWait... then -- go --- on ~ \"quoted\" 'single' -? end\n";
  // "ACME" stands in a literal of its own because A and C are hexadecimal digits and would
  // otherwise be read as part of the escape before them.
  auto f = test::make_released_document(tmp_ / "company", body, {},
                                        {"\xE6\xA0\xAA\xE5\xBC\x8F\xE4\xBC\x9A\xE7\xA4\xBE"
                                         "ACME",
                                         "\xE5\xB1\xB1\xE7\x94\xB0 \xE8\x8A\xB1\xE5\xAD\x90"});
  std::vector<std::string> missing;
  const std::vector<std::uint8_t> pdf = export_pdf(test::FirstUse(f.doc), f.doc, labels(), {}, &missing);
  // An exact match: the unassigned character is reported once, and no other character of the body
  // or the names is.
  EXPECT_EQ(missing, std::vector<std::string>{"\xCD\xB8"});
  EXPECT_NE(tool("pdfinfo -meta", pdf).find("<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B"),
            std::string::npos);
  EXPECT_NE(tool("qpdf --check", pdf).find("No syntax or stream encoding errors"), std::string::npos);
  const std::string fonts = tool("pdffonts", pdf);
  // The same walk over the rows as in the first export test, but without a check of the names,
  // since these scripts need further fonts.
  for (std::size_t at = fonts.find('\n', fonts.find("---")); at != std::string::npos && at + 1 < fonts.size();
       at = fonts.find('\n', at + 1)) {
    const std::string row = fonts.substr(at + 1, fonts.find('\n', at + 1) - at - 1);
    if (!row.empty()) {
      EXPECT_NE(row.find(" yes "), std::string::npos) << row;
    }
  }
  // Read without -layout, so the words come in text order and without padding between columns.
  const std::string text = tool("pdftotext", pdf, " -");
  // In "x\xEF\xBF\xBDy" the three bytes are U+FFFD, the replacement mark, standing where the
  // character without a glyph was.
  for (const std::string want :
       {"\xE6\x9D\xB1\xE4\xBA\xAC\xE7\xB2\xBE\xE5\xAF\x86",
        "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2", "Done \xE2\x9C\x85", "\xF0\x9F\x98\x80",
        "x\xEF\xBF\xBDy",
        // The text reader puts a blank where the font changes, so the name is found in two parts.
        "\xE6\xA0\xAA\xE5\xBC\x8F\xE4\xBC\x9A\xE7\xA4\xBE", "ACME",
        "\xE5\xB1\xB1\xE7\x94\xB0 \xE8\x8A\xB1\xE5\xAD\x90",
        // Text is printed as written: no ellipsis, dashes, curly quotes or soft hyphen of the engine's.
        "Wait... then -- go --- on ~ \"quoted\" 'single' -? end"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want << "\n" << text;
  }
}

// Documents written to exhaust the export end within the time limit, as a PDF or as an
// "export_failed" that names the cause; the engine is left small and the next export works.
TEST_F(Export, HostileDocumentsEndNamedOrAsAPdf) {
  std::string list, quotes, references;
  for (int i = 0; i < 500; ++i) {
    list += std::string(2 * static_cast<std::size_t>(i), ' ') + "- level " + std::to_string(i) + "\n";
    const std::string prefix(static_cast<std::size_t>(i + 1), '>');
    quotes += prefix + " depth " + std::to_string(i) + "\n" + prefix + "\n";
  }
  // All references share one definition, and the conversion writes the note out at each of them,
  // so a small source grows into a great many footnotes.
  for (int i = 0; i < 100000; ++i) references += "x[^n] ";
  references += "\n\n[^n]: The note.\n";
  std::string deep_svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)";
  for (int i = 0; i < 60000; ++i) deep_svg += "<g>";
  deep_svg += "<rect width=\"1\" height=\"1\"/>";
  for (int i = 0; i < 60000; ++i) deep_svg += "</g>";
  deep_svg += "</svg>";
  VIPS_INIT("export-test");
  VipsImage* black = nullptr;
  // 400 million pixels of one band. As they are all black, the compressed file stays small, while
  // decoding it would take about 400 MB.
  ASSERT_EQ(vips_black(&black, 20000, 20000, nullptr), 0);
  void* buf = nullptr;
  std::size_t len = 0;
  ASSERT_EQ(vips_pngsave_buffer(black, &buf, &len, "compression", 9, nullptr), 0);
  const std::string huge_png(static_cast<const char*>(buf), len);
  g_free(buf);
  g_object_unref(black);

  const std::string png_path = "assets/" + hash_bytes(huge_png) + ".png";
  const std::string svg_path = "assets/" + hash_bytes(deep_svg) + ".svg";
  struct Case {
    const char* what;
    std::string body;
    std::map<std::string, std::string> files;
    // Several entries mean that the result may depend on the machine, as with the footnotes, where
    // a limit may or may not be reached first.
    std::vector<std::string_view> outcomes;  // the causes it may end with; "" for a PDF
  } cases[] = {
      {"list 500 deep", list, {}, {""}},
      {"quotes 500 deep", quotes, {}, {""}},
      {"100,000 footnote references", references, {}, {"", kExportCauseMemory, kExportCauseTime}},
      {"20,000 x 20,000 pixels", "![Huge](" + png_path + ")\n", {{png_path, huge_png}}, {kExportCauseAsset}},
      {"SVG 60,000 deep", "![Deep](" + svg_path + ")\n", {{svg_path, deep_svg}}, {kExportCauseNesting}},
  };
  int n = 0;
  for (const Case& c : cases) {
    auto f = test::make_released_document(tmp_ / ("company" + std::to_string(n++)), c.body, c.files);
    // Stays empty if the export returns a PDF, which is how the empty entry in the outcomes is
    // met.
    std::string_view outcome;
    std::vector<std::uint8_t> pdf;
    try {
      pdf = export_pdf(test::FirstUse(f.doc), f.doc, labels(), {});
    } catch (const CoreError& e) {
      // An error of any other kind is a failure, even if the document was refused.
      ASSERT_EQ(e.kind(), ErrorKind::ExportFailed) << c.what;
      outcome = export_failure_cause(e).value_or("unnamed: " + e.detail());
    }
    EXPECT_NE(std::find(c.outcomes.begin(), c.outcomes.end(), outcome), c.outcomes.end())
        << c.what << ": " << outcome;
    if (outcome.empty()) {
      EXPECT_NE(text_of(pdf).find("ANNEX TITLE"), std::string::npos) << c.what;
    }
    // A pid of zero means that no engine is running, and then there is no memory to measure.
    if (const pid_t pid = engine_pid_for_tests()) {
      std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
      std::uint64_t size = 0, resident = 0;
      // The first two numbers in statm are the total and the resident size, both in pages, so the
      // check multiplies by the page size. The limit is 400 MiB.
      statm >> size >> resident;
      EXPECT_LT(resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)), 400u << 20) << c.what;
    }
    // A small document after each case shows that the export still works. The counter has already
    // moved on, so "company0" is followed by "plain1".
    auto plain = test::make_released_document(tmp_ / ("plain" + std::to_string(n)), "# Plain\n\nText.\n");
    EXPECT_NE(text_of(export_pdf(test::FirstUse(plain.doc), plain.doc, labels(), {})).find("Text."),
              std::string::npos)
        << c.what;
  }
}

// An auditor types the annex's commands as printed, in a fresh clone: each step writes the files
// the next one reads, and the release verifies whatever the signer is called; no name runs code.
TEST_F(Export, TheAnnexCommandsVerifyAsPrintedForAnyName) {
  // The names carry an apostrophe, a command substitution and double quotes, each of which a shell
  // would act on if the name were printed without quoting.
  for (const std::string name : {"Ann", "Ann O'Neil", "Lead's $(touch pwned) Q", "Ann \"The\" Lead"}) {
    test::TempDir tmp;
    auto f = test::make_released_document(tmp / "company", "# Policy\n\nText.\n", {}, {"Acme GmbH", name});
    // A governance change after the release, signed by the same key, for the history step.
    CompanySettings company = read_company(OpenedRepository(f.repo));
    company.contact = "audit@acme.example";
    // This commit lies after the release tag, so the history step must not show it.
    governance::save_company(OpenedRepository(f.repo), company);
    const std::string markup = export_source(test::FirstUse(f.doc), f.doc, labels(), {}).markup;
    std::vector<std::string> commands;
    for (std::size_t at = markup.find("== VERIFY TITLE");
         (at = markup.find("#raw(block: true, \"", at)) != std::string::npos;) {
      std::string command;
      // The opening text is 19 characters long, so at lands on the first character of the string.
      // The loop undoes the escapes: \n and \t become the control characters, and any other
      // escaped character stands for itself. It stops at the first unescaped quote, from where the
      // next search goes on.
      for (at += 19; markup[at] != '"'; ++at) {
        if (markup[at] == '\\') {
          ++at;
          command += markup[at] == 'n' ? '\n' : markup[at] == 't' ? '\t' : markup[at];
        } else {
          command += markup[at];
        }
      }
      commands.push_back(command);
    }
    ASSERT_EQ(commands.size(), 4u) << name;

    const fs::path clone = tmp / "clone";
    test::run("git clone -q " + test::sh_quote(f.repo.string()) + " " + test::sh_quote(clone.string()));
    std::vector<std::string> outputs;
    for (std::size_t n = 0; n < commands.size(); ++n) {
      test::write_file(tmp / ("step" + std::to_string(n)), commands[n] + "\n");
      // Each step gets its own shell, so no variable carries over and only files in the clone
      // connect the steps. Plain sh is used, so the commands must not depend on bash.
      const auto r =
          test::run_status("cd " + test::sh_quote(clone.string()) + " && sh " +
                           test::sh_quote((tmp / ("step" + std::to_string(n))).string()) + " 2>&1");
      EXPECT_EQ(r.status, 0) << name << " step " << n + 1 << ":\n" << commands[n] << "\n" << r.output;
      outputs.push_back(r.output);
    }
    const std::string message = test::git(clone, "tag -l '--format=%(contents)' release/POL-001/1.0");
    // The first line of the tag's message is the signed record, and the first step must have saved
    // just that line.
    EXPECT_EQ(test::read_file(clone / "record"), message.substr(0, message.find('\n'))) << name;
    const std::string fingerprint = release_facts(message)->fingerprint;
    // The second step prints the hash of the released file as git holds it, which has to equal
    // that of the file in the repository.
    EXPECT_EQ(outputs[1].substr(0, 64),
              test::run("sha256sum " + test::sh_quote(f.doc.string())).substr(0, 64));
    EXPECT_NE(outputs[2].find("Good \"pexa.release.v1\" signature"), std::string::npos) << name << outputs[2];
    // ssh-keygen names the principal it matched. Here that is the fingerprint of the key and not
    // the signer's name.
    EXPECT_NE(outputs[2].find("Good \"pexa.release.v1\" signature for " + fingerprint + " with"),
              std::string::npos)
        << name << outputs[2];
    // The history up to the release, from where trust begins: the root, not the change after it.
    const std::string root = test::git(clone, "rev-list --max-parents=0 HEAD");
    // The root commit has to appear, because trust starts there, while HEAD is the later
    // governance change and must be absent.
    EXPECT_NE(outputs[3].find("commit " + root), std::string::npos) << name << outputs[3];
    EXPECT_EQ(outputs[3].find("commit " + test::git(clone, "rev-parse HEAD")), std::string::npos) << name;
    EXPECT_NE(commands[3].find("r=" + root + "\n"), std::string::npos) << commands[3];
    // The file would exist if the substitution in one of the names had been run. The clone and its
    // parent are both checked.
    EXPECT_FALSE(fs::exists(clone / "pwned")) << name;
    EXPECT_FALSE(fs::exists(tmp / "pwned")) << name;
  }
}

namespace {

// The commands of the annex as a reader copies them off the page: the lines between the heading of
// the steps and the closing note, without the steps' own sentences.
std::string annex_script(const std::string& text) {
  const std::size_t from = text.find("VERIFY TITLE");
  const std::size_t to = text.find("RENDERED NOTE");
  // An empty script when a marker is missing or the order is wrong. Callers look for signatures in
  // the output, so an empty script makes them fail.
  if (from == std::string::npos || to == std::string::npos || to < from) return {};
  std::string script;
  // Starts on the line after the heading, so that the heading itself is not run as a command.
  std::size_t at = text.find('\n', from) + 1;
  for (std::size_t end; at < to && (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = text.substr(at, end - at);
    // The numbered sentences that introduce the steps are not shell text and would stop the
    // script.
    if (line.find(". VERIFY STEP") != std::string::npos) continue;
    script += line + "\n";
  }
  return script;
}

}  // namespace

// An auditor copies the annex off the page (pdftotext with and without -layout) and runs it as
// one script in a fresh clone: the release verifies and every signed change of the trust list and
// settings shows a good signature, for any name and a list of three signers; on a retired
// document the watermark is not among the commands.
TEST_F(Export, TheAnnexCopiedOffThePageRunsAsPrinted) {
  // The names cover an apostrophe, letters of two bytes, a leading dash that could be taken for an
  // option, and 60 characters, which test the width of the lines.
  const std::string names[] = {"Bob Builder", "Ann O'Neil",
                               "Jean-\xC3\x89mile Dupont-Lef\xC3\xA8vre de la Tour", "-x",
                               std::string(30, 'L') + " " + std::string(29, 'q')};
  for (const std::string& name : names) {
    for (const bool retired : {false, true}) {
      test::TempDir tmp;
      test::ReleasedNames who{"Acme GmbH", name, true};
      auto f = test::make_released_document(tmp / "company", "# Policy\n\nText.\n", {}, who);
      // A third signer, added by the administrator, who then changes the settings; and a change
      // signed by the approver.
      std::vector<Signer> list = read_signers(OpenedRepository(f.repo));
      const DeviceKey third = generate_key();
      list.push_back(Signer{"Carla Checker", Role::Admin, public_key_line(third), {}, {}, {}, {}, {}});
      // The first of three signed changes, each with a different key: the administrator here, then
      // the new signer, then the approver. All three come after release 1.0.
      test::commit_signed(f.repo, {{kSignersFile, signers_pretty(list)}}, "Add Carla", "Root", *f.admin);
      CompanySettings company = read_company(OpenedRepository(f.repo));
      company.contact = "audit@acme.example";
      test::commit_signed(f.repo, {{kCompanyFile, company_pretty(company)}}, "Contact", "Carla Checker",
                          third);
      company.address = "Bahnhofstrasse 2, 8001 Z\xC3\xBCrich";
      governance::save_company(OpenedRepository(f.repo), company);
      ExportStrings strings = labels();
      std::string tag = "release/POL-001/1.0";
      if (retired) {
        retire_document(RepositoryOnFirstUse(f.repo), f.doc, "Replaced by the handbook", name, "2026-04-01");
        release_document(RepositoryOnFirstUse(f.repo), f.doc, name, Role::Approver, "2026-04-02", 1775088000,
                         std::nullopt);
        // Retiring starts a new version, and its release is 2.0, so the history checked for this
        // tag includes the three changes above.
        tag = "release/POL-001/2.0";
        strings.watermark = "Retired";
      }
      const std::vector<std::uint8_t> pdf = export_pdf(test::FirstUse(f.doc), f.doc, strings, {});
      if (retired) {
        EXPECT_NE(tool("pdfinfo -meta", pdf).find("<pdfaid:part>2</pdfaid:part>"), std::string::npos);
        // Only the strings change here; the PDF made above keeps its watermark. Equal text from
        // both exports shows that the mark adds nothing a reader would copy along with the
        // commands.
        strings.watermark.reset();
        EXPECT_EQ(tool("pdftotext", pdf, " -"),
                  tool("pdftotext", export_pdf(test::FirstUse(f.doc), f.doc, strings, {}), " -"))
            << name;
      }

      const fs::path clone = tmp / "clone";
      test::run("git clone -q " + test::sh_quote(f.repo.string()) + " " + test::sh_quote(clone.string()));
      const std::string message = test::git(clone, "tag -l '--format=%(contents)' " + tag);
      // The name that ssh-keygen is expected to report, built from the signer's name and the
      // fingerprint in the tag's message.
      const std::string principal = annex_principal(name, release_facts(message)->fingerprint);
      // The annex checks the history up to the release.
      const std::string changes =
          test::git(clone, "log --format=%H " + tag + " -- .pexa-signers.json .pexa-company.json");
      std::size_t signed_changes = 0;
      // Walks over the commit ids, one of 40 digits on each line.
      for (std::size_t at = 0; at < changes.size(); at = changes.find('\n', at) + 1) {
        const std::string id = changes.substr(at, 40);
        // A signed commit has a gpgsig header. The leading line break keeps the word from matching
        // in the middle of a line.
        if (test::git(clone, "cat-file commit " + id).find("\ngpgsig ") != std::string::npos)
          ++signed_changes;
        // Needed to end the loop: after the last id find returns npos, and adding one would wrap
        // to 0 and start again.
        if (changes.find('\n', at) == std::string::npos) break;
      }
      EXPECT_EQ(signed_changes, retired ? 3u : 0u);  // the root is trusted on first use, unsigned
      for (const char* extract : {"pdftotext", "pdftotext -layout"}) {
        const std::string script = annex_script(tool(extract, pdf, " -"));
        std::size_t widest = 0;
        for (std::size_t at = 0, end; (end = script.find('\n', at)) != std::string::npos; at = end + 1) {
          // -layout indents the block by the page's margin.
          std::size_t columns = 0;
          for (std::size_t k = script.find_first_not_of(' ', at); k < end; ++k)
            columns += (static_cast<unsigned char>(script[k]) & 0xC0) != 0x80;
          widest = std::max(widest, columns);
        }
        // A longer line could be broken on the page, and the copied command would then be cut in
        // two.
        EXPECT_LE(widest, kCommandColumns) << extract << "\n" << script;
        test::write_file(tmp / "annex.sh", script);
        // With -e the script stops at the first command that fails, so a status of 0 speaks for
        // all the steps and not just the last.
        const auto r = test::run_status("cd " + test::sh_quote(clone.string()) + " && bash -e " +
                                        test::sh_quote((tmp / "annex.sh").string()) + " 2>&1");
        const std::string where =
            name + (retired ? " retired, " : ", ") + extract + ":\n" + script + "\n" + r.output;
        EXPECT_EQ(r.status, 0) << where;
        EXPECT_NE(r.output.find("Good \"pexa.release.v1\" signature for " + principal + " with"),
                  std::string::npos)
            << where;
        EXPECT_NE(r.output.find(test::run("sha256sum " + test::sh_quote(f.doc.string())).substr(0, 64)),
                  std::string::npos)
            << where;
        std::size_t good = 0;
        for (std::size_t at = 0; (at = r.output.find("Good \"git\" signature for ", at)) != std::string::npos;
             ++at)
          ++good;
        // One good signature is expected for every signed change, which is none for 1.0 and three
        // for the retired version.
        EXPECT_EQ(good, signed_changes) << where;
        // ssh-keygen prints this for a valid signature by a key that is not on the list, so it
        // would point to a signer missing from the annex.
        EXPECT_EQ(r.output.find("No principal matched"), std::string::npos) << where;
      }
    }
  }
}

namespace {

// The four commands of an export's annex, as the markup holds them.
std::vector<std::string> annex_commands(const std::string& markup) {
  std::vector<std::string> commands;
  for (std::size_t at = markup.find("== VERIFY TITLE");
       (at = markup.find("#raw(block: true, \"", at)) != std::string::npos;) {
    std::string command;
    // Skips the 19 characters of the opening and reads up to the closing quote, turning the string
    // literal back into the command.
    for (at += 19; markup[at] != '"'; ++at) {
      if (markup[at] == '\\') {
        ++at;
        command += markup[at] == 'n' ? '\n' : markup[at] == 't' ? '\t' : markup[at];
      } else {
        command += markup[at];
      }
    }
    commands.push_back(command);
  }
  return commands;
}

}  // namespace

// Stock git and OpenSSH, given the annex's own commands verbatim, say "Good" only for the key the
// program names as the signer: never for a reader named like the approver, "Eve,Ada" or "*",
// never for a key that only a list version nobody believed held under the administrator's name,
// and replacement objects pushed under refs/replace change nothing they print. The copy of an
// older release still hashes to its record after a newer one.
TEST_F(Export, TheAnnexSaysGoodOnlyForTheSignerTheProgramClaims) {
  test::TempDir tmp;
  auto f = test::make_released_document(tmp / "company", "# Policy\n\nText.\n", {},
                                        {"Acme GmbH", "Ada Approver", true});
  // Taken before the document is retired, because the file then changes and the last check needs
  // the hash of version 1.0.
  const std::string first_hash = hash_document(f.doc);
  std::vector<Signer> list = read_signers(OpenedRepository(f.repo));
  std::vector<std::pair<std::string, DeviceKey>> readers;
  // The first name equals the approver's. The other two matter because OpenSSH reads a principals
  // field as a list of patterns, where a comma separates entries and a star matches anything.
  for (const char* name : {"Ada Approver", "Eve,Ada", "*"}) {
    readers.emplace_back(name, generate_key());
    list.push_back({name, Role::Reader, public_key_line(readers.back().second), {}, {}, {}, {}, {}});
  }
  test::commit_signed(f.repo, {{kSignersFile, signers_pretty(list)}}, "Add readers", "Root", *f.admin);
  const DeviceKey mallory = generate_key();
  std::vector<Signer> forged = list;
  forged.push_back({"Root", Role::Admin, public_key_line(mallory), {}, {}, {}, {}, {}});
  // Committed without a signature, unlike the change before it. The list in the work tree now
  // holds the key under the administrator's name, but no administrator vouches for it.
  test::commit_files(f.repo, {{kSignersFile, signers_pretty(forged)}}, "Add Root's laptop");
  retire_document(RepositoryOnFirstUse(f.repo), f.doc, "Replaced by the handbook", "Ada Approver",
                  "2026-04-01");
  release_document(RepositoryOnFirstUse(f.repo), f.doc, "Ada Approver", Role::Approver, "2026-04-02",
                   1775088000, std::nullopt);
  // The unsigned change must not hinder the release, or there would be no annex to examine.
  ASSERT_EQ(test::verify_file(f.doc).status, VerificationStatus::Verified);

  const std::string markup = export_source(test::FirstUse(f.doc), f.doc, labels(), {}).markup;
  const std::string mallory_key = public_key_line(mallory);
  // Searches for a piece from within the key line, so the key is found whatever name or comment
  // stands beside it.
  EXPECT_EQ(markup.find(mallory_key.substr(12, 40)), std::string::npos) << "an unbelieved key is listed";
  const std::vector<std::string> commands = annex_commands(markup);
  ASSERT_EQ(commands.size(), 4u);
  // The approver signs with the key of this device, so its fingerprint is the one that the annex
  // should report.
  const std::string ada = *fingerprint(device_public_key());
  // The reader named like the approver is listed as a reader: her good signature would not count.
  EXPECT_NE(commands[2].find("# Ada Approver (reader)\n"), std::string::npos) << commands[2];

  const fs::path clone = tmp / "clone";
  test::run("git clone -q " + test::sh_quote(f.repo.string()) + " " + test::sh_quote(clone.string()));
  // Runs the steps from the first index up to, but not including, the second as one script.
  // Without -e a failing step does not stop the later ones, so their output can be examined too.
  const auto run_steps = [&](std::size_t from, std::size_t to) {
    std::string script;
    for (std::size_t n = from; n < to; ++n) script += commands[n] + "\n";
    test::write_file(tmp / "steps.sh", script);
    return test::run_status("cd " + test::sh_quote(clone.string()) + " && bash " +
                            test::sh_quote((tmp / "steps.sh").string()) + " 2>&1");
  };
  const auto all = run_steps(0, 4);
  EXPECT_NE(all.output.find("Good \"pexa.release.v1\" signature for " + ada + " with"), std::string::npos)
      << all.output;
  EXPECT_EQ(all.output.find(*fingerprint(mallory_key)), std::string::npos) << all.output;

  // A reader's record, or the one of the key nobody believed, put in place of the release's.
  const std::string sha = hash_document(f.doc);
  std::vector<std::pair<std::string, const DeviceKey*>> others;
  // Stores pointers to the keys in readers, which must therefore not grow or move from here on.
  for (const auto& [name, key] : readers) others.emplace_back(name, &key);
  others.emplace_back("Root", &mallory);
  for (const auto& [name, key] : others) {
    // Each key signs a correct record for this very document and claims the administrator's role,
    // so only the identity of the key can make the check fail.
    const std::string text =
        release_payload("POL-001", "2.0", sha, name, Role::Admin, 1775088000, std::nullopt, {}, *key);
    // The payload is the record on its first line and the signature after it, split into the two
    // files that the third step reads.
    test::write_file(clone / "record", text.substr(0, text.find('\n')));
    test::write_file(clone / "release.sig", text.substr(text.find('\n') + 1));
    // Only the third step runs, since the first would write the real record and signature over
    // these files again.
    const auto verdict = run_steps(2, 3);
    EXPECT_EQ(verdict.output.find("Good"), std::string::npos) << name << "\n" << verdict.output;
  }

  // Replacements of the tagged commit, the tag and the trust list change nothing.
  const auto before = run_steps(0, 4);
  const std::string tagged = test::git(clone, "rev-parse release/POL-001/2.0^{commit}");
  // mktree with empty input writes an empty tree, and the commit built on it has no parent. If git
  // followed the replacement, neither the document nor the history would be found.
  const std::string fake_tree = test::git(clone, "mktree < /dev/null");
  const std::string fake = test::git(clone, "commit-tree -m Replaced " + fake_tree);
  test::git(clone, "replace " + tagged + " " + fake);
  // Puts the tag object of 1.0 in place of that of 2.0, so a step that followed it would print the
  // older record.
  test::git(clone, "replace -f " + test::git(clone, "rev-parse release/POL-001/2.0") + " " +
                       test::git(clone, "rev-parse release/POL-001/1.0"));
  const auto after = run_steps(0, 4);
  // Compares the whole output, so even a changed commit id or warning would show.
  EXPECT_EQ(after.output, before.output);
  EXPECT_EQ(after.status, before.status);

  // The older release's copy: its own tag's file still hashes to its record.
  std::string older = commands[1];
  const std::size_t at = older.find("release/POL-001/2.0");
  ASSERT_NE(at, std::string::npos) << older;
  // Only the tag is exchanged, 19 characters for 19, and the rest of the command stays as printed
  // in the annex of 2.0.
  older.replace(at, 19, "release/POL-001/1.0");
  test::write_file(tmp / "older.sh", older + "\n");
  const auto hashed = test::run_status("cd " + test::sh_quote(clone.string()) + " && bash " +
                                       test::sh_quote((tmp / "older.sh").string()));
  // The commands of the newer annex must still produce the hash that the document had at its first
  // release.
  EXPECT_EQ(hashed.output.substr(0, 64), first_hash);
}
