// The typesetting engine child: one per process, confined to the files of a request, ended with
// the process or by its pid, and its creator text replaced.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "export/engine.h"
#include "support/git_fixture.h"
#include "support/test_paths.h"
#include "version_control/libgit2.h"

using namespace pexa;
namespace fs = std::filesystem;
namespace test = pexa::test;

namespace {

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

struct Outcome {
  std::vector<std::uint8_t> pdf;
  std::string error;  // the failure's code and detail, empty on success
};

Outcome compile(std::string_view markup, const std::vector<ExportFile>& files = {}) {
  try {
    return {compile_pdf(markup, files), ""};
  } catch (const CoreError& e) {
    return {{}, std::string(e.code()) + ": " + e.detail()};
  }
}

// Runs a poppler or qpdf tool on the PDF and answers its output.
std::string tool(const std::string& command, const std::vector<std::uint8_t>& pdf,
                 const std::string& after = "") {
  test::TempDir dir;
  test::write_file(dir / "x.pdf", std::string(pdf.begin(), pdf.end()));
  return test::run(command + " " + test::sh_quote((dir / "x.pdf").string()) + after + " 2>&1");
}

// `pdf` with an update appended that writes the trailer's Info object again, `from` replaced by
// `to` in it, under its own table and a trailer that points back to the first table.
std::string with_info_update(const std::string& pdf, const std::string& from, const std::string& to) {
  const std::size_t trailer = pdf.rfind("trailer");
  const std::size_t startxref = pdf.rfind("startxref");
  const std::size_t key = pdf.find("/Info ", trailer) + 6;
  const std::string number = pdf.substr(key, pdf.find(' ', key) - key);
  const std::size_t obj = pdf.find("\n" + number + " 0 obj") + 1;
  std::string object = pdf.substr(obj, pdf.find("endobj", obj) + 6 - obj);
  object.replace(object.find(from), from.size(), to);
  std::string out = pdf + "\n";
  char entry[32];
  std::snprintf(entry, sizeof entry, "%010zu 00000 n\r\n", out.size());
  out += object + "\n";
  const std::size_t table = out.size();
  std::string dict = pdf.substr(trailer + 7, startxref - trailer - 7);
  dict.insert(dict.rfind(">>"), "  /Prev " + std::to_string(std::stoul(pdf.substr(startxref + 9))) + "\n");
  return out + "xref\n" + number + " 1\n" + entry + "trailer" + dict + "startxref\n" + std::to_string(table) +
         "\n%%EOF";
}

fs::path engine_folder(pid_t pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/cwd", ec);
}

bool alive(pid_t pid) { return pid > 0 && ::kill(pid, 0) == 0; }

class Engine : public ::testing::Test {
 protected:
  void TearDown() override {
    stop_engine();
    set_engine_script_for_tests({});
    set_engine_deadline_for_tests({});
    set_engine_grace_for_tests({});
  }
};

}  // namespace

