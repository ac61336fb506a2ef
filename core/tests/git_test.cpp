/*
 * Checks repository discovery, release-tag reading and root-tree lookups, with the git command
 * line or libgit2's own parsed tree as the reference in many places. The tests build throwaway
 * repositories in a temporary folder, shape them with git commands, then call the library on a
 * path or on an opened handle. The ReleaseTags tests share one fixture of two commits and a
 * handful of tags, and add or delete tags on top of it. Steps inside a test build on each other,
 * so their order matters: a branch, a setting or a packed store left by one step is still there
 * for the next.
 */
#include "version_control/git.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "company/company.h"
#include "signing/registry.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"
#include "version_control/pack_prefix.h"

namespace pexa {
namespace {

using pexa::test::error_of;

namespace fs = std::filesystem;
using test::git;
using test::sh_quote;

// An annotated tag whose message is exactly `message` (no clean-up by git).
void annotated_tag(const fs::path& repo, const std::string& name, const std::string& message,
                   const std::string& target = "HEAD") {
  // The message goes through a file, so newlines, signature lines and bytes that are not UTF-8
  // reach git untouched by the shell. Keeping it under .git leaves the work tree clean. Each call
  // overwrites the last message, and `target` is passed unquoted, so it must be a plain word for
  // the shell.
  test::write_file(repo / ".git" / "tag-message", message);
  git(repo, "tag -a --cleanup=verbatim -F .git/tag-message " + sh_quote(name) + " " + target);
}

// Git's own answers are the expected values, asked from the root, from a subfolder and from a
// file, which must give the same result.
TEST(Discover, AgreesWithGitOnBranchesDetachedHeadAndAbbrev) {
  test::TempDir tmp;
  fs::path repo = test::make_repo_with_files(tmp / "company", {{"docs/POL-001.md", "x\n"}});
  const fs::path locations[] = {repo, repo / "docs", repo / "docs" / "POL-001.md"};

  // The setups pile up on one repository. The last case is still detached because the checkout
  // before it has not been undone, which is why it expects no branch either.
  struct Case {
    const char* setup;
    bool detached;
  } cases[] = {{"", false},
               {"checkout -q -b wip/POL-001", false},
               {"checkout -q --detach HEAD", true},
               {"config core.abbrev 12", true}};
  for (const Case& c : cases) {
    if (*c.setup) git(repo, c.setup);
    // Read again after each setup, since core.abbrev changes how long git's short id is.
    std::string short_head = git(repo, "rev-parse --short HEAD");
    for (const fs::path& at : locations) {
      SCOPED_TRACE(std::string(c.setup) + " at " + at.string());
      RepoInfo info = discover(at);
      EXPECT_EQ(info.short_commit, short_head);
      // Who changed it last and when is what a person is shown, not the branch or the id.
      EXPECT_EQ(info.changed_by, git(repo, "log -1 --format=%an"));
      // %at is the author time in seconds since the epoch, so the two numbers compare without any
      // time zone.
      EXPECT_EQ(info.changed_at, std::stoll(git(repo, "log -1 --format=%at")));
      EXPECT_EQ(workdir(at), fs::path(git(repo, "rev-parse --show-toplevel")));
      if (c.detached) {
        EXPECT_EQ(info.branch, std::nullopt);
        // Confirms that git agrees HEAD is detached: symbolic-ref exits with a non-zero status
        // when HEAD names no branch.
        EXPECT_NE(test::git_status(repo, "symbolic-ref -q --short HEAD").status, 0);
      } else {
        EXPECT_EQ(info.branch, git(repo, "symbolic-ref --short HEAD"));
      }
      EXPECT_EQ(current_branch(at), info.branch);
    }
  }
  // The abbreviation length of 12 set by the last case is still in force, so this shows the
  // setting is followed and not merely matched by chance.
  EXPECT_EQ(discover(repo).short_commit->size(), 12u);
}

// The other branch tests start on main, so a default name returned in place of the real one would
// be caught here.
TEST(Discover, MasterBranchIsReported) {
  test::TempDir tmp;
  fs::path repo = test::make_repo_with_files(tmp / "r", {{"a.md", "a"}}, "master");
  EXPECT_EQ(current_branch(repo), "master");
}

// With no files there is no commit: HEAD points at refs/heads/main, which does not exist yet. That
// state is an empty RepoInfo and not an error, and the work tree is still found. In JSON the
// absent values stay as null, so the four keys are present either way.
TEST(Discover, UnbornHeadHasNeitherBranchNorCommit) {
  test::TempDir tmp;
  fs::path repo = test::make_repo_with_files(tmp / "fresh", {});
  EXPECT_EQ(git(repo, "symbolic-ref --short HEAD"), "main");  // git names it, but nothing is there
  RepoInfo info = discover(repo);
  EXPECT_EQ(info, RepoInfo{});
  EXPECT_EQ(current_branch(repo), std::nullopt);
  EXPECT_EQ(workdir(repo), repo);
  nlohmann::ordered_json j = info;
  EXPECT_EQ(j.dump(), R"({"branch":null,"short_commit":null,"changed_by":null,"changed_at":null})");
}

// The exact text is compared, so a renamed or reordered key fails. The ordered JSON type matters:
// the plain nlohmann type would sort the keys by name.
TEST(Discover, JsonFormKeepsKeyOrder) {
  nlohmann::ordered_json j = RepoInfo{"wip/POL-001", "abc1234", "Ada Lovelace", 1704200000};
  EXPECT_EQ(
      j.dump(),
      R"({"branch":"wip/POL-001","short_commit":"abc1234","changed_by":"Ada Lovelace","changed_at":1704200000})");
}

TEST(Discover, NoRepositoryAndBareRepository) {
  test::TempDir tmp;
  fs::create_directories(tmp / "plain");
  test::write_file(tmp / "plain" / "a.md", "x");
  // The temporary folder itself must not lie inside some repository for this test to mean anything.
  ASSERT_NE(
      test::run_status("git -C " + sh_quote((tmp / "plain").string()) + " rev-parse 2>/dev/null").status, 0);
  // A folder, a file and a path that does not exist all end in the same error kind, so callers
  // need not tell these cases apart.
  for (const fs::path& p : {tmp / "plain", tmp / "plain" / "a.md", tmp / "missing"}) {
    EXPECT_EQ(error_of([&] { discover(p); }), ErrorKind::NotInGitRepo);
    EXPECT_EQ(error_of([&] { workdir(p); }), ErrorKind::NotInGitRepo);
    EXPECT_EQ(error_of([&] { current_branch(p); }), ErrorKind::NotInGitRepo);
    EXPECT_EQ(error_of([&] { release_tag_messages(p); }), ErrorKind::NotInGitRepo);
    EXPECT_EQ(error_of([&] { release_tag_payload(p, "POL-001"); }), ErrorKind::NotInGitRepo);
  }
  // A bare repository can be found but has no work tree, and workdir reports that with the same
  // error kind as no repository at all.
  fs::create_directories(tmp / "bare.git");
  git(tmp / "bare.git", "init -q --bare");
  EXPECT_EQ(error_of([&] { workdir(tmp / "bare.git"); }), ErrorKind::NotInGitRepo);
}

// The governance entries of a root tree as its own bytes give them, loose and packed as deltas,
// agree with libgit2's parsed tree, read whole or from a packed tree's first bytes: entries that
// sort before them (more than those bytes hold, too), a folder or a submodule of the same name,
// and names one character longer, which git sorts around a folder's name.
TEST(RootBlobIds, AgreeWithTheParsedTree) {
  test::TempDir tmp;
  const fs::path repo = test::make_repo_with_files(tmp / "r", {{"README.md", "x"}});
  // One blob, one tree and one commit serve as the targets of all the entries, because only names,
  // modes and order matter here. They must exist in the repository, or mktree would refuse the
  // listing.
  const std::string blob = git(repo, "rev-parse HEAD:README.md");
  const std::string folder = git(repo, "rev-parse HEAD^{tree}");
  const std::string commit = git(repo, "rev-parse HEAD");
  // One line in the form mktree reads: mode, type and id, then a tab and the name.
  auto file = [&](const char* mode, const std::string& name) {
    return std::string(mode) + " blob " + blob + "\t" + name + "\n";
  };
  auto tree = [&](const std::string& name) { return "040000 tree " + folder + "\t" + name + "\n"; };
  const std::string company = ".pexa-company.json", signers = ".pexa-signers.json";
  // More entries sort before the two than the first bytes of a packed tree that are read hold.
  std::string many_before;
  // The names run from !100.md to !399.md, and "!" sorts before ".". Each entry takes 35 bytes in
  // the tree (7 for the mode and space, 7 for the name, 1 for the zero byte, 20 for the id), so
  // about 10,500 bytes come before the first governance entry.
  for (int i = 100; i < 400; ++i) many_before += file("100644", "!" + std::to_string(i) + ".md");
  // mktree sorts the entries itself, so the order written here is free. Git compares a folder's
  // name as if it ended in "/", and "-" sorts before "/": in the fourth listing
  // .pexa-signers.json-x therefore lands ahead of the folder .pexa-signers.json, whereas it would
  // follow a file of that name. A search that stops at the first greater name has to allow for
  // this.
  const std::vector<std::string> listings = {
      file("100644", "!a") + file("100644", "-b") + file("100644", ".gitignore") + file("100644", company) +
          file("100644", signers) + file("100644", "POL-001.md"),
      tree(company) + file("100755", signers) + tree("assets"),
      file("120000", signers) + file("100644", company + "-x") + "160000 commit " + commit + "\t" + company +
          "\n",
      file("100644", signers + "-x") + tree(signers) + file("100644", company),
      file("100644", "A.md") + file("100644", "B.md"),
      many_before + file("100644", company) + file("100644", signers),
  };
  std::vector<std::string> commits;
  for (const std::string& listing : listings) {
    test::write_file(tmp / "listing", listing);
    const std::string id = git(repo, "mktree < " + sh_quote((tmp / "listing").string()));
    commits.push_back(git(repo, "commit-tree " + id + " -m t"));
    // The ref keeps the commit reachable. Without it, repack would leave the commit and its tree
    // out of the pack, and the packed round would read loose objects again.
    git(repo, "update-ref refs/heads/t" + std::to_string(commits.size()) + " " + commits.back());
  }
  // Loose has to come first, as repacking removes the loose copies. The repository is opened after
  // the repack, so the handle starts from the store as it is in that round.
  for (bool packed : {false, true}) {
    if (packed) git(repo, "repack -adq");
    git::Repository r = git::discover_repository(repo);
    git::PackPrefixReader reader(r.get());
    // A null reader stands for reading the tree whole; the other pass lets the reader serve a
    // packed tree's first bytes. Both must give the same ids.
    for (git::PackPrefixReader* packs : {static_cast<git::PackPrefixReader*>(nullptr), &reader}) {
      for (const std::string& hex : commits) {
        git::Commit c = git::lookup_commit(r.get(), *git::parse_id(hex), "commit");
        git::Tree parsed = git::commit_tree(c.get(), "tree");
        // The results line up with the names asked for: index 0 is the signers file and index 1
        // the company file, which the loop below relies on.
        const std::vector<std::optional<git_oid>> got =
            git::root_blob_ids(c.get(), {kSignersFile, kCompanyFile}, "tree", packs);
        for (std::size_t i = 0; i < 2; ++i) {
          const std::optional<git_oid> want =
              git::top_blob_id(parsed.get(), i == 0 ? kSignersFile : kCompanyFile);
          EXPECT_EQ(got[i].has_value(), want.has_value())
              << hex << " " << i << " packed " << packed << " reader " << (packs != nullptr);
          if (got[i] && want) {
            EXPECT_TRUE(git::same_id(*got[i], *want)) << hex << " " << i;
          }
        }
      }
    }
  }
}

class ReleaseTags : public ::testing::Test {
 protected:
  // The order of steps sets what each release holds. Tag 1.9 is made on the first commit, before
  // the company file exists; the later tags point at the second commit, which has both files.
  void SetUp() override {
    repo_ =
        test::make_repo_with_files(tmp_ / "company", {{"POL-001.md", "one"}, {".pexa-signers.json", "[]"}});
    annotated_tag(repo_, "release/POL-001/1.9", "record 1.9\n-----BEGIN SSH SIGNATURE-----\nx\n");
    test::commit_files(repo_, {{".pexa-company.json", "{}"}}, "Company");
    annotated_tag(repo_, "release/POL-001/1.10", "record 1.10\nsig\n");
    annotated_tag(repo_, "release/POL-001/1.2", "record 1.2\n");
    annotated_tag(repo_, "release/POL-0011/9.0", "other document\n");
    git(repo_, "tag release/POL-002/1.0");  // lightweight: not a release
    annotated_tag(repo_, "v1.0", "not a release tag\n");
  }
  test::TempDir tmp_;
  fs::path repo_;
};

// The list is in name order, not version order, so 1.10 comes before 1.2 and 1.9. Messages come
// back whole, with the signature lines and the final newline. The lightweight tag and v1.0 are
// absent, and a file's path serves as well as the root.
TEST_F(ReleaseTags, MessagesListEveryAnnotatedReleaseTagWhole) {
  std::vector<ReleaseTag> tags = release_tag_messages(repo_ / "POL-001.md");
  std::vector<std::pair<std::string, std::string>> got;
  for (auto& t : tags) got.emplace_back(t.name, t.message);
  std::vector<std::pair<std::string, std::string>> want = {
      {"release/POL-001/1.10", "record 1.10\nsig\n"},
      {"release/POL-001/1.2", "record 1.2\n"},
      {"release/POL-001/1.9", "record 1.9\n-----BEGIN SSH SIGNATURE-----\nx\n"},
      {"release/POL-0011/9.0", "other document\n"}};
  EXPECT_EQ(got, want);
}

// 1.10 beats 1.9 because 10 is greater than 9 as a number; compared as text, 1.9 would win.
// POL-0011 has release 9.0, which would wrongly win for POL-001 if the id were matched as a bare
// prefix.
TEST_F(ReleaseTags, LatestReleaseIsNumericallyGreatestAndPrefixIsExact) {
  auto latest = release_tag_payload(repo_, "POL-001");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->version, "1.10");
  EXPECT_EQ(latest->message, "record 1.10\nsig\n");
  EXPECT_EQ(release_tag_payload(repo_, "POL-0011")->version, "9.0");
  EXPECT_EQ(release_tag_payload(repo_, "POL-002"), std::nullopt);  // only a lightweight tag
  EXPECT_EQ(release_tag_payload(repo_, "POL-00*"), std::nullopt);  // glob characters do not widen
  EXPECT_EQ(release_tag_payload(repo_, "POL-404"), std::nullopt);
}

// 2.0 has the greatest number but a byte that is not UTF-8, and 1.0 has an empty message, so the
// search falls back to 0.9 and does not fail or report no release.
TEST_F(ReleaseTags, TagsWithoutAUtf8MessageAreSkipped) {
  annotated_tag(repo_, "release/POL-005/1.0", "");
  annotated_tag(repo_, "release/POL-005/2.0", "bad \xff record\n");
  annotated_tag(repo_, "release/POL-005/0.9", "good\n");
  auto latest = release_tag_payload(repo_, "POL-005");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->version, "0.9");
  for (const ReleaseTag& t : release_tag_messages(repo_)) EXPECT_NE(t.name, "release/POL-005/2.0");
}

