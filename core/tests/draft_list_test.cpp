/*
 * Checks how drafts are listed and how their documents are read, against real git repositories
 * built in temporary folders. The tests shape branches, tags and trees with the git command line,
 * then compare what the library reports with fixed lists, with what stock git prints, or with what
 * libgit2 finds. Two helpers feed most of this: one turns a listing into plain strings, the other
 * commits a hand-made tree and asks both readers for the same document. Tests that need signed
 * releases first install an in-memory credential store and clear the cached device key, and only
 * then ask for the public key.
 */
#include "authoring/draft_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "authoring/create.h"
#include "authoring/release.h"
#include "base/credential_store.h"
#include "base/error.h"
#include "base/hash.h"
#include "signing/device_key.h"
#include "signing/records.h"
#include "signing/registry.h"
#include "signing/verify.h"
#include "store/document.h"
#include "support/git_fixture.h"
#include "version_control/branches.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace {

namespace fs = std::filesystem;
namespace test = pexa::test;

// Only the id and title vary, so a title in a result tells which commit's copy of the file was
// read. The fixed address and auditor let a test see that those fields were parsed too.
std::string doc(const std::string& id, const std::string& title) {
  return "---\ndoc_id: " + id + "\ntitle: " + title + "\naddresses: [\"9.2\"]\nauditor: Eve\n---\n# x\n";
}

// Opens the repository anew on each call, so a test can move refs with git and list again. The "
// remote" suffix puts the remote flag into the compared string: a remote draft reads "origin/wip/X
// remote", a local one just "wip/X".
std::vector<std::string> listed(const fs::path& repo) {
  std::vector<std::string> out;
  for (const pexa::DraftSummary& d : pexa::list_drafts(pexa::OpenedRepository(repo)))
    out.push_back(d.branch + (d.remote ? " remote" : ""));
  return out;
}

// Writes `bytes` as a tree (git takes it as it stands), commits it, and expects the draft's
// document at that commit to read as libgit2 finds it there: the tree parsed, the entry found by
// name, a blob's text.
void expect_read_as_libgit2(const fs::path& repo, const fs::path& scratch, const std::string& bytes) {
  test::write_file(scratch / "tree", bytes);
  // `--literally` makes git store the bytes without checking their format, which is what lets
  // callers commit trees that are malformed or out of order.
  const std::string tree =
      test::git(repo, "hash-object -t tree --literally -w " + test::sh_quote((scratch / "tree").string()));
  const std::string commit = test::git(repo, "commit-tree " + tree + " -m tip");
  const pexa::OpenedRepository opened(repo);
  // Stays empty if libgit2 rejects the tree, finds no entry of that name, or finds one that is not
  // a blob, such as a folder or a submodule. The library must then return no text either. A
  // symbolic link counts as a blob, so its content is expected.
  std::optional<std::string> expected;
  git_tree* raw = nullptr;
  const git_oid tree_id = *pexa::git::parse_full_id(tree.c_str());
  if (git_tree_lookup(&raw, opened.handle(), &tree_id) == 0) {
    pexa::git::Tree parsed(raw);
    const git_tree_entry* e = git_tree_entry_byname(parsed.get(), "POL-001.md");
    if (e && git_tree_entry_type(e) == GIT_OBJECT_BLOB)
      expected =
          test::git(repo, std::string("cat-file blob ") + git_oid_tostr_s(git_tree_entry_id(e))) + "\n";
  }
  // The expected text had a newline put back because `test::git` returns output without the final
  // one; the documents used here end in exactly one.
  EXPECT_EQ(pexa::draft_content_at(opened.handle(), *pexa::git::parse_full_id(commit.c_str()), "POL-001"),
            expected);
}

}  // namespace