TEST_F(Engine, OneChildServesEveryExportAndARestartFollowsItsDeath) {
  const int before = engine_starts_for_tests();
  Outcome first = compile("= Hello\n\nWorld.\n");
  ASSERT_EQ(first.error, "");
  Outcome second = compile("Second.\n");
  ASSERT_EQ(second.error, "");
  EXPECT_EQ(engine_starts_for_tests() - before, 1);

  const std::string info = tool("pdfinfo", first.pdf);
  EXPECT_NE(info.find("Creator:         pexa " PEXA_VERSION), std::string::npos) << info;
  EXPECT_NE(info.find("(A4)"), std::string::npos);
  const std::string meta = tool("pdfinfo -meta", first.pdf);
  EXPECT_EQ(meta.find("Typst"), std::string::npos) << meta;
  EXPECT_NE(meta.find("<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>"),
            std::string::npos);
  EXPECT_NE(meta.find("<xmp:CreatorTool>pexa " PEXA_VERSION "</xmp:CreatorTool>"), std::string::npos);
  EXPECT_NE(meta.find("<stEvt:softwareAgent>pexa " PEXA_VERSION "</stEvt:softwareAgent>"), std::string::npos);
  // The XMP stays an unfiltered stream: its text is in the file as it stands.
  const std::string raw(first.pdf.begin(), first.pdf.end());
  EXPECT_NE(raw.find("<xmp:CreatorTool>pexa " PEXA_VERSION "</xmp:CreatorTool>"), std::string::npos);
  EXPECT_NE(tool("qpdf --check", first.pdf).find("No syntax or stream encoding errors"), std::string::npos);
  // The same markup with its date makes the same bytes (a deterministic identifier).
  const char* dated = "#set document(date: datetime(year: 2024, month: 5, day: 17))\nDated.\n";
  EXPECT_EQ(compile(dated).pdf, compile(dated).pdf);

  // A killed engine fails the export in flight or the next one at most, and the one after works.
  const pid_t pid = engine_pid_for_tests();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  Outcome after = compile("Again.\n");
  if (!after.error.empty()) {
    EXPECT_EQ(after.error.rfind("export_failed: ", 0), 0u) << after.error;
    after = compile("Again.\n");
  }
  EXPECT_EQ(after.error, "");
  EXPECT_NE(engine_pid_for_tests(), pid);
}

TEST_F(Engine, EngineMessagesBecomeTheDetail) {
  struct Case {
    std::string markup;
    std::string detail;  // part of the detail
  } cases[] = {
      {"#let x = (1\n#let y = (2",
       "unclosed delimiter; the character `#` is not valid in code; unclosed delimiter"},
      {"#undefined-one()", "unknown variable: undefined-one"},
      {"#image(\"/missing.png\")", "file not found"},
      {"#import \"other.typ\": x", "file not found"},
  };
  for (const Case& c : cases) {
    Outcome o = compile(c.markup);
    EXPECT_TRUE(o.pdf.empty()) << c.markup;
    EXPECT_NE(o.error.find(c.detail), std::string::npos) << c.markup << " -> " << o.error;
    EXPECT_EQ(o.error.rfind("export_failed: ", 0), 0u);
    EXPECT_EQ(o.error.find("hints"), std::string::npos) << o.error;
  }
  // An engine error keeps the engine.
  const pid_t pid = engine_pid_for_tests();
  EXPECT_EQ(compile("Fine.\n").error, "");
  EXPECT_EQ(engine_pid_for_tests(), pid);
}

TEST_F(Engine, FilesAreMappedByCleanRelativePathTheLastCopyWinning) {
  const std::string red =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="red"/></svg>)";
  const std::string blue =
      R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10" fill="blue"/></svg>)";
  // A fixed date: without one the file carries the second it was written, and the two compiles
  // may fall on either side of a second's turn.
  const std::string picture =
      "#set document(date: datetime(year: 2026, month: 1, day: 1))\n#image(\"/assets/a.svg\", width: 20pt)";
  Outcome twice = compile(picture, {{"assets/a.svg", bytes_of(red)}, {"assets/a.svg", bytes_of(blue)}});
  ASSERT_EQ(twice.error, "");
  Outcome blue_only = compile(picture, {{"assets/a.svg", bytes_of(blue)}});
  EXPECT_EQ(twice.pdf, blue_only.pdf);
  // A file of an earlier request is gone for a later one that does not send it.
  Outcome unsent = compile("#image(\"/assets/a.svg\", width: 20pt)");
  EXPECT_NE(unsent.error.find("file not found"), std::string::npos) << unsent.error;

  for (const char* path : {"/etc/a.svg", "../a.svg", "assets/../a.svg", "./a.svg", "a\\b.svg", "main.typ"}) {
    Outcome o = compile("#image(\"/a.svg\")", {{path, bytes_of(red)}});
    EXPECT_NE(o.error.find("export_failed"), std::string::npos) << path;
  }
  // A path left out is not a request failure: the markup that does not use it compiles.
  EXPECT_EQ(compile("x", {{"../outside.svg", bytes_of(red)}}).error, "");
}

