// Two people releasing on one day, each on a computer of their own (own key store, device key and
// stored credential), over a folder remote and over smart HTTP: their released lines end as one,
// every release verifies on both, and a released draft leaves the remote only once the remote's
// main holds its release. Where both changed one document, nothing is merged until an
// administrator keeps the remote's line and takes her text back as a draft.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "authoring/create.h"
#include "authoring/governance.h"
#include "authoring/release.h"
#include "authoring/save.h"
#include "base/credential_store.h"
#include "signing/believed.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "signing/verify.h"
#include "store/document.h"
#include "store/document_file.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/http_git_server.h"
#include "sync/sync.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using test::git;
using test::sh_quote;

constexpr const char* kToken = "tok-5c2d";

struct Person {
  std::string name;
  std::shared_ptr<CredentialStore> store;
  fs::path clone;
  std::string key;
};

class OneDay : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    ada = person("Ada");
    bob = person("Bob");
    cy = person("Cy");
    fs::create_directories(dir / "srv");
    remote = dir / "srv" / "company.git";
    git(dir.path(), "init -q --bare -b main " + sh_quote(remote.string()));
    Signer a{"Ada", Role::Admin, ada.key, {}, {}, {}, {}, {}};
    Signer b{"Bob", Role::Admin, bob.key, {}, {}, {}, {}, {}};
    Signer c{"Cy", Role::Reader, cy.key, {}, {}, {}, {}, {}};
    const fs::path seed = test::make_repo_with_files(
        dir / "seed", {{kSignersFile, signers_pretty({a, b, c})}, {"README.md", "Company\n"}});
    git(seed, "push -q " + sh_quote(remote.string()) + " main");
    if (GetParam()) server = std::make_unique<test::HttpGitServer>(dir / "srv", "ann", kToken);
    url = server ? server->url("company.git") : remote.string();
    for (Person* p : {&ada, &bob}) {
      p->clone = dir / p->name;
      git(dir.path(), "clone -q " + sh_quote(remote.string()) + " " + p->name);
      be(*p);
      connect(p->clone, url, "ann", kToken);
    }
  }
  void TearDown() override {
    reset_credential_cache_for_tests();
    reset_device_key_cache_for_tests();
    set_credential_store(make_memory_credential_store());
  }

  Person person(const std::string& name) {
    Person p{name, make_memory_credential_store(), {}, {}};
    be(p);
    p.key = device_public_key();
    return p;
  }
  // This process acts as that person's computer from now on.
  static void be(const Person& p) {
    set_credential_store(p.store);
    reset_credential_cache_for_tests();
    reset_device_key_cache_for_tests();
  }

  SyncReport sync_as(const Person& p) {
    be(p);
    SyncReport report = sync(OpenedRepository(p.clone, ErrorKind::GitFailed));
    expect_no_draft_gone_before_its_release();
    return report;
  }

  // A new document of `type`, sent as a draft, then released here: answers its id.
  std::string release_new(const Person& p, const std::string& type) {
    be(p);
    const CreatedDocument created =
        create_document(RepositoryOnFirstUse(p.clone), type, type + " of " + p.name, p.name, "2026-05-01",
                        std::nullopt, std::nullopt, "en", std::nullopt);
    sync_as(p);
    release(p, created.path);
    return created.doc_id;
  }
  void release(const Person& p, const fs::path& doc) {
    be(p);
    release_document(RepositoryOnFirstUse(p.clone), doc, p.name, Role::Admin, "2026-05-02",
                     std::time(nullptr), std::nullopt);
  }

  VerificationResult verified(const Person& p, const std::string& doc_id) {
    be(p);
    DocumentFile file = read_document_file(p.clone / (doc_id + ".md"));
    return verify_document(OpenedRepository(p.clone, ErrorKind::GitFailed), file);
  }

  std::string rev(const fs::path& repo, const std::string& name) {
    return git(repo, "rev-parse " + sh_quote(name));
  }
  bool has(const fs::path& repo, const std::string& name) {
    return test::git_status(repo, "rev-parse --verify -q " + sh_quote(name)).status == 0;
  }
  bool holds(const fs::path& repo, const std::string& tip, const std::string& commit) {
    return test::git_status(repo, "merge-base --is-ancestor " + sh_quote(commit) + " " + sh_quote(tip))
               .status == 0;
  }

  // Every draft here is sent before its release, so a release whose draft is gone from the remote
  // must be on the remote's main.
  void expect_no_draft_gone_before_its_release() {
    std::istringstream tags(git(remote, "for-each-ref --format='%(refname:strip=2)' refs/tags/release"));
    for (std::string tag; std::getline(tags, tag);) {
      const std::string id = tag.substr(8, tag.find('/', 8) - 8);
      if (has(remote, "refs/heads/wip/" + id)) continue;
      EXPECT_TRUE(has(remote, "main") && holds(remote, "main", tag + "^{commit}"))
          << "wip/" << id << " left the remote before " << tag << " reached its main";
    }
  }

  void expect_one_main() {
    EXPECT_EQ(rev(ada.clone, "main"), rev(remote, "main"));
    EXPECT_EQ(rev(bob.clone, "main"), rev(remote, "main"));
    for (const fs::path& repo : {ada.clone, bob.clone, remote}) {
      const test::RunResult fsck = test::git_status(repo, "fsck --strict --no-dangling 2>&1");
      EXPECT_EQ(fsck.status, 0) << repo << "\n" << fsck.output;
    }
  }

  void expect_verified_on_both(const std::vector<std::string>& ids) {
    for (const std::string& id : ids)
      for (const Person* p : {&ada, &bob}) {
        const VerificationResult v = verified(*p, id);
        EXPECT_EQ(v.status, VerificationStatus::Verified) << id << " on " << p->name << "'s computer";
      }
  }

  test::TempDir dir;
  Person ada, bob, cy;
  fs::path remote;
  std::unique_ptr<test::HttpGitServer> server;
  std::string url;
};

