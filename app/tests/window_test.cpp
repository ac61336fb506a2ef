#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/framework.h"
#include "platform/host.h"
#include "platform/web_view.h"
#include "shell/window_size.h"

namespace fs = std::filesystem;
using namespace pexa::app;
using pexa::cmd::Reply;
using Json = nlohmann::ordered_json;

namespace {

class RememberedSize : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pexa-window-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data());
  }
  void TearDown() override { fs::remove_all(dir_); }
  ino_t inode() const {
    struct stat st {};
    return ::stat(config_file(dir_).c_str(), &st) == 0 ? st.st_ino : 0;
  }
  fs::path dir_;
};

TEST_F(RememberedSize, WrittenOnCloseAndNotRewrittenOnExit) {
  WindowSizeMemory m;
  m.resized(1000, 700.5, false);
  EXPECT_TRUE(m.persist(dir_));  // close request
  const ino_t after_close = inode();
  EXPECT_FALSE(m.persist(dir_));  // exit request
  EXPECT_EQ(inode(), after_close);
  EXPECT_EQ(read_config(dir_).window_size, (WindowSize{1000, 700.5}));
}

TEST_F(RememberedSize, NothingWrittenWithoutAQualifyingResize) {
  WindowSizeMemory m;
  m.resized(1400, 900, true);  // fullscreen
  m.resized(0, 900, false);
  m.resized(1400, -1, false);
  EXPECT_FALSE(m.persist(dir_));
  EXPECT_FALSE(fs::exists(config_file(dir_)));
  m.resized(1100, 750, false);  // leaving fullscreen
  EXPECT_EQ(m.remembered(), (WindowSize{1100, 750}));
}

TEST_F(RememberedSize, EqualStoredSizeIsNotRewrittenAndOtherKeysSurvive) {
  AppConfig c;
  c.locale = "de";
  c.window_size = WindowSize{1280, 800};
  write_config(dir_, c);
  const ino_t before = inode();
  WindowSizeMemory m;
  m.resized(1280, 800, false);
  EXPECT_FALSE(m.persist(dir_));
  EXPECT_EQ(inode(), before);
  m.resized(1281, 800, false);
  EXPECT_TRUE(m.persist(dir_));
  EXPECT_EQ(read_config(dir_).locale, "de");
}

TEST(InitialWindowSize, StoredSizesAndTheirLimits) {
  struct Case {
    std::optional<WindowSize> stored;
    int width, height;
  };
  const double nan = std::nan("");
  const Case cases[] = {
      {std::nullopt, 1280, 800},
      {WindowSize{300, 200}, 300, 200},
      {WindowSize{1024.6, 700.4}, 1025, 700},
      {WindowSize{0, 700}, 1280, 800},
      {WindowSize{-5, 700}, 1280, 800},
      {WindowSize{100001, 700}, 1280, 800},
      {WindowSize{nan, 700}, 1280, 800},
      {WindowSize{100000, 100000}, 100000, 100000},
  };
  for (const auto& c : cases) {
    AppConfig config;
    config.window_size = c.stored;
    auto s = initial_window_size(config);
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
  }
}

// The hand-over is ASCII: every other character is written as its escape, four-byte characters as
// surrogate pairs, and the text parses to the same values.
TEST(AnswerHandOver, EscapesEveryCharacterBeyondAscii) {
  const std::string ascii = "{\"ok\":[\"plain\",\"Qualit\\u00e4t \\\"x\\\" \\\\ \"]}";
  EXPECT_EQ(pexa::app::with_non_ascii_escaped(ascii), ascii);
  const std::string wide =
      "{\"ok\":[\"\xe2\x80\xa6 Stra\xc3\x9f"
      "e caf\xc3\xa9 \xc2\xb5 \xce\x9f\xce\x94 \xe5\x93\x81\xe8\xb3\xaa \xf0\x9f\x93\x84\","
      "\"\xef\xbf\xbd\"]}";
  const std::string escaped = pexa::app::with_non_ascii_escaped(wide);
  EXPECT_EQ(
      escaped,
      "{\"ok\":[\"\\u2026 Stra\\u00dfe caf\\u00e9 \\u00b5 \\u039f\\u0394 \\u54c1\\u8cea \\ud83d\\udcc4\","
      "\"\\ufffd\"]}");
  EXPECT_EQ(nlohmann::json::parse(escaped), nlohmann::json::parse(wide));
  // Runs of plain text copied between escapes: an escape first, last, or the whole text.
  EXPECT_EQ(pexa::app::with_non_ascii_escaped("\xe2\x80\xa6"), "\\u2026");
  EXPECT_EQ(pexa::app::with_non_ascii_escaped("\xc3\xa4\xce\x94x\xce\x9f"), "\\u00e4\\u0394x\\u039f");
}

// Each piece reaches the page as a string of its own, so a cut inside a character would turn both
// halves into replacement marks.
TEST(AnswerHandOver, PiecesJoinToTheTextAndNeverCutACharacter) {
  std::string text;
  for (int i = 0; text.size() < 5000; ++i) text += i % 3 ? "caf\xc3\xa9 " : "ab";
  for (const std::size_t size :
       {std::size_t{1}, std::size_t{7}, std::size_t{128}, text.size(), text.size() * 2}) {
    const auto ends = pexa::app::answer_piece_ends(text, size);
    ASSERT_FALSE(ends.empty());
    EXPECT_EQ(ends.back(), text.size());
    std::size_t begin = 0;
    for (const std::size_t end : ends) {
      ASSERT_GT(end, begin) << size;
      EXPECT_LE(end - begin, std::max<std::size_t>(size, 4)) << size;
      if (end < text.size()) {
        EXPECT_NE(static_cast<unsigned char>(text[end]) & 0xC0, 0x80) << size << " at " << end;
      }
      begin = end;
    }
  }
  EXPECT_TRUE(pexa::app::answer_piece_ends("", 128).empty());
}

