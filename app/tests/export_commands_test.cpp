// The export commands through the dispatcher: the dialog comes first, only the finished file
// reaches the chosen name, and the written file is opened or shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "export/engine.h"
#include "fake_host.h"
#include "support/export_fixture.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"

namespace {

namespace fs = std::filesystem;
using pexa::cmd::Json;
using pexa::cmd::Reply;
using pexa::testing::call;
namespace test = pexa::test;

// Anything but a rejection counts as success, so the null answer of a cancelled dialog passes too;
// a test that cares about the content must check `json` as well.
bool ok(const Reply& r) { return r.kind != Reply::Kind::Rejection; }

// A host that scripts the save dialog and logs what the commands ask of it. The overrides write
// under `mutex_`, since commands may run off the calling thread; the tests read the lists without
// it, once `call` has returned the reply. Overriding `open` also bypasses the base class's
// bookkeeping, so `opened`, `pages` and `opener` play no part here.
class SavingHost : public pexa::testing::FakeHost {
 public:
  // What the next save dialog answers; nullopt stands for a cancelled dialog.
  std::optional<fs::path> answer;
  std::vector<std::string> dialogs;  // proposed names
  std::vector<std::string> events;   // "open <target>" / "reveal <path>"

  std::optional<fs::path> save_file(const std::string& name, const pexa::app::FileFilter& filter) override {
    std::lock_guard lock(mutex_);
    // One entry joins name, filter and first extension, as in "POL-001-v1.0.pdf PDF:pdf". A filter
    // without extensions ends at the colon instead of reading an element that isn't there.
    dialogs.push_back(name + " " + filter.name + ":" +
                      (filter.extensions.empty() ? "" : filter.extensions[0]));
    return answer;
  }
  std::optional<std::string> open(const std::string& target) override { return note("open " + target); }
  std::optional<std::string> reveal(const fs::path& path) override { return note("reveal " + path.string()); }

 private:
  // Answers nullopt, as the base host's `open` does when no `opener` is set.
  std::optional<std::string> note(std::string e) {
    std::lock_guard lock(mutex_);
    events.push_back(std::move(e));
    return std::nullopt;
  }
  std::mutex mutex_;
};

// German labels as the interface sends them.
Json german() {
  // Returned by value, so a test can change or erase a label in its own copy. Several of these
  // texts are searched for in the finished PDF, so rewording one here means changing the
  // expectation there.
  return {{"status_value", "Freigegeben"},
          {"process", "Prozess"},
          {"author", "Autor"},
          {"reviewed_by", "Geprüft von"},
          {"approved_by", "Freigegeben von"},
          {"also_approved_by", "Ebenfalls freigegeben von"},
          {"next_review", "Nächste Überprüfung"},
          {"clauses", "Behandelte Abschnitte"},
          {"company", "Unternehmen"},
          {"address", "Adresse"},
          {"contact", "Kontakt"},
          {"vat", "USt.-/UID-Nummer"},
          {"contents", "Inhalt"},
          {"uncontrolled", "Gedruckte oder exportierte Kopien sind nicht gelenkt."},
          {"watermark", nullptr},
          {"history_title", "Revisionshistorie"},
          {"history_version", "Version"},
          {"history_date", "Freigegeben am"},
          {"history_status", "Status"},
          {"history_approved", "Freigegeben von"},
          {"status_released", "Freigegeben"},
          {"status_superseded", "Ersetzt"},
          {"status_retired", "Zurückgezogen"},
          {"figure_word", "Abbildung"},
          {"legacy_id", "Alte Kennung"},
          {"imported_from", "Importiert aus"},
          {"annex_title", "Verifikationsanhang"},
          {"annex_intro", "Dieses PDF ist eine Wiedergabe eines signierten gelenkten Dokuments."},
          {"content_hash", "Inhalts-Hash (SHA-256)"},
          {"signed_by", "Signiert von"},
          {"signed_at", "Signiert am"},
          {"fingerprint", "Schlüssel-Fingerabdruck"},
          {"release_tag", "Release-Tag"},
          {"verify_title", "Ohne pexa prüfen"},
          {"verify_step1", "Den Datensatz aus dem Git-Tag lesen:"},
          {"verify_step2", "Die Dokumentdatei erneut hashen:"},
          {"verify_step3", "Die Signatur prüfen:"},
          {"rendered_note", "Von pexa aus der signierten Freigabe erzeugt am 2026-12-16."},
          {"lang", "de"}};
}

class ExportCommands : public ::testing::Test {
 protected:
  // The host must be in place before the first command runs. "out" is created empty and apart from
  // the repository, so whatever `leftovers` finds there came from the test or from an export.
  void SetUp() override {
    host_.config = tmp_ / "config";
    pexa::app::set_host(&host_);
    fixture_ =
        test::make_released_document(tmp_ / "company", "# Zweck\n\nWir halten, was wir versprechen.\n");
    fs::create_directories(tmp_ / "out");
  }
  // `host_` dies with the fixture, so the application must drop its pointer to it first.
  void TearDown() override { pexa::app::set_host(nullptr); }

