#include "shell/settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using pexa::app::AppConfig;
using pexa::app::WindowSize;

namespace {

class SettingsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pexa-settings-XXXXXX").string();
    root_ = mkdtemp(tmpl.data());
    dir_ = root_ / "nested" / "com.brenvik.pexa";
  }
  void TearDown() override { fs::remove_all(root_); }
  void put(const std::string& text) {
    fs::create_directories(dir_);
    std::ofstream(dir_ / "config.json", std::ios::binary) << text;
  }
  std::string file_text() const {
    std::ifstream in(dir_ / "config.json", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path root_, dir_;
};

TEST_F(SettingsFile, MissingFileReadsDefaultsAndFirstWriteCreatesTheFolders) {
  EXPECT_EQ(pexa::app::read_config(dir_), AppConfig{});
  AppConfig c;
  c.repo_path = "/home/a/repo";
  ASSERT_EQ(pexa::app::write_config(dir_, c), std::nullopt);
  EXPECT_EQ(pexa::app::read_config(dir_), c);
}

TEST_F(SettingsFile, WrittenFormHasNineLinesInsideTheBraces) {
  AppConfig c;
  c.locale = "de";
  c.window_size = WindowSize{1280, 800};
  ASSERT_EQ(pexa::app::write_config(dir_, c), std::nullopt);
  EXPECT_EQ(file_text(),
            "{\n"
            "  \"repo_path\": null,\n"
            "  \"device_public_key\": null,\n"
            "  \"remote_credential_set\": false,\n"
            "  \"remote_username\": null,\n"
            "  \"locale\": \"de\",\n"
            "  \"window_size\": [\n"
            "    1280.0,\n"
            "    800.0\n"
            "  ]\n"
            "}");
}

TEST_F(SettingsFile, FractionalSizeUsesShortestForm) {
  AppConfig c;
  c.window_size = WindowSize{1279.5, 800.25};
  const auto text = pexa::app::encode_config(c);
  EXPECT_NE(text.find("    1279.5,\n    800.25\n"), std::string::npos) << text;
}

TEST_F(SettingsFile, ReadingRules) {
  struct Case {
    const char* text;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"locale":"fr"})", true},
      {"  \n{\"locale\":\"fr\"}\n\t ", true},
      {R"({"locale":"fr","remote_credential_set":null})", false},
      {R"({"locale":"fr","locale":"fr"})", false},
      {R"({"locale":"fr"} {})", false},
      {R"({"locale":"fr"} x)", false},
      {"not json", false},
      {"", false},
      {R"({"locale":7})", false},
      {R"({"repo_path":true})", false},
      {R"({"remote_credential_set":"true"})", false},
      {R"({"window_size":[1280]})", false},
      {R"({"window_size":[1280,800,1]})", false},
      {R"({"window_size":["1280",800]})", false},
      {R"({"window_size":{"width":1280,"height":800}})", false},
      {R"({"locale":"fr","other":{"a":1,"a":2}})", true},
      {R"(["/r"])", true},
      {R"([])", false},
      {R"([null,null,false,null,"fr",null,"x"])", false},
      {R"([null,null,null])", false},
      {R"("fr")", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pexa::app::decode_config(c.text).has_value(), c.accepted) << c.text;
  }
}

TEST_F(SettingsFile, OnlyLocaleLeavesDefaultsAndTheNextWriteAddsTheOtherKeys) {
  put(R"({"locale":"it"})");
  auto c = pexa::app::read_config(dir_);
  EXPECT_EQ(c.repo_path, std::nullopt);
  EXPECT_FALSE(c.remote_credential_set);
  EXPECT_EQ(c.locale, "it");
  ASSERT_EQ(pexa::app::update_config(dir_, [](AppConfig&) {}), std::nullopt);
  const auto text = file_text();
  for (const char* key :
       {"repo_path", "device_public_key", "remote_credential_set", "remote_username", "window_size"})
    EXPECT_NE(text.find(std::string("\"") + key + "\": "), std::string::npos) << key;
}

TEST_F(SettingsFile, NullCredentialFlagMakesTheWholeFileDefault) {
  put(R"({"repo_path":"/r","locale":"de","remote_credential_set":null})");
  EXPECT_EQ(pexa::app::read_config(dir_), AppConfig{});
}

TEST_F(SettingsFile, ArrayFormFillsInTableOrder) {
  put(R"(["/r","ssh-ed25519 AAAA k",true,"bob","es",[900,600.5]])");
  auto c = pexa::app::read_config(dir_);
  EXPECT_EQ(c.repo_path, "/r");
  EXPECT_EQ(c.device_public_key, "ssh-ed25519 AAAA k");
  EXPECT_TRUE(c.remote_credential_set);
  EXPECT_EQ(c.remote_username, "bob");
  EXPECT_EQ(c.locale, "es");
  EXPECT_EQ(c.window_size, (WindowSize{900, 600.5}));
  put(R"(["/r",null])");
  c = pexa::app::read_config(dir_);
  EXPECT_EQ(c.repo_path, "/r");
  EXPECT_EQ(c.locale, std::nullopt);
}

TEST_F(SettingsFile, DuplicateKeyReadsAsDefaults) {
  put(R"({"repo_path":"/a","repo_path":"/b"})");
  EXPECT_EQ(pexa::app::read_config(dir_), AppConfig{});
}

