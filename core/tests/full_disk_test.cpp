// A full disk or a read-only folder under every writer: the writer answers "disk_full" or
// "repository_read_only", leaves the repository exactly as it was (index and draft file
// included), and works once there is room again, with no one mending the repository by hand.
// The repository lies on a small tmpfs of its own, which needs root; elsewhere the tests skip.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "authoring/approve.h"
#include "authoring/create.h"
#include "authoring/drafts.h"
#include "authoring/governance.h"
#include "authoring/release.h"
#include "authoring/save.h"
#include "base/credential_store.h"
#include "base/error.h"
#include "company/company.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/registry.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;

namespace {

constexpr std::int64_t kMarch2 = 1772409600;  // 2026-03-02T00:00:00Z

// A body larger than the room any case leaves, so every writer of it runs out of space.
std::string large_body(const std::string& word) {
  // Whole lines are added until 24 KiB is reached, three times the largest room a case leaves (8
  // KiB). A different word gives a different body, so a second save has something to write.
  std::string body = "# Policy\n\n";
  while (body.size() < 24 * 1024) body += word + " applies to every site, shift and supplier.\n";
  return body;
}

// The members are public because the lambdas in kWriters stand outside the class and use repo_,
// doc and save directly.
class FullDisk : public ::testing::Test {
 public:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system for the disk needs root";
    fs::create_directories(disk());
    if (::mount("tmpfs", disk().c_str(), "tmpfs", 0, "size=4m") != 0)
      GTEST_SKIP() << "this machine cannot mount a tmpfs: " << std::strerror(errno);
    // Set only once the mount has succeeded. TearDown runs after a skipped SetUp too and must not
    // unmount what was never mounted.
    mounted_ = true;
    // The store is swapped before the key is written, so the key lands in the in-memory store, and
    // the cache is reset so that no earlier test's device key is used.
    set_credential_store(make_memory_credential_store());
    reset_device_key_cache_for_tests();
    credential_store().set(kAppIdentifier, kDeviceKeyAccount, private_key_text(key_));
  }
  void TearDown() override {
    // True only while a read-only round is under way, so this cleans up after an ASSERT that left
    // the round early.
    if (read_only_) ::umount2(read_only_view().c_str(), MNT_DETACH);
    if (mounted_) ::umount2(disk().c_str(), MNT_DETACH);
    reset_device_key_cache_for_tests();
  }

  fs::path disk() const { return tmp_ / "disk"; }
  fs::path read_only_view() const { return tmp_ / "read-only"; }
  fs::path doc(const std::string& id) const { return repo_ / (id + ".md"); }

  // A company with one administrator and a saved draft POL-001 checked out.
  void fresh() {
    std::error_code ec;
    fs::remove_all(disk() / "company", ec);
    Signer ada;
    ada.name = "Ada";
    ada.role = Role::Admin;
    // The registered signer holds the public half of the key placed in the credential store, so
    // what this device signs can be matched to Ada.
    ada.public_key = public_key_line(key_);
    CompanySettings company;
    company.name = "Acme";
    repo_ = test::make_repo_with_files(
        disk() / "company", {{kCompanyFile, company_pretty(company)}, {kSignersFile, signers_pretty({ada})}});
    create_document(RepositoryOnFirstUse(repo_), "POL", "Policy", "Ada", "2026-03-01", std::nullopt,
                    std::nullopt, "en", std::nullopt);
    save("Quality");
  }
  void save(const std::string& word) {
    save_document(RepositoryOnFirstUse(repo_), doc("POL-001"), large_body(word), {}, std::nullopt,
                  std::nullopt, "Ada");
  }

  // Everything a refused writer must leave as it found it, byte for byte.
  std::string state() const {
    const std::string at = "cd " + test::sh_quote(repo_.string()) + " && ";
    // Refs, the branch HEAD names, the work tree status and hashes of the index and files together
    // show a half-done change. Objects under .git are not compared, so a refused writer may leave
    // unreferenced ones behind.
    return test::git(repo_, "for-each-ref --format='%(refname) %(objectname)'") + "\n" +
           test::git(repo_, "rev-parse --symbolic-full-name HEAD") + "\n" +
           test::git(repo_, "status --porcelain --untracked-files=all") + "\n" +
           test::run(at +
                     "sha256sum .git/index && find . -path ./.git -prune -o -type f -print | sort | xargs "
                     "sha256sum");
  }

  // Takes all room on the disk but `kb` KiB.
  void leave_free(std::size_t kb) {
    struct statvfs st {};
    ASSERT_EQ(::statvfs(disk().c_str(), &st), 0);
    const std::uint64_t avail = static_cast<std::uint64_t>(st.f_bavail) * st.f_frsize;
    const int fd = ::open((disk() / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const std::uint64_t keep = kb * 1024;
    // Both values are unsigned, so without this test a disk with less room than asked for would
    // wrap to a huge length. With 1048576 bytes free and kb 4, 1044480 are reserved.
    if (avail > keep) {
      ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(avail - keep)), 0);
    }
    ::close(fd);
  }
  // The filler's descriptor is already closed, so removing its name gives the blocks back at once.
  void free_space() { fs::remove(disk() / "filler"); }

