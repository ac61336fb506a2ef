// Creating documents and saving drafts.
#include "authoring/create.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "authoring/save.h"
#include "base/credential_store.h"
#include "base/error.h"
#include "company/company.h"
#include "signing/device_key.h"
#include "store/document.h"
#include "support/git_fixture.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace {

namespace fs = std::filesystem;
namespace test = pexa::test;
using pexa::ErrorKind;

// Returning a kind after the recorded failure lets the caller's comparison run and fail as well,
// as no test here expects NotInGitRepo.
ErrorKind kind_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const pexa::CoreError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no failure";
  return ErrorKind::NotInGitRepo;
}

// Every test starts with an empty in-memory credential store and no cached device key, so a key
// made in one test cannot carry over into the next and the system's own store stays untouched.
class Create : public ::testing::Test {
 protected:
  void SetUp() override {
    pexa::set_credential_store(pexa::make_memory_credential_store());
    pexa::reset_device_key_cache_for_tests();
  }
  // The repository is always the folder r under tmp_, so a test can call this once; those needing
  // several repositories bring their own TempDir.
  fs::path company(const std::string& name) {
    pexa::CompanySettings c;
    c.name = name;
    return test::make_repo_with_files(tmp_ / "r", {{pexa::kCompanyFile, pexa::company_pretty(c)}});
  }
  // Fixes author, date and language so that tests vary only type, title and template. A fresh
  // handle per call means nothing is remembered between two creations except what the repository
  // holds.
  pexa::CreatedDocument create(const fs::path& repo, const std::string& type, const std::string& title,
                               const std::optional<std::string>& tpl = std::nullopt) {
    return pexa::create_document(pexa::RepositoryOnFirstUse(repo), type, title, "Ada", "2026-03-01",
                                 std::nullopt, tpl, "en", std::nullopt);
  }
  std::string body_of(const pexa::CreatedDocument& c) { return pexa::read_body(c.path); }
  test::TempDir tmp_;
};

}  // namespace

TEST_F(Create, FromATemplateWithTitleAndCompanyFilledIn) {
  // The two leading spaces are deliberate. The body below has three spaces before Acme, one from
  // the template and two from the name, which shows that the name is inserted untrimmed.
  fs::path repo = company("  Acme Ltd");
  pexa::CreatedDocument c = create(repo, "POL", "Our (quality) policy", std::string("quality-policy"));
  EXPECT_EQ(c.doc_id, "POL-001");
  EXPECT_EQ(c.branch, "wip/POL-001");
  EXPECT_EQ(pexa::current_branch(repo), "wip/POL-001");
  EXPECT_EQ(test::git(repo, "log -1 --format=%s"), "Create POL-001 (Our (quality) policy)");
  EXPECT_EQ(test::git(repo, "log -1 --format=%an"), "Ada");

  const std::string body = body_of(c);
  // Searching backwards from position 0 can match only at the start, so this is a starts-with
  // check.
  EXPECT_EQ(body.rfind("# Our (quality) policy\n", 0), 0u);
  EXPECT_NE(body.find("The management of   Acme Ltd sets"), std::string::npos);
  EXPECT_EQ(body.find("{{"), std::string::npos);

  pexa::DocumentMeta m = pexa::read_meta(c.path);
  EXPECT_EQ(m.doc_id, "POL-001");
  EXPECT_EQ(m.title, "Our (quality) policy");
  EXPECT_EQ(m.version, "0.1");
  EXPECT_EQ(m.status, pexa::DocStatus::Draft);
  EXPECT_EQ(m.author, "Ada");
  EXPECT_EQ(m.created, "2026-03-01");
  // The caller passes no addresses; this value comes with the template. A document made without
  // one has an empty list.
  EXPECT_EQ(m.addresses, std::vector<std::string>{"5.2"});
  EXPECT_FALSE(m.supersedes);

  // The draft branch reserves the number before anything is released.
  EXPECT_EQ(create(repo, "POL", "Second").doc_id, "POL-002");
}

