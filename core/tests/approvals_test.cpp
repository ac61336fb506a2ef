/*
 * Tests approvals from signature to release: the signed payload, the file kept per key, the status
 * shown to a caller and the count a release requires. The fixture makes new keys for each test,
 * and make() builds a repository whose main branch holds the trust list and review policy, with
 * the draft checked out on its own branch. Tests then either run the full approve operation, which
 * checks the role and commits, or drop signed files into the work tree. make() must run first,
 * because the other helpers use the paths it sets.
 */
#include "signing/approvals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "authoring/approve.h"
#include "base/credential_store.h"
#include "base/error.h"
#include "base/hash.h"
#include "company/company.h"
#include "signing/believed.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/registry.h"
#include "store/document.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::sh_quote;

namespace {

using pexa::test::kind_of;

// Signing times are seconds added to this midnight, so adding 86400 gives a time on 2026-03-02.
constexpr std::int64_t kMarch1 = 1772323200;  // 2026-03-01T00:00:00Z

// Builds a trust-list entry with no end of validity and no revocation; tests that need one set it
// afterwards. The role is taken as text.
Signer signer(std::string name, std::string role, const DeviceKey& key,
              std::optional<std::string> email = {}) {
  Signer s;
  s.name = std::move(name);
  s.role = RoleWord::read(role);
  s.public_key = public_key_line(key);
  s.email = std::move(email);
  return s;
}

// The body is only what follows the second "---", here "The body.\n". Approvals are bound to the
// hash of that part, not of the front matter.
const char* kDraft = "---\ndoc_id: POL-001\ntitle: Policy\nversion: \"0.1\"\nstatus: draft\n---\nThe body.\n";

class ApprovalsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  fs::path repo;
  fs::path doc;
  // `me` becomes this device's key in SetUp. `ann` and `ann2` are two keys of one person, and
  // `stranger` is left out of the trust list.
  DeviceKey me = generate_key(), ann = generate_key(), ann2 = generate_key(), bob = generate_key(),
            carl = generate_key(), stranger = generate_key();

  void SetUp() override {
    set_credential_store(make_memory_credential_store());
    // The cache outlives a single test, so it is emptied before the new key is stored; otherwise a
    // key cached by an earlier test could still sign.
    reset_device_key_cache_for_tests();
    credential_store().set(kAppIdentifier, kDeviceKeyAccount, private_key_text(me));
  }
  void TearDown() override { reset_device_key_cache_for_tests(); }

  // The two Ann entries share an email address that differs only in letter case, which is what
  // makes them one person when approvals are counted. The others have no email. Carl's role,
  // author, ranks below approver.
  std::vector<Signer> people() {
    return {signer("Me", "approver", me), signer("Ann", "approver", ann, "Ann@Example.com"),
            signer("Ann (laptop)", "approver", ann2, "ann@example.COM"), signer("Bob", "admin", bob),
            signer("Carl", "author", carl)};
  }

  // Released trust list and policy on "main", the draft checked out on "wip/POL-001".
  void make(std::uint32_t count, const std::string& role = "approver", std::vector<Signer> signers = {}) {
    if (signers.empty()) signers = people();
    CompanySettings company;
    company.review_policy.required_approver_count = count;
    company.review_policy.required_approver_role = role;
    // Committed on main before the draft branch starts, so the trust list and policy are released
    // and the draft branch has them as well.
    repo = test::make_repo_with_files(
        dir / "repo", {{kSignersFile, signers_pretty(signers)}, {kCompanyFile, company_pretty(company)}});
    test::git(repo, "checkout -q -b wip/POL-001");
    test::commit_files(repo, {{"POL-001.md", kDraft}}, "Draft");
    doc = repo / "POL-001.md";
  }

  // Puts an approval file into the work tree as the approve operation would, without committing.
  void approve_as(const DeviceKey& key, const std::string& name, std::int64_t at,
                  const std::string& doc_id = "POL-001") {
    // Hashes the body as it is on disk now, so the approval is fresh until a test changes the
    // document. The payload claims the approver role whatever the trust list says. `doc_id`
    // changes the payload alone: the file still lands in POL-001's folder, which lets a test file
    // an approval under the wrong document.
    ApprovalRecord a = approval_payload(doc_id, std::string("0.1"), hash_bytes(read_body(doc)), name,
                                        Role::Approver, at, key);
    test::write_file(repo / approval_file_path("POL-001", public_key_line(key)), approval_record_pretty(a));
  }

