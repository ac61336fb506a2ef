// What one synchronisation does with each draft when a colleague has worked on the same company
// remote: bring it forward, send it, name a conflict by its kind, or clean a released draft, and
// the two ways out of a conflict.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "authoring/approve.h"
#include "authoring/create.h"
#include "authoring/draft_list.h"
#include "authoring/drafts.h"
#include "authoring/history.h"
#include "authoring/review.h"
#include "authoring/save.h"
#include "remote_fixture.h"
#include "signing/device_key.h"
#include "sync/sync.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;

namespace {

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

class DraftTableTest : public test::CompanyRemote {
 protected:
  static std::string git(const fs::path& repo, const std::string& args) { return test::git(repo, args); }

  // A draft "wip/<id>" begun on main of `repo`, its first commit named after `title`.
  std::string draft(const fs::path& repo, const std::string& id, const std::string& title = "Mine") {
    git(repo, "checkout -q -b wip/" + id + " main");
    const std::string tip =
        test::commit_files(repo, {{id + ".md", "---\ndoc_id: " + id + "\ntitle: " + title + "\n---\nBody\n"}},
                           "Create " + id + " (" + title + ")");
    git(repo, "checkout -q main");
    return tip;
  }
  // One more commit on `branch` of `repo`, writing `file`.
  std::string add(const fs::path& repo, const std::string& branch, const std::string& file,
                  const std::string& message) {
    git(repo, "checkout -q " + branch);
    const std::string tip = test::commit_files(repo, {{file, message + "\n"}}, message);
    git(repo, "checkout -q main");
    return tip;
  }
  // The colleague's own branch of the remote's draft.
  void colleague_takes(const std::string& id) {
    git(colleague, "fetch -q origin");
    git(colleague, "checkout -q -b wip/" + id + " origin/wip/" + id);
    git(colleague, "checkout -q main");
  }
  // The colleague releases `id` on main recording `draft_head`, and the remote's draft goes.
  void colleague_releases(const std::string& id, const std::string& draft_head) {
    git(colleague, "checkout -q main");
    test::commit_files(colleague, {{id + ".md", "---\ndoc_id: " + id + "\nstatus: released\n---\nBody\n"}},
                       "Release " + id + " v1.0");
    release(colleague, id, "1.0", draft_head);
    git(colleague, "push -q origin main release/" + id + "/1.0 :wip/" + id);
  }
  void expect_fsck_clean() {
    for (const fs::path& repo : {me, remote, colleague}) {
      const test::RunResult r = test::git_status(repo, "fsck --no-dangling");
      EXPECT_EQ(r.status, 0) << repo << ": " << r.output;
    }
  }
};

}  // namespace

