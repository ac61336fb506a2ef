/*
 * Compares two quick readers of git references with libgit2's own answers: one lists the
 * references below a folder, the other looks up a single name in packed-refs. Each table row is a
 * small repository whose files below .git are written by hand, so it can hold states that git
 * would not write itself. Where a reader answers, it must agree with libgit2; where the files or
 * the name are out of the ordinary, it must decline and leave the answer to libgit2. Each row runs
 * with a large and a small search window, which must not change the outcome.
 */
#include "version_control/reference_range.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/git_fixture.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;

using Listing = std::vector<std::pair<std::string, std::string>>;  // name, target

// No objects stand behind these ids, as reading a reference does not open what it points to. The
// different letters show which line or file an answer came from, and kPeel must not turn up as a
// target.
const std::string kA(40, 'a'), kB(40, 'b'), kC(40, 'c'), kD(40, 'd'), kPeel(40, 'e');
// The word "sorted" is the file's promise that lets a reader search it by position; the rows whose
// header lacks it expect the reader to decline.
const std::string kSorted = "# pack-refs with: peeled fully-peeled sorted \n";

// One byte beyond the hex digits is for the closing zero; in a shorter buffer git_oid_tostr would
// cut the id.
std::string hex(const git_oid* id) {
  char text[GIT_OID_HEXSZ + 1];
  return git_oid_tostr(text, sizeof text, id);
}

// One annotated tag as packed-refs holds it: id and name on one line, then "^" and the peeled id
// on the next. A search that lands on the second line has to find the record it belongs to.
std::string packed(const std::string& id, const std::string& name) {
  return id + " " + name + "\n^" + kPeel + "\n";
}

// What libgit2's own iterator over "<folder>*" lists below `folder`; nullopt where it fails.
std::optional<Listing> libgit2_listing(const fs::path& repo_dir, const std::string& folder) {
  git_repository* repo = nullptr;
  if (git_repository_open(&repo, repo_dir.c_str()) < 0) return std::nullopt;
  git_reference_iterator* iter = nullptr;
  std::optional<Listing> out;
  if (git_reference_iterator_glob_new(&iter, repo, (folder + "*").c_str()) == 0) {
    // Set only once the iterator is open, so a folder without references gives an empty listing
    // and a failure gives nullopt.
    out.emplace();
    git_reference* ref = nullptr;
    int rc;
    while ((rc = git_reference_next(&ref, iter)) == 0) {
      const std::string name = git_reference_name(ref);
      // The folder is part of a glob, where a * or [ of its own would act as a pattern, so only
      // names that literally begin with it are kept. A symbolic reference has no target id and is
      // left out.
      if (name.compare(0, folder.size(), folder) == 0 && git_reference_target(ref))
        out->emplace_back(name, hex(git_reference_target(ref)));
      git_reference_free(ref);
    }
    // The loop ends on an error as well as at the end. Only GIT_ITEROVER means that the listing is
    // whole, so a partial one is dropped.
    if (rc != GIT_ITEROVER) out.reset();
    git_reference_iterator_free(iter);
  }
  git_repository_free(repo);
  return out;
}

std::optional<Listing> our_listing(const fs::path& repo_dir, const std::string& folder,
                                   std::uint64_t window) {
  // Needs only the path of the .git folder, not an open repository. An empty optional means that
  // the reader declined, which is not the same as an empty folder.
  auto refs = git::references_in_folder(repo_dir / ".git", folder, window);
  if (!refs) return std::nullopt;
  Listing out;
  for (const auto& ref : *refs) out.emplace_back(ref.name, hex(&ref.target));
  return out;
}

// The defaults let a row name only what differs from the usual folder and a reader that answers.
// Rows are filled by position, so the order of the fields matters.
struct Case {
  const char* what;
  std::string packed_refs;                        // empty: no packed-refs file
  std::map<std::string, std::string> loose = {};  // file below .git/, its content
  std::string folder = "refs/tags/release/POL-001/";
  bool answers = true;  // false: the reader leaves the answer to libgit2
};