  ApprovalStatus status_for(const DeviceKey& caller) {
    return approval_status(OpenedRepository(repo, ErrorKind::GitFailed), doc, public_key_line(caller));
  }
};

TEST_F(ApprovalsTest, PayloadIsAnApprovalSignatureForSshKeygen) {
  ApprovalRecord a =
      approval_payload("POL-001", std::nullopt, std::string(64, 'e'), "Ann", Role::Approver, kMarch1, ann);
  // The signature covers these exact bytes, so key order, the null version and the plain number
  // for the time are all part of the format.
  EXPECT_EQ(a.payload,
            "{\"schema\":1,\"doc_id\":\"POL-001\",\"version\":null,\"content_sha256\":\"" +
                std::string(64, 'e') +
                "\",\"approver_name\":\"Ann\",\"approver_role\":\"approver\",\"signed_at\":1772323200}");
  test::write_file(dir / "payload", a.payload);
  test::write_file(dir / "payload.sig", a.signature);
  // check-novalidate tests the signature and its namespace without asking who signed, so no list
  // of allowed signers is needed.
  auto check = [&](const std::string& ns) {
    return test::run_status("ssh-keygen -Y check-novalidate -n " + ns + " -s " +
                            sh_quote((dir / "payload.sig").string()) + " < " +
                            sh_quote((dir / "payload").string()) + " >/dev/null 2>&1")
        .status;
  };
  EXPECT_EQ(check("pexa.approval.v1"), 0);
  // The namespace is part of what is signed, so an approval signature cannot be presented as a
  // release signature.
  EXPECT_NE(check("pexa.release.v1"), 0);
}

TEST_F(ApprovalsTest, ApproveCommitsOneSignedFilePerKey) {
  make(2);
  approve_document(RepositoryOnFirstUse(repo), doc, "Me", Role::Approver, kMarch1);
  // The same key approves again a minute later: this replaces its file but adds a second commit,
  // as the checks below show.
  approve_document(RepositoryOnFirstUse(repo), doc, "Me", Role::Approver, kMarch1 + 60);

  // The file is named after the hash of the public key, not after the person, so two keys of one
  // person do not overwrite each other.
  const std::string rel = approval_file_path("POL-001", public_key_line(me));
  EXPECT_EQ(rel, ".pexa/approvals/POL-001/" + key_sha256_hex(public_key_line(me)) + ".json");
  auto files = read_approval_files(OpenedRepository(repo), "POL-001");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(test::read_file(repo / rel), approval_record_pretty(files[0]));
  auto record = read_release_record(files[0].payload);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->signed_at, kMarch1 + 60);
  EXPECT_EQ(record->version, "0.1");
  EXPECT_EQ(record->content_sha256, hash_bytes(std::string("The body.\n")));

  EXPECT_EQ(test::git(repo, "log --format=%s -2"), "Approve POL-001\nApprove POL-001");
  EXPECT_EQ(test::git(repo, "status --porcelain"), "");
  // Git itself checks the commit signature here; it needs a line that pairs the committer's email
  // with the public key.
  test::write_file(dir / "allowed", std::string(PEXA_NOREPLY_EMAIL) + " " + public_key_line(me) + "\n");
  auto verify = test::git_status(repo, "-c gpg.format=ssh -c gpg.ssh.allowedSignersFile=" +
                                           sh_quote((dir / "allowed").string()) + " verify-commit HEAD 2>&1");
  EXPECT_EQ(verify.status, 0) << verify.output;
}

TEST_F(ApprovalsTest, ApproveRefusals) {
  make(2, "reviewer");
  EXPECT_EQ(
      kind_of([&] { approve_document(RepositoryOnFirstUse(repo), doc, "Carl", Role::Author, kMarch1); }),
      ErrorKind::CannotApprove);
  // nullopt from kind_of means that nothing was thrown: a reviewer meets a policy that asks for
  // reviewers.
  EXPECT_EQ(
      kind_of([&] { approve_document(RepositoryOnFirstUse(repo), doc, "Me", Role::Reviewer, kMarch1); }),
      std::nullopt);

  // A branch of another document is not this draft's.
  test::git(repo, "checkout -q -b wip/POL-002");
  EXPECT_EQ(
      kind_of([&] { approve_document(RepositoryOnFirstUse(repo), doc, "Me", Role::Approver, kMarch1); }),
      ErrorKind::NotADraft);
  test::git(repo, "checkout -q main");
  // The draft was committed only on its own branch, so checking out main removed the file. Writing
  // it back makes the branch the reason for the refusal, not a missing document.
  test::write_file(doc, kDraft);
  EXPECT_EQ(
      kind_of([&] { approve_document(RepositoryOnFirstUse(repo), doc, "Me", Role::Approver, kMarch1); }),
      ErrorKind::NotADraft);
}