TEST_F(DraftTableTest, EachDraftGetsTheOutcomeOfItsCase) {
  draft(me, "STALE");
  ASSERT_EQ(sync(test::opened(me)).pushed, std::vector<std::string>{"wip/STALE"});
  // Behind: the colleague approved on top of this computer's draft.
  draft(me, "BEHIND");
  git(me, "push -q origin wip/BEHIND");
  colleague_takes("BEHIND");
  add(colleague, "wip/BEHIND", ".pexa/approvals/BEHIND/k.json", "Approve BEHIND");
  git(colleague, "push -q origin wip/BEHIND");
  // Ahead: only this computer went on.
  draft(me, "AHEAD");
  git(me, "push -q origin wip/AHEAD");
  add(me, "wip/AHEAD", "AHEAD.md", "Update AHEAD");
  // Diverged: both went on from the same draft commit.
  draft(me, "DIVERGED");
  git(me, "push -q origin wip/DIVERGED");
  colleague_takes("DIVERGED");
  add(colleague, "wip/DIVERGED", "DIVERGED-there.md", "Edit DIVERGED there");
  git(colleague, "push -q origin wip/DIVERGED");
  add(me, "wip/DIVERGED", "DIVERGED-here.md", "Edit DIVERGED here");
  // Number taken: two drafts begun apart under one number.
  draft(colleague, "TAKEN", "Theirs");
  git(colleague, "push -q origin wip/TAKEN");
  draft(me, "TAKEN", "Mine");
  // A stock-git merge of this computer's newer tip into the colleague's work on the draft.
  draft(me, "MERGED");
  git(me, "push -q origin wip/MERGED");
  colleague_takes("MERGED");
  add(colleague, "wip/MERGED", "MERGED-notes.md", "Notes on MERGED");
  add(me, "wip/MERGED", "MERGED.md", "Edit MERGED here");
  git(me, "push -q origin wip/MERGED");
  git(colleague, "fetch -q origin");
  git(colleague, "checkout -q wip/MERGED");
  git(colleague, "merge -q --no-edit origin/wip/MERGED");
  git(colleague, "push -q origin wip/MERGED");
  git(colleague, "checkout -q main");
  // Rebased onto a newer main and force-pushed.
  draft(me, "REBASED");
  git(me, "push -q origin wip/REBASED");
  test::commit_files(colleague, {{"NEWS.md", "main moves\n"}}, "Main moves");
  git(colleague, "push -q origin main");
  colleague_takes("REBASED");
  git(colleague, "checkout -q wip/REBASED");
  git(colleague, "rebase -q main");
  git(colleague, "push -q -f origin wip/REBASED");
  git(colleague, "checkout -q main");
  // Released from the colleague's approval on top of this computer's tip, which a sync sent:
  // nothing new here.
  colleague_takes("STALE");
  colleague_releases("STALE", add(colleague, "wip/STALE", ".pexa/approvals/STALE/k.json", "Approve STALE"));
  // Released from another line while this computer's copy was on the remote: the last fetch knew it.
  draft(me, "FETCHED");
  git(me, "push -q origin wip/FETCHED");
  colleague_releases("FETCHED", draft(colleague, "OTHER", "Other"));
  // Sent back to the remote after its release, as an older program did: both copies go.
  draft(me, "RESENT");
  git(me, "push -q origin wip/RESENT");
  colleague_takes("RESENT");
  colleague_releases("RESENT", add(colleague, "wip/RESENT", "RESENT-ok.md", "Approve RESENT"));
  git(me, "push -q origin wip/RESENT");
  // Released, then edited further here: work the remote never had.
  const std::string sent = draft(me, "NEWER");
  git(me, "push -q origin wip/NEWER");
  colleague_releases("NEWER", sent);
  const std::string newer = add(me, "wip/NEWER", "NEWER-notes.md", "More on NEWER");

  const SyncReport report = sync(test::opened(me));
  EXPECT_EQ(sorted(report.brought_forward), (std::vector<std::string>{"wip/BEHIND", "wip/MERGED"}));
  EXPECT_TRUE(report.behind.empty());
  EXPECT_EQ(sorted(report.cleaned), (std::vector<std::string>{"wip/FETCHED", "wip/RESENT", "wip/STALE"}));
  EXPECT_EQ(report.pushed, std::vector<std::string>{"wip/AHEAD"});
  EXPECT_EQ(sorted(report.rejected),
            (std::vector<std::string>{"wip/DIVERGED", "wip/NEWER", "wip/REBASED", "wip/TAKEN"}));
  std::vector<RefusedDraft> refused = report.refused_drafts;
  std::sort(refused.begin(), refused.end(), [](const auto& a, const auto& b) { return a.doc_id < b.doc_id; });
  EXPECT_EQ(refused, (std::vector<RefusedDraft>{
                         {"DIVERGED", "Mine", "Mine", RefusalKind::Diverged, "Test Author"},
                         {"NEWER", "Mine", std::nullopt, RefusalKind::Released, std::nullopt},
                         {"REBASED", "Mine", "Mine", RefusalKind::Diverged, "Test Author"},
                         {"TAKEN", "Mine", "Theirs", RefusalKind::NumberTaken, "Test Author"}}));
  for (const char* id : {"BEHIND", "MERGED"})
    EXPECT_EQ(rev(me, std::string("wip/") + id), rev(remote, std::string("wip/") + id)) << id;
  EXPECT_EQ(rev(me, "wip/NEWER"), newer);
  for (const char* ref : {"wip/STALE", "wip/FETCHED", "wip/RESENT", "wip/NEWER"}) {
    if (std::string(ref) != "wip/NEWER") {
      EXPECT_FALSE(has_ref(me, std::string("refs/heads/") + ref)) << ref;
    }
    EXPECT_FALSE(has_ref(remote, std::string("refs/heads/") + ref)) << ref;
  }
  EXPECT_EQ(rev(me, "main"), rev(remote, "main"));
  nlohmann::ordered_json j = report;
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  const auto refused_main = std::find(keys.begin(), keys.end(), "main_refused");
  ASSERT_GE(keys.end() - refused_main, 4);
  EXPECT_EQ(std::vector<std::string>(refused_main, refused_main + 4),
            (std::vector<std::string>{"main_refused", "brought_forward", "behind", "refused_incoming"}));
  const auto& listed = j["refused_drafts"];
  const auto released =
      std::find_if(listed.begin(), listed.end(), [](const auto& d) { return d["doc_id"] == "NEWER"; });
  ASSERT_NE(released, listed.end());
  EXPECT_EQ(released->dump(),
            R"({"doc_id":"NEWER","title":"Mine","remote_title":null,"kind":"released","changed_by":null})");
  // Only the colleague's different draft under the same number shows beside this computer's own.
  std::vector<std::string> listed_drafts;
  for (const DraftSummary& d : list_drafts(OpenedRepository(me, ErrorKind::GitFailed)))
    listed_drafts.push_back(d.branch);
  EXPECT_EQ(listed_drafts,
            (std::vector<std::string>{"wip/AHEAD", "wip/BEHIND", "wip/DIVERGED", "wip/MERGED", "wip/NEWER",
                                      "wip/REBASED", "wip/TAKEN", "origin/wip/TAKEN"}));
  expect_fsck_clean();

  // Nothing moved since: nothing is brought forward, cleaned or sent again.
  const SyncReport again = sync(test::opened(me));
  EXPECT_TRUE(again.brought_forward.empty());
  EXPECT_TRUE(again.cleaned.empty());
  EXPECT_TRUE(again.pushed.empty());
  EXPECT_EQ(sorted(again.rejected), sorted(report.rejected));

  // Keep theirs: abandoning the local draft leaves the colleague's on the remote, to be taken over.
  const std::string theirs = rev(remote, "wip/DIVERGED");
  abandon_draft(OpenedRepository(me), "DIVERGED");
  EXPECT_EQ(rev(remote, "wip/DIVERGED"), theirs);
  EXPECT_EQ(adopt_remote_draft(OpenedRepository(me, ErrorKind::GitFailed), "DIVERGED"), "wip/DIVERGED");
  EXPECT_EQ(rev(me, "wip/DIVERGED"), theirs);
  // Keep mine: the colleague's copy is discarded, then the next sync sends this computer's draft.
  const std::string mine = rev(me, "wip/REBASED");
  delete_remote_draft(test::opened(me), "REBASED");
  const SyncReport kept = sync(test::opened(me));
  EXPECT_EQ(kept.pushed, std::vector<std::string>{"wip/REBASED"});
  EXPECT_EQ(rev(remote, "wip/REBASED"), mine);
  EXPECT_EQ(sorted(kept.rejected), (std::vector<std::string>{"wip/NEWER", "wip/TAKEN"}));
  expect_fsck_clean();
}

