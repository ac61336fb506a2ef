/*
 * Exercises draft branches on real git repositories in a temporary directory: beginning a draft,
 * listing and summarising drafts, switching to one, abandoning one and taking one over from a
 * remote. The base fixture provides a repository whose main holds one file, plus a fresh signing
 * key; the derived one adds a bare remote and a colleague's clone that has pushed a draft. Tests
 * act through the library, then mostly ask the git command line what came of it, so both have to
 * agree. All steps of a test share one repository on disk, so the branch checked out before a call
 * is part of what that call is tested with.
 */
#include "authoring/drafts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>

#include "base/error.h"
#include "signing/keys.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::sh_quote;

namespace {

using pexa::test::error_of;

// Template for the seeded documents. The id stands in it once, and the fixtures replace it; title,
// addresses and audit scope are the values the summary test expects back.
const std::string kDoc =
    "---\ndoc_id: POL-001\ntitle: Quality policy\nversion: \"0.1\"\nstatus: draft\naddresses: [\"5.2\"]\n"
    "audit_scope: Sales\n---\n# Quality policy\n";

class DraftsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = test::make_repo_with_files(dir / "repo", {{"README.md", "hello\n"}});
    key = generate_key();
    allowed = dir / "allowed";
    // An allowed-signers line is a principal followed by a public key. Git accepts an SSH
    // signature only if its key is found in such a file, so verify-commit depends on this line.
    test::write_file(allowed, std::string(PEXA_NOREPLY_EMAIL) + " " + public_key_line(key) + "\n");
  }
  std::string git(const std::string& args) { return test::git(repo, args); }
  std::string head_branch() { return git("symbolic-ref --short HEAD"); }
  // Begins a draft from the template, with its id put in place of POL-001, as a commit by Ann
  // Example signed with the fixture's key.
  CreatedDocument seed(const std::string& id, const std::vector<ExtraFile>& extra = {}) {
    std::string text = kDoc;
    // Stepping on by the length of the new id skips the text just put in. With "../POL-001" the
    // match at 12 continues at 22; searching again from 12 would find the id inside its own
    // replacement and never end.
    for (size_t p = 0; (p = text.find("POL-001", p)) != std::string::npos; p += id.size())
      text.replace(p, 7, id);
    return seed_draft_with_files(OpenedRepository(repo), id, text, extra,
                                 "Create " + id + " (Quality policy)\n", "Ann Example", key);
  }

  test::TempDir dir;
  fs::path repo, allowed;
  DeviceKey key;
};

}  // namespace

// Renames the only branch from main to master to trunk. With neither known name left, asking for
// the released branch's name throws, while the released commit falls back to the one HEAD points
// at, so a draft can still be begun there.
TEST_F(DraftsTest, ReleasedBranchIsMainElseMasterElseHeadsCommit) {
  git::Repository r = git::open(repo.string());
  EXPECT_EQ(released_branch_name(r.get()), "main");
  git("branch -m main master");
  EXPECT_EQ(released_branch_name(r.get()), "master");
  git("branch -m master trunk");
  EXPECT_EQ(error_of([&] { released_branch_name(r.get()); }), ErrorKind::NotInGitRepo);
  EXPECT_EQ(git::oid_hex(*git_commit_id(released_commit(r.get()).get())), git("rev-parse trunk"));
  CreatedDocument created = seed("POL-001");
  EXPECT_EQ(git("rev-parse wip/POL-001^"), git("rev-parse trunk"));
  EXPECT_EQ(created.branch, "wip/POL-001");
}

