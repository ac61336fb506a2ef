#include "authoring/draft_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "authoring/create.h"
#include "authoring/release.h"
#include "base/credential_store.h"
#include "base/error.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "version_control/opened_repository.h"

namespace {

namespace fs = std::filesystem;
namespace test = pexa::test;

std::string doc(const std::string& id, const std::string& title) {
  return "---\ndoc_id: " + id + "\ntitle: " + title + "\naddresses: [\"9.2\"]\nauditor: Eve\n---\n# x\n";
}

std::vector<std::string> listed(const fs::path& repo) {
  std::vector<std::string> out;
  for (const pexa::DraftSummary& d : pexa::list_drafts(pexa::OpenedRepository(repo)))
    out.push_back(d.branch + (d.remote ? " remote" : ""));
  return out;
}

}  // namespace

TEST(DraftList, LocalAndRemoteDraftsSortedByteWise) {
  test::TempDir tmp;
  fs::path repo = test::make_repo_with_files(tmp / "r", {{"README.md", "x\n"}});
  EXPECT_TRUE(pexa::list_drafts(pexa::OpenedRepository(repo)).empty());
  const std::string base = test::git(repo, "rev-parse HEAD");

  for (const char* id : {"REC-002", "PRO-001", "POL-010", "pol-001"}) {
    test::git(repo, std::string("checkout -q -b wip/") + id + " " + base);
    test::commit_files(repo, {{std::string(id) + ".md", doc(id, std::string("T ") + id)}});
  }
  // A remote twin is the same draft whether it is newer remotely, older, or edited apart from a
  // shared draft commit: it shows once, as local.
  auto on_top = [&](const std::string& parent) {
    return test::git(repo, "commit-tree " + parent + "^{tree} -p " + parent + " -m more");
  };
  test::git(repo, "update-ref refs/remotes/origin/wip/PRO-001 " + on_top("wip/PRO-001"));
  test::git(repo, "update-ref refs/remotes/origin/wip/pol-001 wip/pol-001");
  const std::string shared = test::git(repo, "rev-parse wip/REC-002");
  test::git(repo, "update-ref refs/heads/wip/REC-002 " + on_top(shared));
  test::git(repo, "update-ref refs/remotes/origin/wip/REC-002 " + on_top(shared));
  // Remote only; a colleague's own draft that took the number POL-010 too; a draft without its file.
  test::git(repo, "update-ref refs/remotes/origin/wip/SPEC-001 wip/REC-002");
  test::git(repo, "checkout -q -b theirs " + base);
  test::commit_files(repo, {{"POL-010.md", doc("POL-010", "Theirs")}}, "Create POL-010 (Theirs)");
  test::git(repo, "update-ref refs/remotes/origin/wip/POL-010 theirs");
  test::git(repo, "branch wip/POL-020 " + base);
  test::git(repo, "checkout -q main");
  test::git(repo, "branch -D theirs");

  EXPECT_EQ(listed(repo), (std::vector<std::string>{"wip/POL-010", "origin/wip/POL-010 remote", "wip/POL-020",
                                                    "wip/PRO-001", "wip/REC-002",
                                                    "origin/wip/SPEC-001 remote", "wip/pol-001"}));
  std::vector<pexa::DraftSummary> drafts = pexa::list_drafts(pexa::OpenedRepository(repo));
  EXPECT_EQ(drafts[0].title, "T POL-010");
  EXPECT_EQ(drafts[0].addresses, std::vector<std::string>{"9.2"});
  EXPECT_EQ(drafts[0].auditor, "Eve");
  EXPECT_EQ(drafts[0].author, "Test Author");
  EXPECT_EQ(drafts[1].title, "Theirs");
  EXPECT_FALSE(drafts[2].title);
  EXPECT_TRUE(drafts[2].addresses.empty());
  EXPECT_EQ(drafts[2].author, "Test Author");
  // The remote draft is read from its own branch, whatever its file's head says.
  EXPECT_EQ(drafts[5].doc_id, "SPEC-001");
  EXPECT_FALSE(drafts[5].title);

  try {
    pexa::list_drafts(pexa::OpenedRepository(tmp / "nowhere", pexa::ErrorKind::GitFailed));
    ADD_FAILURE();
  } catch (const pexa::CoreError& e) {
    EXPECT_EQ(e.kind(), pexa::ErrorKind::GitFailed);
  }
}