// A checked-out draft the colleague carried further takes the work tree along, complete; with an
// uncommitted edit in it, nothing moves and the draft is named as behind, not as refused.
TEST_F(DraftTableTest, ACheckedOutDraftIsBroughtForwardUnlessItHoldsUncommittedWork) {
  for (const bool edited : {false, true}) {
    SCOPED_TRACE(edited ? "with an uncommitted edit" : "clean");
    const std::string id = edited ? "EDITED" : "CLEAN";
    const std::string branch = "wip/" + id;
    const std::string tip = draft(me, id);
    git(me, "push -q origin " + branch);
    colleague_takes(id);
    add(colleague, branch, id + ".md", "Approved text of " + id);
    git(colleague, "push -q origin " + branch);
    git(me, "checkout -q " + branch);
    if (edited) test::write_file(me / (id + ".md"), "unsaved\n");

    const SyncReport report = sync(test::opened(me));
    EXPECT_TRUE(report.rejected.empty());
    EXPECT_EQ(report.brought_forward, edited ? std::vector<std::string>{} : std::vector<std::string>{branch});
    EXPECT_EQ(report.behind, edited ? std::vector<std::string>{branch} : std::vector<std::string>{});
    EXPECT_EQ(git(me, "symbolic-ref --short HEAD"), branch);
    EXPECT_EQ(rev(me, branch), edited ? tip : rev(remote, branch));
    EXPECT_EQ(test::read_file(me / (id + ".md")), edited ? "unsaved\n" : "Approved text of " + id + "\n");
    if (!edited) {
      EXPECT_EQ(git(me, "status --porcelain"), "");
      git(me, "checkout -q main");
    }
  }
  expect_fsck_clean();
}

