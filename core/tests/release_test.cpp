// The main road of a document, two people on one machine: each has their own credential store and
// device key, swapped in between steps as a second computer would hold them.
#include "authoring/release.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "authoring/approve.h"
#include "authoring/comments.h"
#include "authoring/create.h"
#include "authoring/save.h"
#include "base/credential_store.h"
#include "base/error.h"
#include "company/company.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/records.h"
#include "signing/registry.h"
#include "signing/verify.h"
#include "store/document.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace {

namespace fs = std::filesystem;
namespace test = pexa::test;
using pexa::ErrorKind;
using test::sh_quote;

// Runs the call and hands back the kind of the CoreError it throws. A call that returns normally
// is recorded through ADD_FAILURE, so the value returned after it only satisfies the signature:
// even a test expecting NotInGitRepo would still fail. Exceptions of other types are not caught
// here and end the test.
ErrorKind kind_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const pexa::CoreError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no failure";
  return ErrorKind::NotInGitRepo;
}

constexpr std::int64_t kMarch1 = 1772323200;  // 2026-03-01T00:00:00Z

// Shared ground for the tests: two credential stores, the public key line each store yields, and
// one repository under a temporary directory. Helpers that run git or build paths read repo_, so
// make_company, or a direct assignment to repo_, must come before them.
class Road : public ::testing::Test {
 protected:
  void SetUp() override {
    ada_store_ = pexa::make_memory_credential_store();
    bo_store_ = pexa::make_memory_credential_store();
    // Each public key has to be read while its owner's store is installed. Ada is taken second on
    // purpose of order: her store is the one left active, so a test that switches nobody signs as
    // Ada.
    as_bo();
    bo_line_ = pexa::device_public_key();
    as_ada();
    ada_line_ = pexa::device_public_key();
  }
  void as_ada() { use(ada_store_); }
  void as_bo() { use(bo_store_); }
  // Swapping the store is not enough on its own, because the device key is cached in the process.
  // Without the reset, a key loaded from the previous person's store could go on signing for the
  // next one.
  void use(const std::shared_ptr<pexa::CredentialStore>& store) {
    pexa::set_credential_store(store);
    pexa::reset_device_key_cache_for_tests();
  }

  // A company whose policy needs `approvals` people, with both signers trusted as approvers.
  fs::path make_company(std::uint32_t approvals, std::map<std::string, std::string> extra = {}) {
    pexa::CompanySettings company;
    company.name = "Acme";
    company.review_policy.required_approver_count = approvals;
    // extra is taken by value, so the caller's map stays as it was. These two assignments replace
    // any entry the caller gave for the company file or the trust list; other files are passed
    // through to the first content of the repository.
    extra[pexa::kCompanyFile] = pexa::company_pretty(company);
    extra[pexa::kSignersFile] = pexa::signers_pretty(
        {entry("Ada Approver", "approver", ada_line_), entry("Bo Checker", "approver", bo_line_)});
    repo_ = test::make_repo_with_files(tmp_ / "company", extra);
    return repo_;
  }

  static pexa::Signer entry(const std::string& name, const std::string& role, const std::string& key) {
    pexa::Signer s;
    s.name = name;
    s.role = pexa::RoleWord::read(role);
    s.public_key = key;
    return s;
  }

  // The returned text comes without its final newline, which is why callers compare it directly
  // with strings such as "Update POL-001" and why the tag message further down gets a newline
  // added back.
  std::string git(const std::string& args) const { return test::git(repo_, args); }
  std::string tip(const std::string& ref) const { return git("rev-parse " + ref); }
  std::string branch() const { return pexa::current_branch(repo_).value_or("(none)"); }
  // Asks for the exit status instead of the output, since a ref that does not exist is a valid
  // answer here and not a failed command. The -q keeps git quiet in that case.
  bool has_ref(const std::string& ref) const {
    return test::git_status(repo_, "rev-parse --verify -q " + sh_quote(ref)).status == 0;
  }
  fs::path doc(const std::string& id) const { return repo_ / (id + ".md"); }

  // Always releases POL-001 as Ada, and installs her store first, so it is correct after any other
  // signer was active. Only the date text varies: the timestamp stays at 14 days after 1 March,
  // that is 15 March 2026, even when `on` names a day in April or May.
  pexa::ReleasedDocument release(const std::string& on,
                                 const std::optional<std::string>& note = std::nullopt) {
    as_ada();
    return pexa::release_document(pexa::RepositoryOnFirstUse(repo_), doc("POL-001"), "Ada Approver",
                                  pexa::Role::Approver, on, kMarch1 + 86400 * 14, note);
  }
  // Switches to Bo's key for the one approval and back to Ada afterwards, so the steps that follow
  // sign as her. The fixed time kMarch1 is what later appears in the head as "Bo Checker
  // (2026-03-01)", for each version he approves.
  void approve_as_bo(const std::string& id) {
    as_bo();
    pexa::approve_document(pexa::RepositoryOnFirstUse(repo_), doc(id), "Bo Checker", pexa::Role::Approver,
                           kMarch1);
    as_ada();
  }

