/*
 * Runs the two document scans against real git repositories built in temporary folders. One scan
 * reads the files on disk; the other reads what is committed on main or master and falls back to
 * the disk when neither branch has a commit. Results are reduced to id and relative path, so that
 * whole lists can be compared with a hand-written one. Tests on the shared fixture begin with the
 * same files and then change them, while the others build repositories of their own.
 */
#include "store/repository.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/libgit2.h"

namespace pexa {
namespace {

using pexa::test::error_of;

namespace fs = std::filesystem;
using test::git;

std::string doc(const std::string& id, const std::string& status = "released",
                const std::string& version = "1.0") {
  return "---\ndoc_id: " + id + "\ntitle: Title of " + id + "\nversion: " + version + "\nstatus: " + status +
         "\naddresses: [\"4.3\", \"8.5.2\"]\n---\n# Body\n";
}

// (doc_id, path relative to the work tree) of each summary, in list order.
std::vector<std::pair<std::string, std::string>> ids_and_paths(const std::vector<DocumentSummary>& list,
                                                               const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  // lexically_relative works on the text alone and follows no links, so a document reached through
  // a link keeps the link's name, as in visible/POL-031.md.
  for (const auto& s : list) out.emplace_back(s.doc_id, fs::path(s.path).lexically_relative(root).string());
  return out;
}

// The files of a company repository with every case the folder and file rules must tell apart.
std::map<std::string, std::string> company_files() {
  // Eleven of these 26 files must be listed. Four fail by file name (POL-003.MD, POL-004.txt,
  // POL-005 and .md), six lie under a skipped folder, and five have no usable head or are not
  // UTF-8. The first ten hold valid documents, so the name rules alone must keep them out.
  return {
      {"POL-001.md", doc("POL-001")},
      {"docs/PRO-002.md", doc("PRO-002")},
      {"docs/deep/er/REC-2024-007.md", doc("REC-2024-007")},
      {"POL-002.markdown", doc("POL-002")},
      {"POL-003.MD", doc("POL-003")},
      {"POL-004.txt", doc("POL-004")},
      {"POL-005", doc("POL-005")},
      {".md", doc("POL-006")},
      {".hidden/POL-010.md", doc("POL-010")},
      {"target/POL-011.md", doc("POL-011")},
      {"dist/POL-012.md", doc("POL-012")},
      {"node_modules/POL-013.md", doc("POL-013")},
      {"a/b/node_modules/POL-014.md", doc("POL-014")},
      {"a/.git-like/POL-017.md", doc("POL-017")},
      {"Target/POL-015.md", doc("POL-015")},
      {"build/POL-016.md", doc("POL-016")},
      {"nohead.md", "# just a body\n"},
      {"nodocid.md", "---\ntitle: No id\n---\nbody\n"},
      {"badyaml.md", "---\ndoc_id: [unclosed\n---\nbody\n"},
      {"duplicatekey.md", "---\ndoc_id: POL-040\ndoc_id: POL-041\n---\n"},
      {"binary.md", "---\ndoc_id: POL-042\n---\n\xff\xfe"},
      {"dup-a.md", doc("POL-020")},
      {"dup-b.md", doc("POL-020", "draft", "1.1")},
      {"nodash.md", doc("NODASH")},
      {"POL-9.md", doc("POL-9")},
      {"POL-010b.md", doc("POL-010")},
  };
}

// .hidden/POL-010.md has the same id as POL-010b.md, so entering the hidden folder would show up
// as a second POL-010. Only the two POL-020 lines depend on their order here.
const std::vector<std::pair<std::string, std::string>> kReleasedList = {
    {"NODASH", "nodash.md"},
    {"POL-001", "POL-001.md"},
    {"POL-002", "POL-002.markdown"},
    {"POL-010", "POL-010b.md"},
    {"POL-020", "dup-a.md"},
    {"POL-020", "dup-b.md"},
    {"POL-9", "POL-9.md"},
    {"POL-015", "Target/POL-015.md"},
    {"POL-016", "build/POL-016.md"},
    {"PRO-002", "docs/PRO-002.md"},
    {"REC-2024-007", "docs/deep/er/REC-2024-007.md"},
};

// kReleasedList sorted by id: Target and build sort inside the POL block.
std::vector<std::pair<std::string, std::string>> sorted_released() {
  // The sort has to be stable to leave dup-a.md before dup-b.md, as in the git tree. Ids compare
  // byte by byte, so POL-020 comes before POL-9.
  auto list = kReleasedList;
  std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.first < b.first; });
  return list;
}

