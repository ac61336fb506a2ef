/*
 * Tests how action items are read out of Markdown, in three widening steps: the grammar of one
 * line, a whole body with its line ends and JSON form, and the listing of a repository. The first
 * two call collect through a helper that gives every item the same document. The last builds a
 * repository with released records, local drafts and a draft known only through a remote-tracking
 * ref, then compares the flattened listing before and after the work tree is changed.
 */
#include "authoring/actions.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;

namespace {

const std::string kDash = " \xE2\x80\x94 ";  // " — "
const std::string kDot = " \xC2\xB7 ";       // " · "

// Reads `body` as the released document REC-001 titled "Audit", so expected items differ only in
// what the line itself says.
std::vector<ActionItem> items_of(const std::string& body) {
  std::vector<ActionItem> out;
  collect(body, "REC-001", std::string("Audit"), false, out);
  return out;
}

TEST(ActionLine, Grammar) {
  struct Case {
    std::string line;
    // nullopt means that the line must give no item at all.
    std::optional<ActionItem> expected;  // doc fields filled in below
  };
  auto item = [](std::string text, std::optional<std::string> owner, std::optional<std::string> due,
                 bool done) {
    return ActionItem{"REC-001", "Audit", std::move(text), std::move(owner), std::move(due), done, false};
  };
  // After the dash, a lone piece shaped like a date is the due date and any other is the owner:
  // "31.03.2025" becomes an owner, while "2025-99-99" is a due date because only its shape is
  // looked at. Blank pieces count as absent. The bold text must be closed and not empty, keeps its
  // inner blanks and single asterisks, and words after it are dropped. The bullet must be "- " at
  // the very start of the line.
  const std::vector<Case> cases = {
      {"- [ ] **Check supplier list**" + kDash + "QA lead" + kDot + "2025-03-31",
       item("Check supplier list", "QA lead", "2025-03-31", false)},
      {"- [x] **Train staff**" + kDash + "2025-03-31", item("Train staff", std::nullopt, "2025-03-31", true)},
      {"- [X] **Train staff**" + kDash + "QA lead", item("Train staff", "QA lead", std::nullopt, true)},
      {"- [ ] **Train staff**" + kDash + "31.03.2025",
       item("Train staff", "31.03.2025", std::nullopt, false)},
      {"- [ ] **Train staff**" + kDash + " " + kDot + "2025-03-31",
       item("Train staff", std::nullopt, "2025-03-31", false)},
      {"- [ ] **Train staff** \xE2\x80\x94", item("Train staff", std::nullopt, std::nullopt, false)},
      {"- [ ] **Train staff**" + kDash + "  \t", item("Train staff", std::nullopt, std::nullopt, false)},
      {"- [ ] **Train staff**" + kDash + "2025-99-99",
       item("Train staff", std::nullopt, "2025-99-99", false)},
      // Trailing white space goes first, so a separator at the very end is no separator.
      {"- [ ] **Train staff**" + kDash + " Ann " + kDot + "  ",
       item("Train staff", "Ann  \xC2\xB7", std::nullopt, false)},
      {"- [ ] **a*b** and more words", item("a*b", std::nullopt, std::nullopt, false)},
      {"- [ ] ** spaced ** \t ", item(" spaced ", std::nullopt, std::nullopt, false)},
      {"- [ ] ****", std::nullopt},
      {"- [ ] **", std::nullopt},
      {"- [ ] **unclosed", std::nullopt},
      {"  - [ ] **Indented**", std::nullopt},
      {"* [ ] **Asterisk bullet**", std::nullopt},
      {"- [y] **Other box**", std::nullopt},
      {"- [ ]**No blank**", std::nullopt},
      {"- [ ] plain text", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<ActionItem> got = items_of(c.line);
    if (!c.expected) {
      EXPECT_TRUE(got.empty()) << c.line;
      continue;
    }
    // ASSERT ends the test here when nothing was read, so got[0] below is not reached on an empty
    // vector.
    ASSERT_EQ(got.size(), 1u) << c.line;
    EXPECT_EQ(got[0], *c.expected) << c.line;
  }
}

TEST(ActionLine, LineEndsAndOrderAndJson) {
  const std::string lf =
      "# Audit\n- [ ] **One**" + kDash + "Ann\n\ntext\n- [x] **Two**\n> - [ ] **Quoted**\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::vector<ActionItem> a = items_of(lf);
  // Three lines carry a checkbox, but the quoted one does not start with the bullet and is left
  // out.
  ASSERT_EQ(a.size(), 2u);
  EXPECT_EQ(a[0].text, "One");
  EXPECT_EQ(a[1].text, "Two");
  // Equal items also mean that no "\r" stays behind in a field, such as the owner "Ann" at the end
  // of its line.
  EXPECT_EQ(items_of(crlf), a);
  EXPECT_EQ(items_of("- [ ] **Last line without end**").size(), 1u);

  // The exact text fixes the key order and shows that a missing due date is written as null, not
  // left out.
  nlohmann::ordered_json j = a[0];
  EXPECT_EQ(j.dump(),
            R"({"doc_id":"REC-001","doc_title":"Audit","text":"One","owner":"Ann","due":null,"done":false,)"
            R"("draft":false})");
}

TEST(ListActions, ReleasedRecordsFirstThenDraftsIncludingRemoteOnes) {
  test::TempDir dir;
  auto doc = [](const std::string& id, const std::string& status, const std::string& body) {
    return "---\ndoc_id: " + id + "\ntitle: T " + id + "\nversion: \"1.0\"\nstatus: " + status + "\n---\n" +
           body;
  };
  // The retired record and the policy have well-formed action lines too, so only their status or
  // kind of document can keep them out of the listing.
  const fs::path repo = test::make_repo_with_files(
      dir / "repo",
      {{"REC-002.md", doc("REC-002", "released", "- [ ] **Second**\n")},
       {"REC-001.md", doc("REC-001", "released", "- [x] **First**" + kDash + "Bo\n- [ ] **More**\n")},
       {"REC-003.md", doc("REC-003", "retired", "- [ ] **Retired**\n")},
       {"POL-001.md", doc("POL-001", "released", "- [ ] **Not a record**\n")}});
  // A local draft of a new record, and one that exists only on the company remote.
  test::git(repo, "checkout -q -b wip/REC-004");
  test::commit_files(repo, {{"REC-004.md", doc("REC-004", "draft", "- [ ] **Local draft**\n")}}, "Draft");
  // Branches from main, not from the draft before it, so this commit does not carry REC-004.
  test::git(repo, "checkout -q -b remote-only main");
  test::commit_files(repo, {{"REC-005.md", doc("REC-005", "draft", "- [ ] **Remote draft**\n")}}, "Draft");
  // Creates the remote-tracking ref directly, with no remote or fetch needed. Once the local
  // branch is deleted below, this ref alone leads to the REC-005 draft.
  test::git(repo, "update-ref refs/remotes/origin/wip/REC-005 remote-only");
  test::git(repo, "checkout -q -b wip/POL-002 main");
  test::commit_files(repo, {{"POL-002.md", doc("POL-002", "draft", "- [ ] **Policy draft**\n")}}, "Draft");
  // Git refuses to delete the branch that is checked out, so another one is checked out first.
  test::git(repo, "checkout -q main");
  test::git(repo, "branch -D remote-only");
  // Released after the policy draft began, so that draft's work tree lacks it.
  test::commit_files(repo, {{"REC-006.md", doc("REC-006", "released", "- [ ] **Sixth**\n")}}, "Release");

  // Flattens each item to "id:text:state:title", with "-" for a missing title, and opens the
  // repository anew for each listing.
  auto listed = [&] {
    std::vector<std::string> seen;
    for (const ActionItem& i : list_actions(OpenedRepository(repo))) {
      seen.push_back(i.doc_id + ":" + i.text + ":" + (i.draft ? "draft" : "released") + ":" +
                     i.doc_title.value_or("-"));
    }
    return seen;
  };
  // Released records come by id, then drafts by id; items of one document keep their order in the
  // body, "First" before "More".
  const std::vector<std::string> expected{
      "REC-001:First:released:T REC-001",    "REC-001:More:released:T REC-001",
      "REC-002:Second:released:T REC-002",   "REC-006:Sixth:released:T REC-006",
      "REC-004:Local draft:draft:T REC-004", "REC-005:Remote draft:draft:T REC-005"};
  EXPECT_EQ(listed(), expected);
  // With a draft checked out the released records are still read as released.
  test::git(repo, "checkout -q wip/POL-002");
  test::write_file(repo / "REC-001.md", doc("REC-001", "released", "- [ ] **Edited on disk**\n"));
  // Neither the missing REC-006 nor the edited REC-001 in this work tree shows up, so released
  // records are not read from the files on disk.
  EXPECT_EQ(listed(), expected);

  EXPECT_THROW(list_actions(OpenedRepository(dir / "nowhere", ErrorKind::GitFailed)), CoreError);
}

}  // namespace