INSTANTIATE_TEST_SUITE_P(OverFolderAndHttp, OneDay, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Http" : "Folder";
                         });

// Both orders: whoever syncs second merges the other's release in and sends one main.
TEST_P(OneDay, TwoReleasesOfDifferentDocumentsEndOnOneMainInEitherOrder) {
  std::vector<std::string> released;
  for (const bool ada_first : {true, false}) {
    SCOPED_TRACE(ada_first ? "Ada syncs first" : "Bob syncs first");
    released.push_back(release_new(ada, ada_first ? "POL" : "PRO"));
    released.push_back(release_new(bob, ada_first ? "SOP" : "FORM"));
    const Person& first = ada_first ? ada : bob;
    const Person& second = ada_first ? bob : ada;
    const std::string their_release = rev(second.clone, "main");

    const SyncReport sent = sync_as(first);
    EXPECT_EQ(sent.pushed.front(), "main");
    const SyncReport merged = sync_as(second);
    EXPECT_TRUE(merged.main_merged);
    EXPECT_FALSE(merged.main_diverged);
    EXPECT_FALSE(merged.comments_merged);
    EXPECT_TRUE(merged.main_collisions.empty());
    EXPECT_EQ(merged.pushed.front(), "main");
    EXPECT_EQ(git(second.clone, "log -1 --format=%P main"), their_release + " " + rev(first.clone, "main"));
    EXPECT_EQ(git(second.clone, "log -1 --format=%s%n%an main"),
              "Merge the company remote's released line\n" + second.name);
    EXPECT_EQ(git(second.clone, "status --porcelain"), "");
    EXPECT_TRUE(sync_as(first).main_fast_forwarded);
    expect_one_main();
    expect_verified_on_both(released);
    for (const std::string& id : released) EXPECT_FALSE(has(remote, "refs/heads/wip/" + id)) << id;
    // Nothing is left to do on either side.
    for (const Person* p : {&ada, &bob}) {
      const SyncReport idle = sync_as(*p);
      EXPECT_TRUE(idle.pushed.empty());
      EXPECT_FALSE(idle.main_diverged || idle.main_merged || idle.main_fast_forwarded);
    }
  }
  be(ada);
  EXPECT_TRUE(believed::report(OpenedRepository(ada.clone, ErrorKind::GitFailed)).changes.empty());
}

