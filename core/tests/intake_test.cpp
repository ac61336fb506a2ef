// The intake's object checks against git's own: objects written by stock git (`git hash-object
// --literally`) are judged by both, and whatever `git fsck --strict` refuses the intake refuses
// too. Tree shapes are generated from a seed; commit and tag lines come from a table.
#include "version_control/intake.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "store/document.h"
#include "store/repository.h"
#include "support/git_fixture.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using remote_detail::check_object;
using test::git;
using test::sh_quote;

// Gives each test a fresh repository, which matters because refused_by_git runs over the entire
// repository: its answer covers every object the test has written up to that call, so a test
// writes first and asks git once afterwards.
class GitChecks : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = dir / "objects";
    git(dir.path(), "init -q " + sh_quote(repo.string()));
    // Real objects for the generated entries, tags and commits to point at. With -w the blob is
    // stored and not just hashed, and mktree stores its tree, so a verdict concerns the form of
    // the referring object and not a missing target.
    empty_blob = git(repo, "hash-object -w --stdin < /dev/null");
    empty_tree = git(repo, "mktree < /dev/null");
  }

  // Writes `bytes` as an object of `type` with stock git; answers its id.
  std::string write(const std::string& type, const std::string& bytes) {
    // The bytes go through a file because they may hold NULs, which a command line cannot carry.
    // Each call overwrites the same file. With --literally git stores the object without checking
    // its format, which is what lets malformed ones in.
    const fs::path file = dir / "object";
    test::write_file(file, bytes);
    return git(repo, "hash-object -t " + type + " --literally -w " + sh_quote(file.string()));
  }

  // The objects `git fsck --strict` names with an error.
  std::set<std::string> refused_by_git() {
    // The exit status is left aside: fsck exits nonzero as soon as it finds an error, which is the
    // expected outcome here. Its error lines go to standard error, hence the 2>&1.
    const test::RunResult r =
        test::run_status("git -C " + sh_quote(repo.string()) + " fsck --strict --no-dangling 2>&1");
    std::set<std::string> out;
    std::istringstream lines(r.output);
    // "error in tree <id>: ...", "error: <id>: object could not be parsed", "error: bogus commit object
    // <id>".
    for (std::string line; std::getline(lines, line);) {
      // Warnings and notices begin with other words, so an object git merely warns about does not
      // count as refused. The rows marked git_too = false below rely on this.
      if (line.rfind("error", 0) != 0) continue;
      for (std::size_t at = 0; at + 40 <= line.size(); ++at) {
        // The first non-hex character at or after `at` must lie 40 or more places on; npos, the
        // largest value, also passes, so an id that ends the line is found. In "error in tree
        // <id>: ..." the 'e' at 12 fails on the space at 13, and the id is taken at 14. The loop
        // condition adds 40 to `at` instead of subtracting it from the size, which would wrap
        // around on a short line.
        if (line.find_first_not_of("0123456789abcdef", at) >= at + 40) {
          out.insert(line.substr(at, 40));
          break;
        }
      }
    }
    return out;
  }

  // Tree entries hold an id as 20 raw bytes, not as 40 hex digits: "4b" becomes the single byte
  // 0x4b. The input needs an even number of digits.
  static std::string raw_id(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2)
      out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
  }

  test::TempDir dir;
  fs::path repo;
  std::string empty_blob, empty_tree;
};

// The mode is kept as text so that malformed ones such as "040000" or "1006440" reach the tree
// exactly as spelled. With null_id set, twenty zero bytes are written in place of the target's id.
struct Entry {
  std::string mode, name;
  bool null_id = false;
};

// Git's order of tree entries: a folder's name compares as if it ended in "/".
bool git_before(const Entry& a, const Entry& b) {
  // The slash sorts after '-' and '.' but before '0', so a folder "a" comes after "a-b" and "a.b"
  // and before "a0", while a file "a" precedes all three. Only the exact mode "40000" counts as a
  // folder here; "040000" sorts like a file.
  return a.name + (a.mode == "40000" ? "/" : "") < b.name + (b.mode == "40000" ? "/" : "");
}

