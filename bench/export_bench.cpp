// A full export of a generated 30-page release (checks, assembly, the engine child and the
// creator stamp) against the engine compiling the same markup and files in one process. One run:
// the first export (engine start included) reported apart, then, after a warm-up of both, the two
// take turns in blocks (each block runs warm, as repeated exports do, and over the whole run both
// see the same load), and their medians are compared.
// Goal: the full export within 1.2 × the in-process compile.
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/hash.h"
#include "bench_support.h"
#include "export/document_export.h"
#include "export/engine.h"
#include "export/strings.h"
#include "support/export_fixture.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

extern char** environ;

namespace fs = std::filesystem;
namespace test = pexa::test;

namespace {

using namespace pexa::bench;

// 150 runs a side: with 60 the medians of two runs one after the other differed by several percent.
constexpr int kBlocks = 30;
constexpr int kBlockRuns = 5;
constexpr int kRuns = kBlocks * kBlockRuns;
constexpr int kWarmUp = 2;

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

// The in-process compile in its own node process, run once per request.
class Baseline {
 public:
  Baseline(const fs::path& source, const fs::path& fonts_conf) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    const std::string script = std::string(PEXA_SOURCE_DIR) + "/bench/export_baseline.js";
    const std::string engine = std::string(PEXA_SOURCE_DIR) + "/export-engine";
    std::vector<std::string> args = {"node", script, engine, source.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> env = {"FONTCONFIG_FILE=" + fonts_conf.string()};
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind("FONTCONFIG_FILE=", 0) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = ::posix_spawnp(&pid_, "node", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("cannot start node");
    to_ = in[1];
    from_ = ::fdopen(out[0], "r");
    first_ms = answer()["first_ms"].get<double>();
  }
  ~Baseline() {
    ::close(to_);
    std::fclose(from_);
    ::waitpid(pid_, nullptr, 0);
  }
  // One more compile: its time and the PDF's size.
  nlohmann::json run() {
    if (::write(to_, "\n", 1) != 1) throw std::runtime_error("baseline gone");
    return answer();
  }
  double first_ms = 0;

 private:
  nlohmann::json answer() {
    char line[4096];
    if (!std::fgets(line, sizeof line, from_)) throw std::runtime_error("baseline ended");
    return nlohmann::json::parse(line);
  }
  pid_t pid_ = 0;
  int to_ = -1;
  FILE* from_ = nullptr;
};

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
  // Both node processes (the engine child and the in-process peer) inherit this set, so they run
  // on the same two cores: on a shared or virtual machine cores differ in speed from moment to
  // moment, and two children placed apart would compare the cores, not the two paths.
  {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      cpu_set_t pair;
      CPU_ZERO(&pair);
      int taken = 0;
      for (int cpu = 0; cpu < CPU_SETSIZE && taken < 2; ++cpu)
        if (CPU_ISSET(cpu, &allowed)) {
          CPU_SET(cpu, &pair);
          ++taken;
        }
      if (taken == 2) sched_setaffinity(0, sizeof pair, &pair);
    }
  }
  test::TempDir tmp;
  const std::string svg =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 200"><rect x="10" y="10" width="380" height="180" fill="#eef"/><text x="40" y="100" font-size="20">Process map</text></svg>)";
  const std::string svg_path = "assets/" + pexa::hash_bytes(svg) + ".svg";
  std::string body = "# Handbook\n\n![Map](" + svg_path + ")\n\n```mermaid\nflowchart LR\n  A --> B\n```\n\n";
  for (int n = 1; n <= 32; ++n) body += section(n);
  const auto f = test::make_released_document(tmp / "company", body, {{svg_path, svg}});
  const std::vector<std::string> diagrams = {svg};
  const pexa::ExportStrings strings = labels();
  const double load_before = std::stod(loadavg());

  auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> pdf =
      pexa::export_pdf(pexa::RepositoryOnFirstUse(f.doc), f.doc, strings, diagrams);
  const double first = ms_since(start);