// The remote's side may change the governance files: an administrator's role change made there
// meanwhile is merged in byte for byte and believed, on both computers.
TEST_P(OneDay, AnAdministratorsRoleChangeOnTheRemoteIsMergedAndBelieved) {
  const std::string id = release_new(ada, "POL");
  be(bob);
  governance::set_signer_role(OpenedRepository(bob.clone, ErrorKind::GitFailed), cy.key, "approver");
  sync_as(bob);

  const SyncReport merged = sync_as(ada);
  EXPECT_TRUE(merged.main_merged);
  EXPECT_EQ(git(ada.clone, "rev-parse main:" + std::string(kSignersFile)),
            git(remote, "rev-parse main^2:" + std::string(kSignersFile)));
  sync_as(bob);
  expect_one_main();
  for (const Person* p : {&ada, &bob}) {
    be(*p);
    const OpenedRepository repo(p->clone, ErrorKind::GitFailed);
    const Signer* entry = first_signer_with_key(read_signers_released(repo), *read_public_key(cy.key));
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->role, Role::Approver) << p->name;
    EXPECT_TRUE(believed::report(repo).changes.empty()) << p->name;
  }
  expect_verified_on_both({id});
}

// A remote line this clone may not take is not merged, nor is this side's line sent over it; the
// release tag travels, and its draft stays on the remote until main holds the release.
TEST_P(OneDay, ALocalReleaseIsNotMergedIntoALineThisCloneMayNotTake) {
  const std::string dated_ahead = "@" + std::to_string(std::time(nullptr) + 7 * 24 * 60 * 60) + " +0000";
  const fs::path other = dir / "other";
  git(dir.path(), "clone -q " + sh_quote(remote.string()) + " other");
  const std::string start = rev(other, "main");
  struct Push {
    const char* what;
    std::string commands;
  };
  const std::vector<Push> pushes = {
      {"a commit dated a week ahead",
       "echo later > PRO-009.md && git add -A && GIT_COMMITTER_DATE=" + sh_quote(dated_ahead) +
           " git commit -q -m Later && git push -q origin main"},
      {"another root",
       "git checkout -q --orphan root && echo x > ROOT.md && git add -A && git commit -q -m Root "
       "&& git push -q -f origin root:main && git checkout -q -f main"},
  };
  int n = 0;
  for (const Push& p : pushes) {
    SCOPED_TRACE(p.what);
    git(other, "reset -q --hard " + start);
    git(other, "push -q -f origin main");
    be(ada);
    git(ada.clone, "reset -q --hard " + start);
    sync_as(ada);
    const std::string id = release_new(ada, n++ ? "FORM" : "POL");
    const std::string mine = rev(ada.clone, "main");
    test::run("cd " + sh_quote(other.string()) +
              " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=C "
              "GIT_AUTHOR_EMAIL=c@example.com GIT_COMMITTER_NAME=C GIT_COMMITTER_EMAIL=c@example.com "
              "&& export GIT_CONFIG_NOSYSTEM GIT_CONFIG_GLOBAL GIT_AUTHOR_NAME GIT_AUTHOR_EMAIL "
              "GIT_COMMITTER_NAME GIT_COMMITTER_EMAIL && " +
              p.commands);
    const std::string theirs = rev(remote, "main");

    const SyncReport report = sync_as(ada);
    EXPECT_FALSE(report.main_merged);
    EXPECT_TRUE(report.main_diverged || report.main_refused);
    EXPECT_TRUE(report.main_collisions.empty());
    EXPECT_EQ(rev(ada.clone, "main"), mine);
    EXPECT_EQ(rev(remote, "main"), theirs);
    EXPECT_TRUE(has(remote, "refs/tags/release/" + id + "/1.0"));
    EXPECT_TRUE(has(remote, "refs/heads/wip/" + id));
    be(ada);
    EXPECT_EQ(test::error_of([&] {
                keep_company_main(OpenedRepository(ada.clone, ErrorKind::GitFailed), "2026-05-03");
              }),
              ErrorKind::MainNotKept);
    EXPECT_EQ(rev(ada.clone, "main"), mine);
  }
}