TEST_F(ReleaseTags, FilesAreReadFromTheChosenReleaseCommit) {
  auto latest =
      release_tag_payload_and_files(repo_, "POL-001", {".pexa-signers.json", ".pexa-company.json", "nope"});
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->version, "1.10");
  // The slots follow the order of the paths asked for, and a path the commit lacks leaves an empty
  // slot, so callers can index by position.
  EXPECT_EQ(latest->files, (std::vector<std::optional<std::string>>{"[]", "{}", std::nullopt}));

  // Without the 1.10 release, 1.9 is the latest, and its commit has no company file yet.
  git(repo_, "tag -d release/POL-001/1.10");
  latest = release_tag_payload_and_files(repo_, "POL-001", {".pexa-signers.json", ".pexa-company.json"});
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->version, "1.9");
  EXPECT_EQ(latest->files, (std::vector<std::optional<std::string>>{"[]", std::nullopt}));
}

TEST_F(ReleaseTags, EqualKeysKeepTheFirstListedAndVersionsMayHoldSlashes) {
  annotated_tag(repo_, "release/POL-003/2.0", "two\n");
  annotated_tag(repo_, "release/POL-003/2.00", "two again\n");  // same key, listed after 2.0
  annotated_tag(repo_, "release/POL-003/1.0/x", "slashed\n");
  auto latest = release_tag_payload(repo_, "POL-003");
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->version, "2.0");
  EXPECT_EQ(latest->message, "two\n");
  // Both have to go, since either one alone would still outrank 1.0/x.
  git(repo_, "tag -d release/POL-003/2.0 release/POL-003/2.00");
  EXPECT_EQ(release_tag_payload(repo_, "POL-003")->version, "1.0/x");
}