// A colleague takes the author's draft over, approves and syncs; the author's next sync brings the
// approval into her checked-out draft, which stays her own local draft, never a remote one.
TEST_F(DraftTableTest, TheAuthorsNextSyncBringsTheColleaguesApprovalIntoHerDraft) {
  const CreatedDocument mine = create_document(RepositoryOnFirstUse(me), "PRO", "My procedure", "Me Admin",
                                               "2026-01-05", std::nullopt, std::nullopt, "en", std::nullopt);
  sync(test::opened(me));
  sync(test::opened(colleague));
  EXPECT_EQ(adopt_remote_draft(OpenedRepository(colleague, ErrorKind::GitFailed), mine.doc_id), mine.branch);
  approve_document(RepositoryOnFirstUse(colleague), colleague / (mine.doc_id + ".md"), "Me Admin",
                   Role::Admin, std::time(nullptr));
  EXPECT_EQ(sync(test::opened(colleague)).pushed, std::vector<std::string>{mine.branch});

  const SyncReport report = sync(test::opened(me));
  EXPECT_EQ(report.brought_forward, std::vector<std::string>{mine.branch});
  EXPECT_TRUE(report.rejected.empty());
  EXPECT_TRUE(report.taken_over.empty()) << "an approval alone takes nothing over";
  EXPECT_EQ(rev(me, mine.branch), rev(remote, mine.branch));
  EXPECT_EQ(git(me, "log -1 --format=%s " + mine.branch), "Approve " + mine.doc_id);
  EXPECT_FALSE(git(me, "ls-files .pexa/approvals/" + mine.doc_id).empty());
  const std::vector<DraftSummary> drafts = list_drafts(OpenedRepository(me, ErrorKind::GitFailed));
  ASSERT_EQ(drafts.size(), 1u);
  EXPECT_EQ(drafts[0].branch, mine.branch);
  EXPECT_FALSE(drafts[0].remote);
  expect_fsck_clean();
}

// The colleague takes the author's draft over and saves it: the author's next sync names her as the
// one who took it over, whether the draft could be brought forward or is left behind by unsaved
// work; the author's own save from another computer names nobody.
TEST_F(DraftTableTest, TheAuthorsNextSyncNamesTheColleagueWhoTookHerDraftOver) {
  struct Case {
    std::string saver;
    bool unsaved_here;
  };
  for (const Case& c : {Case{"Ada Colleague", false}, Case{"Ada Colleague", true}, Case{"Me Admin", false}}) {
    SCOPED_TRACE(c.saver + (c.unsaved_here ? ", unsaved work here" : ""));
    const CreatedDocument mine =
        create_document(RepositoryOnFirstUse(me), "PRO", "My procedure", "Me Admin", "2026-01-05",
                        std::nullopt, std::nullopt, "en", std::nullopt);
    sync(test::opened(me));
    sync(test::opened(colleague));
    adopt_remote_draft(OpenedRepository(colleague, ErrorKind::GitFailed), mine.doc_id);
    save_document(RepositoryOnFirstUse(colleague), colleague / (mine.doc_id + ".md"), "# Her sentence\n", {},
                  std::nullopt, std::nullopt, c.saver);
    EXPECT_EQ(sync(test::opened(colleague)).pushed, std::vector<std::string>{mine.branch});
    git(colleague, "checkout -q main");

    git(me, "checkout -q " + mine.branch);
    if (c.unsaved_here) test::write_file(me / (mine.doc_id + ".md"), "unsaved\n");
    const SyncReport report = sync(test::opened(me));
    EXPECT_EQ(report.brought_forward.size() + report.behind.size(), 1u);
    if (c.saver == "Me Admin")
      EXPECT_TRUE(report.taken_over.empty());
    else
      EXPECT_EQ(report.taken_over, (std::vector<TakenOverDraft>{{mine.doc_id, c.saver}}));
    git(me, "checkout -q -f main");
    git(me, "branch -q -D " + mine.branch);
    git(me, "push -q origin :" + mine.branch);
    git(colleague, "branch -q -D " + mine.branch);
  }
  expect_fsck_clean();
}