TEST(DraftList, LocalAndRemoteDraftsSortedByteWise) {
  test::TempDir tmp;
  fs::path repo = test::make_repo_with_files(tmp / "r", {{"README.md", "x\n"}});
  EXPECT_TRUE(pexa::list_drafts(pexa::OpenedRepository(repo)).empty());
  const std::string base = test::git(repo, "rev-parse HEAD");

  // Each draft starts from `base`, not from the one before it, so its tree holds the README and
  // its own document only. The lower-case id is there for the byte-wise order: capitals sort
  // before small letters.
  for (const char* id : {"REC-002", "PRO-001", "POL-010", "pol-001"}) {
    test::git(repo, std::string("checkout -q -b wip/") + id + " " + base);
    test::commit_files(repo, {{std::string(id) + ".md", doc(id, std::string("T ") + id)}});
  }
  // A remote twin is the same draft whether it is newer remotely, older, or edited apart from a
  // shared draft commit: it shows once, as local.
  auto on_top = [&](const std::string& parent) {
    // Makes a child commit with the parent's own tree, without moving a branch or touching the
    // working folder. The caller decides which ref gets it.
    return test::git(repo, "commit-tree " + parent + "^{tree} -p " + parent + " -m more");
  };
  test::git(repo, "update-ref refs/remotes/origin/wip/PRO-001 " + on_top("wip/PRO-001"));
  test::git(repo, "update-ref refs/remotes/origin/wip/pol-001 wip/pol-001");
  const std::string shared = test::git(repo, "rev-parse wip/REC-002");
  test::git(repo, "update-ref refs/heads/wip/REC-002 " + on_top(shared));
  test::git(repo, "update-ref refs/remotes/origin/wip/REC-002 " + on_top(shared));
  // Remote only; a colleague's own draft that took the number POL-010 too; a draft without its file.
  test::git(repo, "update-ref refs/remotes/origin/wip/SPEC-001 wip/REC-002");
  // This branch shares only `base` with the local wip/POL-010, no draft commit. That is what makes
  // it a second draft to be listed beside the local one rather than a twin to be folded into it.
  test::git(repo, "checkout -q -b theirs " + base);
  test::commit_files(repo, {{"POL-010.md", doc("POL-010", "Theirs")}}, "Create POL-010 (Theirs)");
  test::git(repo, "update-ref refs/remotes/origin/wip/POL-010 theirs");
  // Points at `base`, which has no POL-020.md. The draft is still listed, with no title or
  // addresses, while its author comes from the commit.
  test::git(repo, "branch wip/POL-020 " + base);
  // Git refuses to delete the branch that is checked out, so `theirs` has to be left first. Its
  // commit stays reachable through the remote ref.
  test::git(repo, "checkout -q main");
  test::git(repo, "branch -D theirs");

  // The order follows the name after "origin/", and on a tie the local draft comes first:
  // wip/POL-010, then origin/wip/POL-010. "wip/pol-001" ends the list because 'p' is a higher byte
  // than 'P', 'R' or 'S'.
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
  // The ref points at the REC-002 draft, whose tree has REC-002.md but no SPEC-001.md. The id
  // therefore comes from the branch name and the title stays empty.
  EXPECT_FALSE(drafts[5].title);

  // The error kind given when opening is the one the caller must see, whether opening or listing
  // throws. Reaching `ADD_FAILURE` means nothing was thrown.
  try {
    pexa::list_drafts(pexa::OpenedRepository(tmp / "nowhere", pexa::ErrorKind::GitFailed));
    ADD_FAILURE();
  } catch (const pexa::CoreError& e) {
    EXPECT_EQ(e.kind(), pexa::ErrorKind::GitFailed);
  }
}

