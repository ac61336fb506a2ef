/*
 * Runs adding, listing, triage and parsing of document comments against a real git repository in a
 * temporary folder. The fixture puts one private key in an in-memory credential store and lists
 * its public half as an author, so what a call writes can be traced to a name. The tests call the
 * library and then judge the outcome from outside, through the git command line, the bytes on disk
 * and, once, a Python script. Refusals are checked twice over: by the kind of error and by the
 * absence of new files or commits. The parser test works on strings alone and needs no repository.
 */
#include "authoring/comments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/credential_store.h"
#include "base/error.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/registry.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::sh_quote;

namespace {

using pexa::test::kind_of;

// The version in this head is where a new comment's doc_version of "1.0" comes from, and the
// doc_id is what a call must name: POL-404, which no document carries, is refused.
const char* kPolicy =
    "---\ndoc_id: POL-001\ntitle: Policy\nversion: \"1.0\"\nstatus: released\n---\n# Policy\n";

class CommentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order matters. The memory store has to be in place before the key is put into it, and
    // the cache reset makes the next key load read this store instead of reusing a key from an
    // earlier test.
    set_credential_store(make_memory_credential_store());
    reset_device_key_cache_for_tests();
    credential_store().set(kAppIdentifier, kDeviceKeyAccount, private_key_text(me));
    Signer s;
    s.name = "Mia Example";
    s.role = Role::Author;
    // Listing the public half of the stored key is what turns the device into "Mia Example". With
    // another key in the store, the same calls write as "pexa".
    s.public_key = public_key_line(me);
    repo = test::make_repo_with_files(dir / "repo",
                                      {{kSignersFile, signers_pretty({s})}, {"POL-001.md", kPolicy}});
  }
  // The cached key outlives the fixture object, so without this a later test in the same process
  // could sign with the key of a finished one.
  void TearDown() override { reset_device_key_cache_for_tests(); }

  std::string git(const std::string& args) { return test::git(repo, args); }
  // Untracked files are listed one by one, so an empty result means that the comment file was
  // committed and that no stray file stayed behind.
  std::string status() { return git("status --porcelain --untracked-files=all"); }
  std::string head() { return git("rev-parse HEAD"); }

  test::TempDir dir;
  fs::path repo;
  DeviceKey me = generate_key();
};

TEST_F(CommentsTest, AddWritesTheExactFileAndOneSignedCommit) {
  // The blanks at both ends must be trimmed away, while the inner line feed, tab, quotes,
  // backslash and control character must survive as JSON escapes. The check mark has to stay plain
  // UTF-8.
  const std::string text = "  Why \"so\"?\n\tIt says \xE2\x9C\x93 \\ \x01 here.  \n";
  Comment c = add_comment(RepositoryOnFirstUse(repo), "POL-001", "question", text, "2026-03-01");

  // Python judges the name key and the pretty form.
  test::write_file(dir / "text", text);
  // The script works out the expectation independently: the key is the first 16 hex digits of
  // SHA-256 over the author, a line feed and the stripped text. json.dumps keeps the order of
  // insertion, so the order of the keys in the file is tested too, and it ends without a line
  // feed.
  test::write_file(dir / "check.py",
                   "import hashlib, json, sys\n"
                   "t = open(sys.argv[1], encoding='utf-8').read().strip()\n"
                   "key = hashlib.sha256(('Mia Example\\n' + t).encode()).hexdigest()[:16]\n"
                   "obj = {'schema': 1, 'doc_id': 'POL-001', 'doc_version': '1.0', 'kind': 'question',\n"
                   "       'text': t, 'author': 'Mia Example', 'created': '2026-03-01', 'status': 'open',\n"
                   "       'resolved_by': None, 'resolved_on': None, 'resolution_note': None,\n"
                   "       'resolution_ref': None}\n"
                   "sys.stdout.write(key + '\\n' + json.dumps(obj, indent=2, ensure_ascii=False))\n");
  const std::string py = test::run("/usr/bin/python3 " + sh_quote((dir / "check.py").string()) + " " +
                                   sh_quote((dir / "text").string()));
  // The output is 16 key digits at positions 0 to 15, a line feed at 16, and the expected file
  // from 17 on.
  const std::string key = py.substr(0, 16);
  const std::string pretty = py.substr(17);

  EXPECT_EQ(c.file, ".pexa/comments/POL-001/2026-03-01-" + key + ".json");
  EXPECT_EQ(comment_key("Mia Example", c.text), key);
  EXPECT_EQ(test::read_file(repo / c.file), pretty);
  EXPECT_EQ(c.author, "Mia Example");
  EXPECT_EQ(c.doc_version, "1.0");
  EXPECT_EQ(c.status, "open");
  // The JSON form of a Comment differs from the stored file: it begins with the file path and has
  // no schema. An ordered_json keeps its members in order, so comparing the dumped string also
  // pins their sequence.
  nlohmann::ordered_json j = c;
  EXPECT_EQ(
      j.dump(),
      "{\"file\":\"" + c.file +
          "\",\"doc_id\":\"POL-001\",\"doc_version\":\"1.0\",\"kind\":\"question\",\"text\":" +
          nlohmann::ordered_json(c.text).dump() +
          ",\"author\":\"Mia Example\",\"created\":\"2026-03-01\",\"status\":\"open\","
          "\"resolved_by\":null,\"resolved_on\":null,\"resolution_note\":null,\"resolution_ref\":null}");

  EXPECT_EQ(git("log -1 --format=%an%n%s"), "Mia Example\nComment on POL-001");
  EXPECT_EQ(status(), "");
  // An allowed signers line is a principal followed by a public key. With this list git can match
  // the signature to a known key, and verify-commit then exits with zero.
  test::write_file(dir / "allowed", std::string(PEXA_NOREPLY_EMAIL) + " " + public_key_line(me) + "\n");
  auto verify = test::git_status(repo, "-c gpg.format=ssh -c gpg.ssh.allowedSignersFile=" +
                                           sh_quote((dir / "allowed").string()) + " verify-commit HEAD 2>&1");
  EXPECT_EQ(verify.status, 0) << verify.output;
}

