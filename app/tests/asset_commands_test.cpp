/*
 * Drives the open_asset and ingest_asset commands against a temporary git repository and a host
 * that notes each launch instead of performing it. A test scripts the file dialog through
 * host_.files, sends the command through call(), then checks the reply, the recorded events and
 * the repository's HEAD. The host and the identity checker are process-wide, so the fixture
 * installs them before each test and clears them afterwards. IngestCommand builds on AssetCommands
 * and adds what a write needs: a draft branch, an in-memory credential store and a fixed caller.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/credential_store.h"
#include "base/hash.h"
#include "commands/caller.h"
#include "fake_host.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"

namespace {

namespace fs = std::filesystem;
using pexa::cmd::Json;
using pexa::cmd::Reply;
using pexa::testing::call;

// Records what would have been launched or shown, with the file's state at that moment.
class RecordingHost : public pexa::testing::FakeHost {
 public:
  struct Event {
    std::string kind;
    fs::path path;
    unsigned mode = 0;
    std::string content;
  };
  std::optional<std::string> open(const std::string& target) override { return note("open", target); }
  std::optional<std::string> reveal(const fs::path& path) override { return note("reveal", path); }
  std::vector<Event> events;

 private:
  // Reads the file during the call itself, so a test sees the mode and bytes as they were at
  // hand-over. If the path does not exist, mode stays 0 and the 0400 checks fail.
  std::optional<std::string> note(const char* kind, const fs::path& p) {
    struct stat st {};
    Event e{kind, p, 0, ""};
    // lstat describes a symlink itself, not its target. The mask drops the file type bits: a
    // regular file with mode 0100400 is noted as 0400.
    if (::lstat(p.c_str(), &st) == 0) e.mode = st.st_mode & 07777;
    e.content = pexa::test::read_file(p);
    std::lock_guard lock(mutex_);
    events.push_back(e);
    return std::nullopt;
  }
  std::mutex mutex_;
};

class AssetCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CACHE_HOME", (tmp_.path() / "cache").c_str(), 1);
    host_.config = tmp_.path() / "config";
    pexa::app::set_host(&host_);
    // Named by the hash of its bytes, the same form ingest_asset gives a stored file. The other
    // three assets have plain names, which open_asset accepts too.
    pdf_ = "assets/" + pexa::hash_bytes(std::string("%PDF-1.4")) + ".pdf";
    repo_ = pexa::test::make_repo_with_files(tmp_.path() / "company",
                                             {{pdf_, "%PDF-1.4"},
                                              {"assets/start.desktop", "[Desktop Entry]\nExec=sh\n"},
                                              {"assets/run.sh", "#!/bin/sh\n"},
                                              {"assets/page.html", "<script></script>"}});
  }
  // The registered pointer refers to the member host_, so it must be cleared before the fixture is
  // destroyed. IngestCommand has no TearDown of its own and relies on this one to drop its
  // identity checker.
  void TearDown() override {
    pexa::cmd::set_identity_checker(nullptr);
    pexa::app::set_host(nullptr);
  }

  Reply open(const std::string& reference) {
    return call("open_asset", {{"repoPath", repo_.string()}, {"reference", reference}});
  }
  // Must match the folder the command derives from the XDG_CACHE_HOME set in SetUp.
  fs::path folder() const { return tmp_.path() / "cache" / "com.brenvik.pexa" / "pexa-attachments"; }

  pexa::testing::TempDir tmp_;
  RecordingHost host_;
  fs::path repo_;
  std::string pdf_;
};

TEST_F(AssetCommands, PdfIsHandedOverAsAPrivateReadOnlyCopy) {
  // The fragment is not part of the file name: "#w=50" is gone from the path handed to the host.
  Reply r = open(pdf_ + "#w=50");
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_TRUE(r.json.is_null());
  ASSERT_EQ(host_.events.size(), 1u);
  const auto& e = host_.events[0];
  EXPECT_EQ(e.kind, "open");
  EXPECT_EQ(e.path, folder() / fs::path(pdf_).filename());
  EXPECT_EQ(e.mode, 0400u);
  EXPECT_EQ(e.content, "%PDF-1.4");
  struct stat st {};
  ASSERT_EQ(::lstat(folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);

  // Opening it again replaces the read-only copy.
  ASSERT_EQ(open(pdf_).kind, Reply::Kind::Json);
  // A second event shows the file was handed over again. An ordinary user cannot open a 0400 file
  // for writing, so overwriting the first copy in place would fail.
  EXPECT_EQ(host_.events.size(), 2u);
}

TEST_F(AssetCommands, LaunchersScriptsAndPagesAreOnlyRevealed) {
  for (const char* ref : {"assets/start.desktop", "assets/run.sh", "assets/page.html"}) {
    // Emptied each round so that the count of one and index 0 belong to this reference.
    host_.events.clear();
    Reply r = open(ref);
    ASSERT_EQ(r.kind, Reply::Kind::Json) << ref << ": " << r.text();
    ASSERT_EQ(host_.events.size(), 1u) << ref;
    EXPECT_EQ(host_.events[0].kind, "reveal") << ref;
    EXPECT_EQ(host_.events[0].path.parent_path(), folder());
    // The revealed file is a copy in the cache folder as well, and 0400 leaves it without an
    // execute bit.
    EXPECT_EQ(host_.events[0].mode, 0400u) << ref;
  }
}

TEST_F(AssetCommands, BadReferencesAnswerTheirCodes) {
  EXPECT_EQ(open("docs/x.pdf").text(), "invalid_path");
  EXPECT_EQ(open("assets/../x.pdf").text(), "invalid_path");
  EXPECT_EQ(open("assets/missing.pdf").text(), "read_failed");
  // The reference is judged before any repository is looked for.
  const std::string nowhere = (tmp_.path() / "nowhere").string();
  for (const auto& [reference, code] :
       {std::pair<std::string, std::string>{"assets/../x.pdf", "invalid_path"},
        {"docs/x.pdf", "invalid_path"},
        {pdf_, "not_in_git_repo"}}) {
    EXPECT_EQ(call("open_asset", {{"repoPath", nowhere}, {"reference", reference}}).text(), code)
        << reference;
  }
  EXPECT_TRUE(host_.events.empty());
}

class IngestCommand : public AssetCommands {
 protected:
  // The base SetUp comes first because repo_ and tmp_ are used below. The key cache is reset along
  // with the store, so no device key from an earlier test's store lives on.
  void SetUp() override {
    AssetCommands::SetUp();
    pexa::set_credential_store(pexa::make_memory_credential_store());
    pexa::reset_device_key_cache_for_tests();
    pexa::test::git(repo_, "checkout -q -b wip/POL-001");
    pexa::cmd::set_identity_checker([](const fs::path&) {
      pexa::Signer alice;
      alice.name = "Alice Example";
      alice.role = pexa::Role::Author;
      return pexa::cmd::Caller{alice.role, alice};
    });
    pexa::test::write_file(tmp_.path() / "picked" / "Minutes.txt", "minutes\n");
  }
  Reply ingest() { return call("ingest_asset", {{"repoPath", repo_.string()}}); }
  std::string head() { return pexa::test::git(repo_, "rev-parse HEAD"); }
};

TEST_F(IngestCommand, StoresTheChosenFileAsTheCaller) {
  host_.files = std::vector<fs::path>{tmp_.path() / "picked" / "Minutes.txt"};
  Reply r = ingest();
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  const std::string path = "assets/" + pexa::hash_bytes(std::string("minutes\n")) + ".txt";
  // Compares the whole dump, so key order counts too. The label is the file name without its
  // extension.
  EXPECT_EQ(r.json.dump(), R"({"path":")" + path + R"(","image":false,"label":"Minutes","large":false})");
  EXPECT_EQ(pexa::test::git(repo_, "log -1 --format=%an%n%s"), "Alice Example\nAdd asset Minutes");
  EXPECT_EQ(pexa::test::read_file(repo_ / path), "minutes\n");
  EXPECT_EQ(host_.single_file_dialogs, 1);  // the one-file dialog, not the multi-file one
}

// This program does not link the image library: the PNG goes through the module opened on first use.
TEST_F(IngestCommand, StoresAPngReencodedByTheImageModule) {
  static constexpr unsigned char kPng[] =
      "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x03"
      "\x00\x00\x00\x02\x08\x02\x00\x00\x00\x12\x16\xf1\x4d\x00\x00\x00\x10\x49\x44\x41"
      "\x54\x78\x9c\x63\xf8\xcf\xc0\xc0\x00\xc1\x70\x16\x00\x3b\xd8\x05\xfb\xde\x10\x37"
      "\x65\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82";
  const fs::path picked = tmp_.path() / "picked" / "Chart.PNG";
  // The length is passed explicitly because the data contains zero bytes; the -1 leaves out the
  // literal's terminating NUL.
  pexa::test::write_file(picked, std::string(reinterpret_cast<const char*>(kPng), sizeof kPng - 1));
  host_.files = std::vector<fs::path>{picked};
  Reply r = ingest();
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  const std::string path = r.json.at("path");
  // The picked name ends in ".PNG", the stored one in lower case.
  EXPECT_TRUE(path.starts_with("assets/") && path.ends_with(".png")) << path;
  EXPECT_EQ(r.json.at("image"), true);
  const std::string stored = pexa::test::read_file(repo_ / path);
  // Guards the substr calls below, which read up to byte 24.
  ASSERT_GT(stored.size(), 24u);
  EXPECT_EQ(stored.substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(stored.substr(16, 8), std::string("\0\0\0\3\0\0\0\2", 8));  // 3 × 2, as chosen
  // The name is the hash of the re-encoded bytes in the repository, not of the file that was
  // picked.
  EXPECT_EQ(path, "assets/" + pexa::hash_bytes(stored) + ".png");
  EXPECT_NE(pexa::test::read_file("/proc/self/maps").find("pexa-raster.so"), std::string::npos);

  // Bytes that only claim to be a PNG are refused by the module's decoder, and nothing is stored.
  const std::string before = head();
  pexa::test::write_file(picked, std::string(reinterpret_cast<const char*>(kPng), 30));
  EXPECT_EQ(ingest().text(), "asset_invalid");
  EXPECT_EQ(head(), before);
}

TEST_F(IngestCommand, CancelWritesNothingAndOtherFailuresAnswerCodes) {
  const std::string before = head();
  // An empty optional plays a cancelled dialog, which answers JSON null rather than an error code.
  host_.files.reset();
  Reply cancelled = ingest();
  ASSERT_EQ(cancelled.kind, Reply::Kind::Json) << cancelled.text();
  EXPECT_TRUE(cancelled.json.is_null());
  EXPECT_EQ(head(), before);

  host_.files = std::vector<fs::path>{fs::path("relative.txt")};
  EXPECT_EQ(ingest().text(), "asset_invalid");

  host_.files = std::vector<fs::path>{tmp_.path() / "picked" / "Minutes.txt"};
  pexa::test::git(repo_, "checkout -q main");
  EXPECT_EQ(ingest().text(), "not_a_draft");
  // before was read on wip/POL-001, which has no commits beyond main, so the comparison still
  // holds after the checkout.
  EXPECT_EQ(head(), before);

  // main is still checked out, yet the answer is no_identity and not not_a_draft: the caller is
  // judged before the branch.
  pexa::cmd::set_identity_checker(
      [](const fs::path&) -> pexa::cmd::Caller { throw pexa::cmd::Rejection("no_identity"); });
  EXPECT_EQ(ingest().text(), "no_identity");
}

}  // namespace