TEST_F(ReleaseTags, FileAtTagTargetRefusesWhatIsNotAnAnnotatedTagOrAFile) {
  git::Repository repo = git::discover_repository(repo_);
  // The full refs/tags/ name yields the tag object itself and not the commit behind it, which the
  // checks below depend on. The returned wrapper takes ownership of the raw object.
  auto object_of = [&](const std::string& spec) {
    git_object* raw = nullptr;
    EXPECT_EQ(git_revparse_single(&raw, repo.get(), spec.c_str()), 0) << spec;
    return git::Object(raw);
  };
  git::Object tag = object_of("refs/tags/release/POL-001/1.10");
  EXPECT_EQ(file_at_tag_target(repo.get(), tag.get(), "POL-001.md"), "one");
  // "." names the root tree, which is not a file, so there is no content to return.
  EXPECT_EQ(file_at_tag_target(repo.get(), tag.get(), "."), std::nullopt);
  git::Object commit = object_of("HEAD");
  // This commit does hold POL-001.md, so the empty result comes from the object's type and not
  // from a missing file.
  EXPECT_EQ(file_at_tag_target(repo.get(), commit.get(), "POL-001.md"), std::nullopt);

  test::commit_files(repo_, {{"bin.md", std::string("\xff\xfe", 2)}, {"sub/x.md", "x"}}, "More");
  annotated_tag(repo_, "release/POL-009/1.0", "m\n");
  git::Object later = object_of("refs/tags/release/POL-009/1.0");
  EXPECT_EQ(file_at_tag_target(repo.get(), later.get(), "bin.md"), std::nullopt);  // not UTF-8
  EXPECT_EQ(file_at_tag_target(repo.get(), later.get(), "sub"), std::nullopt);     // a folder
  EXPECT_EQ(file_at_tag_target(repo.get(), later.get(), "sub/x.md"), "x");
}