  // Every given commit judged by git with the two device keys as allowed signers.
  void expect_signed(const std::vector<std::string>& commits) {
    const fs::path allowed = tmp_ / "allowed_commits";
    // Both keys stand under the same address, so a commit passes whichever of the two people
    // signed it. This proves that a commit carries a valid signature from one of these keys, not
    // which person made it.
    test::write_file(allowed, std::string(PEXA_NOREPLY_EMAIL) + " " + ada_line_ + "\n" + PEXA_NOREPLY_EMAIL +
                                  " " + bo_line_ + "\n");
    for (const std::string& c : commits) {
      auto r =
          test::run_status("cd " + sh_quote(repo_.string()) +
                           " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c gpg.format=ssh -c "
                           "gpg.ssh.allowedSignersFile=" +
                           sh_quote(allowed.string()) + " verify-commit " + c + " 2>&1");
      EXPECT_EQ(r.status, 0) << c << ": " << r.output;
    }
  }
  // Splits the output of rev-list into one hash per entry. The last line has no newline, so a
  // failed find falls back to the end of the text: "aaa\nbbb" gives 0 to 3, then 4 to 7, and start
  // becomes 8, which ends the loop. Empty output gives an empty vector. The range is passed
  // unquoted so that "wip/POL-001 ^main" reaches git as two arguments.
  std::vector<std::string> commits(const std::string& range) const {
    std::vector<std::string> out;
    std::string list = git("rev-list " + range);
    std::size_t start = 0;
    while (start < list.size()) {
      std::size_t end = list.find('\n', start);
      if (end == std::string::npos) end = list.size();
      out.push_back(list.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  // Declared first and therefore destroyed last. The repository and the files written for
  // signature checks all live below this directory.
  test::TempDir tmp_;
  std::shared_ptr<pexa::CredentialStore> ada_store_, bo_store_;
  std::string ada_line_, bo_line_;
  fs::path repo_;
};

}  // namespace

TEST_F(Road, CreateSaveApproveReleaseNewVersionAndRetire) {
  // Two approvals are required, which lets this test show the releaser counted as one of them and
  // Bo as the other.
  make_company(2);
  const std::string start = tip("main");

  pexa::CreatedDocument created =
      pexa::create_document(pexa::RepositoryOnFirstUse(repo_), "POL", "Quality policy", "Ada Approver",
                            "2026-03-01", std::nullopt, "quality-policy", "en", std::nullopt);
  EXPECT_EQ(created.doc_id, "POL-001");
  EXPECT_EQ(created.branch, "wip/POL-001");
  EXPECT_EQ(created.path, doc("POL-001").string());

  // Template guidance blocks the release, approvals or not, and nothing moves.
  EXPECT_EQ(kind_of([&] { release("2026-03-15"); }), ErrorKind::GuidanceRemains);
  EXPECT_EQ(branch(), "wip/POL-001");
  EXPECT_EQ(tip("main"), start);

  // The new body replaces the template text, which removes the guidance that blocked the release.
  // The values "5.2" and "Leadership" are checked again in the released head, to show that they
  // survive the release.
  pexa::save_document(pexa::RepositoryOnFirstUse(repo_), doc("POL-001"),
                      "# Quality policy\n\nWe deliver what we promise.\n", {"5.2"}, std::string("Leadership"),
                      std::nullopt, "Ada Approver");
  EXPECT_EQ(git("log -1 --format=%s"), "Update POL-001");
  // The releaser alone is one of the two.
  EXPECT_EQ(kind_of([&] { release("2026-03-15"); }), ErrorKind::ApprovalsMissing);
  EXPECT_EQ(branch(), "wip/POL-001");

  approve_as_bo("POL-001");
  // The draft's commits and tip must be collected before the release, because a successful release
  // deletes the wip branch and the name could no longer be resolved.
  const std::vector<std::string> draft_commits = commits("wip/POL-001 ^main");
  const std::string draft_head = tip("wip/POL-001");
  // The blanks and the newline around the note are deliberate: the head must later hold exactly
  // "First release".
  pexa::ReleasedDocument released = release("2026-03-15", std::string("  First release \n"));
  EXPECT_EQ(released.doc_id, "POL-001");
  EXPECT_EQ(released.version, "1.0");
  EXPECT_EQ(released.path, doc("POL-001").string());
  EXPECT_EQ(branch(), "main");
  EXPECT_FALSE(has_ref("refs/heads/wip/POL-001"));
  EXPECT_EQ(git("log -1 --format=%s main"), "Release POL-001 v1.0");
  EXPECT_EQ(git("status --porcelain"), "");

  pexa::DocumentMeta head = pexa::read_meta(doc("POL-001"));
  EXPECT_EQ(head.status, pexa::DocStatus::Released);
  EXPECT_EQ(head.version, "1.0");
  EXPECT_EQ(head.approved_by, "Ada Approver");
  EXPECT_EQ(head.approved_at, "2026-03-15");
  // Bo is listed with the day of his approval, while Ada, who released, stands in approved_by. The
  // next review falls twelve months after the release date: 2026-03-15 gives 2027-03-15.
  EXPECT_EQ(head.also_approved_by, std::vector<std::string>{"Bo Checker (2026-03-01)"});
  EXPECT_EQ(head.next_review, "2027-03-15");
  EXPECT_EQ(head.change_note, "First release");
  EXPECT_EQ(head.process, "Leadership");
  EXPECT_EQ(head.addresses, std::vector<std::string>{"5.2"});

  // The tag's record binds the whole released file; ssh-keygen judges its signature against the
  // trust list.
  const std::string message = git("for-each-ref --format='%(contents)' refs/tags/release/POL-001/1.0") + "\n";
  auto parts = pexa::split_release_text(message);
  ASSERT_TRUE(parts);
  auto record = pexa::read_release_record(parts->record);
  ASSERT_TRUE(record);
  // The file is piped straight from git into sha256sum, because going through the git helper would
  // lose the final newline and change the hash. The output starts with 64 hex digits followed by a
  // file name, hence the cut at 64.
  const std::string sha =
      test::run("cd " + sh_quote(repo_.string()) + " && git show main:POL-001.md | sha256sum");
  EXPECT_EQ(record->content_sha256, sha.substr(0, 64));
  // The record also names the draft commit it was made from, which keeps that tie readable after
  // the branch is gone.
  EXPECT_EQ(record->draft_head, draft_head);
  // One approval, not two: the releaser is held separately as approver_name, and the two together
  // meet the policy of two people.
  EXPECT_EQ(record->approvals.size(), 1u);
  EXPECT_EQ(record->approver_name, "Ada Approver");
  EXPECT_EQ(
      test::git(repo_, "cat-file -p release/POL-001/1.0")
              .find("tagger Ada Approver <" + std::string(PEXA_NOREPLY_EMAIL) + ">") != std::string::npos,
      true);
  std::string allowed;
  for (const pexa::Signer& s : pexa::read_signers(pexa::OpenedRepository(repo_))) {
    std::string principal = s.name;
    // Fields in an allowed signers file are separated by blanks, so a name with a space would be
    // cut apart. "Ada Approver" becomes "Ada_Approver", the same spelling that is passed with -I
    // below.
    for (char& c : principal) c = c == ' ' ? '_' : c;
    allowed += principal + " " + s.public_key + "\n";
  }
  test::write_file(tmp_ / "allowed_release", allowed);
  test::write_file(tmp_ / "record", parts->record);
  test::write_file(tmp_ / "record.sig", parts->armour);
  // This check uses ssh-keygen alone, independent of the project's own verifier. The namespace
  // given with -n has to equal the one used when signing, and the signed record is read from
  // standard input, so even one changed byte in it would make the command fail.
  auto verified =
      test::run_status("ssh-keygen -Y verify -f " + sh_quote((tmp_ / "allowed_release").string()) +
                       " -I Ada_Approver -n pexa.release.v1 -s " + sh_quote((tmp_ / "record.sig").string()) +
                       " < " + sh_quote((tmp_ / "record").string()) + " 2>&1");
  EXPECT_EQ(verified.status, 0) << verified.output;

  pexa::VerificationResult v = pexa::test::verify_file(doc("POL-001"));
  EXPECT_EQ(v.status, pexa::VerificationStatus::Verified);
  // The result lists the people who approved besides the releaser, so Ada is absent from it.
  EXPECT_EQ(v.approver_names, std::vector<std::string>{"Bo Checker"});

  // Covers the draft's commits, gathered before the branch was removed, together with the release
  // commit now at the tip of main.
  std::vector<std::string> ours = draft_commits;
  ours.push_back(tip("main"));
  expect_signed(ours);

  // New version 1.1: a fresh draft; a second one is refused, and so is a retirement meanwhile.
  pexa::CreatedDocument next = pexa::start_new_version(pexa::RepositoryOnFirstUse(repo_), doc("POL-001"),
                                                       "minor", "Ada Approver", "2026-04-01");
  EXPECT_EQ(next.branch, "wip/POL-001");
  EXPECT_EQ(git("log -1 --format=%s"), "Start POL-001 v1.1");
  head = pexa::read_meta(doc("POL-001"));
  EXPECT_EQ(head.version, "1.1");
  EXPECT_EQ(head.status, pexa::DocStatus::Draft);
  EXPECT_EQ(head.created, "2026-04-01");
  // A new draft must not carry over the facts of the previous release; one leftover among the four
  // makes this fail. The list of further approvers is different: it still holds Bo's old entry in
  // the draft.
  EXPECT_FALSE(head.approved_by || head.approved_at || head.next_review || head.change_note);
  EXPECT_EQ(head.also_approved_by, std::vector<std::string>{"Bo Checker (2026-03-01)"});
  // Taken so that the refused second start can be shown to leave the existing draft where it was.
  const std::string before = tip("wip/POL-001");
  EXPECT_EQ(kind_of([&] {
              pexa::start_new_version(pexa::RepositoryOnFirstUse(repo_), doc("POL-001"), "major", "Ada",
                                      "2026-04-01");
            }),
            ErrorKind::DraftExists);
  EXPECT_EQ(tip("wip/POL-001"), before);

  approve_as_bo("POL-001");
  // A note made only of blanks counts as no note, so the released head has no change_note at all
  // instead of an empty one.
  released = release("2026-04-02", std::string("   "));
  EXPECT_EQ(released.version, "1.1");
  EXPECT_TRUE(has_ref("refs/tags/release/POL-001/1.1"));
  EXPECT_FALSE(pexa::read_meta(doc("POL-001")).change_note);

  // Retirement: a reason is required; the draft is the next major version and, once released,
  // retires the document.
  EXPECT_EQ(kind_of([&] {
              pexa::retire_document(pexa::RepositoryOnFirstUse(repo_), doc("POL-001"), " \t ", "Ada",
                                    "2026-05-01");
            }),
            ErrorKind::RetireReasonRequired);
  pexa::retire_document(pexa::RepositoryOnFirstUse(repo_), doc("POL-001"), "  Replaced by the handbook ",
                        "Ada Approver", "2026-05-01");
  EXPECT_EQ(git("log -1 --format=%s"), "Start retirement of POL-001 v2.0");
  head = pexa::read_meta(doc("POL-001"));
  EXPECT_EQ(head.version, "2.0");
  EXPECT_EQ(head.retired_reason, "Replaced by the handbook");
  // The draft already holds the reason but no retirement date, since the document is retired only
  // by the release. That release fills in 2026-05-02, the date passed to it, and not 2026-05-01,
  // when the retirement was started.
  EXPECT_FALSE(head.retired_on);
  approve_as_bo("POL-001");
  released = release("2026-05-02");
  EXPECT_EQ(released.version, "2.0");
  EXPECT_EQ(git("log -1 --format=%s main"), "Retire POL-001 v2.0");
  head = pexa::read_meta(doc("POL-001"));
  EXPECT_EQ(head.status, pexa::DocStatus::Retired);
  EXPECT_EQ(head.retired_on, "2026-05-02");
  // A retired document has nothing left to review, so the date that an ordinary release would set
  // stays absent.
  EXPECT_FALSE(head.next_review);
  EXPECT_EQ(pexa::test::verify_file(doc("POL-001")).status, pexa::VerificationStatus::Verified);

  const std::string main_tip = tip("main");
  // The document is already retired, so a second retirement is refused before main moves.
  EXPECT_EQ(kind_of([&] {
              pexa::retire_document(pexa::RepositoryOnFirstUse(repo_), doc("POL-001"), "again", "Ada",
                                    "2026-06-01");
            }),
            ErrorKind::NotInForce);
  EXPECT_EQ(tip("main"), main_tip);
  // Checks the signatures over the whole road: every commit reachable from the final main but not
  // from the state before the first document.
  expect_signed(commits(main_tip + " ^" + start));
}

TEST_F(Road, ReleaseFromAnotherDocumentsBranchIsRefused) {
  make_company(1);
  pexa::create_document(pexa::RepositoryOnFirstUse(repo_), "POL", "One", "Ada", "2026-03-01", std::nullopt,
                        std::nullopt, "en", std::nullopt);
  const std::string pol = tip("wip/POL-001");
  pexa::create_document(pexa::RepositoryOnFirstUse(repo_), "PRO", "Two", "Ada", "2026-03-01", std::nullopt,
                        std::nullopt, "en", std::nullopt);
  // The head claims POL-001 while the checked-out branch is wip/PRO-001, left there by the second
  // create_document. Both release and save must notice the mismatch, or work on one document could
  // land in another one's draft. The file is never added to git, so it also survives the later
  // switch to main.
  test::write_file(repo_ / "Stray.md", "---\ndoc_id: POL-001\ntitle: One\n---\n# One\n");
  EXPECT_EQ(kind_of([&] {
              pexa::release_document(pexa::RepositoryOnFirstUse(repo_), repo_ / "Stray.md", "Ada",
                                     pexa::Role::Approver, "2026-03-02", kMarch1, {});
            }),
            ErrorKind::NotADraft);
  EXPECT_EQ(kind_of([&] {
              pexa::save_document(pexa::RepositoryOnFirstUse(repo_), repo_ / "Stray.md", "x", {},
                                  std::nullopt, std::nullopt, "Ada");
            }),
            ErrorKind::NotADraft);
  EXPECT_EQ(tip("wip/POL-001"), pol);
  EXPECT_EQ(branch(), "wip/PRO-001");

  // On the released branch nothing is a draft.
  pexa::switch_to_branch(pexa::OpenedRepository(repo_), "main");
  EXPECT_EQ(kind_of([&] {
              pexa::release_document(pexa::RepositoryOnFirstUse(repo_), repo_ / "Stray.md", "Ada",
                                     pexa::Role::Approver, "2026-03-02", kMarch1, {});
            }),
            ErrorKind::NotADraft);
}

TEST_F(Road, AnExistingTagIsNeverReplaced) {
  make_company(1);
  pexa::create_document(pexa::RepositoryOnFirstUse(repo_), "POL", "One", "Ada", "2026-03-01", std::nullopt,
                        std::nullopt, "en", std::nullopt);
  // Puts the tag that a first release would create in place beforehand, on main. The draft was
  // created without a template and one approver is enough, so neither guidance nor approvals stop
  // the release, and the existing tag is what it runs into.
  git("tag -a -m someone release/POL-001/1.0 main");
  const std::string tag = tip("refs/tags/release/POL-001/1.0");
  const std::string main_tip = tip("main");
  EXPECT_EQ(kind_of([&] { release("2026-03-02"); }), ErrorKind::GitFailed);
  EXPECT_EQ(tip("refs/tags/release/POL-001/1.0"), tag);
  EXPECT_EQ(tip("main"), main_tip);
  // The failure must also bring the user back to the draft with a clean work tree, not leave them
  // on main halfway through.
  EXPECT_EQ(branch(), "wip/POL-001");
  EXPECT_EQ(git("status --porcelain"), "");
}

TEST_F(Road, AFailureOnTheReleasedBranchPutsEverythingBack) {
  // The released line holds "assets" as a link out of the work tree: the release must not write
  // through it, and must leave the draft checked out as it was.
  fs::create_directories(tmp_ / "outside");
  make_company(1);
  // The link target is relative to the repository at tmp_/company, so it leads to tmp_/outside. It
  // is committed on main before the draft branches off, which means that checking out main brings
  // the link back.
  fs::create_symlink("../outside", repo_ / "assets");
  git("add assets");
  git("commit -q -m link");
  pexa::create_document(pexa::RepositoryOnFirstUse(repo_), "POL", "One", "Ada", "2026-03-01", std::nullopt,
                        std::nullopt, "en", std::nullopt);
  // Removes the link on the draft only, freeing the name for a real directory with a picture in
  // it. On main "assets" is still a link, so copying assets/pic.png there would write into
  // tmp_/outside.
  git("rm -q assets");
  test::commit_files(repo_, {{"assets/pic.png", "PNG"},
                             {"POL-001.md",
                              "---\ndoc_id: POL-001\nversion: \"0.1\"\n"
                              "---\n# One\n\n![p](assets/pic.png)\n"}});
  const std::string draft = tip("wip/POL-001");
  const std::string main_tip = tip("main");

  EXPECT_EQ(kind_of([&] { release("2026-03-02"); }), ErrorKind::InvalidPath);
  EXPECT_EQ(tip("main"), main_tip);
  EXPECT_EQ(tip("wip/POL-001"), draft);
  EXPECT_EQ(branch(), "wip/POL-001");
  EXPECT_FALSE(has_ref("refs/tags/release/POL-001/1.0"));
  EXPECT_EQ(git("status --porcelain"), "");
  // The error kind alone would not prove that nothing was written first, so the link's target is
  // inspected directly. The next line checks that the draft's real assets directory came back with
  // its content.
  EXPECT_TRUE(fs::is_empty(tmp_ / "outside"));
  EXPECT_EQ(test::read_file(repo_ / "assets/pic.png"), "PNG");
}

// An audit record says the audit was held; released before its date it would report one that was
// not. On its date it is released.
TEST_F(Road, RefusesAnAuditRecordBeforeItsDate) {
  make_company(1);
  pexa::create_document(
      pexa::RepositoryOnFirstUse(repo_), "REC", "Audit Purchasing", "Ada", "2026-03-01", std::nullopt,
      std::nullopt, "en",
      pexa::RecordFacts{
          {}, std::string("PRO-001"), std::string("2026-03-05"), std::string("Ada"), {}, {}, {}});
  // No record facts are passed, so the audit date of 2026-03-05 given at creation stays in the
  // head.
  pexa::save_document(pexa::RepositoryOnFirstUse(repo_), doc("REC-001"), "# Audit Purchasing\n\nHeld.\n",
                      {"9.2"}, std::nullopt, std::nullopt, "Ada");
  const std::string main_tip = tip("main");
  // The timestamp stays at 1 March even for the release that succeeds, so the decision rests on
  // the date in `on` and not on the time passed beside it.
  auto release_on = [&](const std::string& on) {
    as_ada();
    pexa::release_document(pexa::RepositoryOnFirstUse(repo_), doc("REC-001"), "Ada", pexa::Role::Approver, on,
                           kMarch1, std::nullopt);
  };
  // The dates cover several days before, the day just before, and the previous year. 2025-12-31
  // has a later month and day than 03-05, so a comparison that ignored the year would let it
  // through.
  for (const char* early : {"2026-03-02", "2026-03-04", "2025-12-31"})
    EXPECT_EQ(kind_of([&] { release_on(early); }), ErrorKind::AuditNotYetHeld) << early;
  EXPECT_EQ(tip("main"), main_tip);
  EXPECT_EQ(branch(), "wip/REC-001");
  release_on("2026-03-05");
  EXPECT_TRUE(has_ref("refs/tags/release/REC-001/1.0"));
}

TEST_F(Road, ChecksBeforeAnythingIsWritten) {
  make_company(1);
  // The record has a closing date but nothing about effectiveness, which is the first reason for
  // refusal. The steps below remove one obstacle at a time, so that each following check is
  // reached in turn.
  pexa::create_document(pexa::RepositoryOnFirstUse(repo_), "REC", "Fix", "Ada", "2026-03-01", std::nullopt,
                        std::nullopt, "en",
                        pexa::RecordFacts{{}, {}, {}, {}, {}, std::nullopt, std::string("2026-03-01")});
  const std::string main_tip = tip("main");
  auto refused = [&](const std::string& id) {
    as_ada();
    return kind_of([&] {
      pexa::release_document(pexa::RepositoryOnFirstUse(repo_), doc(id), "Ada", pexa::Role::Approver,
                             "2026-03-02", kMarch1, std::nullopt);
    });
  };
  EXPECT_EQ(refused("REC-001"), ErrorKind::ClosureWithoutEffectiveness);

  // Saving accepts a link to a picture that does not exist; it is the release that refuses it. For
  // now the closing date still stands in the way.
  pexa::save_document(pexa::RepositoryOnFirstUse(repo_), doc("REC-001"),
                      "# Fix\n\n![gone](assets/missing.png)\n", {"10.2"}, std::nullopt, std::nullopt, "Ada");
  EXPECT_EQ(pexa::read_meta(doc("REC-001")).closed_on, "2026-03-01");  // no facts given: kept
  // An empty RecordFacts is not the same as none: nullopt keeps the facts in the head, while an
  // empty value clears them. With closed_on gone, the missing picture becomes the reason for
  // refusal.
  pexa::save_document(pexa::RepositoryOnFirstUse(repo_), doc("REC-001"),
                      "# Fix\n\n![gone](assets/missing.png)\n", {"10.2"}, std::nullopt, pexa::RecordFacts{},
                      "Ada");
  EXPECT_FALSE(pexa::read_meta(doc("REC-001")).closed_on);
  EXPECT_EQ(refused("REC-001"), ErrorKind::AssetMissing);
  EXPECT_EQ(tip("main"), main_tip);
  EXPECT_EQ(branch(), "wip/REC-001");

  // A head naming an id outside the work tree is refused without writing anything there.
  test::commit_files(repo_, {{"REC-001.md", "---\ndoc_id: ../x\nstatus: released\n---\n# x\n"}});
  EXPECT_EQ(refused("REC-001"), ErrorKind::InvalidPath);
  EXPECT_EQ(kind_of([&] {
              pexa::start_new_version(pexa::RepositoryOnFirstUse(repo_), doc("REC-001"), "minor", "Ada",
                                      "2026-03-02");
            }),
            ErrorKind::InvalidPath);
  EXPECT_EQ(kind_of([&] {
              pexa::retire_document(pexa::RepositoryOnFirstUse(repo_), doc("REC-001"), "why", "Ada",
                                    "2026-03-02");
            }),
            ErrorKind::InvalidPath);
  EXPECT_FALSE(fs::exists(tmp_ / "x.md"));
  EXPECT_FALSE(has_ref("refs/heads/wip/../x"));
  EXPECT_EQ(tip("main"), main_tip);
}

TEST(ReleasedHead, ReleaseFactsAndRetirement) {
  pexa::DocumentMeta draft;
  draft.version = "0.1";
  draft.change_note = "old note";
  draft.also_approved_by = {"Old (2020-01-01)"};
  // The draft starts with an old note and an old approver to show that both are replaced by what
  // the call passes, here nothing, and not kept or merged. Version 0.1 becomes 1.0, and 12 months
  // give the review date.
  pexa::DocumentMeta h = pexa::released_head(draft, "Ada", "2026-03-15", {}, 12, std::nullopt);
  EXPECT_EQ(h.version, "1.0");
  EXPECT_EQ(h.status, pexa::DocStatus::Released);
  EXPECT_EQ(h.next_review, "2027-03-15");
  EXPECT_TRUE(h.also_approved_by.empty());
  EXPECT_FALSE(h.change_note);
  EXPECT_EQ(pexa::released_head(draft, "Ada", "2026-03-15", {}, 6, std::string(" a b ")).next_review,
            "2026-09-15");
  EXPECT_EQ(pexa::released_head(draft, "Ada", "2026-03-15", {}, 6, std::string(" a b ")).change_note, "a b");
  // A date that cannot be read leaves the review date unset instead of raising an error.
  EXPECT_FALSE(pexa::released_head(draft, "Ada", "not a date", {}, 6, std::nullopt).next_review);

  draft.version = "2.0";
  // The presence of a reason is what turns the release into a retirement. Version 2.0 is kept as
  // it is, unlike 0.1 above, and the review date already in the draft is cleared although 12
  // months are passed.
  draft.retired_reason = "gone";
  draft.next_review = "2027-01-01";
  h = pexa::released_head(draft, "Ada", "2026-03-15", {"Bo (2026-03-01)"}, 12, std::nullopt);
  EXPECT_EQ(h.version, "2.0");
  EXPECT_EQ(h.status, pexa::DocStatus::Retired);
  EXPECT_EQ(h.retired_on, "2026-03-15");
  EXPECT_FALSE(h.next_review);
  EXPECT_EQ(h.also_approved_by, std::vector<std::string>{"Bo (2026-03-01)"});
}

TEST_F(Road, TheImportedOriginalTravelsEvenWhenTheBodyNoLongerLinksIt) {
  make_company(1);
  pexa::create_document(pexa::RepositoryOnFirstUse(repo_), "POL", "One", "Ada", "2026-03-01", std::nullopt,
                        std::nullopt, "en", std::nullopt);
  // The PDF is named only in the head and the picture only in the body, so each reaches the
  // release by its own route.
  test::commit_files(repo_, {{"assets/orig.pdf", "PDF"},
                             {"assets/pic.png", "PNG"},
                             {"POL-001.md",
                              "---\ndoc_id: POL-001\nversion: \"0.1\"\nimported_original: assets/orig.pdf\n"
                              "---\n# One\n\n![p](assets/pic.png)\n"}});
  auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };

  const auto carried = pexa::release_asset_files(pexa::OpenedRepository(repo_),
                                                 pexa::read_body(doc("POL-001")), "assets/orig.pdf");
  // Files linked from the body come first and the imported original last. When the body links the
  // original as well, it is carried once, as the size of 1 below shows. An original missing from
  // disk is an error, just like a missing linked file.
  ASSERT_EQ(carried.size(), 2u);
  EXPECT_EQ(carried[0].first, "assets/pic.png");
  EXPECT_EQ(carried[0].second, bytes("PNG"));
  EXPECT_EQ(carried[1].first, "assets/orig.pdf");
  EXPECT_EQ(carried[1].second, bytes("PDF"));
  EXPECT_EQ(
      pexa::release_asset_files(pexa::OpenedRepository(repo_), "[o](assets/orig.pdf)\n", "assets/orig.pdf")
          .size(),
      1u);
  EXPECT_EQ(kind_of([&] {
              pexa::release_asset_files(pexa::OpenedRepository(repo_), "# One\n", "assets/gone.pdf");
            }),
            ErrorKind::AssetMissing);

  release("2026-03-02");
  EXPECT_EQ(git("show main:assets/orig.pdf"), "PDF");
  EXPECT_EQ(git("show main:assets/pic.png"), "PNG");
}

TEST_F(Road, LocalChangesTheSwitchWouldOverwriteStopTheReleaseUntouched) {
  make_company(1);
  pexa::create_document(pexa::RepositoryOnFirstUse(repo_), "POL", "One", "Ada", "2026-03-01", std::nullopt,
                        std::nullopt, "en", std::nullopt);
  const std::string edited = "---\ndoc_id: POL-001\nversion: \"0.1\"\n---\n# One, edited but not saved\n";
  // Changes the file on disk without committing it. Switching to main would overwrite this text,
  // so the release has to stop, and the final check compares the file with it byte for byte.
  test::write_file(doc("POL-001"), edited);
  const std::string main_tip = tip("main");
  const std::string draft = tip("wip/POL-001");

  EXPECT_EQ(kind_of([&] { release("2026-03-02"); }), ErrorKind::GitFailed);
  EXPECT_EQ(tip("main"), main_tip);
  EXPECT_EQ(tip("wip/POL-001"), draft);
  EXPECT_EQ(branch(), "wip/POL-001");
  EXPECT_FALSE(has_ref("refs/tags/release/POL-001/1.0"));
  EXPECT_EQ(test::read_file(doc("POL-001")), edited);
}

// Someone with push access rewrote the trust list on main without the right to: it drops Ada and
// names a stranger admin. Ada's release neither re-adds her to that file nor commits it under her
// signature, and the stranger, whom the believed list does not hold, cannot release at all.
TEST_F(Road, AReleaseNeverCommitsATrustListNobodyAllowed) {
  make_company(1);
  pexa::create_document(pexa::RepositoryOnFirstUse(repo_), "POL", "One", "Ada", "2026-03-01", std::nullopt,
                        std::nullopt, "en", std::nullopt);
  auto cy_store = pexa::make_memory_credential_store();
  // Cy's store is installed before the list is built, so device_public_key in the entry yields
  // Cy's key. It stays active through the first release attempt, which is therefore made with the
  // key that the rewritten list calls admin.
  use(cy_store);
  const std::string forged_list = pexa::signers_pretty(
      {entry("Bo Checker", "approver", bo_line_), entry("Cy", "admin", pexa::device_public_key())});
  // The rewritten list has to land on main itself, so the draft is left for that one commit and
  // checked out again before anyone tries to release.
  git("checkout -q main");
  test::commit_files(repo_, {{pexa::kSignersFile, forged_list}}, "Trust list");
  const std::string forged = git("show main:.pexa-signers.json");
  const std::string forged_tip = tip("main");
  git("checkout -q wip/POL-001");

  EXPECT_EQ(kind_of([&] {
              pexa::release_document(pexa::RepositoryOnFirstUse(repo_), doc("POL-001"), "Cy",
                                     pexa::Role::Admin, "2026-03-02", kMarch1, std::nullopt);
            }),
            ErrorKind::CannotRelease);
  EXPECT_EQ(tip("main"), forged_tip);
  EXPECT_FALSE(has_ref("refs/tags/release/POL-001/1.0"));
  EXPECT_EQ(branch(), "wip/POL-001");

  // The helper switches back to Ada's key. Her release succeeds although main's list no longer
  // names her, and the diff against the first parent holds the document alone, so the rewritten
  // list is neither repaired nor taken into her commit.
  release("2026-03-02");
  EXPECT_EQ(git("diff --name-only main~1 main"), "POL-001.md");
  EXPECT_EQ(git("show main:.pexa-signers.json"), forged);
  std::vector<std::string> believed;
  // Reads the signers the project believes, not the raw file on main: Ada and Bo remain, without
  // Cy. This is also why the released document still verifies.
  for (const pexa::SignerView& s :
       pexa::list_signers(pexa::OpenedRepository(repo_, pexa::ErrorKind::GitFailed)))
    believed.push_back(s.name + " " + std::string(s.role.text()));
  EXPECT_EQ(believed, (std::vector<std::string>{"Ada Approver approver", "Bo Checker approver"}));
  EXPECT_EQ(pexa::test::verify_file(doc("POL-001")).status, pexa::VerificationStatus::Verified);
}

// Where no list is believed yet, the first release names its releaser; where the believed entry
// spells the key otherwise (another comment), the key is found and no second entry is made.
TEST_F(Road, AReleaseRegistersItsSignerOnlyWhereNoListHoldsTheKey) {
  // The same key as ada_line_ with a comment appended. The text differs but the key does not, so a
  // plain string comparison would wrongly register Ada a second time.
  const pexa::Signer spelled = entry("Ada Approver", "approver", ada_line_ + " ada@laptop");
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::vector<pexa::Signer> after;
  };
  const std::vector<Case> cases = {
      {"no trust list yet", {{"README.md", "x\n"}}, {entry("Ada Approver", "approver", ada_line_)}},
      {"the key with a comment", {{pexa::kSignersFile, pexa::signers_pretty({spelled})}}, {spelled}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The distance from the start of the vector gives the index, so the cases get their own
    // directories, case-0 and case-1. Neither repository has a company file, and Ada's release
    // alone is enough in both.
    repo_ = test::make_repo_with_files(tmp_ / ("case-" + std::to_string(&c - cases.data())), c.files);
    as_ada();
    pexa::create_document(pexa::RepositoryOnFirstUse(repo_), "POL", "One", "Ada", "2026-03-01", std::nullopt,
                          std::nullopt, "en", std::nullopt);
    release("2026-03-02");
    EXPECT_EQ(pexa::signers_from_text(git("show main:.pexa-signers.json")), c.after);
    EXPECT_EQ(pexa::test::verify_file(doc("POL-001")).status, pexa::VerificationStatus::Verified);
  }
}

// The credential store lost the key the identity was set up with and made a new one: every signed
// write refuses until the identity is set up again, and no entry is added for the new key.
TEST_F(Road, ASigningKeyOtherThanTheIdentitysIsRefusedByEverySignedWrite) {
  make_company(1);
  pexa::create_document(pexa::RepositoryOnFirstUse(repo_), "POL", "One", "Ada", "2026-03-01", std::nullopt,
                        std::nullopt, "en", std::nullopt);
  // Records Ada's original key as the one the identity expects. The line is copied into the
  // lambda, so the expectation stays fixed while the store behind ada_store_ is exchanged.
  pexa::set_expected_device_key([line = ada_line_] { return std::optional<std::string>(line); });
  // The expected key is global to the process. Clearing it in a destructor also covers the early
  // return of a failed ASSERT, so later tests do not inherit the expectation.
  struct Forget {
    ~Forget() { pexa::set_expected_device_key(nullptr); }
  } forget;
  const auto kept_store = ada_store_;
  // The member itself is replaced, not just the active store, because release() calls as_ada() and
  // would otherwise bring the old key back.
  ada_store_ = pexa::make_memory_credential_store();
  as_ada();
  // The refusals below mean something only if the new store really holds a different key, so the
  // test stops here if it does not.
  ASSERT_NE(pexa::device_public_key(), ada_line_);
  const std::string main_tip = tip("main");
  const std::string draft = tip("wip/POL-001");

  const std::vector<std::pair<const char*, std::function<void()>>> writes = {
      {"release", [&] { release("2026-03-02"); }},
      {"save",
       [&] {
         pexa::save_document(pexa::RepositoryOnFirstUse(repo_), doc("POL-001"), "# One\n\nMore.\n", {},
                             std::nullopt, std::nullopt, "Ada");
       }},
      {"approval",
       [&] {
         pexa::approve_document(pexa::RepositoryOnFirstUse(repo_), doc("POL-001"), "Ada Approver",
                                pexa::Role::Approver, kMarch1);
       }},
      {"new document",
       [&] {
         pexa::create_document(pexa::RepositoryOnFirstUse(repo_), "PRO", "Two", "Ada", "2026-03-01",
                               std::nullopt, std::nullopt, "en", std::nullopt);
       }},
      {"comment",
       [&] {
         pexa::add_comment(pexa::RepositoryOnFirstUse(repo_), "POL-001", "comment", "Looks good",
                           "2026-03-02");
       }},
  };
  for (const auto& [what, write] : writes) {
    SCOPED_TRACE(what);
    EXPECT_EQ(kind_of(write), ErrorKind::DeviceKeyChanged);
  }
  // Refusal has to come before any trace is left: no moved branch, no new draft for PRO, no tag,
  // and still just the two original signers on main.
  EXPECT_EQ(tip("main"), main_tip);
  EXPECT_EQ(tip("wip/POL-001"), draft);
  EXPECT_FALSE(has_ref("refs/heads/wip/PRO-001"));
  EXPECT_FALSE(has_ref("refs/tags/release/POL-001/1.0"));
  EXPECT_EQ(pexa::signers_from_text(git("show main:.pexa-signers.json")).size(), 2u);

  // With the identity's own key back in the store, the same release goes through.
  ada_store_ = kept_store;
  release("2026-03-02");
  EXPECT_TRUE(has_ref("refs/tags/release/POL-001/1.0"));
}