// The comparison is one-sided: a tree git refuses must be refused by the intake, while a tree only
// the intake refuses must carry one of two named checks. Which check the intake gives for a tree
// git refuses is not compared.
TEST_F(GitChecks, EveryGeneratedTreeGitRefusesIsRefusedAndTheRestOnlyWhereTheIntakeIsStricter) {
  // Besides plain names, the list holds spellings that HFS+ or NTFS would resolve to .git or
  // .gitmodules: other letter case, trailing dots and spaces, ignorable characters inside, short
  // names such as git~1. Names like "git" and ".gitx" come close to these without being one.
  const std::vector<std::string> names = {"a",
                                          "b",
                                          "a-b",
                                          "a.b",
                                          "a0",
                                          "A",
                                          "doc.md",
                                          ".",
                                          "..",
                                          "",
                                          "a/b",
                                          "x:y",
                                          "\xff\xfe",
                                          ".git",
                                          ".GIT",
                                          ".git.",
                                          ".git ",
                                          ".Git\\x",
                                          "git~1",
                                          "GIT~1. ",
                                          ".g\xe2\x80\x8cit",
                                          ".git\xef\xbb\xbf",
                                          ".gitmodules",
                                          ".GITMODULES ",
                                          "gitmod~1",
                                          "gi7eba~2",
                                          ".gitignore",
                                          ".gitattributes",
                                          "git",
                                          ".gitx"};
  // Listing 100644 and 40000 twice doubles their chance, to 2 in 11 each, so that enough trees
  // have ordinary modes.
  const std::vector<std::string> modes = {"100644", "100644", "100755", "120000", "40000",  "40000",
                                          "160000", "100664", "040000", "644",    "1006440"};
  // The standard fixes the sequence of mt19937 for a given seed, and the draws use plain
  // remainders instead of distributions, whose results differ between libraries. So the same trees
  // arise on every platform, and the counts at the end hold. Adding a name or a mode, or
  // reordering the draws, changes all the trees.
  std::mt19937 random(7301);
  struct Case {
    std::string id;
    std::optional<remote_detail::ObjectFault> ours;
  };
  std::vector<Case> cases;
  for (int n = 0; n < 400; ++n) {
    // One to four entries. Names are drawn independently, so the same name can come up twice,
    // which yields trees with duplicate entries.
    std::vector<Entry> entries(1 + random() % 4);
    for (Entry& e : entries) {
      e.name = names[random() % names.size()];
      e.mode = modes[random() % modes.size()];
      e.null_id = random() % 40 == 0;
    }
    // About seven trees in ten are put in git's order. Left unsorted, most trees of several
    // entries would already fail on their order, and few would show whether the name and mode
    // checks agree.
    if (random() % 10 < 7) std::stable_sort(entries.begin(), entries.end(), git_before);
    std::string bytes;
    for (const Entry& e : entries) {
      // Folder modes point at the empty tree and the others at the empty blob, so the mode and the
      // type of the target agree and do not add a fault of their own.
      const std::string& target = e.mode == "40000" || e.mode == "040000" ? empty_tree : empty_blob;
      bytes +=
          e.mode + " " + e.name + std::string(1, '\0') + (e.null_id ? std::string(20, '\0') : raw_id(target));
    }
    // Both judges get the same bytes. Two rounds may generate identical trees; they then share an
    // id and a verdict, so the repeat does no harm.
    cases.push_back({write("tree", bytes), check_object(GIT_OBJECT_TREE, bytes)});
  }
  // A single fsck after the loop judges all 400 trees. It has to follow the last write, since a
  // tree stored later would look accepted.
  const std::set<std::string> git_refused = refused_by_git();
  std::size_t refused = 0, accepted = 0;
  for (const Case& c : cases) {
    // cat-file can fail on the malformed trees, so "|| true" ends the command with success and the
    // trace text does not itself disturb the test.
    SCOPED_TRACE(git(repo, "cat-file -p " + c.id + " 2>&1 || true"));
    if (git_refused.count(c.id)) {
      ++refused;
      EXPECT_TRUE(c.ours) << c.id;
    } else if (c.ours) {
      // Only where the program wants less than git: no odd modes, no submodule files at all.
      EXPECT_TRUE(c.ours->check == "bad_filemode" || c.ours->check == "gitmodules") << c.ours->check;
    } else {
      ++accepted;
    }
  }
  // Both verdicts were met often enough to say something.
  EXPECT_GT(refused, 100u);
  // The two counts need not add up to 400: a tree that only the intake refuses is counted in
  // neither.
  EXPECT_GT(accepted, 25u);
}