// GoogleTest makes a new fixture object for each test, so links, commits and branches added by one
// do not reach the next. The outside folder is a sibling of the repository, not a part of it.
class Scans : public ::testing::Test {
 protected:
  void SetUp() override {
    repo_ = test::make_repo_with_files(tmp_ / "company", company_files());
    test::write_file(tmp_ / "outside" / "POL-030.md", doc("POL-030"));
  }
  test::TempDir tmp_;
  fs::path repo_;
};

TEST_F(Scans, ReleasedScanListsExactlyTheDocumentsOfTheTree) {
  // The repository is opened through its docs subfolder, yet the list must cover the whole tree
  // from the root.
  auto list = scan_documents_released(OpenedRepository(repo_ / "docs"));
  EXPECT_EQ(ids_and_paths(list, repo_), sorted_released());
  // Equal ids keep tree order.
  auto first = std::find_if(list.begin(), list.end(), [](auto& s) { return s.doc_id == "POL-020"; });
  ASSERT_NE(first, list.end());
  EXPECT_EQ(first->path, (repo_ / "dup-a.md").string());
  EXPECT_EQ((first + 1)->version, "1.1");
}

TEST_F(Scans, WorkTreeScanListsTheSameAndSurvivesLinks) {
  // A link cycle, a link out of the work tree (folder and file) and a link into a hidden folder.
  fs::create_directory_symlink(".", repo_ / "loop");
  // Seen from a/b, "../.." is the repository root, so following this link would list every
  // document again under a/b/up.
  fs::create_directory_symlink("../..", repo_ / "a" / "b" / "up");
  // POL-030 is a valid document, so it can only be left out for its place, not for its content.
  fs::create_directory_symlink(tmp_ / "outside", repo_ / "escape");
  fs::create_symlink(tmp_ / "outside" / "POL-030.md", repo_ / "leak.md");
  fs::create_directory(repo_ / ".vault");
  test::write_file(repo_ / ".vault" / "POL-031.md", doc("POL-031"));
  fs::create_directory_symlink(".vault", repo_ / "visible");
  fs::create_symlink("POL-001.md", repo_ / "dangling-or-not.md");
  fs::create_symlink("missing.md", repo_ / "dangling.md");

  auto list = scan_documents(OpenedRepository(repo_ / "POL-001.md"));
  auto got = ids_and_paths(list, repo_);
  auto want = sorted_released();
  // Index 2 is just after NODASH and POL-001. With that line in, index 9 falls after the two
  // POL-020 lines and before POL-9. A link to a file counts as a second document under the link's
  // name, and .vault is skipped by name but reached through visible.
  want.insert(want.begin() + 2, {"POL-001", "dangling-or-not.md"});
  want.insert(want.begin() + 9, {"POL-031", "visible/POL-031.md"});
  // Duplicates come in listing order, which the file system decides: compare them as a set.
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  // Sorted by id, byte by byte: POL-010 before POL-9.
  for (size_t i = 1; i < list.size(); ++i) EXPECT_LE(list[i - 1].doc_id, list[i].doc_id);
}

