// A full export of a generated 30-page release (checks, assembly, the engine child and the
// creator stamp) against the engine compiling the same markup and files in one process. One run:
// the first export (engine start included) reported apart, then medians after a warm-up.
// Goal: the full export within 1.2 × the in-process compile.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "export/document_export.h"
#include "export/engine.h"
#include "export/strings.h"
#include "signing/hash.h"
#include "support/export_fixture.h"
#include "support/git_fixture.h"

namespace fs = std::filesystem;
namespace test = pexa::test;

namespace {

constexpr int kRuns = 7;

std::string section(int n) {
  std::string s = "## Section " + std::to_string(n) + "\n\n";
  for (int p = 0; p < 4; ++p) {
    for (int w = 0; w < 70; ++w) s += (w % 9 == 0 ? "quality " : "process ");
    s += "*records* and **controls**.\n\n";
  }
  s += "| Step | Owner | Record |\n|---|---|---|\n";
  for (int r = 0; r < 5; ++r)
    s += "| Step " + std::to_string(r) + " | Lead | REC-" + std::to_string(n) + " |\n";
  s += "\n- first point\n- second point with `code`\n- third point\n\n```\nexport --from 2024-01-01\n```\n\n";
  return s;
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

pexa::ExportStrings labels() {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const char* k : {"status_value",      "process",          "author",           "reviewed_by",
                        "approved_by",       "also_approved_by", "next_review",      "clauses",
                        "company",           "address",          "contact",          "vat",
                        "contents",          "uncontrolled",     "history_title",    "history_version",
                        "history_date",      "history_status",   "history_approved", "status_released",
                        "status_superseded", "status_retired",   "figure_word",      "legacy_id",
                        "imported_from",     "annex_title",      "annex_intro",      "content_hash",
                        "signed_by",         "signed_at",        "fingerprint",      "release_tag",
                        "verify_title",      "verify_step1",     "verify_step2",     "verify_step3",
                        "rendered_note"})
    j[k] = k;
  j["lang"] = "en";
  return pexa::export_strings_from_json(j);
}

}  // namespace

int main() {
  test::TempDir tmp;
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 200"><rect x="10" y="10" width="380" height="180" fill="#eef"/><text x="40" y="100" font-size="20">Process map</text></svg>)";
  const std::string svg_path = "assets/" + pexa::hash_bytes(svg) + ".svg";
  std::string body = "# Handbook\n\n![Map](" + svg_path + ")\n\n```mermaid\nflowchart LR\n  A --> B\n```\n\n";
  for (int n = 1; n <= 26; ++n) body += section(n);
  const auto f = test::make_released_document(tmp / "company", body, {{svg_path, svg}});
  const std::vector<std::string> diagrams = {svg};
  const pexa::ExportStrings strings = labels();

  auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> pdf = pexa::export_pdf(f.doc, strings, diagrams);
  const double first = ms_since(start);
  for (int i = 0; i < 2; ++i) pexa::export_pdf(f.doc, strings, diagrams);
  std::vector<double> full;
  for (int i = 0; i < kRuns; ++i) {
    start = std::chrono::steady_clock::now();
    pdf = pexa::export_pdf(f.doc, strings, diagrams);
    full.push_back(ms_since(start));
  }
  // Where the time goes: the checks and assembly, the engine round trip, the creator stamp.
  std::vector<double> assemble, engine, stamp;
  for (int i = 0; i < kRuns; ++i) {
    start = std::chrono::steady_clock::now();
    const pexa::ExportSource s = pexa::export_source(f.doc, strings, diagrams);
    assemble.push_back(ms_since(start));
    start = std::chrono::steady_clock::now();
    pdf = pexa::compile_pdf(s.markup, s.files);
    engine.push_back(ms_since(start));
    start = std::chrono::steady_clock::now();
    pexa::stamp_creator(pdf);
    stamp.push_back(ms_since(start));
  }
  pexa::stop_engine();

  const fs::path source = tmp / "source";
  const pexa::ExportSource src = pexa::export_source(f.doc, strings, diagrams);
  test::write_file(source / "main.typ", src.markup);
  for (const auto& file : src.files)
    test::write_file(source / file.path, std::string(file.bytes.begin(), file.bytes.end()));
  test::write_file(tmp / "out.pdf", std::string(pdf.begin(), pdf.end()));
  if (const char* keep = std::getenv("PEXA_BENCH_KEEP_SOURCE"))
    fs::copy(source, keep, fs::copy_options::recursive);
  const std::string pages =
      test::run("pdfinfo " + test::sh_quote((tmp / "out.pdf").string()) + " | sed -n 's/^Pages: *//p'");
  const auto baseline = nlohmann::json::parse(
      test::run("node " + test::sh_quote(std::string(PEXA_SOURCE_DIR) + "/bench/export_baseline.js") + " " +
                test::sh_quote(std::string(PEXA_SOURCE_DIR) + "/export-engine") + " " +
                test::sh_quote(source.string()) + " " + std::to_string(kRuns + 2)));
  const double base = baseline["median_ms"].get<double>();
  const double ratio = median(full) / base;
  std::printf("pages %s, markup %zu bytes, pdf %zu bytes\n", pages.c_str(), src.markup.size(), pdf.size());
  std::printf("first export (engine start included): %.0f ms; in-process first compile: %.0f ms\n", first,
              baseline["first_ms"].get<double>());
  std::printf(
      "median full export: %.0f ms; median in-process compile: %.0f ms; ratio %.2f (goal <= 1.20) %s\n",
      median(full), base, ratio, ratio <= 1.2 ? "met" : "MISSED");
  std::printf(
      "median parts: checks and assembly %.0f ms, engine round trip with stamp %.0f ms, stamp alone %.0f "
      "ms\n",
      median(assemble), median(engine), median(stamp));
  return 0;
}
