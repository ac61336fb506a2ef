// Two colleagues on one company remote: numbers a colleague's draft or release holds are never
// handed out again, and a number both took while offline is mended by renumbering the local draft.
#include "authoring/renumber.h"

#include <gtest/gtest.h>

#include <string>

#include "authoring/create.h"
#include "authoring/draft_list.h"
#include "authoring/numbers.h"
#include "remote_fixture.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::error_of;

namespace {

class ColleaguesTest : public test::CompanyRemote {
 protected:
  CreatedDocument create(const fs::path& repo, const std::string& title) {
    return create_document(RepositoryOnFirstUse(repo), "PRO", title, "Me Admin", "2026-01-05", std::nullopt,
                           std::nullopt, "en", std::nullopt);
  }
  void to_main(const fs::path& repo) { test::git(repo, "checkout -q main"); }
  // The colleague's clone syncs with the same code as this computer's.
  void colleague_syncs() { sync(test::opened(colleague)); }
  std::vector<std::pair<std::string, bool>> drafts(const fs::path& repo) {
    std::vector<std::pair<std::string, bool>> out;
    for (const DraftSummary& d : list_drafts(OpenedRepository(repo, ErrorKind::GitFailed)))
      out.emplace_back(d.doc_id + " " + d.title.value_or("-"), d.remote);
    return out;
  }
};

}  // namespace

TEST_F(ColleaguesTest, AFetchedDraftOrReleaseReservesItsNumber) {
  test::commit_files(colleague, {{"PRO-001.md", "---\ndoc_id: PRO-001\n---\nBody\n"}});
  test::git(colleague, "push -q origin main");
  const CreatedDocument theirs = create(colleague, "Their procedure");
  ASSERT_EQ(theirs.doc_id, "PRO-002");
  test::git(colleague, "push -q origin wip/PRO-002");

  sync(test::opened(me));
  EXPECT_EQ(next_doc_id(RepositoryOnFirstUse(me), "PRO"), "PRO-003");
  EXPECT_EQ(create(me, "My procedure").doc_id, "PRO-003");
  EXPECT_EQ(drafts(me), (std::vector<std::pair<std::string, bool>>{{"PRO-002 Their procedure", true},
                                                                   {"PRO-003 My procedure", false}}));

  // A release fetched as a tag alone, its file nowhere in this work tree.
  to_main(colleague);
  test::git(colleague, "tag -a -m r release/PRO-007/1.0 main");
  test::git(colleague, "push -q origin release/PRO-007/1.0");
  to_main(me);
  sync(test::opened(me));
  EXPECT_FALSE(fs::exists(me / "PRO-007.md"));
  EXPECT_EQ(next_doc_id(RepositoryOnFirstUse(me), "PRO"), "PRO-008");
}

TEST_F(ColleaguesTest, TheNumberIsCheckedAgainJustBeforeTheDraftIsMade) {
  const OpenedRepository repo(me);
  EXPECT_EQ(confirm_doc_id(repo, "PRO", "PRO-003"), "PRO-003");
  // What a fetch running meanwhile may bring in.
  test::git(me, "update-ref refs/remotes/origin/wip/PRO-003 HEAD");
  EXPECT_EQ(confirm_doc_id(repo, "PRO", "PRO-003"), "PRO-004");
  test::git(me, "tag release/PRO-010/1.0");
  EXPECT_EQ(confirm_doc_id(repo, "PRO", "PRO-004"), "PRO-011");
  EXPECT_EQ(confirm_doc_id(repo, "POL", "POL-002"), "POL-002");
}