  // Scripts the dialog, then runs the export. The proposed file name is fixed whatever `doc` is,
  // and `answer` stays set on the host until the next call replaces it.
  Reply export_to(const std::optional<fs::path>& answer, const fs::path& doc, Json strings = german()) {
    host_.answer = answer;
    return call("export_pdf", {{"docPath", doc.string()},
                               {"strings", std::move(strings)},
                               {"diagrams", Json::array()},
                               {"fileName", "POL-001-v1.0.pdf"}});
  }
  // Names come in the directory's own order, which is unspecified; comparing with a list of more
  // than one name would need a sort.
  std::vector<std::string> leftovers() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(tmp_ / "out")) out.push_back(e.path().filename().string());
    return out;
  }

  test::TempDir tmp_;
  SavingHost host_;
  test::ReleasedFixture fixture_;
};

}  // namespace

// First in the file: nothing of this process has been exported yet.
TEST_F(ExportCommands, OpensOnlyTheFileTheLastExportWroteAndItsFolder) {
  // The last written file is remembered for the whole process, so this loop relies on gtest
  // running tests in the order of definition. After an earlier export in the same process, a
  // shuffled run for example, these commands would have a file to open.
  for (const char* command : {"open_exported_pdf", "show_exported_folder"}) {
    // A path the page adds is not a key these commands read.
    EXPECT_EQ(call(command, {{"path", (tmp_ / "out").string()}}).text(), "export_failed") << command;
  }
  // Both refusals came without the host being asked to open or show anything.
  EXPECT_TRUE(host_.events.empty());

  // The two names differ only in the extension, which decides between "open" and "reveal".
  const fs::path first = tmp_ / "out" / "policy.pdf";
  const fs::path second = tmp_ / "out" / "policy";
  ASSERT_TRUE(ok(export_to(first, fixture_.doc)));
  // A later export that fails leaves the last written file the one to open.
  ASSERT_FALSE(ok(export_to(tmp_ / "nowhere" / "x.pdf", fixture_.doc)));
  // A successful export logs an event of its own; clearing leaves just those of the two commands
  // below.
  host_.events.clear();
  ASSERT_TRUE(ok(call("open_exported_pdf", {})));
  ASSERT_TRUE(ok(call("show_exported_folder", {})));
  // The folder is expected as an "open" of the parent directory, not as a "reveal" of the file.
  EXPECT_EQ(host_.events,
            (std::vector<std::string>{"open " + first.string(), "open " + (tmp_ / "out").string()}));

  // A name the allow-list does not launch is shown again, as it was after its export.
  ASSERT_TRUE(ok(export_to(second, fixture_.doc)));
  host_.events.clear();
  ASSERT_TRUE(ok(call("open_exported_pdf", {})));
  EXPECT_EQ(host_.events, std::vector<std::string>{"reveal " + second.string()});
}

