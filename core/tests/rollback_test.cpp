// Operations that change a repository in several steps either finish or leave it exactly as it
// was: a failure after the first change puts branches, HEAD, index and work tree back.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "authoring/create.h"
#include "authoring/drafts.h"
#include "authoring/import.h"
#include "authoring/save.h"
#include "base/credential_store.h"
#include "base/error.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;

namespace {

// The document each fresh repository starts with, next to a plain README, so a rollback also has a
// released file to preserve.
const char* kPolicy = "---\ndoc_id: POL-001\ntitle: Policy\nversion: \"1.0\"\nstatus: released\n---\nText.\n";

// The members are public because the table's lambdas reach them through a Rollback&, and a
// protected member cannot be accessed that way from the derived test class.
class Rollback : public ::testing::Test {
 public:
  void SetUp() override {
    // The memory store goes in before the key is written, so the key lands there, and the cache is
    // dropped so that a key left by an earlier test is not used in its place.
    set_credential_store(make_memory_credential_store());
    reset_device_key_cache_for_tests();
    credential_store().set(kAppIdentifier, kDeviceKeyAccount, private_key_text(key_));
  }
  // Gives each case its own folder and repository, so nothing one case leaves behind reaches the
  // next. The new TempDir exists before the old one is destroyed.
  void fresh() {
    dir_ = std::make_unique<test::TempDir>();
    repo_ = test::make_repo_with_files(*dir_ / "repo", {{"POL-001.md", kPolicy}, {"README.md", "hello\n"}});
  }
  void TearDown() override { reset_device_key_cache_for_tests(); }

  std::string git(const std::string& args) const { return test::git(repo_, args); }
  // Everything a failed operation must leave as it found it, untracked files and their bytes included.
  std::string state() const {
    // The symbolic name of HEAD tells two branches on the same commit apart, and the checksums
    // catch changed bytes that a status letter would hide. Without -L, find does not walk through
    // symbolic links, so the linked /tmp is not hashed. File names must hold no blanks, because
    // xargs splits at them.
    return git("for-each-ref --format='%(refname) %(objectname)'") + "\n" +
           git("rev-parse --symbolic-full-name HEAD") + "\n" + git("ls-files --stage") + "\n" +
           git("status --porcelain --untracked-files=all") + "\n" +
           test::run("cd " + test::sh_quote(repo_.string()) +
                     " && find . -path ./.git -prune -o -type f -print | sort | xargs sha256sum");
  }
  // The cases count on the first document of a type getting number 001: they block SPEC-001.md
  // beforehand and edit PRO-001.md afterwards.
  CreatedDocument create(const std::string& type) {
    return create_document(RepositoryOnFirstUse(repo_), type, "New", "Ann", "2026-03-01", std::nullopt,
                           std::nullopt, "en", std::nullopt);
  }
  fs::path source() const {
    // The attachment lies beside the repository, not in it, so writing it during the act does not
    // show up in state().
    test::write_file(*dir_ / "in" / "Manual.pdf", "%PDF-1.4 manual\n");
    return *dir_ / "in" / "Manual.pdf";
  }

  std::unique_ptr<test::TempDir> dir_;
  fs::path repo_;
  DeviceKey key_ = generate_key();
};

TEST_F(Rollback, AFailedStepLeavesTheRepositoryAsItWas) {
  struct Case {
    const char* what;
    std::function<void(Rollback&)> arrange;
    std::function<void(Rollback&)> act;
    ErrorKind expected;
  };
  const Case cases[] = {
      {"creation whose file name is taken by an untracked folder",
       [](Rollback& t) { test::write_file(t.repo_ / "SPEC-001.md" / "notes.txt", "mine\n"); },
       [](Rollback& t) { t.create("SPEC"); }, ErrorKind::InvalidPath},
      {"the same while another draft is checked out",
       [](Rollback& t) {
         // With a draft made first, the failure has to lead back to that draft's branch and not
         // just to main.
         t.create("PRO");
         test::write_file(t.repo_ / "SPEC-001.md" / "notes.txt", "mine\n");
       },
       [](Rollback& t) { t.create("SPEC"); }, ErrorKind::InvalidPath},
      {"creation while the checked-out draft has an edit the checkout would lose",
       [](Rollback& t) {
         t.create("PRO");
         // The unsaved text is part of the snapshot by its checksum, so restoring the branches
         // while dropping the edit would still fail the comparison.
         test::write_file(t.repo_ / "PRO-001.md", "edited, not saved\n");
       },
       [](Rollback& t) { t.create("SPEC"); }, ErrorKind::GitFailed},
      {"adoption into a committed link named assets",
       [](Rollback& t) {
         // The link leads out of the repository, and committing it makes it part of the starting
         // state instead of an untracked extra.
         fs::create_directory_symlink("/tmp", t.repo_ / "assets");
         t.git("add assets");
         t.git("commit -q -m link");
       },
       [](Rollback& t) {
         adopt_document(RepositoryOnFirstUse(t.repo_), "POL", "Manual", "Ann", "2026-03-01", t.source(),
                        std::nullopt, "{{attachment}}");
       },
       ErrorKind::InvalidPath},
      {"conversion into a committed link named assets",
       [](Rollback& t) {
         fs::create_directory_symlink("/tmp", t.repo_ / "assets");
         t.git("add assets");
         t.git("commit -q -m link");
       },
       [](Rollback& t) {
         convert_document(RepositoryOnFirstUse(t.repo_), "PRO", "Manual", "Ann", "2026-03-01", t.source(),
                          std::nullopt, std::nullopt, "# Manual\n", "", {});
       },
       ErrorKind::InvalidPath},
      {"saving whose commit cannot move the branch",
       [](Rollback& t) {
         t.create("PRO");
         // Git takes a ref's lock by creating this file exclusively, so its presence blocks the
         // branch update.
         test::write_file(t.repo_ / ".git/refs/heads/wip/PRO-001.lock", "");
       },
       [](Rollback& t) {
         save_document(RepositoryOnFirstUse(t.repo_), t.repo_ / "PRO-001.md", "# Changed\n", {"7.5"},
                       std::nullopt, std::nullopt, "Ann");
       },
       ErrorKind::ForeignLock},
      {"switching whose HEAD cannot be moved",
       [](Rollback& t) {
         t.create("PRO");
         t.git("checkout -q main");
         // The lock comes after the checkout of main, which has to move HEAD itself.
         test::write_file(t.repo_ / ".git/HEAD.lock", "");
       },
       [](Rollback& t) { switch_to_branch(OpenedRepository(t.repo_), "wip/PRO-001"); },
       ErrorKind::ForeignLock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh();
    c.arrange(*this);
    // Taken after the arrangement, so the blocking files and unsaved edits count as the state to
    // be kept.
    const std::string before = state();
    EXPECT_EQ(test::error_of([&] { c.act(*this); }), c.expected);
    // The lock files stand for another program's; they are not part of what is compared.
    std::error_code ec;
    // Both locks are removed after every case, whichever one made them; a file that is not there
    // is no error.
    fs::remove(repo_ / ".git/HEAD.lock", ec);
    fs::remove(repo_ / ".git/refs/heads/wip/PRO-001.lock", ec);
    EXPECT_EQ(state(), before);
  }
}

}  // namespace
