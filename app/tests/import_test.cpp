/*
 * Checks how files chosen for import are listed, hashed and read, and how the images of a
 * conversion request are parsed. The fixture gives each test a temporary folder and a fake host,
 * and most tests compare command replies with entries built by `entry`. Expected hashes come from
 * the system's sha256sum, so the code under test is not measured against itself. The last tests
 * feed payloads in object and array form and check that a bad item stops the command before its
 * handler runs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>

#include "base/files.h"
#include "commands/caller.h"
#include "commands/import_commands.h"
#include "fake_host.h"

using namespace pexa;
using namespace pexa::cmd;
using pexa::testing::call;
namespace fs = std::filesystem;

namespace {

// The digest expected for a file of zero bytes, which is listed like any other file.
const std::string kEmptySha = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Takes the first 64 characters of the tool's line, which are the hex digest; the file name
// follows them. The path goes between single quotes, so it must contain none. An empty string
// comes back when the tool cannot be started or prints nothing.
std::string sha256sum(const fs::path& p) {
  std::string cmd = "sha256sum '" + p.string() + "'";
  FILE* f = ::popen(cmd.c_str(), "r");
  char buf[128] = {};
  std::string out = f && std::fgets(buf, sizeof buf, f) ? std::string(buf, 64) : "";
  if (f) ::pclose(f);
  return out;
}

class ImportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.config = dir_.path() / "config";
    app::set_host(&host_);
  }
  // The host is a member of the fixture and dies with it, so the pointer handed out in SetUp is
  // withdrawn here.
  void TearDown() override { app::set_host(nullptr); }
  fs::path write(const std::string& name, const std::string& content) {
    fs::path p = dir_.path() / name;
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  // Grows an empty file to the wanted size without writing the content; the added part reads as
  // zero bytes. This keeps files at the import limit cheap to make.
  fs::path sparse(const std::string& name, std::uintmax_t size) {
    fs::path p = write(name, "");
    fs::resize_file(p, size);
    return p;
  }
  // The hash is passed as JSON so that a test can give nullptr for a file that is listed without
  // one.
  static Json entry(const fs::path& p, std::uint64_t size, Json sha) {
    return {{"path", p.string()}, {"name", p.filename().string()}, {"size", size}, {"sha256", sha}};
  }
  pexa::testing::TempDir dir_;
  pexa::testing::FakeHost host_;
};

TEST_F(ImportTest, LimitIsInclusiveForListingAndReading) {
  fs::path at = sparse("at.docx", IMPORT_MAX_BYTES);
  fs::path over = sparse("over.docx", IMPORT_MAX_BYTES + 1);
  Reply listed = call("stat_import_files", {{"paths", {at.string(), over.string()}}});
  ASSERT_EQ(listed.kind, Reply::Kind::Json) << listed.text();
  // The file one byte over the limit is still listed with its true size, but with a null hash.
  // Reading it below is refused.
  EXPECT_EQ(listed.json, Json::array({entry(at, IMPORT_MAX_BYTES, sha256sum(at)),
                                      entry(over, IMPORT_MAX_BYTES + 1, nullptr)}));

  Reply bytes = call("read_import_file", {{"path", at.string()}});
  ASSERT_EQ(bytes.kind, Reply::Kind::Bytes);
  EXPECT_EQ(bytes.bytes.size(), IMPORT_MAX_BYTES);
  Reply refused = call("read_import_file", {{"path", over.string()}});
  EXPECT_EQ(refused.kind, Reply::Kind::Rejection);
  EXPECT_EQ(refused.text(), "asset_too_large");
}

TEST_F(ImportTest, StatDropsWhatIsNotARegularFile) {
  fs::path doc = write("Policy.md", "# Quality policy\n");
  fs::path empty = write("empty.txt", "");
  fs::create_directory(dir_.path() / "folder");
  fs::create_directory_symlink(dir_.path() / "folder", dir_.path() / "folder-link");
  fs::create_symlink(doc, dir_.path() / "doc-link.md");
  // Nothing ever writes to this pipe, so an ordinary blocking open for reading would hang the
  // test.
  fs::path fifo = dir_.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Json paths = {doc.string(),
                (dir_.path() / "folder").string(),
                (dir_.path() / "missing.md").string(),
                (dir_.path() / "folder-link").string(),
                fifo.string(),
                (dir_.path() / "doc-link.md").string(),
                empty.string(),
                doc.string()};
  Reply r = call("stat_import_files", {{"paths", paths}});
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  std::string sha = sha256sum(doc);
  // Four of the eight paths remain, in the order given. The link to a file counts and keeps its
  // own path, the repeated path is listed twice, and 17 is the byte length of "# Quality policy"
  // with its line end.
  EXPECT_EQ(r.json, Json::array({entry(doc, 17, sha), entry(dir_.path() / "doc-link.md", 17, sha),
                                 entry(empty, 0, kEmptySha), entry(doc, 17, sha)}));
  EXPECT_EQ(call("stat_import_files", {{"paths", Json::array()}}).json, Json::array());
}

TEST_F(ImportTest, ReadRefusesPipesFoldersAndMissingPaths) {
  fs::path fifo = dir_.path() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir_.path() / "folder");
  for (const fs::path& p : {fifo, dir_.path() / "folder", dir_.path() / "missing"}) {
    SCOPED_TRACE(p);
    Reply r = call("read_import_file", {{"path", p.string()}});
    EXPECT_EQ(r.kind, Reply::Kind::Rejection);
    EXPECT_EQ(r.text(), "read_failed");
  }
}

TEST_F(ImportTest, NamesThatAreNotUtf8AreReportedWithReplacementCharacters) {
  // A lone E9 byte followed by a dot is not valid UTF-8. The entry shows it as EF BF BD, the
  // replacement character, in both name and path.
  fs::path odd = write("caf\xE9.txt", "x");
  Reply r = call("stat_import_files", {{"paths", Json::array({Json::binary({})})}});  // not a string list
  EXPECT_EQ(r.kind, Reply::Kind::Rejection);
  auto e = import_file_entry(odd);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "caf\xEF\xBF\xBD.txt");
  EXPECT_EQ(e->path, (dir_.path() / "caf\xEF\xBF\xBD.txt").string());
  // The hash is still that of the real file, so it was read through the original path and not
  // through the changed text.
  EXPECT_EQ(e->sha256, sha256sum(odd));
  // The changed path names no file.
  EXPECT_EQ(call("read_import_file", {{"path", e->path}}).text(), "read_failed");
}

TEST_F(ImportTest, UnreadableFileHasNoHash) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  fs::path p = write("locked.md", "x");
  fs::permissions(p, fs::perms::none);
  auto e = import_file_entry(p);
  ASSERT_TRUE(e);
  // As with a file over the limit, the entry stays and only its hash is absent.
  EXPECT_EQ(e->sha256, std::nullopt);
  EXPECT_EQ(call("read_import_file", {{"path", p.string()}}).text(), "read_failed");
}

TEST_F(ImportTest, PickListsTheChosenFilesOrNullWhenCancelled) {
  // No value stands for a cancelled dialog and gives null. An empty selection, tested last, gives
  // an empty array, so callers can tell the two apart.
  host_.files = std::nullopt;
  EXPECT_TRUE(call("pick_import_files").json.is_null());
  fs::path doc = write("a.docx", "PK");
  fs::create_directory(dir_.path() / "folder");
  host_.files = std::vector<fs::path>{dir_.path() / "folder", doc, dir_.path() / "missing"};
  // The folder and the missing path are dropped without an error, as in the listing command.
  EXPECT_EQ(call("pick_import_files").json, Json::array({entry(doc, 2, sha256sum(doc))}));
  host_.files = std::vector<fs::path>{};
  EXPECT_EQ(call("pick_import_files").json, Json::array());
}

TEST(PickedImportFile, JsonFormHasTheFourKeysInOrder) {
  PickedImportFile f{"/x/a.md", "a.md", 5, std::nullopt};
  EXPECT_EQ(Json(f).dump(), R"({"path":"/x/a.md","name":"a.md","size":5,"sha256":null})");
}

TEST(ConvertImagePayload, ReadsObjectAndArrayForms) {
  ConvertImagePayload want{"pexa-import:0001", "png", "iVBORw0KGgo="};
  // Keys may come in any order here and the unknown one is ignored. The array form below goes by
  // position: token, extension, base64.
  EXPECT_EQ(read_convert_image_payload(
                {{"ext", "png"}, {"token", "pexa-import:0001"}, {"base64", "iVBORw0KGgo="}, {"extra", 1}}),
            want);
  EXPECT_EQ(read_convert_image_payload(Json::array({"pexa-import:0001", "png", "iVBORw0KGgo="})), want);
  struct Case {
    Json value;
    std::string reason;
  };
  for (const Case& c : std::vector<Case>{
           {Json::array({"a", "b"}), "invalid length 2, expected struct ConvertImagePayload with 3 elements"},
           {Json::array({"a", "b", "c", "d"}), "invalid length 4, expected fewer elements in array"},
           {{{"token", "t"}, {"ext", "png"}}, "missing field `base64`"},
           {{{"token", "t"}, {"ext", 1}, {"base64", ""}}, "invalid type: integer `1`, expected a string"},
           {"token", "invalid type: string \"token\", expected struct ConvertImagePayload"},
       }) {
    try {
      read_convert_image_payload(c.value);
      // Reached only when the bad payload was accepted without an exception.
      ADD_FAILURE() << c.value.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(e.what(), c.reason);
    }
  }
}

TEST_F(ImportTest, ImagesArgumentIsReadItemByItemBeforeTheCommandRuns) {
  // The checker outlives this test unless it is taken out again, which the last line does.
  set_identity_checker([](const fs::path&) { return Caller{Role::Author, {}}; });
  std::vector<ConvertImagePayload> seen;
  int runs = 0;
  // Stands in for the real conversion; the counter shows whether a call got as far as the handler.
  pexa::testing::ScopedHandler bound("convert_document", [&](const Args& a) -> Answer {
    ++runs;
    seen = a.record_list<ConvertImagePayload>("images");
    return Json(nullptr);
  });
  Json args = {{"repoPath", "/r"}, {"source", "/in/a.docx"},  {"docType", "PRO"},
               {"title", "T"},     {"created", "2025-01-01"}, {"body", "b"},
               {"hint", "h"}};
  // One image in array form and one in object form: a single list may mix them.
  args["images"] = Json::array({Json::array({"pexa-import:0001", "jpg", "AA=="}),
                                {{"token", "pexa-import:0002"}, {"ext", "png"}, {"base64", ""}}});
  EXPECT_EQ(call("convert_document", args).kind, Reply::Kind::Json);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].token, "pexa-import:0002");

  // The third item lacks a field. The refusal names both the argument and the reason, and the run
  // count stays at the 1 of the earlier call.
  args["images"].push_back(Json::array({"a", "b"}));
  std::string text = call("convert_document", args).text();
  EXPECT_NE(text.find("`images`"), std::string::npos) << text;
  EXPECT_NE(text.find("invalid length 2"), std::string::npos) << text;
  EXPECT_EQ(runs, 1);
  set_identity_checker(nullptr);
}

}  // namespace