TEST_F(ApprovalsTest, UnknownPolicyRoleAdmitsOnlyAdmins) {
  // Role words are matched with their case, so "Approver" is not a known role.
  make(2, "Approver");
  EXPECT_EQ(
      kind_of([&] { approve_document(RepositoryOnFirstUse(repo), doc, "Me", Role::Approver, kMarch1); }),
      ErrorKind::CannotApprove);
  EXPECT_EQ(kind_of([&] { approve_document(RepositoryOnFirstUse(repo), doc, "Me", Role::Admin, kMarch1); }),
            std::nullopt);
  // An unknown word ranks 4, above reviewer at 2, so a misspelled policy demands more instead of
  // letting everyone approve.
  EXPECT_EQ(required_role_rank("Approver"), 4);
  EXPECT_EQ(required_role_rank("reader"), 0);
  EXPECT_EQ(required_role_rank("reviewer"), 2);
}

TEST_F(ApprovalsTest, ApproveNeverWritesThroughALink) {
  make(2);
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(repo / ".pexa");
  // The approvals folder itself is the link, so a write that followed it would land in
  // `elsewhere`.
  fs::create_symlink(dir / "elsewhere", repo / ".pexa" / "approvals");
  EXPECT_EQ(
      kind_of([&] { approve_document(RepositoryOnFirstUse(repo), doc, "Me", Role::Approver, kMarch1); }),
      ErrorKind::InvalidPath);
  // Still empty: the refusal came before anything was written through the link. Reading is refused
  // in the same way below.
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
  EXPECT_EQ(kind_of([&] { read_approval_files(OpenedRepository(repo), "POL-001"); }), ErrorKind::InvalidPath);
}

TEST_F(ApprovalsTest, StatusCountsOncePerPersonAndNeverTheCaller) {
  make(1);
  ApprovalStatus none = status_for(me);
  EXPECT_EQ(none.required, 1u);
  // The required count includes the caller: 1 asks for no one else, 2 for one other person and 3
  // for two. With a count of 1 the status is therefore satisfied with no approval on file.
  EXPECT_TRUE(none.satisfied);
  EXPECT_TRUE(none.approvals.empty());
}

TEST_F(ApprovalsTest, StatusRows) {
  make(3);
  approve_as(ann, "Ann", kMarch1);
  approve_as(ann2, "Ann", kMarch1 + 10);
  ApprovalStatus s = status_for(me);
  EXPECT_EQ(s.required, 3u);
  EXPECT_FALSE(s.satisfied) << "two keys of one person count once";
  // Both keys get a row of their own although they count as one person.
  ASSERT_EQ(s.approvals.size(), 2u);
  // The name comes from the trust list; the payload itself says "Ann".
  EXPECT_EQ(s.approvals[0].name, "Ann (laptop)");  // newest first
  EXPECT_EQ(s.approvals[0].email, "ann@example.COM");
  EXPECT_TRUE(s.approvals[0].fresh && s.approvals[0].authorized && !s.approvals[0].mine);

  approve_as(bob, "Bob", kMarch1 + 20);
  // Ann and Bob are the two other people that a count of 3 asks for.
  EXPECT_TRUE(status_for(me).satisfied);
  // Bob's own approval does not count for Bob.
  ApprovalStatus bobs = status_for(bob);
  // Without his own approval only Ann is left, one person where two are needed.
  EXPECT_FALSE(bobs.satisfied);
  EXPECT_TRUE(bobs.approvals[0].mine);

  // A stranger's approval shows its payload's name and is not authorized.
  approve_as(stranger, "Mallory", kMarch1 + 30);
  ApprovalStatus with_stranger = status_for(me);
  // An approval by an unknown key is listed, not hidden; it is fresh, since the body still
  // matches, but not authorized.
  ASSERT_EQ(with_stranger.approvals.size(), 4u);
  EXPECT_EQ(with_stranger.approvals[0],
            (ApprovalView{"Mallory", std::nullopt, kMarch1 + 30, true, false, false}));

  // After the body changes, the approvals stay authorized but are stale and stop counting.
  test::write_file(doc, std::string(kDraft) + "More.\n");
  // The approval files are unchanged; only the body's hash now differs from the one they were
  // signed for.
  ApprovalStatus stale = status_for(me);
  EXPECT_FALSE(stale.satisfied);
  for (const ApprovalView& v : stale.approvals) EXPECT_FALSE(v.fresh);
  // Row 0 is the stranger's, the newest; row 1 is Bob's, whose standing does not depend on the
  // body.
  EXPECT_TRUE(stale.approvals[1].authorized);

  json::Json j = stale;
  // rfind with position 0 can match only at the start, so this checks the beginning of the JSON
  // and leaves the rest open.
  EXPECT_EQ(json::compact(j).rfind("{\"required\":3,\"satisfied\":false,\"approvals\":[{\"name\":\"Mallory\","
                                   "\"email\":null,\"signed_at\":1772323230,\"fresh\":false,",
                                   0),
            0u);
}