TEST_F(Create, BlankCompanyNameKeepsThePlaceholder) {
  // A name of spaces only counts as blank, although spaces around a real name are kept when it is
  // filled in.
  for (const char* name : {"", "   "}) {
    test::TempDir tmp;
    pexa::CompanySettings c;
    c.name = name;
    fs::path repo = test::make_repo_with_files(tmp / "r", {{pexa::kCompanyFile, pexa::company_pretty(c)}});
    EXPECT_NE(body_of(create(repo, "POL", "P", std::string("quality-policy"))).find("{{company}}"),
              std::string::npos);
  }
  test::TempDir tmp;
  // Settings that cannot be parsed do not stop the creation; the placeholder simply stays, as with
  // a blank name.
  fs::path repo = test::make_repo_with_files(tmp / "r", {{pexa::kCompanyFile, "not json"}});
  EXPECT_NE(body_of(create(repo, "POL", "P", std::string("quality-policy"))).find("{{company}}"),
            std::string::npos);
}

TEST_F(Create, WithoutTemplateAndWithFacts) {
  fs::path repo = company("Acme");
  pexa::RecordFacts facts;
  facts.relates_to = {"PRO-001"};
  facts.auditor = "Eve";
  // Without a template the unknown language "xx" does no harm, and the body is just the title as a
  // heading. REC-000 is not in this repository, so the superseded reference is stored as given,
  // without a lookup.
  pexa::CreatedDocument c =
      pexa::create_document(pexa::RepositoryOnFirstUse(repo), "REC", "Audit", "Ada", "2026-03-01",
                            std::string("REC-000 v1.0"), std::nullopt, "xx", facts);
  EXPECT_EQ(body_of(c), "# Audit\n");
  pexa::DocumentMeta m = pexa::read_meta(c.path);
  EXPECT_TRUE(m.addresses.empty());
  EXPECT_EQ(m.supersedes, "REC-000 v1.0");
  EXPECT_EQ(m.relates_to, std::vector<std::string>{"PRO-001"});
  EXPECT_EQ(m.auditor, "Eve");
}

TEST_F(Create, RefusedCreationsWriteNothing) {
  fs::path repo = company("Acme");
  // Remembered so that the checks at the end can tell a refusal from a commit that was made on
  // main.
  const std::string main_tip = test::git(repo, "rev-parse main");
  EXPECT_EQ(kind_of([&] { create(repo, "POL", "P", std::string("no-such-template")); }),
            ErrorKind::TemplateNotFound);
  for (const char* type : {"../X", "pol", "A"})
    EXPECT_EQ(kind_of([&] { create(repo, type, "P"); }), ErrorKind::InvalidPath) << type;
  // 501 characters (1,002 bytes); 500 of them would fit.
  std::string long_title;
  for (int i = 0; i < 501; ++i) long_title += "\xC3\xA9";
  EXPECT_EQ(kind_of([&] { create(repo, "POL", long_title); }), ErrorKind::TextTooLong);
  // Together these rule out a leftover draft branch, a moved main, and changed or untracked files
  // in the work tree.
  EXPECT_EQ(test::git(repo, "branch --list 'wip/*'"), "");
  EXPECT_EQ(test::git(repo, "rev-parse main"), main_tip);
  EXPECT_EQ(test::git(repo, "status --porcelain"), "");
  // With the type "../X" a file would land beside the repository, where git status does not look.
  EXPECT_FALSE(fs::exists(tmp_ / "X-001.md"));
}

// The folder that holds ".git" is the work tree; a ".git" file pointing at a git folder elsewhere
// (moved there, or a linked worktree) is refused on opening, and nothing is written anywhere.
TEST_F(Create, AGitFolderElsewhereIsRefusedAndNothingIsWritten) {
  fs::path repo = company("Acme");
  // A linked worktree holds a .git file instead of a folder. The second case below builds such a
  // file by hand, pointing at a copy, so the original repository stays usable for the last check.
  test::git(repo, "worktree add -q " + test::sh_quote((tmp_ / "linked").string()) + " -b side");
  fs::create_directories(tmp_ / "moved");
  test::run("cp -a " + test::sh_quote((repo / ".git").string()) + " " +
            test::sh_quote((tmp_ / "moved" / "company.git").string()));
  fs::path pointing = tmp_ / "pointing";
  fs::create_directories(pointing);
  test::write_file(pointing / ".git", "gitdir: " + (tmp_ / "moved" / "company.git").string() + "\n");
  for (const fs::path& folder : {tmp_ / "linked", pointing}) {
    SCOPED_TRACE(folder);
    // Lists every path under the temporary folder, including the insides of the git folders, so a
    // new branch, object or lock file left behind anywhere would show. It compares names, not
    // contents.
    const auto before = [&] {
      std::vector<std::string> names;
      for (const auto& e : fs::recursive_directory_iterator(tmp_.path())) names.push_back(e.path().string());
      return names;
    };
    const std::vector<std::string> files = before();
    EXPECT_EQ(kind_of([&] { pexa::OpenedRepository opened(folder); }), ErrorKind::GitFolderElsewhere);
    // The kind passed in does not cover this case: GitFolderElsewhere is reported whichever one
    // the caller chose.
    EXPECT_EQ(kind_of([&] { pexa::OpenedRepository opened(folder, ErrorKind::GitFailed); }),
              ErrorKind::GitFolderElsewhere);
    EXPECT_EQ(kind_of([&] { (void)pexa::workdir(folder); }), ErrorKind::GitFolderElsewhere);
    // Here the repository is opened only when the creation first needs it, and the refusal must
    // still come before anything is written.
    EXPECT_EQ(kind_of([&] { create(folder, "POL", "Policy"); }), ErrorKind::GitFolderElsewhere);
    EXPECT_EQ(before(), files);
  }
  // The repository itself still opens, and its own work tree is where documents go.
  EXPECT_EQ(fs::path(create(repo, "POL", "Policy").path).parent_path(), repo);
}