  const fs::path source = tmp / "source";
  const pexa::ExportSource src =
      pexa::export_source(pexa::RepositoryOnFirstUse(f.doc), f.doc, strings, diagrams);
  test::write_file(source / "main.typ", src.markup);
  for (const auto& file : src.files)
    test::write_file(source / file.path, std::string(file.bytes.begin(), file.bytes.end()));
  if (const char* keep = std::getenv("PEXA_BENCH_KEEP_SOURCE"))
    fs::copy(source, keep, fs::copy_options::recursive);
  // The engine's confinement has no font folder; the same here, so both use the bundled fonts.
  test::write_file(tmp / "fonts.conf",
                   "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"urn:fontconfig:fonts.dtd\">\n"
                   "<fontconfig><dir>" +
                       (tmp / "no-fonts").string() + "</dir><cachedir>" + (tmp / "font-cache").string() +
                       "</cachedir></fontconfig>\n");
  fs::create_directories(tmp / "no-fonts");
  Baseline baseline(source, tmp / "fonts.conf");

  for (int i = 0; i < kWarmUp; ++i) {
    pexa::export_pdf(pexa::RepositoryOnFirstUse(f.doc), f.doc, strings, diagrams);
    baseline.run();
  }
  std::vector<double> full, base;
  std::size_t base_bytes = 0;
  for (int block = 0; block < kBlocks; ++block) {
    for (int i = 0; i < kBlockRuns; ++i) {
      start = std::chrono::steady_clock::now();
      pdf = pexa::export_pdf(pexa::RepositoryOnFirstUse(f.doc), f.doc, strings, diagrams);
      full.push_back(ms_since(start));
    }
    for (int i = 0; i < kBlockRuns; ++i) {
      const nlohmann::json b = baseline.run();
      base.push_back(b["ms"].get<double>());
      base_bytes = b["bytes"].get<std::size_t>();
    }
  }
  // Where the time goes: the checks and assembly, the engine round trip, the creator stamp.
  std::vector<double> assemble, engine, stamp;
  for (int i = 0; i < kRuns; ++i) {
    start = std::chrono::steady_clock::now();
    const pexa::ExportSource s =
        pexa::export_source(pexa::RepositoryOnFirstUse(f.doc), f.doc, strings, diagrams);
    assemble.push_back(ms_since(start));
    start = std::chrono::steady_clock::now();
    pdf = pexa::compile_pdf(s.markup, s.files);
    engine.push_back(ms_since(start));
    start = std::chrono::steady_clock::now();
    pexa::stamp_creator(pdf);
    stamp.push_back(ms_since(start));
  }
  pexa::stop_engine();
  const double load_after = std::stod(loadavg());

  test::write_file(tmp / "out.pdf", std::string(pdf.begin(), pdf.end()));
  const std::string pages = test::run("pdfinfo " + test::sh_quote((tmp / "out.pdf").string()) +
                                      " 2>/dev/null | sed -n 's/^Pages: *//p'");
  if (std::getenv("PEXA_BENCH_ALL")) {
    for (int i = 0; i < kRuns; ++i)
      std::printf("run %d: full %.1f ms, in-process %.1f ms\n", i, full[i], base[i]);
  }
  const double ratio = median(full) / median(base);
  std::printf("pages %s, markup %zu bytes, pdf %zu bytes (in-process %zu bytes); load average %.1f -> %.1f\n",
              pages.c_str(), src.markup.size(), pdf.size(), base_bytes, load_before, load_after);
  std::printf("first export (engine start included): %.0f ms; in-process first compile: %.0f ms\n", first,
              baseline.first_ms);
  std::printf(
      "median of %d full exports: %.1f ms; of %d in-process compiles: %.1f ms; ratio %.2f (goal <= 1.20) "
      "%s\n",
      kRuns, median(full), kRuns, median(base), ratio, ratio <= 1.2 ? "met" : "MISSED");
  std::printf(
      "median parts: checks and assembly %.1f ms, engine round trip with stamp %.1f ms, stamp alone %.1f "
      "ms\n",
      median(assemble), median(engine), median(stamp));
  return 0;
}