// Unlike the generated trees, these rows must match in both directions: the intake has to name
// exactly the listed check, and git has to err exactly where the row says so.
TEST_F(GitChecks, CommitAndTagLinesAreJudgedAsGitJudgesThem) {
  const std::string ok = "A U Thor <a@example.com> 1700000000 +0100\n";
  const std::string tree = "tree " + empty_tree + "\n";
  // The committer line is the good one, so a fault can only come from the author line. The
  // argument must bring its own line feed, as `ok` does; the line feed before "Message" then forms
  // the blank line that ends the header.
  auto commit = [&](const std::string& author) {
    return tree + "author " + author + "committer " + ok + "\nMessage\n";
  };
  // The tagger argument is the full line with its keyword, so a row can append a further header to
  // it. The default type "tree" matches the tagged object, the empty tree.
  auto tag = [&](const std::string& tagger, const std::string& type = "tree",
                 const std::string& name = "v1") {
    return "object " + empty_tree + "\ntype " + type + "\ntag " + name + "\n" + tagger + "\nMessage\n";
  };
  struct Row {
    const char* what;
    std::string type, bytes, check;  // check "": accepted
    bool git_too = true;             // false: git only warns, the program's tags always have these
  } rows[] = {
      {"a good commit", "commit", commit(ok), ""},
      {"a commit with a signature header", "commit",
       tree + "author " + ok + "committer " + ok + "gpgsig -----BEGIN-----\n line\n -----END-----\n\nM\n",
       ""},
      {"a name with '>'", "commit", commit("A U Thor a@example.com> 1700000000 +0100\n"), "bad_name"},
      {"an e-mail without '>'", "commit", commit("A U Thor <a@example.com 1700000000 +0100\n"), "bad_email"},
      {"no name", "commit", commit("<a@example.com> 1700000000 +0100\n"), "missing_name_before_email"},
      {"no space before the e-mail", "commit", commit("A U Thor<a@example.com> 1700000000 +0100\n"),
       "missing_space_before_email"},
      {"no e-mail", "commit", commit("A U Thor 1700000000 +0100\n"), "missing_email"},
      {"no space before the date", "commit", commit("A U Thor <a@example.com>1700000000 +0100\n"),
       "missing_space_before_date"},
      {"a zero-padded date", "commit", commit("A U Thor <a@example.com> 01700000000 +0100\n"),
       "zero_padded_date"},
      {"a date that is no number", "commit", commit("A U Thor <a@example.com> soon +0100\n"), "bad_date"},
      {"a date past every clock", "commit", commit("A U Thor <a@example.com> 99999999999999999999 +0100\n"),
       "bad_date_overflow"},
      {"a short time zone", "commit", commit("A U Thor <a@example.com> 1700000000 +010\n"), "bad_timezone"},
      {"a time zone without sign", "commit", commit("A U Thor <a@example.com> 1700000000 0100\n"),
       "bad_timezone"},
      {"a line feed inside the name", "commit", commit("Eve\n<e@example.com> 1700000000 +0100\n"),
       "missing_email"},
      {"no author", "commit", tree + "committer " + ok + "\nM\n", "missing_author"},
      {"two authors", "commit", tree + "author " + ok + "author " + ok + "committer " + ok + "\nM\n",
       "multiple_authors"},
      {"no committer", "commit", tree + "author " + ok + "\nM\n", "missing_committer"},
      {"no tree", "commit", "author " + ok + "committer " + ok + "\nM\n", "missing_tree"},
      {"a short tree id", "commit",
       "tree " + empty_tree.substr(1) + "\nauthor " + ok + "committer " + ok + "\nM\n", "bad_tree_sha1"},
      {"a bad parent id", "commit", tree + "parent xyz\nauthor " + ok + "committer " + ok + "\nM\n",
       "bad_parent_sha1"},
      {"a NUL in the message", "commit", commit(ok) + std::string(1, '\0') + "\n", "nul_in_commit"},
      {"a NUL in the header", "commit",
       tree + "author A" + std::string(1, '\0') + ok + "committer " + ok + "\nM\n", "nul_in_header"},
      {"a header without its line feed", "commit",
       tree + "author " + ok + "committer " + ok.substr(0, ok.size() - 1), "unterminated_header"},
      {"a good tag", "tag", tag("tagger " + ok), ""},
      {"a tag with a bad tagger", "tag", tag("tagger Eve <e@example.com 1700000000 +0100\n"), "bad_email"},
      {"a tag without type", "tag", "object " + empty_tree + "\ntag v1\ntagger " + ok + "\nM\n",
       "missing_type_entry"},
      {"a tag of an unknown type", "tag", tag("tagger " + ok, "vase"), "bad_type"},
      {"a tag without name", "tag", "object " + empty_tree + "\ntype tree\ntagger " + ok + "\nM\n",
       "missing_tag_entry"},
      {"a tag with a header after the tagger", "tag", tag("tagger " + ok + "extra x\n"), "extra_header_entry",
       false},
      {"a tag without tagger", "tag", "object " + empty_tree + "\ntype tree\ntag v1\n\nM\n",
       "missing_tagger_entry", false},
      {"a tag whose name is no reference name", "tag", tag("tagger " + ok, "tree", "v1..x"), "bad_tag_name",
       false},
      {"a tag without object", "tag", "type tree\ntag v1\ntagger " + ok + "\nM\n", "missing_object"},
  };
  // Keyed by object id, so two rows with the same type and bytes would collapse into the later
  // one. The iteration follows the ids and not the table, which is why each row is traced by its
  // description.
  std::map<std::string, const Row*> by_id;
  for (const Row& row : rows) by_id[write(row.type, row.bytes)] = &row;
  const std::set<std::string> git_refused = refused_by_git();
  for (const auto& [id, row] : by_id) {
    SCOPED_TRACE(row->what);
    const std::optional<remote_detail::ObjectFault> ours =
        check_object(row->type == "commit" ? GIT_OBJECT_COMMIT : GIT_OBJECT_TAG, row->bytes);
    EXPECT_EQ(ours ? ours->check : std::string(), row->check);
    // True on the right only for a row with a check that git shares. For the good rows and those
    // with git_too = false, git must report no error.
    EXPECT_EQ(git_refused.count(id) == 1, !row->check.empty() && row->git_too);
  }
}