TEST_F(DraftsTest, SeedWritesDocumentAndExtraFilesInOneSignedCommit) {
  // The explicit length of 6 keeps the NUL byte and the byte after it; built from the bare
  // literal, the string would end after four bytes. The file thus shows that binary content
  // survives the commit and the checkout.
  CreatedDocument created = seed("POL-001", {{"assets/0123.png", std::string("\x89PNG\0\1", 6)},
                                             {".pexa/approvals/POL-001/a.json", "{}"}});
  EXPECT_EQ(created.doc_id, "POL-001");
  EXPECT_EQ(created.branch, "wip/POL-001");
  EXPECT_EQ(created.path, (repo / "POL-001.md").string());
  EXPECT_EQ(head_branch(), "wip/POL-001");
  // The draft's parent is main itself, so document and extra files went into a single commit.
  EXPECT_EQ(git("rev-parse wip/POL-001^"), git("rev-parse main"));
  EXPECT_EQ(git("diff --name-only main wip/POL-001"),
            ".pexa/approvals/POL-001/a.json\nPOL-001.md\nassets/0123.png");
  // An empty status means that work tree and index both match the new commit, with nothing left
  // untracked.
  EXPECT_EQ(git("status --porcelain"), "");
  EXPECT_EQ(test::read_file(repo / "assets/0123.png"), std::string("\x89PNG\0\1", 6));
  EXPECT_EQ(git("log -1 --format=%s%n%an"), "Create POL-001 (Quality policy)\nAnn Example");
  // The signature settings are passed on the command line, so the check needs no signing setup in
  // the repository's own configuration.
  std::string cfg = "-c gpg.format=ssh -c gpg.ssh.allowedSignersFile=" + sh_quote(allowed.string());
  EXPECT_EQ(
      test::run_status("cd " + sh_quote(repo.string()) + " && git " + cfg + " verify-commit HEAD 2>/dev/null")
          .status,
      0);
  // The redirections send stderr into the pipe and drop stdout. The status is that of grep, which
  // returns 1 when it sees no line, so 1 here means that fsck had no complaint.
  EXPECT_EQ(
      test::run_status("cd " + sh_quote(repo.string()) + " && git fsck --strict 2>&1 >/dev/null | grep -q .")
          .status,
      1);

  // One local draft per id.
  git("checkout -q main");
  EXPECT_EQ(error_of([&] { seed("POL-001"); }), ErrorKind::GitFailed);
}

TEST_F(DraftsTest, SeedRefusesUnsafeIdsAndPlantedLinks) {
  test::TempDir outside;
  // The link is committed on main, so drafts begun from there inherit it, and a write to
  // assets/x.png would land in the outside directory.
  fs::create_directory_symlink(outside.path(), repo / "assets");
  git("add assets");
  git("commit -q -m 'planted link'");
  for (const char* id : {"../POL-001", "POL/001", ".POL-001", ""}) {
    EXPECT_EQ(error_of([&] { seed(id); }), ErrorKind::InvalidPath) << id;
  }
  // These ids are valid and unused, so the refusal comes from the extra file's path: one leads
  // through the link, the other climbs out of the repository.
  EXPECT_EQ(error_of([&] { seed("POL-002", {{"assets/x.png", "x"}}); }), ErrorKind::InvalidPath);
  EXPECT_EQ(error_of([&] { seed("POL-003", {{"../escape.txt", "x"}}); }), ErrorKind::InvalidPath);
  // The refusals must come before anything is written, so neither place outside the repository may
  // hold a file.
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
}