TEST_F(SettingsFile, ExtraKeyIgnoredAndDroppedOnNextWrite) {
  put(R"({"locale":"de","theme":"dark"})");
  EXPECT_EQ(pexa::app::read_config(dir_).locale, "de");
  ASSERT_EQ(pexa::app::update_config(dir_, [](AppConfig& c) { c.repo_path = "/r"; }), std::nullopt);
  EXPECT_EQ(file_text().find("theme"), std::string::npos);
  EXPECT_EQ(pexa::app::read_config(dir_).locale, "de");
}

TEST_F(SettingsFile, UnreadableFileIsRepairedByTheNextWrite) {
  put("{ broken");
  ASSERT_EQ(pexa::app::update_config(dir_,
                                     [](AppConfig& c) {
                                       c.window_size = WindowSize{1000, 700};
                                     }),
            std::nullopt);
  AppConfig want;
  want.window_size = WindowSize{1000, 700};
  EXPECT_EQ(pexa::app::read_config(dir_), want);
}

TEST_F(SettingsFile, ConcurrentUpdatesAreBothKept) {
  // Many rounds, so an unserialised read-change-write would lose one of the two changes.
  for (int round = 0; round < 50; ++round) {
    fs::remove_all(dir_);
    std::thread a([&] { pexa::app::update_config(dir_, [](AppConfig& c) { c.locale = "fr"; }); });
    std::thread b([&] { pexa::app::update_config(dir_, [](AppConfig& c) { c.repo_path = "/r"; }); });
    a.join();
    b.join();
    auto c = pexa::app::read_config(dir_);
    ASSERT_EQ(c.locale, "fr") << round;
    ASSERT_EQ(c.repo_path, "/r") << round;
  }
  // No temporary file is left behind.
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir_)) ++entries;
  EXPECT_EQ(entries, 1);
}

// A file that is there but not accepted is kept beside the new one, whatever made it unreadable.
TEST_F(SettingsFile, UnreadableFileIsMovedAsideBeforeTheNextWrite) {
  const std::string huge = R"({"locale":")" + std::string(pexa::app::kMaxConfigBytes, 'a') + R"("})";
  for (const std::string& stored :
       {std::string("{ broken"), std::string(R"({"remote_credential_set":null})"), huge}) {
    SCOPED_TRACE(stored.substr(0, 40));
    fs::remove_all(dir_);
    put(stored);
    for (const char* locale : {"de", "fr"}) {
      ASSERT_EQ(pexa::app::update_config(dir_, [&](AppConfig& c) { c.locale = locale; }), std::nullopt);
    }
    EXPECT_EQ(pexa::app::read_config(dir_).locale, "fr");
    std::vector<std::string> aside;
    for (auto& e : fs::directory_iterator(dir_)) {
      if (e.path().filename() == "config.json") continue;
      aside.push_back(e.path().filename().string());
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      EXPECT_EQ(text.str(), stored);
    }
    // Only the unreadable file was kept; the first good write is replaced as usual.
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(aside[0].rfind("config.json.unreadable-", 0), 0u) << aside[0];
  }
}

TEST_F(SettingsFile, NoRecordLargerThanTheReaderAcceptsIsWritten) {
  ASSERT_EQ(pexa::app::update_config(dir_, [](AppConfig& c) { c.repo_path = "/company"; }), std::nullopt);
  const std::string before = file_text();
  for (const auto& change : std::vector<std::function<void(AppConfig&)>>{
           [](AppConfig& c) { c.locale = std::string(pexa::app::kMaxConfigBytes, 'x'); },
           [](AppConfig& c) { c.remote_username = std::string(pexa::app::kMaxConfigBytes / 2 + 1, '"'); },
       }) {
    EXPECT_TRUE(pexa::app::update_config(dir_, change).has_value());
    EXPECT_EQ(file_text(), before);
  }
  EXPECT_EQ(pexa::app::read_config(dir_).repo_path, "/company");
}

TEST_F(SettingsFile, StartUpRemovesOnlyTheLeftoversOfEndedWriters) {
  fs::create_directories(dir_);
  ASSERT_EQ(pexa::app::update_config(dir_, [](AppConfig& c) { c.locale = "de"; }), std::nullopt);
  const std::string own = ".config.json." + std::to_string(::getpid()) + ".7.tmp";
  struct Case {
    std::string name;
    bool stays;
  } cases[] = {
      {".config.json.999999999.0.tmp", false},  // beyond any process number: its writer is gone
      {".config.json.999999998.12.tmp", false},
      {own, true},                     // this process may be writing it right now
      {".config.json.1.0.tmp", true},  // a process that runs
      {".config.json.x.tmp", true},    // not a name our writers use
      {".config.json.999999999.tmp", true},
      {"config.json.tmp", true},
  };
  for (const Case& c : cases) std::ofstream(dir_ / c.name) << "{";
  pexa::app::remove_stale_temp_files(dir_);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir_ / c.name), c.stays) << c.name;
  EXPECT_EQ(pexa::app::read_config(dir_).locale, "de");
  pexa::app::remove_stale_temp_files(root_ / "missing");  // no folder yet: nothing to do
}

TEST_F(SettingsFile, FolderInPlaceOfTheFileFailsTheWriteAndReadsDefaults) {
  fs::create_directories(dir_ / "config.json");
  EXPECT_EQ(pexa::app::read_config(dir_), AppConfig{});
  EXPECT_TRUE(pexa::app::write_config(dir_, AppConfig{}).has_value());
}

}  // namespace