TEST_F(Engine, ReadsNoFileFontOrNetworkOfThisComputer) {
  // The first start makes the engine's folder; a picture planted there must stay unreachable.
  ASSERT_EQ(compile("x").error, "");
  const pid_t pid = engine_pid_for_tests();
  const fs::path folder = engine_folder(pid);
  ASSERT_FALSE(folder.empty());
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::getuid());
  test::write_file(folder / "secret.png", "\x89PNG\r\n\x1a\n");
  test::write_file(folder / "root-sibling.typ", "#let x = 1");

  const std::string svg_link =
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 10 10"><image href="secret.png" width="10" height="10"/><image xlink:href="../secret.png" width="10" height="10"/></svg>)";
  struct Case {
    const char* what;
    std::string markup;
    std::vector<ExportFile> files;
  } cases[] = {
      {"absolute read", "#read(\"/etc/hostname\")", {}},
      {"relative read", "#read(\"../secret.png\")", {}},
      {"package", "#import \"@preview/x:0.1.0\": *", {}},
      {"svg link", "#image(\"/d.svg\")", {{"d.svg", bytes_of(svg_link)}}},
  };
  for (const Case& c : cases) {
    Outcome o = compile(c.markup, c.files);
    EXPECT_TRUE(o.pdf.empty()) << c.what;
    EXPECT_EQ(o.error.rfind("export_failed: ", 0), 0u) << c.what << ": " << o.error;
  }

  // DejaVu Sans is installed here, but only the built-in faces are there to choose from.
  Outcome fonts = compile("#text(font: \"DejaVu Sans\")[x] #raw(\"y\")");
  ASSERT_EQ(fonts.error, "");
  const std::string list = tool("pdffonts", fonts.pdf);
  EXPECT_EQ(list.find("DejaVuSans "), std::string::npos) << list;
  EXPECT_EQ(list.find("DejaVuSans-"), std::string::npos) << list;
  EXPECT_NE(list.find("DejaVuSansMono"), std::string::npos) << list;
  EXPECT_EQ(engine_pid_for_tests(), pid);
}

// Every script a person may write is printed: the fallback fonts carry CJK, Thai and emoji, and
// a character that no font has (here the unassigned U+0378) stands as U+FFFD and is named.
TEST_F(Engine, EveryCharacterIsPrintedAndOneNoFontHasIsNamed) {
  const std::string text =
      "Done \u2705 \u6771\u4eac\u7cbe\u5bc6 \u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22 \U0001F600 x\xCD\xB8y";
  std::vector<std::string> missing = {"stale"};
  std::vector<std::uint8_t> pdf;
  ASSERT_NO_THROW(pdf = compile_pdf("#set text(font: (\"Libertinus Serif\", \"DejaVu Sans Mono\"))\n*" +
                                        text + "* " + text + "\n",
                                    {}, &missing));
  EXPECT_EQ(missing, std::vector<std::string>{"\xCD\xB8"});
  EXPECT_NE(tool("pdfinfo -meta", pdf).find("<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B"),
            std::string::npos);
  EXPECT_NE(tool("qpdf --check", pdf).find("No syntax or stream encoding errors"), std::string::npos);
  const std::string fonts = tool("pdffonts", pdf);
  for (const char* family : {"NotoSansCJK", "Garuda", "Symbola", "LibertinusSerif"})
    EXPECT_NE(fonts.find(family), std::string::npos) << family << "\n" << fonts;
  std::istringstream rows(fonts.substr(fonts.find("---")));
  std::string row;
  std::getline(rows, row);
  while (std::getline(rows, row))
    if (!row.empty()) {
      EXPECT_NE(row.find(" yes "), std::string::npos) << row;  // embedded
    }
  const std::string printed = tool("pdftotext", pdf, " -");
  for (const char* want :
       {"\u2705", "\u6771\u4eac\u7cbe\u5bc6", "\u0e20\u0e32\u0e29\u0e32", "\U0001F600", "x\uFFFDy"})
    EXPECT_NE(printed.find(want), std::string::npos) << want << "\n" << printed;

  // Text the built-in fonts cover names nothing and leaves no list behind.
  ASSERT_NO_THROW(compile_pdf("Plain.\n", {}, &missing));
  EXPECT_TRUE(missing.empty());
}