TEST(DraftList, DraftsWhoseTipAVerifiedReleaseNamesAreHidden) {
  test::TempDir tmp;
  // The store is replaced before the cache is cleared, and the public key is asked for after both.
  // The key written to the signers file is then the one this test's release is signed with; a key
  // cached by an earlier test could differ from it.
  pexa::set_credential_store(pexa::make_memory_credential_store());
  pexa::reset_device_key_cache_for_tests();
  pexa::Signer me;
  me.name = "Ada";
  me.role = pexa::Role::Approver;
  me.public_key = pexa::device_public_key();
  fs::path repo = test::make_repo_with_files(tmp / "r", {{pexa::kSignersFile, pexa::signers_pretty({me})}});

  pexa::create_document(pexa::RepositoryOnFirstUse(repo), "POL", "P", "Ada", "2026-03-01", std::nullopt,
                        std::nullopt, "en", std::nullopt);
  // Taken before the release, while HEAD is still the draft's tip. The release leaves no local
  // wip/POL-001 behind, since `git branch` below creates that name again and would fail if it
  // existed.
  const std::string released_head = test::git(repo, "rev-parse HEAD");
  pexa::release_document(pexa::RepositoryOnFirstUse(repo), repo / "POL-001.md", "Ada", pexa::Role::Approver,
                         "2026-03-02", 1772409600, std::nullopt);
  pexa::create_document(pexa::RepositoryOnFirstUse(repo), "PRO", "Q", "Ada", "2026-03-01", std::nullopt,
                        std::nullopt, "en", std::nullopt);
  // Leaves the PRO-001 draft, because a checked-out draft is shown whatever the releases say and
  // would blur what the next listings prove.
  test::git(repo, "checkout -q main");

  // The branch left behind (as before a clean-up), locally and on the remote, is not work in progress.
  test::git(repo, "branch wip/POL-001 " + released_head);
  test::git(repo, "update-ref refs/remotes/origin/wip/POL-001 " + released_head);
  // A tag nobody signed does not hide a colleague's draft.
  const std::string pro = test::git(repo, "rev-parse wip/PRO-001");
  // The record names the draft's real tip and an approver who is in the signers file, so the
  // signature is the one thing that keeps it from hiding PRO-001.
  test::write_file(tmp / "forged",
                   "{\"schema\":2,\"doc_id\":\"PRO-001\",\"version\":\"1.0\",\"content_sha256\":\"" +
                       std::string(64, '0') +
                       "\",\"approver_name\":\"Ada\",\"approver_role\":"
                       "\"approver\",\"signed_at\":1,\"draft_head\":\"" +
                       pro + "\"}\nnot a signature\n");
  // `--cleanup=verbatim` keeps the message byte for byte. By default git tidies whitespace and
  // drops lines starting with '#', which could change a record.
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
  // An empty commit is enough: it gives the draft a new tip whose parent is `sent`, and the test
  // depends on that ancestry, not on the file's content.
  test::git(repo, "commit -q --allow-empty -m edited");
  const std::string released_head = test::git(repo, "rev-parse HEAD");
  pexa::release_document(pexa::RepositoryOnFirstUse(repo), repo / "REC-001.md", "Ada", pexa::Role::Approver,
                         "2026-03-02", 1772409600, std::nullopt);
  test::git(repo, "update-ref refs/remotes/origin/wip/REC-001 " + sent);
  // The remote tip `sent` is named by no release, but it is an ancestor of the released head, so
  // everything in it was released. Matching tips by equality alone would still list it.
  EXPECT_TRUE(listed(repo).empty());

  // A colleague's commit on top of the released head is new work.
  const std::string later =
      test::git(repo, "commit-tree " + released_head + "^{tree} -p " + released_head + " -m more");
  test::git(repo, "update-ref refs/remotes/origin/wip/REC-001 " + later);
  EXPECT_EQ(listed(repo), std::vector<std::string>{"origin/wip/REC-001 remote"});
}