TEST(ReferencesInFolder, AgreeWithLibgit2sGlobListingOrLeaveItToLibgit2) {
  // libgit2 must be started before its first use. The calls are counted, so the other test can
  // make its own.
  git_libgit2_init();
  // In byte order "-" comes before "/", and "/" before the digits.
  const std::string neighbours_before = packed(kC, "refs/tags/release/POL-00/1.0") +
                                        packed(kC, "refs/tags/release/POL-0001/1.0") +
                                        packed(kC, "refs/tags/release/POL-001-A/1.0");
  // POL-0011 begins with the same letters as POL-001 and differs only where the folder has its
  // slash, so a prefix compared without that slash would take it in.
  const std::string neighbours_after = packed(kC, "refs/tags/release/POL-0011/1.0") +
                                       packed(kC, "refs/tags/release/POL-002/1.0") +
                                       packed(kC, "refs/tags/v1");
  // Sorted by bytes and not as version numbers: 1.10 stands before 1.2 because '1' is less than
  // '2'.
  const std::string own = packed(kA, "refs/tags/release/POL-001/1.0") +
                          packed(kB, "refs/tags/release/POL-001/1.10") +
                          packed(kD, "refs/tags/release/POL-001/1.2");
  // Enough records that the search narrows the file in steps before it reads a span whole.
  std::string many_before, many_after;
  // Each record takes 114 bytes, so each side is 45,600 bytes long, far more than the larger
  // window of 2048. DOC sorts before POL and QMS after it, which keeps the whole file in order
  // around the folder's own records.
  for (int i = 0; i < 400; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "refs/tags/release/DOC-%04d/1.0", i);
    many_before += packed(kC, name);
    std::snprintf(name, sizeof name, "refs/tags/release/QMS-%04d/1.0", i);
    many_after += packed(kC, name);
  }
  // Loose files go before packed lines: in "loose over packed", 1.10 must give kC from its file
  // and not kB, and 3.0 is added. A loose id counts with or without its line feed, as 10.0 shows.
  // The declining rows fall into three groups: folder names that are patterns or climb out with
  // "..", packed-refs that are unsorted, repeated or garbled, and loose files that hold no full id
  // or lie in a subfolder. A damaged line outside the folder, such as the truncated last one, is
  // enough to decline.
  const std::vector<Case> cases = {
      {"among many", kSorted + many_before + own + many_after},
      {"after many", kSorted + many_before + own},
      {"before many", kSorted + own + many_after},
      {"none of the folder's among many", kSorted + many_before + many_after},
      {"packed only, between neighbours",
       kSorted + kA + " refs/heads/main\n" + neighbours_before + own + neighbours_after},
      {"packed only, the whole file", kSorted + own},
      {"packed only, at the file's start", kSorted + own + neighbours_after},
      {"packed only, at the file's end", kSorted + neighbours_before + own},
      {"packed without peeled lines",
       kSorted + kA + " refs/tags/release/POL-001/1.0\n" + kC + " refs/tags/release/POL-0011/1.0\n"},
      {"none of the folder's, packed neighbours", kSorted + neighbours_before + neighbours_after},
      {"no packed-refs, no loose", ""},
      {"loose only, beside a longer id's folder",
       "",
       {{"refs/tags/release/POL-001/2.0", kA + "\n"},
        {"refs/tags/release/POL-001/1.10", kB + "\n"},
        {"refs/tags/release/POL-001/10.0", kC},
        {"refs/tags/release/POL-0011/1.0", kD + "\n"}}},
      {"loose over packed",
       kSorted + neighbours_before + own + neighbours_after,
       {{"refs/tags/release/POL-001/1.10", kC + "\n"}, {"refs/tags/release/POL-001/3.0", kD + "\n"}}},
      {"a writer's lock is passed over", kSorted + own, {{"refs/tags/release/POL-001/1.0.lock", kD + "\n"}}},
      {"an id with glob characters",
       kSorted + own + neighbours_after,
       {},
       "refs/tags/release/POL-00*/",
       false},
      {"an id with a bracket", kSorted + own, {}, "refs/tags/release/POL-00[1]/", false},
      {"an id leaving the folder", kSorted + own, {}, "refs/tags/release/../release/POL-001/", false},
      {"not declared sorted", "# pack-refs with: peeled \n" + own, {}, "refs/tags/release/POL-001/", false},
      {"declared sorted but out of order",
       kSorted + packed(kA, "refs/tags/release/POL-001/2.0") + packed(kB, "refs/tags/release/POL-001/1.0"),
       {},
       "refs/tags/release/POL-001/",
       false},
      {"a name twice",
       kSorted + own + packed(kC, "refs/tags/release/POL-001/1.2"),
       {},
       "refs/tags/release/POL-001/",
       false},
      {"a garbled id in the range",
       kSorted + "zz" + kA.substr(2) + " refs/tags/release/POL-001/1.0\n",
       {},
       "refs/tags/release/POL-001/",
       false},
      {"a garbled peeled line in the range",
       kSorted + kA + " refs/tags/release/POL-001/1.0\n^" + kB.substr(4) + "\n",
       {},
       "refs/tags/release/POL-001/",
       false},
      {"a line without a name",
       kSorted + neighbours_before + kA + "\n" + own,
       {},
       "refs/tags/release/POL-001/",
       false},
      {"a truncated last line",
       kSorted + own + kC + " refs/tags/release/POL-0011/1",
       {},
       "refs/tags/release/POL-001/",
       false},
      {"a loose file that holds no id",
       kSorted + own,
       {{"refs/tags/release/POL-001/1.0", "ref: refs/heads/main\n"}},
       "refs/tags/release/POL-001/",
       false},
      {"a loose file with a short id",
       "",
       {{"refs/tags/release/POL-001/1.0", kA.substr(10) + "\n"}},
       "refs/tags/release/POL-001/",
       false},
      {"a subfolder",
       "",
       {{"refs/tags/release/POL-001/1.0/x", kA + "\n"}},
       "refs/tags/release/POL-001/",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh repository for each row, so that no loose file of one row can shadow the packed
    // lines of the next.
    test::TempDir tmp;
    const fs::path repo = test::make_repo_with_files(tmp / "r", {{"a.md", "a"}});
    // Written only when the row has content, so that "no packed-refs" tests a file that is absent
    // and not an empty one.
    if (!c.packed_refs.empty()) test::write_file(repo / ".git" / "packed-refs", c.packed_refs);
    for (const auto& [file, content] : c.loose) test::write_file(repo / ".git" / file, content);
    // The small window makes every file here one the search narrows step by step.
    for (const std::uint64_t window : {std::uint64_t{2048}, std::uint64_t{128}}) {
      // A packed-refs with just the folder's own three records is 46 + 113 + 114 + 113 = 386 bytes
      // long: under the large window and over the small one, so the same row takes both ways
      // through the reader.
      SCOPED_TRACE(window);
      const auto ours = our_listing(repo, c.folder, window);
      if (!c.answers) {
        EXPECT_FALSE(ours.has_value());
        // Goes on to the next window, not the next row, so the reader has to decline with both
        // sizes.
        continue;
      }
      const auto theirs = libgit2_listing(repo, c.folder);
      ASSERT_TRUE(ours.has_value());
      ASSERT_TRUE(theirs.has_value());
      // Compares names, ids and order, so the reader must merge loose and packed references into
      // the same sequence as libgit2.
      EXPECT_EQ(*ours, *theirs);
    }
  }
}