// A save names the draft commit its editor opened. Once a sync carried the draft further, that save
// is refused and the newer text stays as it came; named anew, the save goes through.
TEST_F(DraftTableTest, ASaveOverANewerTextItHasNotShownIsRefused) {
  const CreatedDocument mine = create_document(RepositoryOnFirstUse(me), "PRO", "My procedure", "Me Admin",
                                               "2026-01-05", std::nullopt, std::nullopt, "en", std::nullopt);
  const fs::path file = me / (mine.doc_id + ".md");
  const std::string opened = git(me, "rev-parse --short " + mine.branch);
  sync(test::opened(me));
  sync(test::opened(colleague));
  adopt_remote_draft(OpenedRepository(colleague, ErrorKind::GitFailed), mine.doc_id);
  save_document(RepositoryOnFirstUse(colleague), colleague / (mine.doc_id + ".md"), "# Her sentence\n", {},
                std::nullopt, std::nullopt, "Ada Colleague");
  sync(test::opened(colleague));
  ASSERT_EQ(sync(test::opened(me)).brought_forward, std::vector<std::string>{mine.branch});
  const std::string newer = rev(me, mine.branch);
  const std::string newer_text = test::read_file(file);

  for (const std::string& base : {opened, std::string("zzzz"), std::string("")}) {
    SCOPED_TRACE(base);
    try {
      save_document(RepositoryOnFirstUse(me), file, "# His sentence\n", {}, std::nullopt, std::nullopt,
                    "Me Admin", base);
      ADD_FAILURE() << "saved over the newer text";
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::DraftChangedMeanwhile);
    }
    EXPECT_EQ(rev(me, mine.branch), newer);
    EXPECT_EQ(test::read_file(file), newer_text);
  }
  const std::string made = save_document(RepositoryOnFirstUse(me), file, "# His sentence\n", {}, std::nullopt,
                                         std::nullopt, "Me Admin", newer.substr(0, 10));
  EXPECT_EQ(made, git(me, "rev-parse --short " + mine.branch));
  EXPECT_EQ(git(me, "rev-parse " + mine.branch + "~1"), newer);
  // Without a base the save stays as it always was.
  save_document(RepositoryOnFirstUse(me), file, "# Again\n", {}, std::nullopt, std::nullopt, "Me Admin");
  EXPECT_EQ(git(me, "rev-parse " + mine.branch + "~2"), newer);
  // A commit that leaves the text alone (an image taken in) does not make the editor's text stale.
  const std::string before_image = git(me, "rev-parse --short " + mine.branch);
  test::commit_files(me, {{"assets/figure.txt", "figure\n"}}, "Add an image");
  save_document(RepositoryOnFirstUse(me), file, "# With the figure\n", {}, std::nullopt, std::nullopt,
                "Me Admin", before_image);
  EXPECT_EQ(git(me, "log -1 --format=%s " + mine.branch), "Update " + mine.doc_id);
}

// Before one of two versions of a draft is kept, each side's changes against the version both
// started from are read, so that neither sentence is lost unseen.
TEST_F(DraftTableTest, EachSideOfADivergedDraftIsComparedWithTheVersionBothStartedFrom) {
  draft(me, "SPLIT", "Shared");
  git(me, "push -q origin wip/SPLIT");
  colleague_takes("SPLIT");
  add(colleague, "wip/SPLIT", "SPLIT.md", "---\ndoc_id: SPLIT\ntitle: Shared\n---\nBody\nHer sentence.");
  git(colleague, "push -q origin wip/SPLIT");
  add(me, "wip/SPLIT", "SPLIT.md", "---\ndoc_id: SPLIT\ntitle: Shared\n---\nBody\nHis sentence.");
  git(me, "fetch -q origin");

  const DraftVersions v = compare_draft_sides(test::opened(me), "SPLIT");
  const auto added = [](const std::vector<DiffLine>& lines) {
    std::vector<std::string> out;
    for (const DiffLine& l : lines)
      if (l.kind != "context") out.push_back(l.kind + " " + l.text);
    return out;
  };
  EXPECT_EQ(added(v.mine), std::vector<std::string>{"add His sentence."});
  EXPECT_EQ(added(v.theirs), std::vector<std::string>{"add Her sentence."});
  for (const char* id : {"NOWHERE", "../x"}) {
    try {
      compare_draft_sides(test::opened(me), id);
      ADD_FAILURE() << id;
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), std::string(id) == "NOWHERE" ? ErrorKind::NotADraft : ErrorKind::InvalidPath);
    }
  }
}