// Over generated companies (drafts local, remote or both, touching their own document, another one
// or an asset; release records signed, forged, filed under another document's tag or naming
// another document; tags and objects loose or packed), the heads that hide drafts are exactly the signed
// records' under their own tags, and every listed draft says what stock git reads from its tip's
// whole tree.
TEST(DraftList, GeneratedDraftsReadAsTheirWholeTreesAndTheirOwnReleasesSay) {
  pexa::set_credential_store(pexa::make_memory_credential_store());
  pexa::reset_device_key_cache_for_tests();
  pexa::Signer me;
  me.name = "Ada";
  me.role = pexa::Role::Approver;
  me.public_key = pexa::device_public_key();
  // "POL-001" is a prefix of "POL-0011": their tags lie side by side in the listing.
  const std::vector<std::string> ids = {"POL-001", "POL-0011", "PRO-002", "REC-003", "SPEC-004"};
  using Heads = std::vector<std::pair<std::string, std::string>>;
  // Sorting here and sorting the expected pairs below makes the comparison independent of the
  // order in which heads are returned.
  auto sorted = [](const std::vector<pexa::VerifiedDraftHead>& heads) {
    Heads out;
    for (const pexa::VerifiedDraftHead& h : heads) out.emplace_back(h.doc_id, h.head);
    std::sort(out.begin(), out.end());
    return out;
  };
  // Joins the fields into one string so that a mismatch prints the whole draft. An absent value
  // becomes "-", which no title, auditor or author in this test uses.
  auto summary_text = [](const pexa::DraftSummary& d) {
    std::string out = d.doc_id + "|" + d.branch + "|" + d.title.value_or("-") + "|" +
                      d.auditor.value_or("-") + "|" + (d.remote ? "remote" : "local") + "|" +
                      d.author.value_or("-");
    for (const std::string& a : d.addresses) out += "|" + a;
    return out;
  };

  // The standard fixes the output of `mt19937`, and the draws use `%` rather than a library
  // distribution, so a seed gives the same company on every platform. Adding or moving a draw
  // changes the cases that come after it.
  for (unsigned seed = 0; seed < 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    test::TempDir tmp;
    std::map<std::string, std::string> files{{pexa::kSignersFile, pexa::signers_pretty({me})}};
    // Main holds a document for every id, so each draft's tip has all five as well. The inner loop
    // further down relies on this when it requires a text for each id.
    for (const std::string& id : ids) files[id + ".md"] = doc(id, "Released " + id);
    const fs::path repo = test::make_repo_with_files(tmp / "r", files);
    const std::string base = test::git(repo, "rev-parse HEAD");

    int versions = 0;
    // `named_doc` goes into the record and `under` into the tag's name, so the two can be made to
    // disagree. The running version number keeps tag names apart even when two records are filed
    // under one document.
    auto tag = [&](const std::string& named_doc, const std::string& under, const std::string& head,
                   bool sign) {
      const std::string version = "1." + std::to_string(++versions);
      const std::string message =
          sign ? pexa::release_payload(named_doc, version, std::string(64, '0'), "Ada", pexa::Role::Approver,
                                       1772409600, head, {}, pexa::device_key())
               : "{\"schema\":2,\"doc_id\":\"" + named_doc + "\",\"version\":\"" + version +
                     "\",\"draft_head\":\"" + head + "\"}\nnot a signature\n";
      test::write_file(tmp / "message", message);
      test::git(repo, "tag -a --cleanup=verbatim -F " + test::sh_quote((tmp / "message").string()) +
                          " release/" + under + "/" + version + " main");
    };

    // `expected_heads` also takes in earlier copies that were released along with a later tip;
    // `expected_exact` holds only tips that a record names outright. They match the `true` and
    // `false` calls below.
    Heads expected_heads, expected_exact;
    std::set<std::string> hidden_ids;
    std::vector<std::string> expected_listed;
    for (const std::string& id : ids) {
      const unsigned where = rng() % 4;  // none, local, remote, both (the remote one sent earlier)
      if (where == 0) continue;
      // The next id, wrapping at the end: for SPEC-004 at index 4, (4 + 1) % 5 = 0 gives POL-001.
      // The pointer subtraction needs `id` to be a reference into `ids`, not a copy.
      const std::string& other = ids[(&id - ids.data() + 1) % ids.size()];
      test::git(repo, "checkout -q -b wip/" + id + " " + base);
      std::map<std::string, std::string> change{{id + ".md", doc(id, "Draft " + id)}};
      if (rng() % 3 == 0) change[other + ".md"] = doc(other, "Touched with " + id);
      if (rng() % 3 == 0) {
        const std::string image = "image of " + id;
        change["assets/" + pexa::hash_bytes(image) + ".png"] = image;
        change[id + ".md"] += "![flow](assets/" + pexa::hash_bytes(image) + ".png)\n";
      }
      const std::string first = test::commit_files(repo, change);
      // Replaces the draft's own file only. A change to the other document or an added image stays
      // in the tree from the first commit, so the tip can differ from main in more than its last
      // commit shows.
      const std::string second = test::commit_files(repo, {{id + ".md", doc(id, "Edited " + id)}});
      test::git(repo, "checkout -q main");
      if (where == 2) test::git(repo, "branch -D wip/" + id);
      if (where >= 2)
        test::git(repo, "update-ref refs/remotes/origin/wip/" + id + " " + (where == 2 ? second : first));
      // The commits that branches of this draft point at: `second` wherever it exists, and `first`
      // too when the remote copy lags behind.
      std::vector<std::string> tips{second};
      if (where == 3) tips.push_back(first);

      switch (rng() % 6) {
        case 0:  // released at the tip: the earlier copy on the remote is released with it
          tag(id, id, second, true);
          for (const std::string& t : tips) expected_heads.emplace_back(id, t);
          expected_exact.emplace_back(id, second);
          hidden_ids.insert(id);
          break;
        case 1:  // released at the earlier state only: the draft's later work stays in progress
          tag(id, id, first, true);
          // A head is reported only if some draft branch points at it. With just one branch its
          // tip is `second`, so the signed record for `first` matches nothing and no head is
          // expected.
          if (where == 3) {
            expected_heads.emplace_back(id, first);
            expected_exact.emplace_back(id, first);
          }
          break;
        case 2:  // a record nobody signed
          tag(id, id, second, false);
          break;
        // Neither record may hide the draft: the first has the right document under the wrong tag,
        // the second has matching names but a commit that is no tip of the other document's draft.
        case 3:  // a signed record filed under another document's tag, and one naming another document
          tag(id, other, second, true);
          tag(other, other, second, true);
          break;
        default:
          break;
      }
      if (!hidden_ids.count(id)) expected_listed.push_back(where == 2 ? "origin/wip/" + id : "wip/" + id);
    }
    // Done after all refs and objects exist, and drawn separately, so the seeds can mix loose or
    // packed refs with loose or packed objects.
    if (rng() % 2) test::git(repo, "pack-refs --all");
    if (rng() % 2) test::git(repo, "repack -adq");
    std::sort(expected_heads.begin(), expected_heads.end());
    std::sort(expected_exact.begin(), expected_exact.end());

    const pexa::OpenedRepository opened(repo);
    EXPECT_EQ(sorted(pexa::verified_draft_heads(opened, true)), expected_heads);
    EXPECT_EQ(sorted(pexa::verified_draft_heads(opened, false)), expected_exact);
    // Twice: the second list reads what the first one learnt about the tip trees.
    for (int round = 0; round < 2; ++round) {
      std::vector<std::string> listed_branches;
      for (const pexa::DraftSummary& d : pexa::list_drafts(pexa::OpenedRepository(repo))) {
        listed_branches.push_back(d.branch);
        // A remote draft's branch already starts with "origin/", so only the ref folder is put in
        // front. The full name keeps git from picking a local branch or tag of the same name.
        const std::string ref = (d.remote ? "refs/remotes/" : "refs/heads/") + d.branch;
        pexa::DraftSummary whole;
        whole.doc_id = d.doc_id;
        whole.branch = d.branch;
        whole.remote = d.remote;
        whole.author = test::git(repo, "log -1 --format=%an " + ref);
        const pexa::DocumentMeta meta =
            pexa::meta_from_content(test::git(repo, "show " + ref + ":" + d.doc_id + ".md") + "\n");
        whole.title = meta.title;
        whole.addresses = meta.addresses;
        whole.auditor = meta.auditor;
        EXPECT_EQ(summary_text(d), summary_text(whole));
        // Every document at the tip reads as git reads it, changed by the draft or not.
        const std::string tip = test::git(repo, "rev-parse " + ref);
        const pexa::OpenedRepository at(repo);
        for (const std::string& id : ids) {
          const std::optional<std::string> text =
              pexa::draft_content_at(at.handle(), *pexa::git::parse_full_id(tip.c_str()), id);
          // Ends the test at once if there is no text, because the next line dereferences it.
          ASSERT_TRUE(text);
          EXPECT_EQ(*text, test::git(repo, "show " + tip + ":" + id + ".md") + "\n");
        }
      }
      std::vector<std::string> want = expected_listed;
      // Compares from "wip/" onward, so "origin/wip/PRO-002" sorts as "wip/PRO-002". No ties
      // arise, as a generated id is listed at most once.
      std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
        return a.substr(a.find("wip/")) < b.substr(b.find("wip/"));
      });
      EXPECT_EQ(listed_branches, want);
    }
  }
}