// Like Case, but for a single full name in place of a folder. answers is false where the reader
// must hand the lookup over, even if the name does exist.
struct OneName {
  const char* what;
  std::string packed_refs;                        // empty: no packed-refs file
  std::map<std::string, std::string> loose = {};  // file below .git/, its content
  std::string name = "refs/heads/topic";
  bool answers = true;  // false: the reader leaves the lookup to libgit2
};

TEST(PackedReference, FindsWhatLibgit2sLookupFindsOrLeavesItToLibgit2) {
  git_libgit2_init();
  std::string many;
  // These tags sort after refs/heads and refs/remotes, so appending them to the rows' own branches
  // keeps the file in order and makes it much longer than either window.
  for (int i = 0; i < 400; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "refs/tags/release/DOC-%04d/1.0", i);
    many += packed(kC, name);
  }
  // Names that begin with the one looked up sort right after it.
  const std::string topic = kA + " refs/heads/topic\n" + kB + " refs/heads/topic-2\n";
  // A loose file or a folder at the name's own path makes the reader decline, since packed-refs
  // alone no longer decides. A loose file higher up does not: refs/heads/topic is a file, so
  // nothing loose can lie at refs/heads/topic/x and the packed line stands. Without
  // refs/heads/topic in the file, the search ends between topia and topic-2 and must not take
  // topic-2 for a match. The tag DOC-0123 must give its own id, kC, and not the peeled one.
  const std::vector<OneName> cases = {
      {"packed among many", kSorted + topic + many},
      {"packed, names beginning with it after it", kSorted + topic + kC + " refs/heads/topical\n" + many},
      {"absent between its neighbours",
       kSorted + kB + " refs/heads/topia\n" + kB + " refs/heads/topic-2\n" + many},
      {"absent, no packed-refs", ""},
      {"a remote's branch",
       kSorted + kA + " refs/remotes/origin/main\n" + many,
       {},
       "refs/remotes/origin/main"},
      {"a tag, with its peeled line", kSorted + many, {}, "refs/tags/release/DOC-0123/1.0"},
      {"packed below a loose file's name",
       kSorted + kA + " refs/heads/topic/x\n" + many,
       {{"refs/heads/topic", kB + "\n"}},
       "refs/heads/topic/x"},
      {"a loose file", kSorted + topic + many, {{"refs/heads/topic", kD + "\n"}}, "refs/heads/topic", false},
      {"a folder at its path",
       kSorted + topic + many,
       {{"refs/heads/topic/x", kD + "\n"}},
       "refs/heads/topic",
       false},
      {"not declared sorted", "# pack-refs with: peeled \n" + topic, {}, "refs/heads/topic", false},
      {"not a branch, tag or remote's branch",
       kSorted + kA + " refs/notes/commits\n",
       {},
       "refs/notes/commits",
       false},
      {"an invalid name", kSorted + topic, {}, "refs/heads/topic..x", false},
  };
  for (const OneName& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp;
    const fs::path dir = test::make_repo_with_files(tmp / "r", {{"a.md", "a"}});
    if (!c.packed_refs.empty()) test::write_file(dir / ".git" / "packed-refs", c.packed_refs);
    for (const auto& [file, content] : c.loose) test::write_file(dir / ".git" / file, content);
    git_repository* repo = nullptr;
    ASSERT_EQ(git_repository_open(&repo, dir.c_str()), 0);
    git_reference* ref = nullptr;
    // One libgit2 answer serves both windows. rc is kept and not checked at once, because a name
    // that is not found is an expected result in some rows.
    const int rc = git_reference_lookup(&ref, repo, c.name.c_str());
    for (const std::uint64_t window : {std::uint64_t{2048}, std::uint64_t{128}}) {
      SCOPED_TRACE(window);
      const git::PackedLookup ours = git::packed_reference(repo, c.name, window);
      if (!c.answers) {
        // Checked before rc, because in these rows libgit2 may find the reference, miss it or
        // reject the name; all that counts is that the reader hands over.
        EXPECT_EQ(ours.kind, git::PackedLookup::Kind::Libgit2);
      } else if (rc == GIT_ENOTFOUND) {
        // Missing is a firm answer that the name does not exist, unlike Libgit2, which leaves the
        // question open.
        EXPECT_EQ(ours.kind, git::PackedLookup::Kind::Missing);
      } else {
        ASSERT_EQ(rc, 0);
        // Stops before the comparison below, as the target only has a meaning for the kind Packed.
        ASSERT_EQ(ours.kind, git::PackedLookup::Kind::Packed);
        EXPECT_EQ(hex(&ours.target), hex(git_reference_target(ref)));
      }
    }
    // ref is still null where the lookup found nothing, and git_reference_free accepts that. It
    // goes before the repository it was read from.
    git_reference_free(ref);
    git_repository_free(repo);
  }
}

}  // namespace
}  // namespace pexa