TEST_F(ApprovalsTest, StatusOfAnotherDocumentsApprovalAndTooLowRole) {
  make(2, "admin");
  approve_as(ann, "Ann", kMarch1);  // an approver under an admin policy
  // Bob is an admin and meets the policy, so the other document's id in his payload is the only
  // thing that can rule this approval out.
  approve_as(bob, "Bob", kMarch1 + 1, "POL-009");
  ApprovalStatus s = status_for(me);
  ASSERT_EQ(s.approvals.size(), 2u);
  // Rows run newest first, so row 0 is Bob's and row 1 is Ann's.
  EXPECT_FALSE(s.approvals[0].authorized) << "payload for another document";
  EXPECT_FALSE(s.approvals[1].authorized) << "role below the policy";
  EXPECT_FALSE(s.satisfied);
}

TEST_F(ApprovalsTest, ReadApprovalFilesKeepsOnlyRecords) {
  make(2);
  approve_as(ann, "Ann", kMarch1);
  approve_as(bob, "Bob", kMarch1);
  const fs::path folder = repo / ".pexa/approvals/POL-001";
  // This file and the next are copies of a valid record, so their names alone keep them out; the
  // ending ".json" is matched with its case.
  test::write_file(folder / "note.txt",
                   test::read_file(folder / (key_sha256_hex(public_key_line(ann)) + ".json")));
  test::write_file(folder / "upper.JSON",
                   test::read_file(folder / (key_sha256_hex(public_key_line(ann)) + ".json")));
  // Cut-off JSON and a folder with a fitting name are passed over without an error.
  test::write_file(folder / "broken.json", "{\"payload\":");
  fs::create_directories(folder / "dir.json");
  auto records = read_approval_files(OpenedRepository(repo), "POL-001");
  ASSERT_EQ(records.size(), 2u);
  // Records come sorted by payload. These two first differ at the approver's name, so Ann's comes
  // before Bob's.
  EXPECT_LT(records[0].payload, records[1].payload);
  EXPECT_TRUE(read_approval_files(OpenedRepository(repo), "POL-404").empty());
  // An id with path parts gives an empty list, just as an unknown id does.
  EXPECT_TRUE(read_approval_files(OpenedRepository(repo), "../POL-001").empty());
}

TEST_F(ApprovalsTest, RequiredApprovalsForRelease) {
  make(3);
  approve_as(ann, "Ann", kMarch1);
  approve_as(me, "Me", kMarch1);  // the releaser's own approval never counts
  const std::string body = read_body(doc);
  CompanySettings company = read_company_released(OpenedRepository(repo, ErrorKind::GitFailed));
  // A count of 3 needs two people besides the releaser. Only Ann counts so far, as the key `me` is
  // the releaser's.
  EXPECT_EQ(kind_of([&] {
              required_approvals(OpenedRepository(repo), "POL-001", body, me, company.review_policy);
            }),
            ErrorKind::ApprovalsMissing);

  approve_as(ann2, "Ann", kMarch1 + 5);  // same person as Ann
  EXPECT_EQ(kind_of([&] {
              required_approvals(OpenedRepository(repo), "POL-001", body, me, company.review_policy);
            }),
            ErrorKind::ApprovalsMissing);

  approve_as(bob, "Bob", kMarch1 + 86400);
  auto [records, texts] =
      required_approvals(OpenedRepository(repo), "POL-001", body, me, company.review_policy);
  // Three approvals by others are on file, but Ann's two keys give a single record.
  ASSERT_EQ(records.size(), 2u);
  std::vector<std::string> sorted = texts;
  std::sort(sorted.begin(), sorted.end());
  // Either of Ann's keys may stand for her, so the check accepts "Ann (2026-03-01)" as well as
  // "Ann (laptop) (2026-03-01)".
  EXPECT_TRUE(sorted[0].rfind("Ann", 0) == 0 && sorted[0].find("(2026-03-01)") != std::string::npos)
      << sorted[0];
  EXPECT_EQ(sorted[1], "Bob (2026-03-02)");

  // A changed body matches none of them.
  EXPECT_EQ(kind_of([&] {
              required_approvals(OpenedRepository(repo), "POL-001", body + "x", me, company.review_policy);
            }),
            ErrorKind::ApprovalsMissing);
  ReviewPolicy one;
  // A count of 0 needs no approvals, so even a body that nobody approved passes with an empty
  // list.
  one.required_approver_count = 0;
  EXPECT_EQ(required_approvals(OpenedRepository(repo), "POL-001", body + "x", me, one).first.size(), 0u);
}