TEST_F(CommentsTest, RefusalsWriteNothing) {
  // A document whose head claims a climbing id is still no folder name.
  test::commit_files(repo, {{"X.md", "---\ndoc_id: ../x\ntitle: X\n---\nx\n"}}, "Odd document");
  // Taken after the odd document is committed, so that the comparison at the end covers the
  // refused calls alone.
  const std::string before = head();
  struct Case {
    std::string doc_id, kind, text, created;
    ErrorKind expected;
  };
  // The document "../x" exists, so its refusal comes from the shape of the id and not from a
  // failed search, which gives CommentInvalid as for POL-404. The blank text ends in an em space,
  // so trimming has to know Unicode blanks. Kinds are case-sensitive. 2026-02-30 has the right
  // shape but is no calendar day, and 2026-3-1 lacks the zeros. The last text has 102401 bytes,
  // one more than 100 KiB.
  const std::vector<Case> cases = {
      {"POL-001", "comment", " \t\n\xE2\x80\x83", "2026-03-01", ErrorKind::CommentInvalid},
      {"POL-001", "Question", "text", "2026-03-01", ErrorKind::CommentInvalid},
      {"POL-001", "remark", "text", "2026-03-01", ErrorKind::CommentInvalid},
      {"POL-404", "comment", "text", "2026-03-01", ErrorKind::CommentInvalid},
      {"../x", "comment", "text", "2026-03-01", ErrorKind::InvalidPath},
      {"POL-001", "comment", "text", "../../../x", ErrorKind::InvalidPath},
      {"POL-001", "comment", "text", "2026-02-30", ErrorKind::InvalidPath},
      {"POL-001", "comment", "text", "2026-3-1", ErrorKind::InvalidPath},
      {"POL-001", "comment", std::string(100 * 1024 + 1, 'x'), "2026-03-01", ErrorKind::TextTooLong},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kind_of([&] { add_comment(RepositoryOnFirstUse(repo), c.doc_id, c.kind, c.text, c.created); }),
              c.expected)
        << c.doc_id << " " << c.kind << " " << c.created;
  }
  // The fixture's own files lie outside .pexa, so the folder would exist only if a refused call
  // had created it before failing.
  EXPECT_FALSE(fs::exists(repo / ".pexa"));
  EXPECT_FALSE(fs::exists(dir / "x"));
  EXPECT_EQ(head(), before);
}