TEST_F(Create, SaveReplacesEditedKeysAndCommitsEveryTime) {
  fs::path repo = company("Acme");
  pexa::CreatedDocument c = create(repo, "PRO", "Purchasing");
  pexa::save_document(pexa::RepositoryOnFirstUse(repo), c.path, "# Purchasing\n\nStep one.\n",
                      {"8.4", "8.4.1"}, std::string("Buy"), std::nullopt, "Bo");
  // Same body, but one address fewer and no "Buy". The checks below show that edited keys are
  // replaced, not merged: 8.4.1 is gone and process is unset rather than keeping its earlier
  // value.
  pexa::save_document(pexa::RepositoryOnFirstUse(repo), c.path, "# Purchasing\n\nStep one.\n", {"8.4"},
                      std::nullopt, std::nullopt, "Bo");
  EXPECT_EQ(test::git(repo, "log -2 --format=%s"), "Update PRO-001\nUpdate PRO-001");
  EXPECT_EQ(test::git(repo, "log -1 --format=%an"), "Bo");
  pexa::DocumentMeta m = pexa::read_meta(c.path);
  EXPECT_EQ(m.addresses, std::vector<std::string>{"8.4"});
  EXPECT_FALSE(m.process);
  // The saver becomes the author of the commit only; the author in the document stays the person
  // who created it.
  EXPECT_EQ(m.author, "Ada");
  EXPECT_EQ(pexa::read_body(c.path), "# Purchasing\n\nStep one.\n");
  EXPECT_EQ(test::git(repo, "status --porcelain"), "");
}

TEST_F(Create, SaveRefusesPathsOutsideTheWorkTreeAndLinks) {
  fs::path repo = company("Acme");
  pexa::CreatedDocument c = create(repo, "PRO", "P");
  const std::string tip = test::git(repo, "rev-parse HEAD");
  // A copy of the draft outside the repository, and a link to it inside.
  const fs::path outside = tmp_ / "outside.md";
  fs::copy_file(c.path, outside);
  const std::string original = test::read_file(outside);
  fs::create_symlink(outside, repo / "link.md");
  for (const fs::path& p : {outside, repo / "link.md", repo / ".git" / "PRO-001.md"}) {
    // Puts a real draft inside the git folder, so that the refusal is about where the path lies
    // and not about a missing file.
    if (p.filename() == "PRO-001.md") fs::copy_file(c.path, p);
    EXPECT_EQ(kind_of([&] {
                pexa::save_document(pexa::RepositoryOnFirstUse(repo), p, "changed", {}, std::nullopt,
                                    std::nullopt, "Ada");
              }),
              ErrorKind::InvalidPath)
        << p;
  }
  // Writing through link.md would have changed this copy, so equal text shows that the link was
  // not followed.
  EXPECT_EQ(test::read_file(outside), original);
  EXPECT_EQ(test::git(repo, "rev-parse HEAD"), tip);

  // The same outside path now gives NotADraft instead of InvalidPath: the branch is checked before
  // the path, so on main a save is refused whatever it names.
  pexa::switch_to_branch(pexa::OpenedRepository(repo), "main");
  EXPECT_EQ(kind_of([&] {
              pexa::save_document(pexa::RepositoryOnFirstUse(repo), outside, "x", {}, std::nullopt,
                                  std::nullopt, "Ada");
            }),
            ErrorKind::NotADraft);
}