// A draft's document is found in its tip tree as libgit2 finds it, whatever the tree holds: other
// kinds of entry under the document's name, entries out of order or named twice, unusual modes.
TEST(DraftList, TheDocumentIsFoundInAnyTipTreeAsLibgit2FindsIt) {
  test::TempDir tmp;
  const fs::path repo = test::make_repo_with_files(tmp / "r", {{"README.md", "x\n"}});
  // Stores the text as a blob and returns its id as raw bytes rather than hex, since that is the
  // form a tree entry holds.
  auto blob = [&](const std::string& text) {
    test::write_file(tmp / "blob", text);
    const std::string hex = test::git(repo, "hash-object -w " + test::sh_quote((tmp / "blob").string()));
    const std::optional<git_oid> id = pexa::git::parse_full_id(hex.c_str());
    return std::string(reinterpret_cast<const char*>(id->id), GIT_OID_RAWSZ);
  };
  const std::string mine = blob(doc("POL-001", "Mine")), other = blob(doc("POL-001", "Other"));
  const std::string empty_tree = test::git(repo, "mktree < /dev/null");
  const std::string subtree = [&] {
    const std::optional<git_oid> id = pexa::git::parse_full_id(empty_tree.c_str());
    return std::string(reinterpret_cast<const char*>(id->id), GIT_OID_RAWSZ);
  }();
  auto entry = [](const std::string& mode, const std::string& name, const std::string& id) {
    // The separator is built as a one-character string because appending the literal "\0" would
    // add nothing: it would be read as an empty C string.
    return mode + " " + name + std::string(1, '\0') + id;
  };
  // No answers are written here; libgit2 supplies each one when the test runs. In "plain", the
  // folder POL-001 rightly comes after POL-001.md, because git sorts a folder as if its name ended
  // in '/', and '/' is one byte above '.'. In "cut short", the full entry is 6 + 1 + 10 + 1 + 20 =
  // 38 bytes, so keeping 20 leaves 2 bytes of the id.
  const std::vector<std::pair<std::string, std::string>> trees = {
      {"plain", entry("100644", "A.md", other) + entry("100644", "POL-001.md", mine) +
                    entry("100644", "POL-001.md.bak", other) + entry("40000", "POL-001", subtree)},
      {"executable", entry("100755", "POL-001.md", mine)},
      {"symbolic link", entry("120000", "POL-001.md", mine)},
      {"leading zero", entry("0100644", "POL-001.md", mine)},
      {"submodule", entry("160000", "POL-001.md", mine)},
      {"folder", entry("40000", "POL-001.md", subtree)},
      {"missing", entry("100644", "POL-002.md", mine)},
      {"empty", ""},
      {"out of order", entry("100644", "Z.md", other) + entry("100644", "POL-001.md", mine)},
      {"named twice", entry("100644", "POL-001.md", mine) + entry("100644", "POL-001.md", other)},
      {"file and folder", entry("100644", "POL-001.md", other) + entry("40000", "POL-001.md", subtree)},
      {"mode with a sign", entry("+100644", "POL-001.md", mine)},
      {"cut short", entry("100644", "POL-001.md", mine).substr(0, 20)},
  };
  for (const auto& [shape, bytes] : trees) {
    SCOPED_TRACE(shape);
    expect_read_as_libgit2(repo, tmp.path(), bytes);
  }
}