TEST_F(ExportCommands, WritesTheChosenFileAndOpensIt) {
  const fs::path target = tmp_ / "out" / "policy.pdf";
  // The target exists beforehand, so this run also covers replacing a file.
  test::write_file(target, "an older export");
  Reply r = export_to(target, fixture_.doc);
  ASSERT_TRUE(ok(r)) << r.text();
  // Comparing the whole object also catches an extra key, and requires an empty array rather than
  // an absent one when no character is missing.
  EXPECT_EQ(r.json, (Json{{"path", target.string()}, {"missing_characters", Json::array()}}));
  EXPECT_EQ(host_.dialogs, std::vector<std::string>{"POL-001-v1.0.pdf PDF:pdf"});
  EXPECT_EQ(host_.events, std::vector<std::string>{"open " + target.string()});
  // One name in the folder means that no temporary file stayed beside the finished export.
  EXPECT_EQ(leftovers(), std::vector<std::string>{"policy.pdf"});

  const std::string q = test::sh_quote(target.string());
  // The run of spaces is pdfinfo's column padding, and the version has to move with the program's
  // own.
  EXPECT_NE(test::run("pdfinfo " + q).find("Creator:         pexa 0.2.0\n"), std::string::npos);
  const std::string text = test::run("pdftotext -layout " + q + " -");
  // sha256sum prints the digest before the file name; 32 bytes make 64 hexadecimal digits.
  const std::string sha = test::run("sha256sum " + test::sh_quote(fixture_.doc.string())).substr(0, 64);
  for (const std::string want :
       {"Verifikationsanhang", "Signiert von", "Ada Approver (approver)", "Release-Tag",
        "release/POL-001/1.0", "Wir halten, was wir versprechen.", "Unternehmen"}) {
    EXPECT_NE(text.find(want), std::string::npos) << want;
  }
  // The digest must come out of the PDF's text as one unbroken run of 64 digits; a line break
  // inside it would fail here.
  EXPECT_NE(text.find(sha), std::string::npos);

  // The annex's three steps succeed in the repository as printed.
  const std::string repo = test::sh_quote(fixture_.repo.string());
  // The search text has no space after the colon, so it depends on the tag's record being compact
  // JSON.
  EXPECT_NE(test::run("cd " + repo + " && git show release/POL-001/1.0").find("\"content_sha256\":\"" + sha),
            std::string::npos);
  EXPECT_EQ(test::run("cd " + repo + " && shasum -a 256 POL-001.md").substr(0, 64), sha);

  // A name without ".pdf" is written as chosen and only shown, never launched.
  const fs::path bare = tmp_ / "out" / "policy";
  ASSERT_TRUE(ok(export_to(bare, fixture_.doc)));
  EXPECT_TRUE(fs::is_regular_file(bare));
  // The list still holds the "open" of the first export, so only the last entry is compared.
  EXPECT_EQ(host_.events.back(), "reveal " + bare.string());
}

// A character that no font has is printed as the replacement mark and named in the answer; every
// other script is printed as written.
TEST_F(ExportCommands, TheAnswerNamesTheCharactersNoFontHas) {
  Json strings = german();
  // A label carries the odd characters because changing the signed document itself would get the
  // export refused. Only \xCD\xB8, between x and y, is expected to be missing.
  strings["annex_title"] = "Anhang \xF0\x9F\x98\x80 \xE6\x9D\xB1\xE4\xBA\xAC x\xCD\xB8y";
  const fs::path target = tmp_ / "out" / "policy.pdf";
  Reply r = export_to(target, fixture_.doc, strings);
  ASSERT_TRUE(ok(r)) << r.text();
  // The missing character is named by its own UTF-8 bytes, not by a code number.
  EXPECT_EQ(r.json, (Json{{"path", target.string()}, {"missing_characters", Json::array({"\xCD\xB8"})}}));
  const std::string text = test::run("pdftotext " + test::sh_quote(target.string()) + " -");
  EXPECT_NE(text.find("Anhang \xF0\x9F\x98\x80 \xE6\x9D\xB1\xE4\xBA\xAC x\xEF\xBF\xBDy"), std::string::npos)
      << text;
}