// Goes through three states in order: a draft branch is refused, a "master" beside "main" is
// refused, and the same "master" is accepted once "main" is gone.
TEST_F(CommentsTest, OnlyTheReleasedBranchTakesComments) {
  git("checkout -q -b wip/POL-001");
  EXPECT_EQ(
      kind_of([&] { add_comment(RepositoryOnFirstUse(repo), "POL-001", "comment", "x", "2026-03-01"); }),
      ErrorKind::NotOnReleasedBranch);
  EXPECT_FALSE(fs::exists(repo / ".pexa"));
  // Beside a "main", a "master" is no released line: a comment committed there no reader would see.
  git("checkout -q -b master main");
  // Both branches point at this one commit, so a single id is enough to show that neither of them
  // moved.
  const std::string tip = git("rev-parse main");
  EXPECT_EQ(
      kind_of([&] { add_comment(RepositoryOnFirstUse(repo), "POL-001", "comment", "x", "2026-03-01"); }),
      ErrorKind::NotOnReleasedBranch);
  EXPECT_EQ(git("rev-parse master"), tip);
  EXPECT_EQ(git("rev-parse main"), tip);
  EXPECT_FALSE(fs::exists(repo / ".pexa"));
  // Without a "main", "master" is the released line.
  git("branch -q -D main");
  Comment c = add_comment(RepositoryOnFirstUse(repo), "POL-001", "comment", "x", "2026-03-01");
  EXPECT_EQ(git("log -1 --format=%s master"), "Comment on POL-001");
  EXPECT_TRUE(fs::exists(repo / c.file));
}

TEST_F(CommentsTest, AnUnlistedDeviceWritesAsPexa) {
  reset_device_key_cache_for_tests();
  // Replaces the key from SetUp with one that the signers file does not list. The cache was reset
  // just before, so the next load sees the new key.
  credential_store().set(kAppIdentifier, kDeviceKeyAccount, private_key_text(generate_key()));
  Comment c = add_comment(RepositoryOnFirstUse(repo), "POL-001", "outdated", "Old", "2026-03-01");
  EXPECT_EQ(c.author, "pexa");
  // The author is part of the hashed text, so the fallback name changes the file name as well as
  // the author field.
  EXPECT_EQ(c.file, ".pexa/comments/POL-001/2026-03-01-" + comment_key("pexa", "Old") + ".json");
  EXPECT_EQ(git("log -1 --format=%an"), "pexa");
}

TEST_F(CommentsTest, TheSameCommentTwiceKeepsItsTriage) {
  Comment first = add_comment(RepositoryOnFirstUse(repo), "POL-001", "comment", "Typo", "2026-03-01");
  triage_comment(RepositoryOnFirstUse(repo), first.file, "resolved", std::string("Fixed"), std::nullopt,
                 "2026-03-02");
  const std::string stored = test::read_file(repo / first.file);
  const std::string before = head();
  // The text is trimmed before hashing, so " Typo " on the same date leads to the same file as
  // "Typo". The stored comment is returned as it stands; writing a new one would set the status
  // back to open and lose the note.
  Comment again = add_comment(RepositoryOnFirstUse(repo), "POL-001", "comment", " Typo ", "2026-03-01");
  EXPECT_EQ(again.file, first.file);
  EXPECT_EQ(again.status, "resolved");
  EXPECT_EQ(again.resolution_note, "Fixed");
  EXPECT_EQ(test::read_file(repo / first.file), stored);
  EXPECT_EQ(head(), before);
}

TEST_F(CommentsTest, NoCommentIsWrittenThroughALink) {
  fs::create_directories(dir / "outside");
  fs::create_directories(repo / ".pexa" / "comments");
  // The document's folder is itself a link here, so a write that followed it would land in
  // "outside", which must stay empty.
  fs::create_directory_symlink(dir / "outside", repo / ".pexa" / "comments" / "POL-001");
  EXPECT_EQ(
      kind_of([&] { add_comment(RepositoryOnFirstUse(repo), "POL-001", "comment", "x", "2026-03-01"); }),
      ErrorKind::InvalidPath);
  EXPECT_TRUE(fs::is_empty(dir / "outside"));

  // A dangling link in place of the file itself.
  fs::remove(repo / ".pexa" / "comments" / "POL-001");
  // The name is computed in advance, from the date and the comment key, so that the link sits
  // exactly where add_comment would write its file.
  const std::string name = "2026-03-01-" + comment_key("Mia Example", "x") + ".json";
  fs::create_directories(repo / ".pexa" / "comments" / "POL-001");
  // The target does not exist. A test that follows links would therefore report no file at this
  // place, and opening it for writing would create the target outside the repository.
  fs::create_symlink(dir / "outside" / "planted.json", repo / ".pexa" / "comments" / "POL-001" / name);
  EXPECT_EQ(
      kind_of([&] { add_comment(RepositoryOnFirstUse(repo), "POL-001", "comment", "x", "2026-03-01"); }),
      ErrorKind::InvalidPath);
  EXPECT_FALSE(fs::exists(dir / "outside" / "planted.json"));
}