// The drafts are listed the same wherever git keeps their references: loose, packed beside many
// packed tags, both, none at all, and seen from a linked work tree.
TEST_F(DraftsTest, ListsDraftsWhereverTheirReferencesAreKept) {
  for (int t = 0; t < 300; ++t) git("tag release/T-" + std::to_string(t));
  const fs::path remote = dir / "remote.git";
  test::run("git init -q --bare " + sh_quote(remote.string()));
  git("remote add origin " + sh_quote(remote.string()));
  // Joins id and branch, as in "POL-001@wip/POL-001", so that one comparison covers both fields.
  // Sorting makes the order of listing irrelevant.
  auto names = [](const std::vector<DraftBranch>& list) {
    std::vector<std::string> out;
    for (const DraftBranch& d : list) out.push_back(d.doc_id + "@" + d.branch);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Builds the expected list from git's own for-each-ref in the same form. The id is whatever
  // follows "wip/": "origin/wip/REC-003" gives "REC-003@origin/wip/REC-003", and the nested
  // "wip/sub/PRO-002" keeps its folder as "sub/PRO-002".
  auto listed_by_git = [&](const fs::path& at, const char* refs) {
    std::vector<std::string> out;
    const std::string listed = test::git(at, std::string("for-each-ref --format='%(refname:short)' ") + refs);
    for (size_t p = 0; p < listed.size();) {
      size_t end = listed.find('\n', p);
      // The last line may lack a newline; its end is then the end of the text, and the step past
      // it finishes the loop.
      if (end == std::string::npos) end = listed.size();
      std::string name = listed.substr(p, end - p);
      if (!name.empty()) out.push_back(name.substr(name.find("wip/") + 4) + "@" + name);
      p = end + 1;
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  // Each entry is a git command and a label for failures. The steps build on one another, so their
  // order matters: a branch has to be loose before it is packed, and packed before its deletion
  // has to rewrite packed-refs.
  const std::pair<const char*, const char*> steps[] = {
      {"pack-refs --all", "none, tags packed"},
      {"branch wip/POL-001 main", "one loose"},
      {"pack-refs --all", "one packed"},
      {"branch wip/sub/PRO-002 main", "packed and loose, one nested"},
      {"update-ref refs/remotes/origin/wip/REC-003 main", "a loose remote draft"},
      {"pack-refs --all", "all packed"},
      {"branch -D wip/POL-001", "one deleted from packed-refs"},
      {"branch -D wip/sub/PRO-002", "no local draft left"},
  };
  for (const auto& [step, what] : steps) {
    git(step);
    for (const fs::path& at : {repo, dir / "linked"}) {
      if (at != repo) {
        // Added during the first step and kept for the later ones. It is detached because git
        // refuses to check out main in a second work tree.
        if (!fs::exists(at)) git("worktree add -q --detach " + sh_quote(at.string()) + " main");
      }
      // Opened anew for each step and place, so every listing starts from the references as they
      // are on disk now.
      git::Repository r = git::open(at.string());
      EXPECT_EQ(names(wip_branches(r.get())), listed_by_git(at, "refs/heads/wip/")) << what << " " << at;
      EXPECT_EQ(names(remote_wip_branches(r.get())), listed_by_git(at, "refs/remotes/origin/wip/"))
          << what << " " << at;
    }
  }
  git::Repository r = git::open(repo.string());
  EXPECT_TRUE(wip_branches(r.get()).empty());
  // The remote draft REC-003 outlives the deletion of both local drafts.
  EXPECT_EQ(remote_wip_branches(r.get()).size(), 1u);
}

TEST_F(DraftsTest, ListsAndSummarisesDrafts) {
  seed("POL-001");
  git("checkout -q main");
  git("branch wip/PRO-009 main");  // a draft whose document file is missing
  // A branch outside wip/, which the list of two below must leave out.
  git("branch feature main");
  git::Repository r = git::open(repo.string());
  std::vector<DraftBranch> local = wip_branches(r.get());
  std::sort(local.begin(), local.end(), [](auto& a, auto& b) { return a.doc_id < b.doc_id; });
  ASSERT_EQ(local.size(), 2u);
  EXPECT_EQ(local[0].doc_id, "POL-001");
  EXPECT_EQ(local[0].branch, "wip/POL-001");
  EXPECT_EQ(local[1].doc_id, "PRO-009");

  DraftSummary s = draft_summary(OpenedRepository(repo), local[0], false);
  EXPECT_EQ(s.title, "Quality policy");
  EXPECT_EQ(s.addresses, std::vector<std::string>{"5.2"});
  EXPECT_EQ(s.audit_scope, "Sales");
  EXPECT_EQ(s.author, "Ann Example");
  EXPECT_FALSE(s.remote);
  nlohmann::ordered_json j = s;
  // Pins the key order as well as the values, and that unset fields are written as null rather
  // than left out.
  EXPECT_EQ(
      j.dump(),
      R"({"doc_id":"POL-001","title":"Quality policy","branch":"wip/POL-001","addresses":["5.2"],)"
      R"("relates_to":[],"audit_scope":"Sales","audit_date":null,"auditor":null,"due":null,"remote":false,)"
      R"("author":"Ann Example"})");

  // Without a document file the summary still carries the id and the author of the branch's last
  // commit; the title stays unset and the addresses empty.
  DraftSummary missing = draft_summary(OpenedRepository(repo), local[1], false);
  EXPECT_EQ(missing.doc_id, "PRO-009");
  EXPECT_EQ(missing.title, std::nullopt);
  EXPECT_TRUE(missing.addresses.empty());
  EXPECT_EQ(missing.author, "Test Author");
  // An id that climbs out of its folder yields no text here, where seeding and abandoning throw
  // InvalidPath.
  EXPECT_EQ(draft_content(r.get(), "wip/POL-001", "../POL-001"), std::nullopt);
}

// README.md differs between main and the draft and also holds an unsaved edit, so switching would
// have to overwrite it. The switch fails as a whole: branch and file stay as they were.
TEST_F(DraftsTest, SwitchNeverOverwritesLocalEdits) {
  git("checkout -q -b wip/POL-002");
  test::commit_files(repo, {{"README.md", "changed on the draft\n"}});
  git("checkout -q main");
  test::write_file(repo / "README.md", "my unsaved edit\n");
  EXPECT_EQ(error_of([&] { switch_to_branch(OpenedRepository(repo), "wip/POL-002"); }), ErrorKind::GitFailed);
  EXPECT_EQ(head_branch(), "main");
  EXPECT_EQ(test::read_file(repo / "README.md"), "my unsaved edit\n");

  EXPECT_EQ(error_of([&] { switch_to_branch(OpenedRepository(repo), "wip/none"); }), ErrorKind::GitFailed);
  EXPECT_NO_THROW(switch_to_branch(OpenedRepository(repo), "main"));  // already there: nothing changes
  EXPECT_EQ(test::read_file(repo / "README.md"), "my unsaved edit\n");

  // Dropping the unsaved edit removes the obstacle, and the same switch now goes through.
  git("checkout -q README.md");
  switch_to_branch(OpenedRepository(repo / "README.md"), "wip/POL-002");  // any path inside the work tree
  EXPECT_EQ(head_branch(), "wip/POL-002");
  EXPECT_EQ(test::read_file(repo / "README.md"), "changed on the draft\n");
}

// Abandoning the checked-out draft returns to main and discards uncommitted changes throughout the
// work tree: the edit to README.md, a file main also has, is lost along with the draft's document.
TEST_F(DraftsTest, AbandonCheckedOutDraftDiscardsItsWork) {
  seed("POL-001");
  test::write_file(repo / "POL-001.md", "unsaved\n");
  test::write_file(repo / "README.md", "edited\n");
  abandon_draft(OpenedRepository(repo), "POL-001");
  EXPECT_EQ(head_branch(), "main");
  EXPECT_FALSE(fs::exists(repo / "POL-001.md"));
  EXPECT_EQ(test::read_file(repo / "README.md"), "hello\n");
  EXPECT_EQ(git("branch --list wip/*"), "");
}

// With POL-002 checked out, abandoning POL-001 only removes a branch, so the unsaved text stays.
// Afterwards the errors are told apart: a draft already gone, an unusable id, and a path in no
// repository.
TEST_F(DraftsTest, AbandonOtherDraftLeavesTheWorkTreeAlone) {
  seed("POL-001");
  git("checkout -q main");
  seed("POL-002");
  test::write_file(repo / "POL-002.md", "unsaved\n");
  abandon_draft(OpenedRepository(repo), "POL-001");
  EXPECT_EQ(head_branch(), "wip/POL-002");
  EXPECT_EQ(test::read_file(repo / "POL-002.md"), "unsaved\n");
  EXPECT_EQ(git("branch --list 'wip/*' --format='%(refname:short)'"), "wip/POL-002");
  EXPECT_EQ(error_of([&] { abandon_draft(OpenedRepository(repo), "POL-001"); }), ErrorKind::GitFailed);
  EXPECT_EQ(error_of([&] { abandon_draft(OpenedRepository(repo), "../main"); }), ErrorKind::InvalidPath);
  EXPECT_EQ(error_of([&] { abandon_draft(OpenedRepository(dir.path() / "nowhere"), "POL-002"); }),
            ErrorKind::NotInGitRepo);
}

// Adds a remote named origin and a colleague's draft POL-007 that this repository knows only as
// origin/wip/POL-007, with no local branch of its own.
class RemoteDraftsTest : public DraftsTest {
 protected:
  void SetUp() override {
    // Must come first: it creates the repository that the remote is added to.
    DraftsTest::SetUp();
    remote = dir / "company.git";
    test::run("git init -q --bare " + sh_quote(remote.string()));
    git("remote add origin " + sh_quote(remote.string()));
    // Pushed before the clone is made, so the colleague's copy has main's history.
    git("push -q origin main");
    // A colleague's draft, pushed from another clone.
    colleague = dir / "colleague";
    test::run("git clone -q " + sh_quote(remote.string()) + " " + sh_quote(colleague.string()));
    test::git(colleague, "checkout -q -b wip/POL-007");
    std::string text = kDoc;
    for (size_t p = 0; (p = text.find("POL-001", p)) != std::string::npos; p += 7)
      text.replace(p, 7, "POL-007");
    test::commit_files(colleague, {{"POL-007.md", text}});
    test::git(colleague, "push -q origin wip/POL-007");
    // Creates the remote-tracking reference that the tests read; without it the pushed draft would
    // be unknown here.
    git("fetch -q origin");
  }
  fs::path remote, colleague;
};

TEST_F(RemoteDraftsTest, ShowsARemoteDraftWithoutTouchingTheWorkTree) {
  git::Repository r = git::open(repo.string());
  std::vector<DraftBranch> remote_list = remote_wip_branches(r.get());
  ASSERT_EQ(remote_list.size(), 1u);
  EXPECT_EQ(remote_list[0].doc_id, "POL-007");
  EXPECT_EQ(remote_list[0].branch, "origin/wip/POL-007");
  EXPECT_TRUE(wip_branches(r.get()).empty());
  DraftSummary s = draft_summary(OpenedRepository(repo), remote_list[0], true);
  EXPECT_TRUE(s.remote);
  EXPECT_EQ(s.title, "Quality policy");
  EXPECT_EQ(s.author, "Test Author");

  // The document is read from the commit, so branch, commit, author and time are those of the
  // remote draft's tip, while HEAD and the work tree stay on main.
  Document doc = remote_draft_document(OpenedRepository(repo), "POL-007");
  EXPECT_EQ(doc.meta.doc_id, "POL-007");
  EXPECT_EQ(doc.file_name, "POL-007.md");
  EXPECT_EQ(doc.repo.branch, "origin/wip/POL-007");
  EXPECT_EQ(doc.repo.short_commit, git("rev-parse --short origin/wip/POL-007"));
  EXPECT_EQ(doc.repo.changed_by, git("log -1 --format=%an origin/wip/POL-007"));
  EXPECT_EQ(doc.repo.changed_at, std::stoll(git("log -1 --format=%at origin/wip/POL-007")));
  EXPECT_EQ(head_branch(), "main");
  EXPECT_FALSE(fs::exists(repo / "POL-007.md"));
  EXPECT_EQ(error_of([&] { remote_draft_document(OpenedRepository(repo), "POL-404"); }),
            ErrorKind::NotADraft);
}

TEST_F(RemoteDraftsTest, LocalBranchOfTheSameNameIsReadFirst) {
  git("checkout -q -b scratch");
  test::commit_files(repo, {{"POL-007.md", "---\ntitle: Local copy\n---\n"}});
  git("checkout -q main");
  // This makes refs/heads/origin/wip/POL-007, which shares its short name with the remote-tracking
  // reference. The differing text shows that the local one wins.
  git("branch origin/wip/POL-007 scratch");
  git::Repository r = git::open(repo.string());
  std::optional<std::string> text = draft_content(r.get(), "origin/wip/POL-007", "POL-007");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "---\ntitle: Local copy\n---\n");
}

TEST_F(RemoteDraftsTest, AdoptTakesOverTheRemoteDraft) {
  EXPECT_EQ(adopt_remote_draft(OpenedRepository(repo), "POL-007"), "wip/POL-007");
  EXPECT_EQ(head_branch(), "wip/POL-007");
  EXPECT_EQ(git("rev-parse wip/POL-007"), git("rev-parse origin/wip/POL-007"));
  EXPECT_TRUE(fs::exists(repo / "POL-007.md"));
  // The new local branch has no upstream configured, so rev-parse has to fail.
  EXPECT_EQ(test::git_status(repo, "rev-parse --abbrev-ref wip/POL-007@{upstream}").status == 0, false);

  std::string before = git("rev-parse HEAD");
  // A second takeover is refused because the local draft exists, and HEAD must not move. An id
  // with no remote draft gives GitFailed here, though reading such a draft gives NotADraft.
  EXPECT_EQ(error_of([&] { adopt_remote_draft(OpenedRepository(repo), "POL-007"); }), ErrorKind::DraftExists);
  EXPECT_EQ(git("rev-parse HEAD"), before);
  EXPECT_EQ(error_of([&] { adopt_remote_draft(OpenedRepository(repo), "POL-404"); }), ErrorKind::GitFailed);
}