TEST_F(ExportCommands, FailuresComeAfterTheDialogAndLeaveTheChosenFileAlone) {
  const fs::path target = tmp_ / "out" / "policy.pdf";
  // Known content makes any write to the target visible, even by an export that fails later.
  test::write_file(target, "keep me");

  // Cancel: null, no export, nothing written.
  Reply cancelled = export_to(std::nullopt, fixture_.doc);
  ASSERT_TRUE(ok(cancelled));
  EXPECT_EQ(cancelled.json, Json(nullptr));

  test::write_file(tmp_ / "company" / "POL-002.md",
                   "---\ndoc_id: POL-002\ntitle: D\nstatus: draft\n---\nText.\n");
  // Each row has one thing wrong: the draft gets a usable target, while the other two rows pair
  // the released document with an unusable answer, so the code can only come from that cause.
  struct Case {
    const char* what;
    fs::path doc;
    std::optional<fs::path> answer;
    std::string code;
  } cases[] = {
      {"draft", tmp_ / "company" / "POL-002.md", target, "not_released"},
      {"missing folder", fixture_.doc, tmp_ / "nowhere" / "x.pdf", "export_failed"},
      {"relative answer", fixture_.doc, fs::path("x.pdf"), "export_failed"},
  };
  for (const Case& c : cases) {
    // The host's list grows through the whole test, so the count is taken anew for each row: the
    // cancelled export left 1, and the rows take it to 2, 3 and 4.
    const std::size_t dialogs = host_.dialogs.size();
    Reply r = export_to(c.answer, c.doc);
    EXPECT_FALSE(ok(r)) << c.what;
    EXPECT_EQ(r.text(), c.code) << c.what;
    EXPECT_EQ(host_.dialogs.size(), dialogs + 1) << c.what;
  }

  // An engine failure keeps the existing file byte for byte; its cause, where a person can act
  // on it, is the detail.
  test::TempDir dir;
  // The script waits for its first input before it dies, so the engine fails in the middle of a
  // job and not at its start. The text on stderr is what leads to the detail "memory".
  test::write_file(dir / "dies.js",
                   "process.stdin.once('data', () => { process.stderr.write('memory allocation of 9 bytes "
                   "failed\\n'); process.abort(); });");
  // Stopped first, so that the next export starts an engine with the script instead of using one
  // already running.
  pexa::stop_engine();
  pexa::set_engine_script_for_tests(dir / "dies.js");
  Reply failed = export_to(target, fixture_.doc);
  // Undone before the checks, so that a failing expectation cannot leave the dying script in place
  // for later exports.
  pexa::set_engine_script_for_tests({});
  pexa::stop_engine();
  EXPECT_EQ(failed.text(), "export_failed:memory");
  EXPECT_EQ(test::read_file(target), "keep me");
  EXPECT_EQ(leftovers(), std::vector<std::string>{"policy.pdf"});
  // Covers every export so far in this test: neither the cancelled one nor the failed ones opened
  // or showed a file.
  EXPECT_TRUE(host_.events.empty());

  // An edited release is refused.
  test::write_file(fixture_.doc, test::read_file(fixture_.doc) + "\nEdited.\n");
  // The added text changes the file's hash, so it no longer matches the signed one. This step
  // comes last because the fixture's document cannot be exported afterwards.
  EXPECT_EQ(export_to(target, fixture_.doc).text(), "release_unverified");
  EXPECT_EQ(test::read_file(target), "keep me");
}

TEST_F(ExportCommands, DiagramSourcesAnswersTheFenceTexts) {
  const fs::path doc = tmp_ / "company" / "D.md";
  // The document is neither released nor committed; reading its diagrams needs neither.
  test::write_file(doc, "---\ndoc_id: D\n---\n```mermaid\ngraph TD; A-->B\n```\n\n```mermaid\npie\n```\n");
  Reply r = call("diagram_sources", {{"docPath", doc.string()}});
  ASSERT_TRUE(ok(r));
  // Sources come in document order, without the fence lines and without the newline before the
  // closing fence.
  EXPECT_EQ(r.json, Json::array({"graph TD; A-->B", "pie"}));
  EXPECT_EQ(call("diagram_sources", {{"docPath", (tmp_ / "none.md").string()}}).text(), "read_failed");
  // A label record without a required key is refused before anything runs.
  Json strings = german();
  strings.erase("lang");
  Reply bad = export_to(tmp_ / "out" / "x.pdf", fixture_.doc, strings);
  EXPECT_FALSE(ok(bad));
  EXPECT_NE(bad.text().find("missing field `lang`"), std::string::npos) << bad.text();
  // Unlike the failures that come after the dialog, a malformed request is refused before the
  // person is asked for a name.
  EXPECT_TRUE(host_.dialogs.empty());
}