TEST_F(ColleaguesTest, OfflineCollisionIsNamedAndMendedByANewNumber) {
  const CreatedDocument theirs = create(colleague, "Their procedure");
  to_main(colleague);
  const CreatedDocument mine = create(me, "My procedure");
  ASSERT_EQ(theirs.doc_id, "PRO-001");
  ASSERT_EQ(mine.doc_id, "PRO-001");
  // An approval given under the old number, which the new number must not carry.
  test::commit_files(me, {{".pexa/approvals/PRO-001/abc.json", "{}"}});
  const std::string my_tip = rev(me, "wip/PRO-001");

  colleague_syncs();
  SyncReport report = sync(test::opened(me));
  EXPECT_EQ(report.rejected, std::vector<std::string>{"wip/PRO-001"});
  ASSERT_EQ(report.refused_drafts.size(), 1u);
  EXPECT_EQ(report.refused_drafts[0], (RefusedDraft{"PRO-001", "My procedure", "Their procedure",
                                                    RefusalKind::NumberTaken, "Me Admin"}));
  nlohmann::ordered_json j = report;
  EXPECT_EQ(j["refused_drafts"].dump(),
            R"([{"doc_id":"PRO-001","title":"My procedure","remote_title":"Their procedure",)"
            R"("kind":"number_taken","changed_by":"Me Admin"}])");

  // Until it is renumbered the colleague's draft shows beside one's own, as a remote draft; the
  // colleague cannot see the refused one yet.
  EXPECT_EQ(drafts(me), (std::vector<std::pair<std::string, bool>>{{"PRO-001 My procedure", false},
                                                                   {"PRO-001 Their procedure", true}}));
  colleague_syncs();
  EXPECT_EQ(drafts(colleague),
            (std::vector<std::pair<std::string, bool>>{{"PRO-001 Their procedure", false}}));

  const CreatedDocument moved = renumber_draft(OpenedRepository(me), "PRO-001", "Me Admin", device_key());
  EXPECT_EQ(moved.doc_id, "PRO-002");
  EXPECT_EQ(moved.branch, "wip/PRO-002");
  EXPECT_EQ(test::git(me, "symbolic-ref HEAD"), "refs/heads/wip/PRO-002");
  EXPECT_FALSE(has_ref(me, "refs/heads/wip/PRO-001"));
  EXPECT_EQ(rev(me, "wip/PRO-002^"), my_tip);
  EXPECT_EQ(test::git(me, "log -1 --format=%s wip/PRO-002"), "Renumber PRO-001 to PRO-002");
  EXPECT_EQ(verify_commit(me, "wip/PRO-002").status, 0);
  EXPECT_EQ(test::git(me, "ls-tree -r --name-only wip/PRO-002"),
            ".pexa-signers.json\nPOL-001.md\nPRO-002.md");
  EXPECT_FALSE(fs::exists(me / "PRO-001.md"));
  const std::string text = test::read_file(me / "PRO-002.md");
  EXPECT_NE(text.find("doc_id: PRO-002\n"), std::string::npos) << text;
  EXPECT_NE(text.find("title: My procedure\n"), std::string::npos) << text;
  EXPECT_EQ(test::git(me, "status --porcelain"), "");

  report = sync(test::opened(me));
  EXPECT_EQ(report.pushed, std::vector<std::string>{"wip/PRO-002"});
  EXPECT_TRUE(report.rejected.empty());
  EXPECT_TRUE(report.refused_drafts.empty());
  EXPECT_EQ(rev(remote, "wip/PRO-001"), rev(colleague, "wip/PRO-001"));  // never overwritten
  EXPECT_EQ(drafts(me), (std::vector<std::pair<std::string, bool>>{{"PRO-001 Their procedure", true},
                                                                   {"PRO-002 My procedure", false}}));
  colleague_syncs();
  EXPECT_EQ(drafts(colleague), (std::vector<std::pair<std::string, bool>>{{"PRO-001 Their procedure", false},
                                                                          {"PRO-002 My procedure", true}}));
}

TEST_F(ColleaguesTest, RenumberRefusesWhatIsNoLocalDraftAndLeavesUncommittedWorkAlone) {
  EXPECT_EQ(error_of([&] { renumber_draft(OpenedRepository(me), "PRO-009", "Me Admin", device_key()); }),
            ErrorKind::NotADraft);
  EXPECT_EQ(error_of([&] { renumber_draft(OpenedRepository(me), "../x", "Me Admin", device_key()); }),
            ErrorKind::InvalidPath);
  create(me, "Mine");
  test::write_file(me / "PRO-001.md", "unsaved edit\n");
  EXPECT_EQ(error_of([&] { renumber_draft(OpenedRepository(me), "PRO-001", "Me Admin", device_key()); }),
            ErrorKind::GitFailed);
  EXPECT_TRUE(has_ref(me, "refs/heads/wip/PRO-001"));
  EXPECT_FALSE(has_ref(me, "refs/heads/wip/PRO-002"));
  EXPECT_EQ(test::read_file(me / "PRO-001.md"), "unsaved edit\n");
}
