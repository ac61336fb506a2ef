/*
 * Exercises comments, the action list and the two import commands against a repository holding one
 * policy and one record. Who is calling is decided by `act_as`, which replaces the identity
 * checker with one that returns a chosen role, so no key or signers file is involved. `triage` and
 * `convert` fill in the command arguments, leaving each test to vary only what it is about.
 * Refusals are checked by comparing files, branches and the tip with their state beforehand.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/credential_store.h"
#include "commands/caller.h"
#include "fake_host.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/registry.h"
#include "signing/wire.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"

namespace {

namespace fs = std::filesystem;
using pexa::cmd::Json;
using pexa::cmd::Reply;
using pexa::testing::call;

// A released document, so that a comment can be attached to it without creating a draft first.
const char* kPolicy =
    "---\ndoc_id: POL-001\ntitle: Policy\nversion: \"1.0\"\nstatus: released\n---\n# Policy\n";

// Differs from a setup with real signers in that the checker is set directly. Tests can change the
// caller at any moment, even between two calls on the same comment.
class CommentImportCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    host_.config = tmp_.path() / "config";
    pexa::app::set_host(&host_);
    pexa::set_credential_store(pexa::make_memory_credential_store());
    pexa::reset_device_key_cache_for_tests();
    // REC-001 holds one open task without owner or date for the action list. It also takes the
    // first REC number, which makes the adopted form REC-002.
    repo_ = pexa::test::make_repo_with_files(
        tmp_.path() / "company",
        {{"POL-001.md", kPolicy},
         {"REC-001.md", "---\ndoc_id: REC-001\nstatus: released\n---\n- [ ] **Act**\n"}});
    // The default caller; tests about other roles call `act_as` again, and the latest checker
    // applies.
    act_as("author");
  }
  void TearDown() override {
    pexa::cmd::set_identity_checker(nullptr);
    pexa::app::set_host(nullptr);
    pexa::reset_device_key_cache_for_tests();
  }

  // The role is captured by value because the checker outlives this call. The name contains the
  // role, so "Rita reader" in a commit shows which caller made it.
  void act_as(const std::string& role) {
    pexa::cmd::set_identity_checker([role](const fs::path&) {
      pexa::Signer s;
      s.name = "Rita " + role;
      s.role = pexa::RoleWord::read(role);
      return pexa::cmd::Caller{s.role, s};
    });
  }
  // Sends a null note and a fixed day, so the result depends only on the file, the status and the
  // current caller.
  Reply triage(const std::string& file, const std::string& status) {
    return call("triage_comment", {{"repoPath", repo_.string()},
                                   {"file", file},
                                   {"status", status},
                                   {"note", nullptr},
                                   {"today", "2026-03-02"}});
  }
  // Writes the source file on each call, so a refusal never comes from a missing source. The
  // default body mentions two image tokens; a test without images passes its own body.
  Reply convert(const Json& images, const std::string& body = "pexa-import:0000 pexa-import:0001") {
    pexa::test::write_file(tmp_.path() / "in" / "Manual.docx", "PK");
    return call("convert_document", {{"repoPath", repo_.string()},
                                     {"source", (tmp_.path() / "in" / "Manual.docx").string()},
                                     {"docType", "PRO"},
                                     {"title", "Manual"},
                                     {"created", "2026-03-01"},
                                     {"body", body},
                                     {"hint", "Check"},
                                     {"images", images}});
  }
  std::string git(const std::string& args) { return pexa::test::git(repo_, args); }

  pexa::testing::TempDir tmp_;
  pexa::testing::FakeHost host_;
  fs::path repo_;
};

// Goes from no identity through reader and unknown role to author, using one comment throughout,
// so the final success shows that the earlier refusals came from the caller.
TEST_F(CommentImportCommands, AnyoneCommentsButOnlyAuthorsAndAboveTriage) {
  // This checker refuses everyone. The comment is added all the same, whereas the triage below
  // passes the refusal on.
  pexa::cmd::set_identity_checker(
      [](const fs::path&) -> pexa::cmd::Caller { throw pexa::cmd::Rejection("no_identity"); });
  Reply added = call("add_comment", {{"repoPath", repo_.string()},
                                     {"docId", "POL-001"},
                                     {"kind", "comment"},
                                     {"text", "Unclear"},
                                     {"created", "2026-03-01"}});
  ASSERT_EQ(added.kind, Reply::Kind::Json) << added.text();
  const std::string file = added.json["file"].get<std::string>();
  EXPECT_EQ(triage(file, "resolved").text(), "no_identity");

  // The content and tip before the refused calls; both must be unchanged before the author's turn.
  const std::string stored = pexa::test::read_file(repo_ / file);
  const std::string head = git("rev-parse HEAD");
  act_as("reader");
  EXPECT_EQ(triage(file, "resolved").text(), "cannot_edit");
  act_as("custodian");  // an unknown role ranks as a reader
  EXPECT_EQ(triage(file, "resolved").text(), "cannot_edit");
  EXPECT_EQ(pexa::test::read_file(repo_ / file), stored);
  EXPECT_EQ(git("rev-parse HEAD"), head);

  act_as("author");
  Reply settled = triage(file, "resolved");
  ASSERT_EQ(settled.kind, Reply::Kind::Json) << settled.text();
  EXPECT_EQ(settled.json["status"], "resolved");

  Reply listed = call("list_comments", {{"repoPath", repo_.string()}});
  ASSERT_EQ(listed.kind, Reply::Kind::Json) << listed.text();
  ASSERT_EQ(listed.json.size(), 1u);
  // The list gives the comment exactly as the triage answered it, so the new status was stored and
  // not merely reported.
  EXPECT_EQ(listed.json[0], settled.json);

  Reply actions = call("list_actions", {{"repoPath", repo_.string()}});
  // Comparing the whole text pins the field order too, and shows that a missing title, owner or
  // date appears as null instead of being left out.
  EXPECT_EQ(actions.json.dump(),
            R"([{"doc_id":"REC-001","doc_title":null,"text":"Act","owner":null,"due":null,"done":false,)"
            R"("draft":false}])");
}

TEST_F(CommentImportCommands, ImagesMustBeCanonicalBase64BeforeAnythingIsWritten) {
  const std::string head = git("rev-parse HEAD");
  const std::string good = pexa::signing::wire::base64_encode("\x89PNG");  // "iVBORw=="
  // In order: a line break, missing padding, non-zero spare bits, a space and a non-ASCII
  // character. In the third, w is 110000 and x is 110001: both carry the same two data bits, but
  // the four spare bits must be zero, so only one spelling of the bytes is accepted.
  for (const std::string& bad : {std::string("iVBO\nRw=="), std::string("iVBORw"), std::string("iVBORx=="),
                                 std::string("iVBO Rw=="), std::string("iVBORw=\u00e9")}) {
    // The bad image sits between two good ones. An import that wrote images one at a time would
    // already have stored the first when it met the second.
    Json images = Json::array({Json{{"token", "pexa-import:0000"}, {"ext", "png"}, {"base64", good}},
                               Json{{"token", "pexa-import:0001"}, {"ext", "png"}, {"base64", bad}},
                               Json{{"token", "pexa-import:0002"}, {"ext", "png"}, {"base64", good}}});
    EXPECT_EQ(convert(images).text(), "asset_invalid") << bad;
  }
  // Commit, branch and untracked files are each checked, since an import abandoned halfway could
  // leave any of the three.
  EXPECT_EQ(git("rev-parse HEAD"), head);
  EXPECT_EQ(git("branch --list 'wip/*'"), "");
  EXPECT_EQ(git("status --porcelain --untracked-files=all"), "");
}

// Reading rights are enough to import, unlike triage. The caller's name becomes the commit's
// author.
TEST_F(CommentImportCommands, ReadersImportAndTheCallerIsTheAuthor) {
  act_as("reader");
  // No images and a body without tokens, so this conversion needs nothing but the text.
  Reply converted = convert(Json::array(), "# Manual\n");
  ASSERT_EQ(converted.kind, Reply::Kind::Json) << converted.text();
  EXPECT_EQ(converted.json["doc_id"], "PRO-001");
  EXPECT_EQ(converted.json["branch"], "wip/PRO-001");
  EXPECT_EQ(git("log -1 --format=%an%n%s"), "Rita reader\nConvert Manual.docx into PRO-001");

  // The conversion left its draft checked out; the second import has to start from the released
  // branch.
  git("checkout -q main");
  pexa::test::write_file(tmp_.path() / "in" / "Form.pdf", "%PDF");
  Reply adopted = call("adopt_document", {{"repoPath", repo_.string()},
                                          {"source", (tmp_.path() / "in" / "Form.pdf").string()},
                                          {"docType", "REC"},
                                          {"title", "Form"},
                                          {"legacyId", nullptr},
                                          {"created", "2026-03-01"},
                                          {"body", "# Form\n\n{{attachment}}\n"}});
  ASSERT_EQ(adopted.kind, Reply::Kind::Json) << adopted.text();
  // The fixture's REC-001 is counted although it was not made by a command, so the form gets the
  // next number.
  EXPECT_EQ(adopted.json["doc_id"], "REC-002");
  EXPECT_EQ(git("log -1 --format=%an%n%s"), "Rita reader\nAdopt Form.pdf as REC-002");

  pexa::cmd::set_identity_checker(
      [](const fs::path&) -> pexa::cmd::Caller { throw pexa::cmd::Rejection("no_identity"); });
  // An import needs to know its author, so a missing identity stops it where adding a comment went
  // through.
  EXPECT_EQ(convert(Json::array()).text(), "no_identity");
}

}  // namespace