// A large tree is read by comparing it with one read before: every change to a tree that has been
// read (an entry's id, an entry added, removed, renamed, out of order, malformed, a folder of the
// document's name) gives the answer libgit2 gives, wherever the change lies from the document's
// entry, and many changes at once too.
TEST(DraftList, TheDocumentIsFoundInATreeMuchLikeOneReadBeforeAsLibgit2FindsIt) {
  test::TempDir tmp;
  const fs::path repo = test::make_repo_with_files(tmp / "r", {{"README.md", "x\n"}});
  auto raw = [](const std::string& hex) {
    const std::optional<git_oid> id = pexa::git::parse_full_id(hex.c_str());
    return std::string(reinterpret_cast<const char*>(id->id), GIT_OID_RAWSZ);
  };
  auto blob = [&](const std::string& text) {
    test::write_file(tmp / "blob", text);
    return raw(test::git(repo, "hash-object -w " + test::sh_quote((tmp / "blob").string())));
  };
  const std::string mine = blob(doc("POL-001", "Mine")), other = blob(doc("POL-001", "Other"));
  const std::string subtree = raw(test::git(repo, "mktree < /dev/null"));
  struct Entry {
    std::string mode, name, id;
  };
  // 801 entries in git's order, with the document at index 400 and 400 others on each side, so a
  // change can lie far from it in either direction.
  std::vector<Entry> base;
  char name[32];
  for (int i = 0; i < 400; ++i) {
    std::snprintf(name, sizeof name, "DOC-%04d.md", i);
    base.push_back({"100644", name, other});
  }
  base.push_back({"100644", "POL-001.md", mine});
  for (int i = 0; i < 400; ++i) {
    std::snprintf(name, sizeof name, "REC-%04d.md", i);
    base.push_back({"100644", name, other});
  }
  // Looks the name up in `base`, not in the tree being changed. The index is right only while the
  // copy still has the base's layout, so each change must find its places before it inserts or
  // erases.
  const auto at = [&](const std::string& n) {
    return static_cast<std::ptrdiff_t>(
        std::find_if(base.begin(), base.end(), [&](const Entry& e) { return e.name == n; }) - base.begin());
  };
  using Change = std::function<void(std::vector<Entry>&)>;
  // The order matters: the unchanged tree comes first so that later ones have something to be
  // compared with, and it comes again last to show that reading the others did not spoil its
  // answer.
  const std::vector<std::pair<std::string, Change>> shapes = {
      {"the tree read first", [](std::vector<Entry>&) {}},
      {"its document changed", [&](std::vector<Entry>& t) { t[at("POL-001.md")].id = other; }},
      {"another document changed", [&](std::vector<Entry>& t) { t[at("DOC-0100.md")].id = mine; }},
      {"the first and last changed",
       [&](std::vector<Entry>& t) {
         t.front().id = mine;
         t.back().id = mine;
       }},
      {"one added",
       [&](std::vector<Entry>& t) {
         // Goes in at index 101, between DOC-0100.md and DOC-0101.md. This keeps the tree in
         // order, since '.' sorts before 'a'.
         t.insert(t.begin() + at("DOC-0101.md"), {"100644", "DOC-0100a.md", mine});
       }},
      {"one added at the end",
       [&](std::vector<Entry>& t) {
         t.push_back({"100644", "ZZZ.md", mine});
       }},
      {"one removed", [&](std::vector<Entry>& t) { t.erase(t.begin() + at("REC-0200.md")); }},
      {"its document removed", [&](std::vector<Entry>& t) { t.erase(t.begin() + at("POL-001.md")); }},
      {"its document a folder",
       [&](std::vector<Entry>& t) {
         t[at("POL-001.md")] = {"40000", "POL-001.md", subtree};
       }},
      {"a folder of its name after it",
       [&](std::vector<Entry>& t) {
         t.insert(t.begin() + at("POL-001.md") + 1, {"40000", "POL-001.md", subtree});
       }},
      {"a folder beside it",
       [&](std::vector<Entry>& t) {
         t.insert(t.begin() + at("POL-001.md") + 1, {"40000", "POL-001", subtree});
       }},
      {"named twice",
       [&](std::vector<Entry>& t) { t.insert(t.begin() + at("POL-001.md"), t[at("POL-001.md")]); }},
      {"out of order far from it",
       [&](std::vector<Entry>& t) { std::swap(t[at("DOC-0010.md")], t[at("DOC-0011.md")]); }},
      {"out of order next to it",
       [&](std::vector<Entry>& t) { std::swap(t[at("POL-001.md")], t[at("REC-0000.md")]); }},
      {"renamed out of place", [&](std::vector<Entry>& t) { t[at("DOC-0150.md")].name = "DOC-0160x.md"; }},
      {"an entry malformed", [&](std::vector<Entry>& t) { t[at("DOC-0300.md")].mode = "+100644"; }},
      {"an executable document", [&](std::vector<Entry>& t) { t[at("POL-001.md")].mode = "100755"; }},
      {"many changed",
       [&](std::vector<Entry>& t) {
         // Touches indexes 0, 3, up to 798, which is 267 entries. The document at index 400 is not
         // among them, so its answer must stay the same while its surroundings change.
         for (std::size_t i = 0; i < t.size(); i += 3) t[i].id = t[i].id == mine ? other : mine;
       }},
      {"the tree read first again", [](std::vector<Entry>&) {}},
  };
  for (bool cut : {false, true}) {
    for (const auto& [shape, change] : shapes) {
      SCOPED_TRACE(shape + (cut ? ", cut short" : ""));
      // Starts from a fresh copy, so each shape differs from the base by its own change and not by
      // those before it.
      std::vector<Entry> entries = base;
      change(entries);
      std::string bytes;
      for (const Entry& e : entries) bytes += e.mode + " " + e.name + std::string(1, '\0') + e.id;
      // Leaves 15 of the last entry's 20 id bytes. The damage is at the very end, far from the
      // document, yet the result must still be what libgit2 gives for the whole tree.
      if (cut) bytes.resize(bytes.size() - 5);
      expect_read_as_libgit2(repo, tmp.path(), bytes);
    }
  }
}