TEST(StoredCommentReader, AcceptsAndRefusesAsTheFormatSays) {
  // The five members a comment cannot do without, left without braces so that each case can append
  // its own members.
  const std::string req =
      R"("doc_id":"POL-001","kind":"comment","text":"t","author":"A","created":"2026-01-01")";
  struct Case {
    std::string text;
    bool reads;
  };
  // Unknown members and unknown statuses are read, but a repeated key is not. Null is allowed for
  // doc_version and the resolution members, yet not for status, schema or doc_id. The schema must
  // be an unsigned whole number: 1.0 fails, and 4294967296 is one more than 32 bits hold. In the
  // array form the place decides the meaning: 7 elements reach the last required one, 6 fall
  // short, and 13 exceed the 12 members.
  const std::vector<Case> cases = {
      {"{" + req + "}", true},
      {" \n{" + req + R"(,"status":"odd","schema":7,"future":{"x":[1]}})" + "\n ", true},
      {"{" + req + R"(,"doc_version":null,"resolved_by":null,"resolution_ref":null})", true},
      {"{" + req + R"(,"doc_id":"POL-002"})", false},  // a key twice
      {"{" + req + R"(,"status":null})", false},
      {"{" + req + R"(,"schema":null})", false},
      {"{" + req + R"(,"schema":-1})", false},
      {"{" + req + R"(,"schema":1.0})", false},
      {"{" + req + R"(,"schema":4294967296})", false},
      {"{" + req + R"(,"doc_version":3})", false},
      {R"({"doc_id":"POL-001","kind":"comment","text":"t","author":"A"})", false},
      {R"({"doc_id":null,"kind":"comment","text":"t","author":"A","created":"x"})", false},
      {"{" + req + "} {}", false},
      {R"([1,"POL-001",null,"comment","t","A","2026-01-01"])", true},
      {R"([1,"POL-001",null,"comment","t","A"])", false},
      {R"([1,"POL-001","1.0","comment","t","A","2026-01-01","open",null,null,null,null,null])", false},
      {"\"text\"", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // kind_of gives no value when the call throws nothing, so an empty result means that the text
    // was read.
    EXPECT_EQ(!kind_of([&] { stored_comment_from_text(c.text); }).has_value(), c.reads) << c.text;
    if (!c.reads) {
      EXPECT_EQ(kind_of([&] { stored_comment_from_text(c.text); }), ErrorKind::ReleaseInvalid) << c.text;
    }
  }

  StoredComment defaults = stored_comment_from_text("{" + req + "}");
  EXPECT_EQ(defaults.schema, 1u);
  EXPECT_EQ(defaults.status, "open");
  EXPECT_EQ(defaults.status, default_status());
  EXPECT_FALSE(defaults.doc_version);

  const std::string full =
      R"({"schema":1,"doc_id":"POL-001","doc_version":"1.0","kind":"question","text":"t","author":"A",)"
      R"("created":"2026-01-01","status":"resolved","resolved_by":"B","resolved_on":"2026-01-02",)"
      R"("resolution_note":"n","resolution_ref":"REC-001"})";
  // The same twelve values in the member order of the object above. Two fields swapped in either
  // reader would make the two results differ.
  const std::string array =
      R"([1,"POL-001","1.0","question","t","A","2026-01-01","resolved","B","2026-01-02","n","REC-001"])";
  EXPECT_EQ(stored_comment_from_text(array), stored_comment_from_text(full));
}

TEST_F(CommentsTest, ListingOrdersByDateThenFileAndSkipsWhatDoesNotRead) {
  // A repository without a comments folder gives an empty list, not an error.
  EXPECT_TRUE(list_comments(OpenedRepository(repo)).empty());
  auto body = [](const std::string& id, const std::string& created) {
    return R"({"doc_id":")" + id + R"(","kind":"comment","text":"t","author":"A","created":")" + created +
           "\"}";
  };
  fs::create_directories(dir / "outside");
  // Dated later than the other files, so it would come first in the list if the link to it were
  // followed.
  test::write_file(dir / "outside" / "leak.json", body("POL-001", "2030-01-01"));
  test::write_file(repo / ".pexa/comments/POL-001/2026-01-01-a.json", body("POL-001", "2026-01-01"));
  test::write_file(repo / ".pexa/comments/POL-001/2026-01-01-b.json", body("POL-001", "2026-01-01"));
  test::write_file(repo / ".pexa/comments/PRO-002/2026-02-01-a.json", body("PRO-002", "2026-02-01"));
  // The listing passes over an upper-case extension, although triage accepts one. The entries
  // after it are left out for other reasons: missing members, no JSON at all, a place outside any
  // document folder, and a link.
  test::write_file(repo / ".pexa/comments/PRO-002/2026-03-01-a.JSON", body("PRO-002", "2026-03-01"));
  test::write_file(repo / ".pexa/comments/PRO-002/2026-03-01-b.json", "{\"doc_id\":\"PRO-002\"}");
  test::write_file(repo / ".pexa/comments/PRO-002/2026-03-01-c.json", "not json");
  test::write_file(repo / ".pexa/comments/loose.json", body("POL-001", "2029-01-01"));
  fs::create_symlink(dir / "outside" / "leak.json", repo / ".pexa/comments/POL-001/2030-01-01-z.json");

  std::vector<std::string> files;
  for (const Comment& c : list_comments(OpenedRepository(repo))) files.push_back(c.file);
  // Newest date first, and within one day the file names run backwards, so b comes before a. These
  // files were never committed, which shows that the listing reads the work tree.
  EXPECT_EQ(files, (std::vector<std::string>{".pexa/comments/PRO-002/2026-02-01-a.json",
                                             ".pexa/comments/POL-001/2026-01-01-b.json",
                                             ".pexa/comments/POL-001/2026-01-01-a.json"}));
}