TEST(DraftList, DraftsWhoseTipAVerifiedReleaseNamesAreHidden) {
  test::TempDir tmp;
  pexa::set_credential_store(pexa::make_memory_credential_store());
  pexa::reset_device_key_cache_for_tests();
  pexa::Signer me;
  me.name = "Ada";
  me.role = pexa::Role::Approver;
  me.public_key = pexa::device_public_key();
  fs::path repo = test::make_repo_with_files(tmp / "r", {{pexa::kSignersFile, pexa::signers_pretty({me})}});

  pexa::create_document(pexa::RepositoryOnFirstUse(repo), "POL", "P", "Ada", "2026-03-01", std::nullopt,
                        std::nullopt, "en", std::nullopt);
  const std::string released_head = test::git(repo, "rev-parse HEAD");
  pexa::release_document(pexa::RepositoryOnFirstUse(repo), repo / "POL-001.md", "Ada", pexa::Role::Approver,
                         "2026-03-02", 1772409600, std::nullopt);
  pexa::create_document(pexa::RepositoryOnFirstUse(repo), "PRO", "Q", "Ada", "2026-03-01", std::nullopt,
                        std::nullopt, "en", std::nullopt);
  test::git(repo, "checkout -q main");

  // The branch left behind (as before a clean-up), locally and on the remote, is not work in progress.
  test::git(repo, "branch wip/POL-001 " + released_head);
  test::git(repo, "update-ref refs/remotes/origin/wip/POL-001 " + released_head);
  // A tag nobody signed does not hide a colleague's draft.
  const std::string pro = test::git(repo, "rev-parse wip/PRO-001");
  test::write_file(tmp / "forged",
                   "{\"schema\":2,\"doc_id\":\"PRO-001\",\"version\":\"1.0\",\"content_sha256\":\"" +
                       std::string(64, '0') +
                       "\",\"approver_name\":\"Ada\",\"approver_role\":"
                       "\"approver\",\"signed_at\":1,\"draft_head\":\"" +
                       pro + "\"}\nnot a signature\n");
  test::git(repo, "tag -a --cleanup=verbatim -F " + test::sh_quote((tmp / "forged").string()) +
                      " release/PRO-001/1.0 main");
  EXPECT_EQ(listed(repo), std::vector<std::string>{"wip/PRO-001"});

  // The checked-out draft always shows.
  test::git(repo, "checkout -q wip/POL-001");
  EXPECT_EQ(listed(repo), (std::vector<std::string>{"wip/POL-001", "wip/PRO-001"}));

  // A remote draft at the released head is hidden by itself too.
  test::git(repo, "checkout -q main");
  test::git(repo, "branch -D wip/POL-001");
  EXPECT_EQ(listed(repo), std::vector<std::string>{"wip/PRO-001"});
}

TEST(DraftList, ACopySentBeforeTheLastEditsOfAReleasedDraftIsNotInProgress) {
  test::TempDir tmp;
  pexa::set_credential_store(pexa::make_memory_credential_store());
  pexa::reset_device_key_cache_for_tests();
  pexa::Signer me;
  me.name = "Ada";
  me.role = pexa::Role::Approver;
  me.public_key = pexa::device_public_key();
  fs::path repo = test::make_repo_with_files(tmp / "r", {{pexa::kSignersFile, pexa::signers_pretty({me})}});

  pexa::create_document(pexa::RepositoryOnFirstUse(repo), "REC", "R", "Ada", "2026-03-01", std::nullopt,
                        std::nullopt, "en", std::nullopt);
  const std::string sent = test::git(repo, "rev-parse HEAD");
  test::git(repo, "commit -q --allow-empty -m edited");
  const std::string released_head = test::git(repo, "rev-parse HEAD");
  pexa::release_document(pexa::RepositoryOnFirstUse(repo), repo / "REC-001.md", "Ada", pexa::Role::Approver,
                         "2026-03-02", 1772409600, std::nullopt);
  test::git(repo, "update-ref refs/remotes/origin/wip/REC-001 " + sent);
  EXPECT_TRUE(listed(repo).empty());

  // A colleague's commit on top of the released head is new work.
  const std::string later =
      test::git(repo, "commit-tree " + released_head + "^{tree} -p " + released_head + " -m more");
  test::git(repo, "update-ref refs/remotes/origin/wip/REC-001 " + later);
  EXPECT_EQ(listed(repo), std::vector<std::string>{"origin/wip/REC-001 remote"});
}