// The same document released on both computers: nothing is merged and the document is named; the
// administrator keeps the remote's line, and her own text comes back as a draft on top of it.
TEST_P(OneDay, TheSameDocumentOnBothSidesWaitsForTheAdministratorsChoice) {
  const std::string id = release_new(ada, "POL");
  sync_as(ada);
  sync_as(bob);
  const fs::path ada_doc = ada.clone / (id + ".md"), bob_doc = bob.clone / (id + ".md");
  for (const Person* p : {&ada, &bob}) {
    be(*p);
    const CreatedDocument next = start_new_version(RepositoryOnFirstUse(p->clone), p->clone / (id + ".md"),
                                                   p == &ada ? "minor" : "major", p->name, "2026-05-03");
    const std::string text = test::read_file(next.path);
    test::write_file(next.path, text + "\nWritten by " + p->name + ".\n");
    git(p->clone, "commit -q -am " + sh_quote("Edit by " + p->name));
    sync_as(*p);
    release(*p, next.path);
  }
  sync_as(bob);
  const std::string bob_text = test::read_file(bob_doc), ada_text = test::read_file(ada_doc);
  const std::string ada_tag = rev(ada.clone, "refs/tags/release/" + id + "/1.1");
  const VerificationResult bob_before = verified(bob, id);
  ASSERT_EQ(bob_before.status, VerificationStatus::Verified);
  EXPECT_EQ(bob_before.version, "2.0");

  const std::string mine = rev(ada.clone, "main");
  const SyncReport report = sync_as(ada);
  EXPECT_TRUE(report.main_diverged);
  EXPECT_FALSE(report.main_merged);
  EXPECT_EQ(report.main_collisions, std::vector<std::string>{id});
  EXPECT_EQ(rev(ada.clone, "main"), mine);
  EXPECT_NE(rev(remote, "main"), mine);
  EXPECT_TRUE(has(remote, "refs/heads/wip/" + id));  // Ada's released draft: its release is not on main

  be(ada);
  const std::vector<std::string> drafts =
      keep_company_main(OpenedRepository(ada.clone, ErrorKind::GitFailed), "2026-05-04");
  EXPECT_EQ(drafts, std::vector<std::string>{"wip/" + id});
  EXPECT_EQ(git(ada.clone, "log -1 --format=%P main"), mine + " " + rev(bob.clone, "main"));
  EXPECT_EQ(test::read_file(ada_doc), bob_text);
  EXPECT_EQ(git(ada.clone, "status --porcelain"), "");
  EXPECT_EQ(rev(ada.clone, "refs/tags/release/" + id + "/1.1"), ada_tag);
  EXPECT_EQ(rev(ada.clone, "wip/" + id + "^"), rev(ada.clone, "main"));
  const std::string draft = git(ada.clone, "show wip/" + id + ":" + id + ".md") + "\n";  // git() trims it
  const DocumentMeta head = meta_from_content(draft);
  EXPECT_EQ(head.version, "2.1");
  EXPECT_EQ(head.status, DocStatus::Draft);
  EXPECT_FALSE(head.approved_by);
  EXPECT_EQ(parse(draft).body, parse(ada_text).body);
  const VerificationResult ada_after = verified(ada, id);
  EXPECT_EQ(ada_after.status, VerificationStatus::Verified);
  EXPECT_EQ(ada_after.version, "2.0");

  // The next syncs send the kept line and the draft; Bob's release answers as before.
  const SyncReport sent = sync_as(ada);
  EXPECT_EQ(sent.pushed, (std::vector<std::string>{"main", "wip/" + id}));
  EXPECT_TRUE(sent.rejected.empty());
  sync_as(bob);
  expect_one_main();
  EXPECT_EQ(rev(remote, "wip/" + id), rev(ada.clone, "wip/" + id));
  EXPECT_EQ(verified(bob, id), bob_before);
  EXPECT_EQ(rev(remote, "refs/tags/release/" + id + "/1.1"), ada_tag);
}

// A file only this side changed comes into the merge as this side keeps it, its mode with it: an
// executable one stays executable, and a merge that kept it otherwise would not be this side's line.
TEST_P(OneDay, AFileOnlyThisSideChangedKeepsItsMode) {
  release_new(bob, "POL");
  sync_as(bob);
  be(ada);
  const fs::path script = ada.clone / "tools" / "check.sh";
  test::write_file(script, "#!/bin/sh\n");
  fs::permissions(script, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::add);
  git(ada.clone, "add tools/check.sh");
  git(ada.clone, "commit -q -m 'A check of our own'");

  const SyncReport merged = sync_as(ada);
  EXPECT_TRUE(merged.main_merged);
  EXPECT_FALSE(merged.main_diverged);
  EXPECT_EQ(git(ada.clone, "ls-tree main tools/check.sh").substr(0, 6), "100755");
  EXPECT_EQ(git(ada.clone, "status --porcelain"), "");
}

}  // namespace
}  // namespace pexa