// The record is committed so that both scans see it. ordered_json keeps insertion order, so
// comparing the dump checks the order of the keys too. Version 1.10 must stay text and not become
// 1.1, the single address 9.2 becomes a list, and created and legacy_id do not appear.
TEST_F(Scans, SummaryFieldsAndJsonForm) {
  test::commit_files(
      repo_,
      {{"REC-100.md",
        "---\ndoc_id: REC-100\ntitle: Audit\nversion: 1.10\nstatus: released\nauthor: Ann\n"
        "approved_at: 2024-05-01\nnext_review: 2025-05-01\nsupersedes: REC-099\naddresses: 9.2\n"
        "relates_to: [PRO-002]\nprocess: Audit\naudit_scope: Purchasing\naudit_date: 2024-04-30\n"
        "auditor: Bo\ndue: 2024-06-01\neffectiveness_on: 2024-07-01\nclosed_on: 2024-08-01\n"
        "imported_sha256: abc\ncreated: 2024-01-01\nlegacy_id: X\n---\n"}},
      "Record");
  for (auto list :
       {scan_documents(OpenedRepository(repo_)), scan_documents_released(OpenedRepository(repo_))}) {
    auto it = std::find_if(list.begin(), list.end(), [](auto& s) { return s.doc_id == "REC-100"; });
    ASSERT_NE(it, list.end());
    nlohmann::ordered_json j = *it;
    EXPECT_EQ(
        j.dump(),
        R"({"doc_id":"REC-100","doc_type":"REC","title":"Audit","status":"released","version":"1.10",)"
        R"("supersedes":"REC-099","path":")" +
            (repo_ / "REC-100.md").string() +
            R"(","addresses":["9.2"],"process":"Audit","next_review":"2025-05-01",)"
            R"("approved_at":"2024-05-01","author":"Ann","relates_to":["PRO-002"],"audit_scope":"Purchasing",)"
            R"("audit_date":"2024-04-30","auditor":"Bo","due":"2024-06-01","effectiveness_on":"2024-07-01",)"
            R"("closed_on":"2024-08-01","imported_sha256":"abc"})");
  }
  // The type is the part of the id before the dash: REC-100 gives REC, -7 gives an empty text, and
  // NODASH has no type. A meta without an id gives no summary at all.
  DocumentMeta meta;
  meta.doc_id = "NODASH";
  auto nodash = summary_from_meta(meta, "p");
  EXPECT_EQ(nodash->doc_type, std::nullopt);
  meta.doc_id = "-7";
  EXPECT_EQ(summary_from_meta(meta, "p")->doc_type, "");
  EXPECT_EQ(summary_from_meta(DocumentMeta{}, "p"), std::nullopt);
  nlohmann::ordered_json j = *nodash;
  EXPECT_EQ(
      j.dump(),
      R"({"doc_id":"NODASH","doc_type":null,"title":null,"status":null,"version":null,"supersedes":null,)"
      R"("path":"p","addresses":[],"process":null,"next_review":null,"approved_at":null,"author":null,)"
      R"("relates_to":[],"audit_scope":null,"audit_date":null,"auditor":null,"due":null,)"
      R"("effectiveness_on":null,"closed_on":null,"imported_sha256":null})");
}

TEST_F(Scans, DraftBranchIsSeenByTheWorkTreeScanOnly) {
  // From here the files on disk are those of the wip branch while main stays at the first commit,
  // so POL-001 exists as draft 1.1 and as released 1.0.
  git(repo_, "checkout -q -b wip/POL-001");
  test::commit_files(
      repo_, {{"POL-001.md", doc("POL-001", "draft", "1.1")}, {"POL-050.md", doc("POL-050", "draft", "0.1")}},
      "Draft");
  auto work = scan_documents(OpenedRepository(repo_));
  auto released = scan_documents_released(OpenedRepository(repo_));
  auto find = [](const std::vector<DocumentSummary>& l, const std::string& id) {
    return std::find_if(l.begin(), l.end(), [&](auto& s) { return s.doc_id == id; });
  };
  ASSERT_NE(find(work, "POL-001"), work.end());
  EXPECT_EQ(find(work, "POL-001")->status, DocStatus::Draft);
  EXPECT_EQ(find(work, "POL-001")->version, "1.1");
  EXPECT_EQ(find(released, "POL-001")->status, DocStatus::Released);
  EXPECT_EQ(find(released, "POL-001")->version, "1.0");
  // The released summary carries the work tree location although its fields come from the commit,
  // so a document has one path in both lists.
  EXPECT_EQ(find(released, "POL-001")->path, find(work, "POL-001")->path);
  EXPECT_NE(find(work, "POL-050"), work.end());
  EXPECT_EQ(find(released, "POL-050"), released.end());
}