TEST_F(CommentsTest, TriageSetsAndClearsTheResolution) {
  Comment c = add_comment(RepositoryOnFirstUse(repo), "POL-001", "suggestion", "Add a table", "2026-03-01");
  // Keys the reader does not know are dropped when triage writes the file back.
  std::string content = test::read_file(repo / c.file);
  // Position 1 is right behind the opening brace. The pretty form goes on with a line feed there,
  // so the file stays valid JSON with one more member.
  content.insert(1, "\n  \"future\": true,");
  test::write_file(repo / c.file, content);

  // The two optional texts are treated differently: a note of blanks alone counts as none, while
  // the reference is kept with its blanks.
  Comment r = triage_comment(RepositoryOnFirstUse(repo), c.file, "resolved", std::string(" \t "),
                             std::string(" REC-001 "), "2026-03-05");
  EXPECT_EQ(r.status, "resolved");
  EXPECT_EQ(r.resolved_by, "Mia Example");
  EXPECT_EQ(r.resolved_on, "2026-03-05");
  EXPECT_FALSE(r.resolution_note);
  EXPECT_EQ(r.resolution_ref, " REC-001 ");
  EXPECT_EQ(git("log -1 --format=%s"), "Triage comment on POL-001");
  EXPECT_EQ(test::read_file(repo / c.file).find("future"), std::string::npos);
  EXPECT_EQ(status(), "");

  // Each triage replaces the whole resolution. The reference from the call before is gone because
  // this call passes none.
  Comment n = triage_comment(RepositoryOnFirstUse(repo), c.file, "adopted", std::string("  Done  "),
                             std::nullopt, "2026-03-06");
  EXPECT_EQ(n.resolution_note, "Done");
  EXPECT_FALSE(n.resolution_ref);

  // Going back to "open" clears all four resolution fields, and the note and reference passed
  // along are dropped.
  Comment open = triage_comment(RepositoryOnFirstUse(repo), c.file, "open", std::string("ignored"),
                                std::string("x"), "2026-03-07");
  EXPECT_EQ(open.status, "open");
  EXPECT_FALSE(open.resolved_by || open.resolved_on || open.resolution_note || open.resolution_ref);
  EXPECT_EQ(stored_comment_from_text(test::read_file(repo / c.file)).status, "open");
  EXPECT_EQ(list_comments(OpenedRepository(repo)).at(0), open);

  EXPECT_EQ(kind_of([&] {
              triage_comment(RepositoryOnFirstUse(repo), c.file, "closed", std::nullopt, std::nullopt,
                             "2026-03-07");
            }),
            ErrorKind::CommentInvalid);
}