// A document that would exhaust the engine ends with the cause named; the engine that replaces
// it serves the next export, and none is left large.
TEST_F(Engine, AHostileDocumentEndsWithItsCauseAndTheNextExportWorks) {
  std::string nested = "x";
  for (int i = 0; i < 60; ++i) nested = "#block[" + nested + "]";
  struct Case {
    const char* what;
    std::string markup;
    std::string_view cause;
    std::chrono::milliseconds deadline{0};
  } cases[] = {
      {"memory", "#let s = \"x\" * 2000000000\n#s.len()", kExportCauseMemory},
      {"time", "#for i in range(100000) { for j in range(100000) { } }", kExportCauseTime,
       std::chrono::milliseconds(1000)},
      {"nesting", nested, kExportCauseNesting},
  };
  for (const Case& c : cases) {
    set_engine_deadline_for_tests(c.deadline);
    try {
      compile_pdf(c.markup, {});
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::ExportFailed) << c.what;
      EXPECT_EQ(export_failure_cause(e), c.cause) << c.what << ": " << e.detail();
    }
    set_engine_deadline_for_tests({});
    EXPECT_EQ(compile("Next.\n").error, "") << c.what;
  }
  EXPECT_FALSE(export_failure_cause(CoreError(ErrorKind::ExportFailed, "unknown variable: x")));
  EXPECT_FALSE(export_failure_cause(CoreError(ErrorKind::ReadFailed, "memory: x")));
}

// An export that grows the engine past its threshold ends it; the next export starts a fresh one.
TEST_F(Engine, AnEngineLeftLargeIsEnded) {
  ASSERT_EQ(compile("Small.\n").error, "");
  const pid_t small = engine_pid_for_tests();
  ASSERT_EQ(compile("Small again.\n").error, "");
  EXPECT_EQ(engine_pid_for_tests(), small);
  // About 600 MB live at once while the document is laid out.
  ASSERT_EQ(compile("#let s = \"x\" * 600000000\n#s.len()").error, "");
  EXPECT_EQ(engine_pid_for_tests(), 0);
  EXPECT_FALSE(alive(small));
  ASSERT_EQ(compile("Fresh.\n").error, "");
  EXPECT_NE(engine_pid_for_tests(), 0);
}