TEST(ScanBranches, MasterIsReleasedWhenThereIsNoMainAndTheWorkTreeOtherwise) {
  test::TempDir tmp;
  struct Case {
    const char* branch;
    // True where the scan must read the commit and leave out the uncommitted POL-002.md; on trunk
    // that file must be listed.
    bool released_from_tree;
  } cases[] = {{"main", true}, {"master", true}, {"trunk", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.branch);
    fs::path repo = test::make_repo_with_files(tmp / c.branch, {{"POL-001.md", doc("POL-001")}}, c.branch);
    // Uncommitted in the work tree only.
    test::write_file(repo / "POL-002.md", doc("POL-002"));
    auto list = scan_documents_released(OpenedRepository(repo));
    std::vector<std::pair<std::string, std::string>> want = {{"POL-001", "POL-001.md"}};
    if (!c.released_from_tree) want.push_back({"POL-002", "POL-002.md"});
    EXPECT_EQ(ids_and_paths(list, repo), want);
  }
  // An unborn main: nothing committed yet, the work tree is the list.
  fs::path fresh = test::make_repo_with_files(tmp / "fresh", {});
  test::write_file(fresh / "POL-003.md", doc("POL-003"));
  EXPECT_EQ(ids_and_paths(scan_documents_released(OpenedRepository(fresh)), fresh),
            (std::vector<std::pair<std::string, std::string>>{{"POL-003", "POL-003.md"}}));
  // "main" is preferred over "master" when both exist.
  fs::path both = test::make_repo_with_files(tmp / "both", {{"POL-001.md", doc("POL-001")}}, "master");
  // main gets one document more than master. Back on master, the work tree and the master commit
  // hold one document each, so a size of 2 can come only from main.
  git(both, "checkout -q -b main");
  test::commit_files(both, {{"POL-004.md", doc("POL-004")}});
  git(both, "checkout -q master");
  EXPECT_EQ(scan_documents_released(OpenedRepository(both)).size(), 2u);
}

// Opening happens inside the lambda, so the error counts whether opening or scanning raises it.
// The temporary folder must not lie inside another repository, because opening also works from
// below a repository's root.
TEST(ScanFailures, OutsideAnyRepositoryOrInABareOne) {
  test::TempDir tmp;
  test::write_file(tmp / "plain" / "POL-001.md", doc("POL-001"));
  EXPECT_EQ(error_of([&] { scan_documents(OpenedRepository(tmp / "plain")); }), ErrorKind::NotInGitRepo);
  EXPECT_EQ(error_of([&] { scan_documents_released(OpenedRepository(tmp / "plain" / "POL-001.md")); }),
            ErrorKind::NotInGitRepo);
  fs::create_directories(tmp / "bare.git");
  git(tmp / "bare.git", "init -q --bare");
  EXPECT_EQ(error_of([&] { scan_documents(OpenedRepository(tmp / "bare.git")); }), ErrorKind::NotInGitRepo);
  EXPECT_EQ(error_of([&] { scan_documents_released(OpenedRepository(tmp / "bare.git")); }),
            ErrorKind::NotInGitRepo);
}

TEST(ScanRules, FolderAndFileNames) {
  for (const char* skipped : {".git", ".hidden", ".", "target", "dist", "node_modules"})
    EXPECT_TRUE(is_skipped_folder_name(skipped)) << skipped;
  for (const char* entered : {"Target", "build", "docs", "targets", "", "node_modules2"})
    EXPECT_FALSE(is_skipped_folder_name(entered)) << entered;
  // Unlike a folder, a file may begin with a dot. What matters is that something stands before the
  // extension: "..md" has one dot there and is accepted, while ".md" has nothing.
  for (const char* md : {"a.md", "a.markdown", "..md", "a.b.md", ".x.md"})
    EXPECT_TRUE(is_markdown_file_name(md)) << md;
  for (const char* other : {"a.MD", "a.txt", "a", ".md", ".markdown", "a.md.txt", "md"})
    EXPECT_FALSE(is_markdown_file_name(other)) << other;
}