  test::TempDir tmp_;
  fs::path repo_;
  DeviceKey key_ = generate_key();
  bool mounted_ = false;
  bool read_only_ = false;
};

// arrange may be null and runs while there is still room; act is called once to be refused and
// again to succeed, so it must not depend on anything its first call changed.
struct Writer {
  const char* what;
  std::function<void(FullDisk&)> arrange;
  std::function<void(FullDisk&)> act;
};

// The last two entries first move to main, so that switching to the draft branch is a real change
// and the company is saved from main.
const Writer kWriters[] = {
    {"save", nullptr, [](FullDisk& t) { t.save("Safety"); }},
    {"new document", nullptr,
     [](FullDisk& t) {
       create_document(RepositoryOnFirstUse(t.repo_), "PRO", "Procedure", "Ada", "2026-03-01", std::nullopt,
                       std::nullopt, "en", std::nullopt);
     }},
    {"approve", nullptr,
     [](FullDisk& t) {
       approve_document(RepositoryOnFirstUse(t.repo_), t.doc("POL-001"), "Ada", Role::Admin, kMarch2);
     }},
    {"release", nullptr,
     [](FullDisk& t) {
       release_document(RepositoryOnFirstUse(t.repo_), t.doc("POL-001"), "Ada", Role::Admin, "2026-03-02",
                        kMarch2, std::nullopt);
     }},
    {"switch branch", [](FullDisk& t) { switch_to_branch(OpenedRepository(t.repo_), "main"); },
     [](FullDisk& t) { switch_to_branch(OpenedRepository(t.repo_), "wip/POL-001"); }},
    {"company save", [](FullDisk& t) { switch_to_branch(OpenedRepository(t.repo_), "main"); },
     [](FullDisk& t) {
       // Read again on each call, so the second attempt starts from what the repository holds.
       CompanySettings company = read_company(OpenedRepository(t.repo_));
       company.name = "Acme Ltd";
       governance::save_company(OpenedRepository(t.repo_), company);
     }},
};

TEST_F(FullDisk, EveryWriterSaysSoChangesNothingAndWorksOnceThereIsRoom) {
  for (const Writer& w : kWriters) {
    // With no room the first write that needs a block fails; a few KiB let early steps through, so
    // the failure comes later, with more to undo.
    for (std::size_t kb : {0, 1, 4, 8}) {
      SCOPED_TRACE(std::string(w.what) + " with " + std::to_string(kb) + " KiB free");
      fresh();
      if (w.arrange) w.arrange(*this);
      state();  // git's own refresh of the index settles before the comparison
      const std::string before = state();
      leave_free(kb);
      EXPECT_EQ(test::error_of([&] { w.act(*this); }), ErrorKind::DiskFull);
      // Room comes back before the comparison because state() runs git, which may itself rewrite
      // the index.
      free_space();
      EXPECT_EQ(state(), before);

      // Nothing is tidied between the two calls, so a lock or half-written file left by the
      // refused one would show up here.
      EXPECT_NO_THROW(w.act(*this));
      // Unreferenced objects from the refused attempt are tolerated; missing or corrupt ones are
      // not.
      const test::RunResult fsck = test::git_status(repo_, "fsck --no-dangling 2>&1");
      EXPECT_EQ(fsck.status, 0) << fsck.output;
      EXPECT_EQ(test::git(repo_, "status --porcelain --untracked-files=all"), "");
      // Leaves both loops at the first failing round, so later rounds do not bury its message.
      if (HasFailure()) return;
    }
  }
}

TEST_F(FullDisk, EveryWriterOnAReadOnlyFolderSaysSo) {
  fs::create_directories(read_only_view());
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.what);
    fresh();
    if (w.arrange) w.arrange(*this);
    // A read-only mount is used because root, which this test needs, ignores permission bits. It
    // takes two calls: Linux ignores the read-only flag while creating a bind mount, so the
    // remount applies it, and to this view alone.
    ASSERT_EQ(::mount(disk().c_str(), read_only_view().c_str(), nullptr, MS_BIND, nullptr), 0);
    read_only_ = true;
    ASSERT_EQ(::mount(nullptr, read_only_view().c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
              0);
    // The state is taken through the writable path, where git can refresh the index; only act sees
    // the read-only view, through repo_.
    const fs::path writable = repo_;
    state();
    const std::string before = state();
    repo_ = read_only_view() / "company";
    EXPECT_EQ(test::error_of([&] { w.act(*this); }), ErrorKind::RepositoryReadOnly);
    repo_ = writable;
    // Unmounted every round, so that the next writer's mount does not stack on top of this one.
    ASSERT_EQ(::umount2(read_only_view().c_str(), MNT_DETACH), 0);
    read_only_ = false;
    EXPECT_EQ(state(), before);
  }
}

}  // namespace