TEST_F(Engine, StopEndsTheChildAndRemovesItsFolder) {
  ASSERT_EQ(compile("x").error, "");
  pid_t pid = engine_pid_for_tests();
  fs::path folder = engine_folder(pid);
  ASSERT_TRUE(fs::is_directory(folder));
  stop_engine();
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(engine_pid_for_tests(), 0);

  // A child that never reads its input is ended by its pid after the grace second, and the
  // export waiting for it fails instead of hanging.
  test::TempDir dir;
  test::write_file(dir / "stuck.js", "setInterval(() => {}, 1000);\n");
  set_engine_script_for_tests(dir / "stuck.js");
  auto pending = std::async(std::launch::async, [] { return compile("x"); });
  // Polled without a limit of their own (the suite's time limit ends a start that never comes): the
  // export's start says nothing, and the child makes its folder on its own.
  while (engine_pid_for_tests() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  pid = engine_pid_for_tests();
  ASSERT_GT(pid, 0);
  // Polled the same way: the child makes its folder on its own and says nothing of it.
  while (engine_folder(pid).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  folder = engine_folder(pid);
  // The real grace second, waited in full before the kill: the other tests of stuck children take
  // a shorter one.
  const auto start = std::chrono::steady_clock::now();
  stop_engine();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(folder.empty());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(pending.get().error.rfind("export_failed: ", 0), 0u);
}

TEST_F(Engine, AnEngineThatAnswersWronglyIsReplaced) {
  // Each stand-in notes its pid and folder, reads one request, then misbehaves: it is ended and
  // reaped (a zombie would still answer kill 0), its folder removed, and the next export starts a
  // fresh engine. Those that keep running are killed after a short grace.
  set_engine_grace_for_tests(std::chrono::milliseconds(100));
  test::TempDir dir;
  const fs::path noted = dir / "noted";
  const std::string read_one = "require('fs').writeFileSync(" + nlohmann::json(noted.string()).dump() +
                               ", process.pid + '\\n' + process.cwd());\n"
                               "process.stdin.once('data', () => {";
  struct Case {
    const char* what;
    std::string script;
    const char* detail;
    std::chrono::milliseconds deadline{0};
  } cases[] = {
      {"ends", read_one + " process.exit(0); });", "ended without an answer"},
      {"crashes", read_one + " process.kill(process.pid, 'SIGSEGV'); });", "ended without an answer"},
      {"huge length",
       read_one +
           " process.stdout.write(Buffer.from([255, 255, 255, 255])); });\nsetInterval(() => {}, 1000);",
       "too long"},
      {"no JSON",
       read_one + " const b = Buffer.from('{pdf'); const h = Buffer.alloc(4); h.writeUInt32BE(b.length);"
                  " process.stdout.write(Buffer.concat([h, b])); });\nsetInterval(() => {}, 1000);",
       "not a valid frame"},
      {"PDF size off",
       read_one + " const head = Buffer.from(JSON.stringify({pdf: 10})); const n = Buffer.alloc(8);"
                  " n.writeUInt32BE(4 + head.length + 5, 0); n.writeUInt32BE(head.length, 4);"
                  " process.stdout.write(Buffer.concat([n, head, Buffer.from('%PDF-')])); });\n"
                  "setInterval(() => {}, 1000);",
       "not a valid frame"},
      {"never answers", read_one + " });\nsetInterval(() => {}, 1000);", "no answer from the engine in time",
       std::chrono::milliseconds(1500)},
  };
  for (const Case& c : cases) {
    test::write_file(dir / "stand-in.js", c.script);
    set_engine_script_for_tests(dir / "stand-in.js");
    set_engine_deadline_for_tests(c.deadline);
    fs::remove(noted);
    const int before = engine_starts_for_tests();
    Outcome first = compile("x");
    EXPECT_EQ(first.error.rfind("export_failed: ", 0), 0u) << c.what << ": " << first.error;
    EXPECT_NE(first.error.find(c.detail), std::string::npos) << c.what << ": " << first.error;
    EXPECT_EQ(engine_pid_for_tests(), 0) << c.what;
    const std::string note = test::read_file(noted);
    const std::size_t line = note.find('\n');
    ASSERT_NE(line, std::string::npos) << c.what;
    EXPECT_FALSE(alive(std::stoi(note.substr(0, line)))) << c.what;
    EXPECT_FALSE(fs::exists(note.substr(line + 1))) << c.what;
    compile("x");
    EXPECT_EQ(engine_starts_for_tests() - before, 2) << c.what;
    stop_engine();
  }
  set_engine_script_for_tests({});
  set_engine_deadline_for_tests({});
  EXPECT_EQ(compile("x").error, "");
}

TEST(JoinDiagnostics, JoinsInOrder) {
  EXPECT_EQ(join_diagnostics({}), "");
  EXPECT_EQ(join_diagnostics({"one"}), "one");
  EXPECT_EQ(join_diagnostics({"one", "two", "three"}), "one; two; three");
}

TEST(StampCreator, ReplacesOnlyTheCreatorWhereverTheFileKeepsIt) {
  // Written by the engine from dated markup, titled "Creator (Typst 0.14.2) policy" (author "Ada")
  // and "x /Creator (Typst 0.14.2)"; the second title holds the very text of the creator entry.
  const fs::path fixtures = fs::path(test::fixtures_dir()) / "export";
  const std::string engine = test::read_file(fixtures / "engine.pdf");
  const std::string trap = test::read_file(fixtures / "engine-title-trap.pdf");
  test::TempDir dir;
  test::write_file(dir / "in.pdf", engine);
  test::run("qpdf --object-streams=generate " + test::sh_quote((dir / "in.pdf").string()) + " " +
            test::sh_quote((dir / "packed.pdf").string()));
  const std::string packed = test::read_file(dir / "packed.pdf");
  ASSERT_NE(packed.find("/ObjStm"), std::string::npos);

  struct Case {
    const char* what;
    std::string input;
    const char* title;
    bool same_size;  // stamped where it stands, nothing written anew
  } cases[] = {
      {"as the engine writes it", engine, "Creator (Typst 0.14.2) policy", true},
      // Readers take the update's Info object: the stamp goes there, not to the one it replaced.
      {"an update replacing the Info object",
       with_info_update(engine, "Creator (Typst 0.14.2) policy", "Updated"), "Updated", true},
      {"title holding the creator entry", trap, "x /Creator (Typst 0.14.2)", false},
      {"entries in object streams", packed, "Creator (Typst 0.14.2) policy", false},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> input = bytes_of(c.input);
    const std::vector<std::uint8_t> out = stamp_creator(input);
    const std::string info = tool("pdfinfo", out);
    EXPECT_NE(info.find("Creator:         pexa " PEXA_VERSION "\n"), std::string::npos) << c.what << info;
    EXPECT_NE(info.find(std::string("Title:           ") + c.title + "\n"), std::string::npos)
        << c.what << info;
    EXPECT_NE(info.find("CreationDate:"), std::string::npos) << c.what;
    const std::string before = tool("pdfinfo", input);
    for (const char* field : {"Author:", "CreationDate:", "ModDate:", "Pages:", "Page size:"}) {
      const auto line = [&](const std::string& text) {
        const std::size_t at = text.find(field);
        return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
      };
      EXPECT_EQ(line(info), line(before)) << c.what << " " << field;
    }
    const std::string meta = tool("pdfinfo -meta", out);
    EXPECT_EQ(meta.find(">Typst"), std::string::npos) << c.what << meta;  // the titles hold the name
    EXPECT_NE(meta.find("<xmp:CreatorTool>pexa " PEXA_VERSION "</xmp:CreatorTool>"), std::string::npos)
        << c.what;
    EXPECT_NE(meta.find("<stEvt:softwareAgent>pexa " PEXA_VERSION "</stEvt:softwareAgent>"),
              std::string::npos)
        << c.what;
    EXPECT_NE(meta.find("<pdfaid:part>2</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance>"),
              std::string::npos)
        << c.what;
    EXPECT_NE(tool("qpdf --check", out).find("No syntax or stream encoding errors"), std::string::npos)
        << c.what;
    EXPECT_EQ(tool("pdftotext", out, " -"), tool("pdftotext", input, " -")) << c.what;
    EXPECT_EQ(out.size() == input.size(), c.same_size) << c.what;
    if (c.same_size) {
      // Byte for byte the engine's file but for the three texts (the last of each), each padded with
      // blanks after it.
      std::string want = c.input;
      const std::string name = "pexa " PEXA_VERSION;
      const auto swap = [&](const std::string& from, const std::string& to) {
        const std::size_t at = want.rfind(from);
        ASSERT_NE(at, std::string::npos) << from;
        want.replace(at, from.size(), to + std::string(from.size() - to.size(), ' '));
      };
      swap("/Creator (Typst 0.14.2)", "/Creator (" + name + ")");
      swap("Typst 0.14.2</xmp:CreatorTool>", name + "</xmp:CreatorTool>");
      swap("Typst 0.14.2</stEvt:softwareAgent>", name + "</stEvt:softwareAgent>");
      EXPECT_EQ(std::string(out.begin(), out.end()), want) << c.what;
    }
    EXPECT_EQ(stamp_creator(input), out) << c.what;  // deterministic
  }
  EXPECT_THROW(stamp_creator(bytes_of("not a PDF")), CoreError);
}