TEST(LinkRule, WhichClicksGoToTheSystem) {
  struct Case {
    unsigned button, modifiers;
    bool new_window;
    const char* uri;
    bool expected;
  };
  const Case cases[] = {
      {1, 0, true, "https://example.com/a?b#c", true},
      {1, 0, true, "http://example.com", true},
      {1, 0, true, "mailto:a@example.com", true},
      {1, 0, true, "tel:+41000", true},
      {1, 0, true, "file:///etc/passwd", false},
      {1, 0, true, "ftp://example.com", false},
      {1, 0, false, "https://example.com", false},                // plain link without target
      {1, GDK_CONTROL_MASK, false, "https://example.com", true},  // Control-click
      {1, GDK_SHIFT_MASK, false, "https://example.com", true},
      {1, GDK_SUPER_MASK, true, "https://example.com", false},
      {1, GDK_META_MASK, true, "https://example.com", false},
      {1, GDK_MOD1_MASK, true, "https://example.com", false},  // Alt
      {2, 0, true, "https://example.com", false},              // middle button
  };
  for (const auto& c : cases)
    EXPECT_EQ(link_goes_to_system(c.button, c.modifiers, c.new_window, c.uri), c.expected)
        << c.uri << " " << c.modifiers;
  EXPECT_TRUE(is_application_page("pexa://localhost/"));
  EXPECT_TRUE(is_application_page("pexa://localhost"));
  EXPECT_FALSE(is_application_page("pexa://localhost.evil/"));
  EXPECT_FALSE(is_application_page("http://localhost/"));
}

class RecordingHost : public Host {
 public:
  std::filesystem::path config_dir() override { return "/nonexistent"; }
  std::optional<std::filesystem::path> choose_folder() override { return std::filesystem::path("/picked"); }
  std::optional<std::vector<std::filesystem::path>> choose_files() override { return std::nullopt; }
  std::optional<std::filesystem::path> save_file(const std::string&, const FileFilter&) override {
    return std::nullopt;
  }
  std::optional<std::string> open(const std::string& t) override {
    opened.push_back(t);
    return std::nullopt;
  }
  std::optional<std::string> reveal(const std::filesystem::path&) override { return std::nullopt; }
  void allow_folder(const std::filesystem::path&) override {}
  std::vector<std::string> opened;
};

// Waits for the answer: some framework commands answer from the blocking pool.
std::optional<Reply> call(std::string_view name, Json args) {
  auto got = std::make_shared<std::promise<Reply>>();
  auto answer = got->get_future();
  if (!invoke_framework(name, args, [got](Reply r) { got->set_value(std::move(r)); })) return std::nullopt;
  return answer.get();
}

TEST(FrameworkCommands, OpenerScopeAndRefusals) {
  RecordingHost h;
  set_host(&h);
  for (const char* ok : {"https://example.com/p?q=1#f", "http://x", "mailto:a@b.c", "tel:+41"}) {
    auto r = call(kOpenerOpenUrl, {{"url", ok}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->kind, Reply::Kind::Json) << ok;
  }
  EXPECT_EQ(h.opened.size(), 4u);
  for (const char* refused :
       {"ftp://example.com", "HTTPS://example.com", "file:///etc/passwd", "javascript:x"}) {
    auto r = call(kOpenerOpenUrl, {{"url", refused}});
    EXPECT_EQ(r->kind, Reply::Kind::Rejection) << refused;
  }
  auto named = call(kOpenerOpenUrl, {{"url", "https://example.com"}, {"with", "firefox"}});
  EXPECT_EQ(named->kind, Reply::Kind::Rejection);
  EXPECT_EQ(h.opened.size(), 4u);

  for (auto name : {"framework:dialog.message", "framework:dialog.save", "framework:process.exit",
                    "framework:opener.open_path", "framework:window.set_title"}) {
    auto r = call(name, Json::object());
    EXPECT_EQ(r->kind, Reply::Kind::Rejection);
    EXPECT_EQ(r->text(), refusal_text(name));
  }
  for (auto name : {kUpdaterDownload, kUpdaterInstall}) {
    EXPECT_EQ(call(name, Json::object())->text(), "not_available");
  }
  // Where no updater was set up (the test bridge), nothing is offered and nothing installs.
  auto check = call(kUpdaterCheck, Json::object());
  ASSERT_TRUE(check);
  EXPECT_EQ(check->kind, Reply::Kind::Json);
  EXPECT_TRUE(check->json.is_null());
  EXPECT_EQ(call(kUpdaterDownloadAndInstall, {{"handle", 1}})->text(), "not_available");
  EXPECT_EQ(call(kUpdaterDownloadAndInstall, Json::object())->kind, Reply::Kind::Rejection);
  EXPECT_FALSE(call("open_repository", Json::object()).has_value());
  set_host(nullptr);
}

TEST(FrameworkCommands, MaximiseToggleUsesTheWindowHook) {
  EXPECT_EQ(call(kWindowToggleMaximize, Json::object())->text(), "not_available");
  int toggles = 0;
  set_maximize_toggle([&] { ++toggles; });
  EXPECT_EQ(call(kWindowToggleMaximize, Json::object())->kind, Reply::Kind::Json);
  EXPECT_EQ(toggles, 1);
  set_maximize_toggle(nullptr);
}

}  // namespace
