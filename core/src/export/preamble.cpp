/*
 * Writes the Typst markup that opens an exported document and the markup of the watermark drawing
 * it refers to. `preamble` works out the document date and language first, then appends one rule
 * after another to the caller's string. Text from outside passes through `str_lit` where it
 * becomes a Typst string and through `esc` where it becomes page content. `preamble` and
 * `watermark_drawing` both look at `strings.watermark`, so the page refers to a picture exactly
 * when a drawing is handed out.
 */
#include "export/preamble.h"

#include <limits>
#include <optional>

#include "export/markup.h"
#include "store/dates.h"

namespace pexa {
namespace {

// The drawing is handed over as Typst source under this name, while the template loads the picture
// under the `.svg` name below. The picture has to exist under that second name when the document
// is compiled.
constexpr std::string_view kWatermarkSource = "watermark.drawing.typ";
constexpr std::string_view kWatermarkPicture = "watermark.drawing.svg";

struct CalendarDate {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

// The first three "-"-separated parts of `text` as a date that exists, year 1 to 9999.
std::optional<CalendarDate> calendar_date(std::string_view text) {
  // Splits at the first three dashes. "2024-05" fails in the second round, because a dash must
  // still follow the month; the third part may end the text or stop at a further dash, after which
  // the rest is ignored.
  std::string_view parts[3];
  for (int k = 0; k < 3; ++k) {
    const std::size_t dash = text.find('-');
    if (dash == std::string_view::npos && k < 2) return std::nullopt;
    parts[k] = text.substr(0, dash);
    text.remove_prefix(dash == std::string_view::npos ? text.size() : dash + 1);
  }
  const auto year = date_number(parts[0], std::numeric_limits<std::int32_t>::max());
  const auto month = date_number(parts[1], 12);
  const auto day = date_number(parts[2], 31);
  if (!year || !month || !day || *year < 1 || *year > 9999) return std::nullopt;
  const auto y = static_cast<std::int64_t>(*year);
  // The limits 12 and 31 alone would let 2023-02-30 through, so the day is also checked against
  // its month and year.
  if (!is_calendar_day(y, *month, *day)) return std::nullopt;
  return CalendarDate{y, static_cast<unsigned>(*month), static_cast<unsigned>(*day)};
}

// A date such as 2024-05-07 becomes `datetime(year: 2024, month: 5, day: 7)`. When neither source
// gives a date, `none` keeps the argument valid Typst.
std::string date_value(const DocumentMeta& meta, std::int64_t signed_at) {
  std::optional<CalendarDate> d;
  if (meta.approved_at) d = calendar_date(*meta.approved_at);
  if (!d) d = calendar_date(utc_date_of_epoch(signed_at));
  if (!d) return "none";
  return "datetime(year: " + std::to_string(d->year) + ", month: " + std::to_string(d->month) +
         ", day: " + std::to_string(d->day) + ")";
}

// Accepts exactly two lower-case ASCII letters, so "DE" and "de-CH" both become "en". The result
// goes into a quoted Typst string without escaping, and this test is what keeps quotes and
// backslashes out of it.
std::string language(const std::string& lang) {
  if (lang.size() == 2 && lang[0] >= 'a' && lang[0] <= 'z' && lang[1] >= 'a' && lang[1] <= 'z') return lang;
  return "en";
}

}  // namespace

// Typst set and show rules act on what comes after them, so this must be appended before the body.
void preamble(std::string& out, const DocumentMeta& meta, std::string_view company_name,
              const ExportStrings& strings, std::int64_t signed_at) {
  // The comma inside the parentheses makes a Typst array of one author; without it the parentheses
  // would only group a string.
  const std::string author = meta.author ? "author: (" + str_lit(*meta.author) + ",), " : std::string();
  push_line(out, "#set document(title: " + str_lit(meta.title.value_or("")) + ", " + author +
                     "date: " + date_value(meta, signed_at) + ")");
  push_line(out, "#set text(font: (\"Libertinus Serif\", \"DejaVu Sans Mono\"), size: 10.5pt, lang: \"" +
                     language(strings.lang) + "\")");
  push_line(out, "#set par(justify: true)");
  // With an empty word the rule is left out, and Typst uses its own supplement for the text
  // language.
  if (!strings.figure_word.empty())
    push_line(out, "#set figure(supplement: [" + esc(strings.figure_word) + "])");
  // Ends in ", " because it is placed directly before the header argument; left empty, it leaves
  // the argument list intact.
  std::string watermark;
  if (strings.watermark) {
    watermark = "foreground: place(center + horizon, rotate(-24deg, image(\"" +
                std::string(kWatermarkPicture) + "\"))), ";
  }
  const std::string header = "header: [#text(size: 8pt, fill: rgb(\"6b7280\"))[" + esc(company_name) +
                             "#h(1fr)" + esc(meta.doc_id.value_or("")) + " · v" +
                             esc(meta.version.value_or("")) + " · " + esc(strings.status_value) +
                             "]#v(2pt)#line(length: 100%, stroke: 0.4pt + rgb(\"d3d8df\"))]";
  // `both: true` passes the current and the last page number to the pattern, such as "2 / 7".
  const std::string footer =
      "footer: [#line(length: 100%, stroke: 0.4pt + rgb(\"d3d8df\"))#v(3pt)#text(size: 7.5pt, fill: "
      "rgb(\"6b7280\"))[" +
      esc(strings.uncontrolled) + "#h(1fr)#context counter(page).display(\"1 / 1\", both: true)]]";
  push_line(out, "#set page(paper: \"a4\", margin: (top: 3.1cm, bottom: 2.7cm, x: 2.4cm), " + watermark +
                     header + ", " + footer + ")");
  push_line(out, "#show heading.where(level: 1): set text(size: 14.5pt)");
  push_line(out, "#show heading.where(level: 2): set text(size: 12.5pt)");
  push_line(out, "#show heading.where(level: 3): set text(size: 11pt)");
  push_line(out, "#set heading(bookmarked: true)");
  push_line(out, "#show raw: set text(font: \"DejaVu Sans Mono\", size: 8.6pt)");
  push_line(out,
            "#show raw.where(block: true): it => block(width: 100%, fill: rgb(\"f4f5f7\"), inset: 7pt, "
            "radius: 3pt, it)");
  push_line(out, "#show link: set text(fill: rgb(\"1d4ed8\"))");
  push_line(
      out,
      "#let bq(body) = block(width: 100%, inset: (left: 10pt, top: 4pt, bottom: 4pt), stroke: (left: 2pt + "
      "rgb(\"d3d8df\")), body)");
  push_line(out,
            "#let todo(done) = box(width: 0.85em, height: 0.85em, stroke: 0.55pt + rgb(\"6b7280\"), radius: "
            "1.5pt, align(center + horizon, if done [#text(size: 0.7em)[✓]] else [] ))");
  out += '\n';
}

std::optional<ExportFile> watermark_drawing(const ExportStrings& strings) {
  if (!strings.watermark) return std::nullopt;
  // Automatic page size and no margin shrink the drawing to its text, and `fill: none` leaves the
  // background transparent, so the page beneath stays visible.
  const std::string markup =
      "#set page(width: auto, height: auto, margin: 0pt, fill: none)\n"
      "#text(font: \"Libertinus Serif\", size: 58pt, weight: \"bold\", fill: "
      "rgb(\"b91c1c\").transparentize(86%), "
      "tracking: 3pt, upper([" +
      esc(*strings.watermark) + "]))\n";
  return ExportFile{std::string(kWatermarkSource), std::vector<std::uint8_t>(markup.begin(), markup.end())};
}

}  // namespace pexa