TEST(ScanWorkTree, NamesThatAreNotUtf8) {
  test::TempDir tmp;
  fs::path repo = test::make_repo_with_files(tmp / "r", {});
  // A folder whose name is not UTF-8 is entered even when it begins with "."; the location text
  // carries U+FFFD in place of the bad byte.
  test::write_file(repo / ".\xff" / "POL-001.md", doc("POL-001"));
  test::write_file(repo / "\xfe.md", doc("POL-002"));
  auto list = scan_documents(OpenedRepository(repo));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].path, (repo / ".\xEF\xBF\xBD" / "POL-001.md").string());
  EXPECT_EQ(list[1].path, (repo / "\xEF\xBF\xBD.md").string());
}

// The walk reads a folder while it hands out its files, and reads the rest of it before it enters
// a subfolder: a folder long enough to take many reads, with subfolders met all through it, must
// still come out in pre-order with every name whole.
TEST(ScanWorkTree, WalkGivesFilesInPreOrderOfTheListing) {
  test::TempDir tmp;
  const fs::path repo = test::make_repo_with_files(tmp / "r", {});
  const std::string pad(40, 'x');
  for (int i = 0; i < 3000; ++i) {
    const std::string n = std::to_string(i);
    test::write_file(repo / "big" / (n + pad + ".md"), "");
    if (i % 7 == 0) test::write_file(repo / "big" / (n + ".txt"), "");
    if (i % 500 == 0) {
      test::write_file(repo / "big" / ("sub" + n + pad) / "inner.md", "");
      test::write_file(repo / "big" / ("sub" + n + pad) / "deeper" / "leaf.markdown", "");
      test::write_file(repo / "big" / ("sub" + n + pad) / ".hidden" / "skipped.md", "");
    }
  }
  std::vector<std::string> expected;
  // A lambda cannot name itself, so it is passed in as self. Recursing at the moment a subfolder
  // is met gives pre-order. The listing order of directory_iterator is unspecified, so the results
  // are compared unsorted and the folders must not change between the two walks.
  auto visit = [&](auto& self, const fs::path& folder) -> void {
    for (const fs::directory_entry& e : fs::directory_iterator(folder)) {
      const std::string name = e.path().filename().string();
      if (e.is_directory()) {
        if (!is_skipped_folder_name(name)) self(self, e.path());
      } else if (e.is_regular_file() && is_markdown_file_name(name)) {
        expected.push_back(e.path().lexically_relative(repo).string());
      }
    }
  };
  visit(visit, repo);
  // Subfolders are made at i = 0, 500, 1000, 1500, 2000 and 2500, each with inner.md and
  // deeper/leaf.markdown, which gives 3012 files. This checks the reference walk before it serves
  // as the measure.
  ASSERT_EQ(expected.size(), 3000u + 2 * 6);

  std::vector<std::string> walked;
  walk_work_tree_markdown_files(OpenedRepository(repo), [&](std::string_view folder, std::string_view name) {
    // The path is copied into a string of its own, since folder and name are only views.
    walked.push_back((fs::path(folder) / name).lexically_relative(repo).string());
  });
  EXPECT_EQ(walked, expected);
}

TEST(ScanWorkTree, ManyDocumentsAreListedInIdOrder) {
  // Enough files for the parallel path; every one must be found exactly once.
  test::TempDir tmp;
  fs::path repo = test::make_repo_with_files(tmp / "many", {});
  // Files are written from 299 down and spread over d0 to d6 by remainder, so neither creation
  // order nor folder order is id order: d0 holds 0, 7, 14 and so on.
  for (int i = 299; i >= 0; --i) {
    char id[16];
    // Zero padding makes byte order equal number order; without it POL-10 would sort before POL-9.
    std::snprintf(id, sizeof id, "POL-%03d", i);
    test::write_file(repo / ("d" + std::to_string(i % 7)) / (std::string(id) + ".md"), doc(id));
  }
  // Without a commit the released scan would fall back to the work tree, and both lists would come
  // from the disk.
  git(repo, "add -A");
  git(repo, "commit -q -m many");
  for (auto list :
       {scan_documents(OpenedRepository(repo)), scan_documents_released(OpenedRepository(repo))}) {
    ASSERT_EQ(list.size(), 300u);
    for (int i = 0; i < 300; ++i) {
      char id[16];
      std::snprintf(id, sizeof id, "POL-%03d", i);
      EXPECT_EQ(list[i].doc_id, id);
    }
  }
}

}  // namespace
}  // namespace pexa