// Many documents' tags at once read as each document's alone, packed or loose: ids that begin
// with another's, a document with no tag, versions holding slashes, lightweight tags, an id no
// folder can name; and again once a loose tag makes the range give way to each document's search.
TEST_F(ReleaseTags, ManyDocumentsReadAsEachAlone) {
  std::set<std::string> ids = {"POL-001", "POL-0011", "POL-002", "POL-404", "bad*id", "."};
  // Of DOC-100 to DOC-119, every third one gets no tag. Those with i divisible by 4 but not by 3,
  // namely DOC-104, DOC-108 and DOC-116, get a second tag whose version holds a slash.
  for (int i = 0; i < 20; ++i) {
    const std::string id = "DOC-" + std::to_string(100 + i);
    ids.insert(id);
    if (i % 3 == 0) continue;
    annotated_tag(repo_, "release/" + id + "/1.0", "record " + id + "\n");
    if (i % 4 == 0) annotated_tag(repo_, "release/" + id + "/2.0/x", "deeper " + id + "\n");
  }
  // One handle is kept through all three steps, so tags packed or added by git later on must be
  // noticed by it.
  const git::Repository repo = git::discover_repository(repo_);
  // at() throws if the id has no entry, so this also requires an entry for ids without tags and
  // for ids no tag could carry. Such ids add nothing to `out`, here or in `together`, so the two
  // maps stay comparable.
  auto each_alone = [&] {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> out;
    for (const std::string& id : ids) {
      const auto tags = document_release_tag_messages(repo.get(), {id});
      for (const ReleaseTag& t : tags.at(id)) out[id].emplace_back(t.name, t.message);
    }
    return out;
  };
  auto together = [&] {
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> out;
    for (const auto& [id, tags] : document_release_tag_messages(repo.get(), ids))
      for (const ReleaseTag& t : tags) out[id].emplace_back(t.name, t.message);
    return out;
  };
  for (const char* step : {"loose", "packed", "one loose among the packed"}) {
    SCOPED_TRACE(step);
    if (std::string(step) == "packed") git(repo_, "pack-refs --all");
    if (std::string(step) == "one loose among the packed")
      annotated_tag(repo_, "release/DOC-101/3.0", "loose\n");
    const auto alone = each_alone();
    EXPECT_EQ(together(), alone);
    // Guards against both sides agreeing on nothing: DOC-101 has just its 1.0 tag until the last
    // step adds 3.0.
    EXPECT_EQ(alone.at("DOC-101").size(), std::string(step) == "one loose among the packed" ? 2u : 1u);
  }
}

}  // namespace
}  // namespace pexa