// Each listed draft reads as its branch looked up reads: a local branch of a remote draft's name is
// read first, a branch may name a tag of its commit, and loose and packed branches alike.
TEST(DraftList, EachDraftReadsAsItsBranchLookedUp) {
  test::TempDir tmp;
  const fs::path repo = test::make_repo_with_files(
      tmp / "r", {{"POL-001.md", doc("POL-001", "Released")}, {"PRO-002.md", doc("PRO-002", "Released")}});
  // Commits on a detached HEAD at main, so no branch is made and the caller can file the commit
  // under any ref. Going back to main gives the next draft the same starting point.
  auto draft_commit = [&](const std::string& id, const std::string& title) {
    test::git(repo, "checkout -q --detach main");
    const std::string commit = test::commit_files(repo, {{id + ".md", doc(id, title)}});
    test::git(repo, "checkout -q main");
    return commit;
  };
  test::git(repo, "branch wip/POL-001 " + draft_commit("POL-001", "Mine"));
  test::git(repo, "update-ref refs/remotes/origin/wip/PRO-002 " + draft_commit("PRO-002", "Theirs"));
  test::git(repo, "update-ref refs/remotes/origin/wip/REC-003 " + draft_commit("REC-003", "Sent"));
  // This is refs/heads/origin/wip/REC-003, a local branch whose short name equals that of the
  // remote one. Looking up "origin/wip/REC-003" finds it first, hence the title "Local copy" in
  // the expected list; it adds no draft of its own.
  test::git(repo, "branch origin/wip/REC-003 " + draft_commit("REC-003", "Local copy"));
  test::git(repo, "tag -a -m tagged tagged-draft " + draft_commit("SPEC-004", "Tagged"));
  // For an annotated tag `rev-parse` gives the id of the tag object, not of the commit, so the
  // reader has to follow the tag. Git allows this under refs/remotes but accepts only commits
  // under refs/heads.
  test::git(repo, "update-ref refs/remotes/origin/wip/SPEC-004 " + test::git(repo, "rev-parse tagged-draft"));
  auto text = [](const pexa::DraftSummary& d) {
    std::string out = d.doc_id + "|" + d.branch + "|" + d.title.value_or("-") + "|" + d.author.value_or("-") +
                      "|" + (d.remote ? "remote" : "local");
    for (const std::string& a : d.addresses) out += "|" + a;
    return out;
  };
  for (const char* step : {"loose", "packed"}) {
    SCOPED_TRACE(step);
    if (std::string(step) == "packed") test::git(repo, "pack-refs --all");
    // Opened after any packing, so the second round reads the same four drafts from packed refs
    // and must give the same titles.
    const pexa::OpenedRepository opened(repo);
    std::vector<std::string> titles;
    for (const pexa::DraftSummary& d : pexa::list_drafts(opened)) {
      titles.push_back(d.doc_id + " " + d.title.value_or("-"));
      // Compares each listed draft with a lookup of that single branch, so the two ways of reading
      // cannot drift apart unnoticed.
      EXPECT_EQ(text(d), text(pexa::draft_summary(opened, {d.doc_id, d.branch}, d.remote)));
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"POL-001 Mine", "PRO-002 Theirs", "REC-003 Local copy",
                                                "SPEC-004 Tagged"}));
  }
}
