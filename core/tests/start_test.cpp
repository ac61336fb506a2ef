#include "authoring/start.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/credential_store.h"
#include "base/error.h"
#include "company/company.h"
#include "signing/believed.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/libgit2.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::kind_of;
using test::sh_quote;

namespace {

class StartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    set_credential_store(make_memory_credential_store());
    reset_device_key_cache_for_tests();
  }
  std::string my_key() { return public_key_line(public_key_of(device_key())); }

  // What a colleague's git says of HEAD's signature, trusting this computer's key.
  int verify_head(const fs::path& repo) {
    test::write_file(dir / "allowed", std::string(PEXA_NOREPLY_EMAIL) + " " + my_key() + "\n");
    return test::run_status("cd " + sh_quote(repo.string()) +
                            " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c gpg.format=ssh -c "
                            "gpg.ssh.allowedSignersFile=" +
                            sh_quote((dir / "allowed").string()) + " verify-commit HEAD 2>&1")
        .status;
  }

  test::TempDir dir;
};

}  // namespace

TEST_F(StartTest, AFolderAndAnUnbornRepositoryBecomeAQualitySystem) {
  struct Case {
    const char* folder;
    const char* prepare;  // shell run in the folder first, or nothing
  };
  for (const Case& c : {Case{"Acme Tools", nullptr}, Case{"north-works", "git init -q -b master ."},
                        Case{"left-over", "git init -q -b trunk . && printf '[]' > .pexa-signers.json"}}) {
    SCOPED_TRACE(c.folder);
    const fs::path folder = dir / c.folder;
    fs::create_directories(folder);
    if (c.prepare) test::run("cd " + sh_quote(folder.string()) + " && " + c.prepare);
    EXPECT_TRUE(needs_start(folder));

    std::optional<SignerView> me = start_quality_system(folder, "Ada Lovelace");
    ASSERT_TRUE(me);
    EXPECT_EQ(me->role, Role::Admin);
    EXPECT_EQ(me->public_key, my_key());
    EXPECT_FALSE(needs_start(folder));
    EXPECT_EQ(test::git(folder, "rev-parse --abbrev-ref HEAD"), "main");
    EXPECT_EQ(test::git(folder, "log --format=%s"), kStartMessage);
    EXPECT_EQ(test::git(folder, "log -1 --format=%an"), "Ada Lovelace");
    EXPECT_EQ(test::git(folder, "ls-tree --name-only HEAD"), ".pexa-company.json\n.pexa-signers.json");
    EXPECT_EQ(test::git(folder, "status --porcelain"), "");
    EXPECT_EQ(verify_head(folder), 0);
    EXPECT_EQ(read_company_released(OpenedRepository(folder, ErrorKind::GitFailed)).name, c.folder);
    std::optional<SignerView> released = my_signer(test::FirstUse(folder), my_key());
    ASSERT_TRUE(released);
    EXPECT_EQ(released->role, Role::Admin);
  }
}

TEST_F(StartTest, AStartedSystemStaysAsItIsAndABareRepositoryIsRefused) {
  const fs::path folder = dir / "acme";
  fs::create_directories(folder);
  ASSERT_TRUE(start_quality_system(folder, "Ada"));
  const std::string tip = test::git(folder, "rev-parse HEAD");
  // Another computer: it is not on the trust list, and nothing changes.
  set_credential_store(make_memory_credential_store());
  reset_device_key_cache_for_tests();
  EXPECT_FALSE(start_quality_system(folder, "Bo"));
  EXPECT_EQ(test::git(folder, "rev-parse HEAD"), tip);

  const fs::path bare = dir / "bare.git";
  test::run("git init -q --bare " + sh_quote(bare.string()));
  EXPECT_EQ(kind_of([&] { start_quality_system(bare, "Ada"); }), ErrorKind::NotInGitRepo);
  EXPECT_EQ(kind_of([&] { needs_start(bare); }), ErrorKind::NotInGitRepo);

  // A name that reads otherwise than it is stored leaves the folder as it was.
  const fs::path fresh = dir / "fresh";
  fs::create_directories(fresh);
  EXPECT_EQ(kind_of([&] { start_quality_system(fresh, "Ada \xE2\x80\xAE"); }), ErrorKind::NameInvalid);
  EXPECT_TRUE(fs::is_empty(fresh));
}

// A home folder someone once ran git init in holds the chosen folder: the company still goes into
// the chosen folder, with a repository of its own, and the outer repository stays as it was.
TEST_F(StartTest, AFolderInsideAnotherRepositoryGetsItsOwn) {
  const fs::path home = dir / "home";
  test::run("git init -q -b main " + sh_quote(home.string()));
  const fs::path folder = home / "Documents" / "qms";
  fs::create_directories(folder);
  EXPECT_TRUE(needs_start(folder));
  ASSERT_TRUE(start_quality_system(folder, "Ada"));
  EXPECT_TRUE(fs::is_directory(folder / ".git"));
  EXPECT_EQ(test::git(folder, "rev-parse --show-toplevel"), folder.string());
  EXPECT_EQ(test::git(folder, "ls-tree --name-only HEAD"), ".pexa-company.json\n.pexa-signers.json");
  EXPECT_EQ(read_company_released(OpenedRepository(folder, ErrorKind::GitFailed)).name, "qms");
  EXPECT_FALSE(needs_start(folder));
  EXPECT_NE(test::git_status(home, "rev-parse -q --verify HEAD").status, 0);
  EXPECT_FALSE(fs::exists(home / ".pexa-company.json"));
  EXPECT_EQ(test::git(home, "status --porcelain --ignored -uno"), "");
}