TEST_F(CommentsTest, TriageTakesOnlyACommentFileOfTheWorkTree) {
  Comment c = add_comment(RepositoryOnFirstUse(repo), "POL-001", "comment", "x", "2026-03-01");
  // Cuts the last four letters and keeps the dot, so "x.json" would become "x.JSON".
  const std::string upper = c.file.substr(0, c.file.size() - 4) + "JSON";
  fs::rename(repo / c.file, repo / upper);
  EXPECT_EQ(
      triage_comment(RepositoryOnFirstUse(repo), upper, "resolved", std::nullopt, std::nullopt, "2026-03-02")
          .status,
      "resolved");

  fs::create_directories(dir / "outside");
  test::write_file(dir / "outside" / "x.json", test::read_file(repo / upper));
  fs::create_directories(repo / ".pexa/commentsX/POL-001");
  // This folder's path begins with the same letters as ".pexa/comments", so comparing bare
  // prefixes would let it pass. The folder name has to match as a whole.
  test::write_file(repo / ".pexa/commentsX/POL-001/a.json", test::read_file(repo / upper));
  fs::create_symlink(dir / "outside" / "x.json", repo / ".pexa/comments/POL-001/link.json");
  test::write_file(repo / ".pexa/comments/POL-001/bad.json", "[]");

  struct Case {
    std::string file;
    ErrorKind expected;
  };
  // A path must have exactly one document folder and one JSON file below .pexa/comments, without
  // dot segments. missing.json and bad.json pass that test and fail later, when the file is read
  // and when it is parsed, hence their different kinds.
  const std::vector<Case> cases = {
      {".pexa/comments/POL-001/../../../outside/x.json", ErrorKind::InvalidPath},
      {".pexa/comments/../commentsX/POL-001/a.json", ErrorKind::InvalidPath},
      {".pexa/commentsX/POL-001/a.json", ErrorKind::InvalidPath},
      {(dir / "outside" / "x.json").string(), ErrorKind::InvalidPath},
      {".pexa/comments/POL-001/./a.json", ErrorKind::InvalidPath},
      {".pexa/comments/a.json", ErrorKind::InvalidPath},
      {".pexa/comments/POL-001/sub/a.json", ErrorKind::InvalidPath},
      {".pexa/comments/POL-001/a.txt", ErrorKind::InvalidPath},
      {".pexa/comments", ErrorKind::InvalidPath},
      {".pexa/comments/POL-001/link.json", ErrorKind::InvalidPath},
      {".pexa/comments/POL-001/missing.json", ErrorKind::ReadFailed},
      {".pexa/comments/POL-001/bad.json", ErrorKind::ReleaseInvalid},
  };
  const std::string before = head();
  const std::string outside_before = test::read_file(dir / "outside" / "x.json");
  for (const Case& t : cases) {
    EXPECT_EQ(kind_of([&] {
                triage_comment(RepositoryOnFirstUse(repo), t.file, "promoted", std::nullopt, std::nullopt,
                               "2026-03-02");
              }),
              t.expected)
        << t.file;
  }
  EXPECT_EQ(head(), before);
  EXPECT_EQ(test::read_file(dir / "outside" / "x.json"), outside_before);

  // The file named here was triaged successfully above, so only the branch can be the reason for
  // this refusal.
  git("checkout -q -b wip/POL-001");
  EXPECT_EQ(kind_of([&] {
              triage_comment(RepositoryOnFirstUse(repo), upper, "open", std::nullopt, std::nullopt,
                             "2026-03-02");
            }),
            ErrorKind::NotOnReleasedBranch);
}

}  // namespace
