#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "fake_host.h"
#include "store/markdown.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"

namespace {

namespace fs = std::filesystem;
using pexa::cmd::Json;
using pexa::cmd::Reply;
using pexa::testing::call;

const char* kDoc =
    "---\ndoc_id: POL-001\ntitle: Quality policy\nversion: 1.10\nstatus: released\n---\n# Policy\n\nBody\n";

std::string rejection(const Reply& r) {
  EXPECT_EQ(r.kind, Reply::Kind::Rejection) << r.json.dump();
  return r.text();
}

class DocumentCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = pexa::test::make_repo_with_files(tmp_ / "company", {{"docs/POL-001.md", kDoc}});
    pexa::test::write_file(tmp_ / "outside.md", kDoc);
  }
  pexa::test::TempDir tmp_;
  fs::path repo_;
};

TEST_F(DocumentCommands, OpenDocumentAnswersTheReaderView) {
  Reply r = call("open_document", {{"path", (repo_ / "docs" / "POL-001.md").string()}});
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_EQ(r.json["meta"]["doc_id"], "POL-001");
  EXPECT_EQ(r.json["meta"]["version"], "1.10");
  EXPECT_NE(r.json["body_html"].get<std::string>().find("<h1>Policy</h1>"), std::string::npos);
  EXPECT_EQ(r.json["repo"]["branch"], "main");
  EXPECT_EQ(r.json["repo"]["short_commit"], pexa::test::git(repo_, "rev-parse --short HEAD"));
  EXPECT_EQ(r.json["file_name"], "POL-001.md");
  std::vector<std::string> keys;
  for (auto& [k, v] : r.json.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"meta", "body_html", "repo", "file_name"}));
}

// Every command that hands a document's text to the page is held to one table of paths: the
// diagram sources of the export are as much a read as the body itself.
TEST_F(DocumentCommands, PathsOutsideTheWorkTreeAreNotRead) {
  pexa::test::write_file(tmp_ / "outside.md", "# Outside\n\n```mermaid\ngraph TD; secret-->leak\n```\n");
  fs::create_symlink(tmp_ / "outside.md", repo_ / "link.md");
  fs::create_symlink(repo_ / ".git" / "config", repo_ / "git-config.md");
  pexa::test::write_file(repo_ / "bad.md", "---\ntitle: [x\n---\nafter\n");
  struct Case {
    fs::path path;
    std::string open_code, body_code;
  } cases[] = {
      // The body reader knows no failure but "read_failed", wherever the path leads.
      {tmp_ / "outside.md", "not_in_git_repo", "read_failed"},
      {repo_ / "link.md", "invalid_path", "read_failed"},
      // A file deleted inside the repository cannot be read; the repository itself is fine.
      {repo_ / "missing.md", "read_failed", "read_failed"},
      {repo_ / "gone" / "POL-009.md", "read_failed", "read_failed"},
      {repo_ / "docs" / "POL-001.md" / "x.md", "read_failed", "read_failed"},
      {tmp_ / "missing.md", "not_in_git_repo", "read_failed"},
      {repo_ / "docs", "read_failed", "read_failed"},
      // git's own files are no documents, however they are reached.
      {repo_ / ".git" / "config", "invalid_path", "read_failed"},
      {repo_ / ".git" / "HEAD", "invalid_path", "read_failed"},
      {repo_ / "docs" / ".." / "git-config.md", "invalid_path", "read_failed"},
      {repo_ / "bad.md", "frontmatter_invalid", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    EXPECT_EQ(rejection(call("open_document", {{"path", c.path.string()}})), c.open_code);
    if (c.open_code == "read_failed") {
      EXPECT_EQ(rejection(call("verify_document", {{"path", c.path.string()}})), "read_failed");
    }
    Reply body = call("read_body", {{"path", c.path.string()}});
    Reply diagrams = call("diagram_sources", {{"docPath", c.path.string()}});
    if (c.body_code.empty()) {
      EXPECT_EQ(body.json, "after\n");
      EXPECT_EQ(diagrams.json, Json::array());
    } else {
      EXPECT_EQ(rejection(body), c.body_code);
      EXPECT_EQ(rejection(diagrams), c.body_code);
    }
  }
}

TEST_F(DocumentCommands, ReadBodyKeepsLineEndsAndRenderMarkdownEscapes) {
  pexa::test::write_file(repo_ / "crlf.md", "---\r\ndoc_id: POL-002\r\n---\r\nline one\r\nline two\r\n");
  EXPECT_EQ(call("read_body", {{"path", (repo_ / "crlf.md").string()}}).json, "line one\r\nline two\r\n");
  Reply html = call("render_markdown", {{"markdown", "a <b>bold</b> word"}});
  ASSERT_EQ(html.kind, Reply::Kind::Json);
  EXPECT_EQ(html.json, "<p>a &lt;b&gt;bold&lt;/b&gt; word</p>\n");
}

// The reader's commands run off the calling thread: while a render waits for the parser, the
// window's next call is answered at once.
TEST_F(DocumentCommands, CoreVersionAnswersWhileARenderIsUnderWay) {
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  std::thread holder([&] {
    auto parser = pexa::lock_markdown_parser();
    std::unique_lock lock(m);
    held = true;
    cv.notify_all();
    // Held until the test lets go: a render on the calling thread would wait here for good, and
    // the suite's time limit ends that test.
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return held; });
  }
  const std::string table = "| a |\n|---|\n| b |\n";
  struct Pending {
    const char* name;
    Json payload;
    std::promise<Reply> reply;
  } pending[] = {
      {"render_markdown", {{"markdown", table}}, {}},
      {"open_document", {{"path", (repo_ / "docs" / "POL-001.md").string()}}, {}},
  };
  std::vector<std::future<Reply>> answers;
  for (Pending& p : pending) {
    answers.push_back(p.reply.get_future());
    ASSERT_TRUE(pexa::cmd::invoke_handler(p.name, pexa::cmd::Payload{p.payload},
                                          [&p](Reply r) { p.reply.set_value(std::move(r)); }));
  }
  EXPECT_EQ(call("core_version").json, "0.2.0");
  for (auto& a : answers) {
    EXPECT_EQ(a.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "answered on the calling thread";
  }
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  EXPECT_NE(answers[0].get().json.get<std::string>().find("<table>"), std::string::npos);
  EXPECT_EQ(answers[1].get().json["meta"]["doc_id"], "POL-001");
}

}  // namespace