// Keeping either version of a draft changed on both sides keeps the other in the draft's history:
// the draft reads as the kept one, its first parent is the kept tip and its second the version not
// kept, which the draft's history lists and reads; the next sync sends it as a fast-forward, so
// nothing on the remote is replaced or deleted.
TEST_F(DraftTableTest, KeepingOneVersionKeepsTheOtherInTheDraftsHistory) {
  for (const bool keep_theirs : {true, false}) {
    SCOPED_TRACE(keep_theirs ? "keep theirs" : "keep mine");
    const std::string id = keep_theirs ? "BOTH" : "MINE";
    const std::string head = "---\ndoc_id: " + id + "\ntitle: Shared\n---\n";
    const std::string branch = "wip/" + id;
    draft(me, id, "Shared");
    git(me, "push -q origin " + branch);
    colleague_takes(id);
    const std::string theirs = add(colleague, branch, id + ".md", head + "Hers");
    git(colleague, "push -q origin " + branch);
    const std::string mine = add(me, branch, id + ".md", head + "His");
    ASSERT_EQ(sync(test::opened(me)).rejected, std::vector<std::string>{branch});
    git(me, "checkout -q " + branch);
    EXPECT_TRUE(set_aside_versions(test::opened(me), id).empty());

    const std::string answer = keep_theirs
                                   ? keep_remote_version(test::opened(me), id, "Me Admin", signing_key())
                                   : keep_local_version(test::opened(me), id, "Me Admin", signing_key());
    EXPECT_EQ(answer, branch);
    const std::string& kept = keep_theirs ? theirs : mine;
    const std::string& other = keep_theirs ? mine : theirs;
    EXPECT_EQ(git(me, "rev-parse " + branch + "^1"), kept);
    EXPECT_EQ(git(me, "rev-parse " + branch + "^2"), other);
    EXPECT_EQ(git(me, "show " + branch + "^2:" + id + ".md"), head + (keep_theirs ? "His" : "Hers"));
    EXPECT_EQ(git(me, "show " + branch + ":" + id + ".md"), head + (keep_theirs ? "Hers" : "His"));
    EXPECT_EQ(test::read_file(me / (id + ".md")), head + (keep_theirs ? "Hers\n" : "His\n"));
    EXPECT_EQ(git(me, "symbolic-ref HEAD"), "refs/heads/" + branch);
    EXPECT_EQ(git(me, "status --porcelain"), "");
    EXPECT_NE(git(me, "cat-file -p " + branch).find("gpgsig"), std::string::npos);

    const std::vector<SetAsideVersion> listed = set_aside_versions(test::opened(me), id);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].document.body_html, keep_theirs ? "<p>His</p>\n" : "<p>Hers</p>\n");
    EXPECT_EQ(listed[0].document.meta.doc_id, id);
    EXPECT_EQ(listed[0].document.repo.changed_by,
              git(keep_theirs ? me : colleague, "log -1 --format=%an " + other));
    EXPECT_EQ(listed[0].set_aside_by, git(me, "log -1 --format=%an " + branch));
    EXPECT_EQ(std::to_string(listed[0].set_aside_at), git(me, "log -1 --format=%ct " + branch));

    const SyncReport sent = sync(test::opened(me));
    EXPECT_EQ(sent.pushed, std::vector<std::string>{branch});
    EXPECT_TRUE(sent.rejected.empty());
    EXPECT_EQ(git(remote, "rev-parse " + branch), rev(me, branch));
    EXPECT_EQ(test::git_status(remote, "merge-base --is-ancestor " + theirs + " " + branch).status, 0);
    const SyncReport taken = sync(test::opened(colleague));
    EXPECT_TRUE(taken.refused_incoming.empty());
    EXPECT_EQ(rev(colleague, branch), rev(me, branch));
    // The colleague's computer lists the same version set aside.
    const std::vector<SetAsideVersion> there = set_aside_versions(test::opened(colleague), id);
    ASSERT_EQ(there.size(), 1u);
    EXPECT_EQ(there[0].document.body_html, listed[0].document.body_html);
    EXPECT_EQ(there[0].set_aside_at, listed[0].set_aside_at);
    git(me, "checkout -q main");
  }
  for (const auto keep : {&keep_remote_version, &keep_local_version}) {
    try {
      keep(test::opened(me), "NOWHERE", "Me Admin", signing_key());
      ADD_FAILURE();
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::NotADraft);
    }
  }
  EXPECT_TRUE(set_aside_versions(test::opened(me), "NOWHERE").empty());
  try {
    set_aside_versions(test::opened(me), "../x");
    ADD_FAILURE();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::InvalidPath);
  }
  expect_fsck_clean();
}