TEST_F(ApprovalsTest, CheckApprovalJudgesValidityAndSnapshotRole) {
  const std::string hash(64, 'f');
  ApprovalRecord a = approval_payload("POL-001", std::nullopt, hash, "Ann", Role::Approver, kMarch1, ann);
  std::vector<Signer> released = {signer("Ann", "approver", ann)};
  // The null pointer means that there is no snapshot of the trust list to judge by, so the
  // released list decides alone.
  auto ok = check_approval(a, "POL-001", hash, released, nullptr, "approver");
  ASSERT_TRUE(ok);
  // This signer has no email, so the key itself serves as the identity under which approvals are
  // counted.
  EXPECT_EQ(ok->identity, "key:" + normalized_key_line(public_key_line(ann)));
  EXPECT_EQ(ok->date, "2026-03-01");

  std::vector<Signer> snapshot = {signer("Ann", "author", ann)};
  // The released list still says approver, but the snapshot says author, and that is enough to
  // refuse.
  EXPECT_FALSE(check_approval(a, "POL-001", hash, released, &snapshot, "approver"));
  EXPECT_FALSE(check_approval(a, "POL-002", hash, released, nullptr, "approver"));
  EXPECT_FALSE(check_approval(a, "POL-001", std::string(64, '0'), released, nullptr, "approver"));
  // The approval was signed at 00:00 on March 1. A revocation dated that same day already covers
  // it, while one dated March 2 leaves it valid.
  released[0].revoked_at = "2026-03-01";
  EXPECT_FALSE(check_approval(a, "POL-001", hash, released, nullptr, "approver"));
  released[0].revoked_at = "2026-03-02";
  EXPECT_TRUE(check_approval(a, "POL-001", hash, released, nullptr, "approver"));
  ApprovalRecord forged = a;
  // The payload ends in "1772323200}", so this turns the last digit of the time into 1. The text
  // is still a well-formed record for the same document and body, and only the signature no longer
  // matches.
  forged.payload[forged.payload.size() - 2] = '1';
  EXPECT_FALSE(check_approval(forged, "POL-001", hash, released, nullptr, "approver"));
}

}  // namespace

// An approval signed inside its signer's validity does not count toward a release made after that
// validity ended: the release's own verification would not count it either.
TEST_F(ApprovalsTest, AReleaseCountsOnlyApproversStillValidAtItsTime) {
  std::vector<Signer> list = people();
  // Bob's validity must be limited before make() commits the list, since it is the released list
  // that counts.
  for (Signer& s : list)
    if (s.name == "Bob") s.valid_until = "2026-03-10";
  make(2, "approver", list);
  approve_as(bob, "Bob", kMarch1);  // inside Bob's window
  const std::string body = read_body(doc);
  const ReviewPolicy policy =
      read_company_released(OpenedRepository(repo, ErrorKind::GitFailed)).review_policy;
  // A count of 2 needs one other person, and on March 2 Bob's entry is still valid.
  EXPECT_EQ(
      required_approvals(OpenedRepository(repo), "POL-001", body, me, policy, kMarch1 + 86400).first.size(),
      1u);
  EXPECT_EQ(kind_of([&] {
              // Thirty days after March 1 is March 31, past the end on March 10, so the same
              // approval no longer counts.
              required_approvals(OpenedRepository(repo), "POL-001", body, me, policy, kMarch1 + 30 * 86400);
            }),
            ErrorKind::ApprovalsMissing);
}