// Pins the boundary: 2047 characters pass and 2048 do not. The long line comes first in one text
// and last in the other, where it has no line feed, so an unterminated last line is measured as
// well.
TEST(AttributesLines, GitsLimitOnALineIsKept) {
  EXPECT_FALSE(remote_detail::attributes_line_too_long(std::string(2047, 'a') + "\n*.md text\n"));
  EXPECT_TRUE(remote_detail::attributes_line_too_long("*.md text\n" + std::string(2048, 'a')));
}

// What only the walk over a reference's objects can see: an entry naming an object of another
// type, an attributes file git cannot parse, an object past the size limit, each on top of a long
// history (the walk keeps its own stack), with the commit that brought it.
TEST_F(GitChecks, TheWalkFindsWhatOnlyTheLinksShowAndNamesTheCommitThatBroughtIt) {
  // The mode says file whatever `id` names. Given the id of a tree, as in the first case below,
  // this yields the entry whose mode and target disagree.
  auto tree = [&](const std::string& name, const std::string& id) {
    return write("tree", "100644 " + name + std::string(1, '\0') + raw_id(id));
  };
  auto commit = [&](const std::string& t, const std::string& parent) {
    return git(repo, "commit-tree " + t + (parent.empty() ? "" : " -p " + parent) + " -m c");
  };
  // A released line of 20,000 commits, written by git fast-import.
  std::string stream;
  for (int i = 0; i < 20000; ++i) {
    // "data 2" counts bytes: the letter and its line feed. Only the first commit adds a file; the
    // later ones continue the branch and inherit its content, so the 20,000 commits share one tree
    // and one blob.
    stream += "commit refs/heads/main\ncommitter A <a@example.com> " + std::to_string(1700000000 + i) +
              " +0000\ndata 2\nc\n";
    if (i == 0) stream += "M 100644 inline POL-001.md\ndata 5\ntext\n";
    stream += "\n";
  }
  test::write_file(dir / "stream", stream);
  git(repo, "fast-import --quiet < " + sh_quote((dir / "stream").string()));
  const std::string tip = git(repo, "rev-parse main");
  const std::string good = git(repo, "rev-parse main^{tree}");
  test::write_file(dir / "attributes", "*.md " + std::string(3000, 'a') + "\n");
  const std::string attributes = git(repo, "hash-object -w " + sh_quote((dir / "attributes").string()));
  // One byte more than 25 MiB (25 * 1024 * 1024 = 26214400). The third case expects this same
  // number as the reported size, so the two must change together.
  test::run("head -c 26214401 /dev/zero > " + sh_quote((dir / "big").string()));
  const std::string big = git(repo, "hash-object -w " + sh_quote((dir / "big").string()));
  struct Case {
    std::string ref, tree, object, check;
    std::optional<std::uint64_t> size;
  } cases[] = {
      {"refs/heads/wip/A", tree("POL-002.md", good), good, "type_mismatch", std::nullopt},
      {"refs/heads/wip/B", tree(".gitattributes", attributes), attributes, "gitattributes_line_length",
       std::nullopt},
      {"refs/heads/wip/C", tree("POL-003.md", big), big, "too_large", 26214401},
  };
  std::map<std::string, git_oid> refs;
  std::map<std::string, std::string> commits;
  for (const Case& c : cases) {
    commits[c.ref] = commit(c.tree, tip);
    // A good commit on top: the refusal names the one below it that brought the object.
    git_oid id;
    ASSERT_EQ(git_oid_fromstr(&id, commit(good, commits[c.ref]).c_str()), 0);
    refs[c.ref] = id;
  }
  // The released line is judged along with the drafts and must not be among the refusals, which
  // the count of three below also checks.
  ASSERT_EQ(git_oid_fromstr(&refs["refs/heads/main"], tip.c_str()), 0);
  git::Repository opened = git::open(repo.string());
  git_odb* raw = nullptr;
  ASSERT_EQ(git_repository_odb(&raw, opened.get()), 0);
  // git_repository_odb hands out a reference the caller must free. Being declared after `opened`,
  // the holder releases it before the repository is closed.
  std::unique_ptr<git_odb, git::Deleter<git_odb, git_odb_free>> odb(raw);
  // The predicate answers true for each object, so none is left out of the judging and the walk
  // has to get through the long history too.
  const remote_detail::IntakeVerdict verdict = remote_detail::judge_incoming(
      odb.get(), [](const git_oid&) { return true; }, refs);
  // Has to stop the test on a mismatch, because the loop indexes into the list. It pairs refusals
  // with cases by position, so the cases must stay in the order of their reference names, which is
  // the order of the map.
  ASSERT_EQ(verdict.refused.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].check);
    const remote_detail::IncomingRefusal& r = verdict.refused[i];
    EXPECT_EQ(r.ref, cases[i].ref);
    EXPECT_EQ(r.check, cases[i].check);
    EXPECT_EQ(git::oid_hex(r.object), cases[i].object);
    // The commit expected here is the lower one with the faulty tree, not the good commit the
    // reference points at.
    EXPECT_EQ(git::oid_hex(r.commit), commits[cases[i].ref]);
    EXPECT_EQ(r.size, cases[i].size);
  }
  // Git refuses the first two as well; the third it holds to no size.
  const std::set<std::string> refused = refused_by_git();
  // Either id will do: the attributes blob itself or the tree that names it.
  EXPECT_TRUE(refused.count(cases[1].object) || refused.count(cases[1].tree));
}

// A document larger than a document may be, committed by another program: no reader inflates it,
// the scans pass over it, and its file is not read either.
TEST(OversizedDocument, IsNeitherInflatedNorReadAndTheOthersStillShow) {
  test::TempDir dir;
  std::string huge_text = "---\ndoc_id: POL-300\ntitle: Huge\n---\n";
  // The padding alone equals the limit, so the 36 bytes of front matter put the document over it.
  // That front matter is well formed: a scan that did read the file would list POL-300, so its
  // absence below comes from the size.
  huge_text.resize(huge_text.size() + remote_detail::kMaxIncomingObjectBytes, 'a');
  const fs::path repo = test::make_repo_with_files(
      dir / "company",
      {{"POL-001.md", "---\ndoc_id: POL-001\ntitle: Small\n---\nBody\n"}, {"POL-300.md", huge_text}});
  const OpenedRepository opened(repo, ErrorKind::GitFailed);
  git_oid huge;
  ASSERT_EQ(git_oid_fromstr(&huge, git(repo, "rev-parse main:POL-300.md").c_str()), 0);
  git_oid small;
  ASSERT_EQ(git_oid_fromstr(&small, git(repo, "rev-parse main:POL-001.md").c_str()), 0);
  EXPECT_TRUE(git::blob_too_large(opened.handle(), huge));
  EXPECT_FALSE(git::blob_too_large(opened.handle(), small));
  // The blob is in the repository, yet the lookup answers as if there were none, so a caller has
  // to ask blob_too_large to tell the two apart.
  EXPECT_FALSE(git::find_blob(opened.handle(), huge));
  // Comparing the full list of ids shows both that the huge document is left out and that meeting
  // it does not end the scan or drop the small one.
  for (const std::vector<DocumentSummary>& list : {scan_documents_released(opened), scan_documents(opened)}) {
    std::vector<std::string> ids;
    for (const DocumentSummary& d : list) ids.push_back(d.doc_id);
    EXPECT_EQ(ids, std::vector<std::string>{"POL-001"});
  }
  // Reading one file by its path throws where the scans silently pass over it, so a caller that
  // asks for this very document learns that it cannot be read.
  EXPECT_THROW((void)read_meta(repo / "POL-300.md"), CoreError);
  EXPECT_EQ(read_meta(repo / "POL-001.md").doc_id, std::optional<std::string>("POL-001"));
}

}  // namespace
}  // namespace pexa
