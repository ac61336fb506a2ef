/*
 * Runs the trust-list code against throwaway Git repositories, using a credential store held in
 * memory. Each fixture test starts with a new device key and a repository that has one file and no
 * trust list; new_computer() then swaps the key while the repository stays, which is how several
 * people are played. The governance calls change the list and commit it, whereas write_signers,
 * join_signer_with_identity and offboard_signers_by_email leave a changed file that the test must
 * commit itself where a commit matters. Results are checked through the parsed list, the commit
 * subject and author, and git's own signature check. The last two tests cover address
 * normalisation and the choice of released branch without the fixture.
 */
#include "signing/identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "authoring/governance.h"
#include "base/credential_store.h"
#include "base/error.h"
#include "company/company.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "support/attestation_signer.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/libgit2.h"
#include "version_control/released_branch.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::sh_quote;

namespace {

using pexa::test::kind_of;

// The private half is dropped at once, so such a key can stand in a list but cannot sign anything
// later in the test.
std::string key_line() { return public_key_line(generate_key()); }

class IdentityTest : public ::testing::Test {
 protected:
  // The repository gets a first commit because set-up refuses one without commits. It holds
  // neither a trust list nor a company file, so tests add what they need.
  void SetUp() override {
    new_computer();
    repo = test::make_repo_with_files(dir / "repo", {{"README.md", "x\n"}});
  }
  // A fresh credential store and key cache: the next device_key() is another computer's.
  void new_computer() {
    // Both steps are needed: the empty store makes a new key necessary, and the reset stops the
    // cache from answering the previous one.
    set_credential_store(make_memory_credential_store());
    reset_device_key_cache_for_tests();
  }
  // The copy in the work tree, which can differ from the committed one after a call that does not
  // commit.
  fs::path file() const { return repo / kSignersFile; }
  std::string head() const { return test::git(repo, "rev-parse HEAD"); }
  std::string subject() const { return test::git(repo, "log -1 --format=%s"); }

  // git as a colleague runs it, trusting the given key lines for the product's address.
  test::RunResult verify_head(const std::vector<std::string>& keys) {
    // The allowed signers format has one line per key, with the principal first and the key type
    // and key after it. Keys left out of the list are unknown to git, so a test can prove which
    // key signed HEAD.
    std::string allowed;
    for (const auto& k : keys) allowed += std::string(PEXA_NOREPLY_EMAIL) + " " + k + "\n";
    test::write_file(dir / "allowed", allowed);
    // System and global settings are shut out so that the configuration of the machine running the
    // test cannot change the result. Standard error is merged into the output, which lets a failed
    // expectation print git's reason.
    return test::run_status("cd " + sh_quote(repo.string()) +
                            " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c gpg.format=ssh -c "
                            "gpg.ssh.allowedSignersFile=" +
                            sh_quote((dir / "allowed").string()) + " verify-commit HEAD 2>&1");
  }
  // Company settings with an accounts binding, committed on main.
  void bind_company() {
    // The company id "co_1" must come back in the attestation claims; a claim for "co_2" is
    // refused further down.
    CompanySettings c;
    c.name = "Example";
    c.accounts = AccountsBinding{"co_1", "https://accounts.example"};
    test::commit_files(repo, {{kCompanyFile, company_pretty(c)}}, "Company");
  }

  // The repositories, the allowed signers file and other scratch files lie below this folder.
  test::TempDir dir;
  fs::path repo;
};

}  // namespace

TEST_F(IdentityTest, FirstSetUpIsAdminSecondIsReader) {
  // Kept to prove that set-up made a commit and did not merely write the file.
  std::string before = head();
  SignerView first = governance::setup_identity(RepositoryOnFirstUse(repo), "Ada Admin");
  std::string ada = device_public_key();
  EXPECT_EQ(first.role, Role::Admin);
  EXPECT_EQ(first.public_key, ada);
  EXPECT_EQ(first.name, "Ada Admin");
  EXPECT_NE(head(), before);
  EXPECT_EQ(subject(), "Set up signer Ada Admin");
  EXPECT_EQ(test::git(repo, "log -1 --format=%an"), "Ada Admin");
  // Only Ada's key is trusted here, so status 0 means her device key signed the commit.
  auto v = verify_head({ada});
  EXPECT_EQ(v.status, 0) << v.output;
  EXPECT_EQ(test::git(repo, "status --porcelain"), "");

  // The key changes but the repository stays, so the list already holds Ada when Bo sets up. That
  // is why the second role is Reader and not Admin.
  new_computer();
  SignerView second = governance::setup_identity(RepositoryOnFirstUse(repo), "Bo Reader");
  EXPECT_EQ(second.role, Role::Reader);
  EXPECT_EQ(read_signers(OpenedRepository(repo)).size(), 2u);
  // device_public_key() now answers Bo's key. The check would fail if the second commit were still
  // signed with Ada's.
  EXPECT_EQ(verify_head({device_public_key()}).status, 0);

  // The same key again answers the stored entry and changes nothing.
  std::string tip = head();
  // The new name is ignored for a known key: the answer equals the stored entry, which still says
  // "Bo Reader".
  SignerView again = governance::setup_identity(RepositoryOnFirstUse(repo), "Someone Else");
  EXPECT_EQ(again, second);
  EXPECT_EQ(head(), tip);
}

TEST_F(IdentityTest, SetUpRefusesNamesThatReadOtherwiseThanStored) {
  const std::string before = head();
  EXPECT_EQ(kind_of([&] { governance::setup_identity(RepositoryOnFirstUse(repo), "Ann \u202E2026-01-02"); }),
            ErrorKind::NameInvalid);
  // These three bytes are a zero-width space in UTF-8. The name would look just like "Ann" while
  // being stored as something else.
  EXPECT_EQ(kind_of([&] { governance::setup_identity(RepositoryOnFirstUse(repo), "Ann\xE2\x80\x8B"); }),
            ErrorKind::NameInvalid);
  // Length has an error kind of its own. The letters are plain ASCII, so 201 counts the same in
  // bytes and in characters.
  EXPECT_EQ(kind_of([&] { governance::setup_identity(RepositoryOnFirstUse(repo), std::string(201, 'a')); }),
            ErrorKind::TextTooLong);
  // The refused calls must leave no commit and no entry. This also matters for the last
  // expectation: the next person gets Admin only because the list is still empty.
  EXPECT_EQ(head(), before);
  EXPECT_TRUE(read_signers(OpenedRepository(repo)).empty());
  // A joiner of Persian script keeps the zero-width non-joiner in her name.
  EXPECT_EQ(governance::setup_identity(RepositoryOnFirstUse(repo),
                                       "\xD9\x85\xDB\x8C\xE2\x80\x8C\xD8\xB1\xD9\x88\xD8\xAF")
                .role,
            Role::Admin);
}

TEST_F(IdentityTest, SetUpWithoutCommitsRefusesAndOnADraftWritesTheReleasedBranch) {
  fs::path empty = dir / "empty";
  // The branch is called main, but it has no commit yet. The right name alone is not enough for
  // set-up.
  test::run("git init -q -b main " + sh_quote(empty.string()));
  EXPECT_EQ(kind_of([&] { governance::setup_identity(RepositoryOnFirstUse(empty), "Ada"); }),
            ErrorKind::NotOnReleasedBranch);
  EXPECT_FALSE(fs::exists(empty / kSignersFile));

  // The released line carries a trust list without this computer's key; a draft is checked out.
  test::commit_files(
      repo, {{kSignersFile, signers_pretty({Signer{"Bo", Role::Admin, key_line(), {}, {}, {}, {}, {}}})}},
      "Add Bo");
  // The draft starts after Bo was committed, so both branches hold the same list until Ada is
  // added to main.
  test::git(repo, "checkout -q -b wip/POL-001");
  // This commit gives the draft a tip of its own, which lets the checks below tell a commit on
  // main from one on the draft.
  test::commit_files(repo, {{"POL-001.md", "draft\n"}}, "Draft");
  // Bo is already listed as administrator, so Ada becomes a reader although this is the first
  // set-up made through the program.
  EXPECT_EQ(governance::setup_identity(RepositoryOnFirstUse(repo), "Ada").role, Role::Reader);
  EXPECT_EQ(test::git(repo, "log -1 --format=%s main"), "Set up signer Ada");
  EXPECT_EQ(test::git(repo, "log -1 --format=%s wip/POL-001"), "Draft");
  // Back on the draft, its file in place, and the released line knows the key.
  EXPECT_EQ(test::git(repo, "rev-parse --abbrev-ref HEAD"), "wip/POL-001");
  EXPECT_EQ(test::read_file(repo / "POL-001.md"), "draft\n");
  EXPECT_EQ(test::git(repo, "status --porcelain"), "");
  EXPECT_TRUE(my_signer(test::FirstUse(repo), device_public_key()));

  // Local changes the switch would overwrite refuse it, with nothing written anywhere.
  new_computer();
  // Cy needs a key of his own: with Ada's key, set-up would have an entry to answer and nothing to
  // add.
  const std::string main_tip = test::git(repo, "rev-parse main");
  // Git refuses a switch when a locally changed file also differs between the two branches. Main's
  // list now has Ada and the draft's does not, so this edit blocks the checkout; with equal lists
  // git would simply carry the edit along.
  test::write_file(repo / kSignersFile, "[]");
  EXPECT_EQ(kind_of([&] { governance::setup_identity(RepositoryOnFirstUse(repo), "Cy"); }),
            ErrorKind::GitFailed);
  EXPECT_EQ(test::git(repo, "rev-parse main"), main_tip);
  EXPECT_EQ(test::git(repo, "rev-parse --abbrev-ref HEAD"), "wip/POL-001");
}

TEST_F(IdentityTest, SetSignerRoleCommitsOnTheReleasedBranchOnly) {
  // Puts Ada at index 0 as administrator, so Bo, who is appended below, is at index 1 in the later
  // checks.
  governance::setup_identity(RepositoryOnFirstUse(repo), "Ada");
  std::string ada = device_public_key();
  std::string bo = key_line();
  auto list = read_signers(OpenedRepository(repo));
  list.push_back(Signer{"Bo", Role::Reader, bo, {}, {}, {}, {}, {}});
  // This changes the file alone; the commit that follows puts Bo on the released line.
  write_signers(OpenedRepository(repo), list);
  // The administrator's own signed commit, as a trust-list change must be.
  commit_file_if_changed(OpenedRepository(repo, ErrorKind::GitFailed), kSignersFile, "Add Bo", "Ada",
                         device_key());

  std::string tip = head();
  // The text after the key is a comment in the key line format. Bo's entry is still found, so
  // callers may pass a line with a trailing comment.
  governance::set_signer_role(OpenedRepository(repo), bo + " comment", "approver");
  EXPECT_NE(head(), tip);
  EXPECT_EQ(subject(), "Set a signer's role to approver");
  // The author is the name listed for this computer's key, not the signer whose role changed.
  EXPECT_EQ(test::git(repo, "log -1 --format=%an"), "Ada");
  EXPECT_EQ(read_signers_released(OpenedRepository(repo, ErrorKind::GitFailed))[1].role, Role::Approver);
  auto v = verify_head({ada});
  EXPECT_EQ(v.status, 0) << v.output;

  // Not listed: nothing to commit.
  tip = head();
  // An unknown key is no error: the call returns normally, and the unchanged tip shows that no
  // empty commit was made.
  governance::set_signer_role(OpenedRepository(repo), key_line(), "admin");
  EXPECT_EQ(head(), tip);

  // Off the released branch the key is not even loaded.
  test::git(repo, "checkout -q -b wip/POL-002");
  // Bo's key is listed, so the refusal comes from the branch and not from an unknown key. The role
  // stays Approver, which shows the file was not touched either.
  EXPECT_EQ(kind_of([&] { governance::set_signer_role(OpenedRepository(repo), bo, "admin"); }),
            ErrorKind::NotOnReleasedBranch);
  EXPECT_EQ(read_signers(OpenedRepository(repo))[1].role, Role::Approver);
  // The content is that of main's own commit, but HEAD names no branch. Being at the right commit
  // is not enough.
  test::git(repo, "checkout -q --detach main");
  EXPECT_EQ(kind_of([&] { governance::set_signer_role(OpenedRepository(repo), bo, "admin"); }),
            ErrorKind::NotOnReleasedBranch);
}

TEST_F(IdentityTest, CallerNameIsPexaWhenNotReleased) {
  std::string bo = key_line();
  // The list holds Bo alone, with a key that is not this computer's. The lookup of the caller
  // therefore finds no entry, and the name falls back to "pexa" both as commit author and in
  // caller_name().
  write_signers(OpenedRepository(repo), {Signer{"Bo", Role::Reader, bo, {}, {}, {}, {}, {}}});
  // The administrator's own signed commit, as a trust-list change must be.
  commit_file_if_changed(OpenedRepository(repo, ErrorKind::GitFailed), kSignersFile, "Add Bo", "Ada",
                         device_key());
  governance::set_signer_role(OpenedRepository(repo), bo, "author");
  EXPECT_EQ(test::git(repo, "log -1 --format=%an"), "pexa");
  EXPECT_EQ(governance::caller_name(RepositoryOnFirstUse(repo)), "pexa");
}

TEST_F(IdentityTest, AttestMyIdentity) {
  bind_company();
  governance::setup_identity(RepositoryOnFirstUse(repo), "Ada");
  std::string me = device_public_key();
  // The claims name a company, an address and a key. They must agree with the company binding, the
  // address passed in and the signer's key.
  auto att = test::attest(test::claims_json("co_1", "ada@example.com", me));

  std::string tip = head();
  EXPECT_TRUE(governance::attest_my_identity(RepositoryOnFirstUse(repo), "  Ada@Example.COM\u00a0", att));
  EXPECT_EQ(subject(), "Attach account identity");
  EXPECT_EQ(test::git(repo, "log -1 --format=%an"), "Ada");
  auto list = read_signers(OpenedRepository(repo));
  EXPECT_EQ(list[0].email, "ada@example.com");
  EXPECT_EQ(list[0].attestation, att);
  EXPECT_EQ(list[0].role, Role::Admin);
  EXPECT_EQ(my_signer(test::FirstUse(repo), me)->assurance, IdentityAssurance::Attested);

  tip = head();
  // The same identity again changes nothing, so the answer is false and no commit follows.
  EXPECT_FALSE(governance::attest_my_identity(RepositoryOnFirstUse(repo), "ada@example.com", att));
  EXPECT_EQ(head(), tip);

  // A tampered attestation is refused and the entry keeps its identity.
  std::string bytes = test::read_file(file());
  // The first two are properly attested, but for another company and another address, so the
  // claims give them away. The third keeps the old signature over a payload that is one space
  // longer, so the signature no longer fits.
  for (auto bad : {test::attest(test::claims_json("co_2", "ada@example.com", me)),
                   test::attest(test::claims_json("co_1", "eve@example.com", me)),
                   IdentityAttestation{att.payload + " ", att.signature}}) {
    EXPECT_EQ(
        kind_of([&] { governance::attest_my_identity(RepositoryOnFirstUse(repo), "ada@example.com", bad); }),
        ErrorKind::AttestationInvalid);
    EXPECT_EQ(test::read_file(file()), bytes);
  }
  // A key that is not listed, or no key at all: nothing happens.
  EXPECT_FALSE(set_my_account_identity(OpenedRepository(repo, ErrorKind::GitFailed), key_line(),
                                       "ada@example.com", att));
  // Text that is no key at all gives false here, just like an unlisted key. Joining is stricter
  // and fails with an error.
  EXPECT_FALSE(set_my_account_identity(OpenedRepository(repo, ErrorKind::GitFailed), "nonsense",
                                       "ada@example.com", att));
  test::git(repo, "checkout -q -b wip/X");
  // On main this same call returned false because the identity was already stored. Here it fails,
  // so the branch is tested even when there would be nothing to write.
  EXPECT_EQ(
      kind_of([&] { governance::attest_my_identity(RepositoryOnFirstUse(repo), "ada@example.com", att); }),
      ErrorKind::NotOnReleasedBranch);
}

TEST_F(IdentityTest, AttestationsFailWithoutAnAccountsBinding) {
  // No accounts binding is committed in this test. The same kind of attestation that passes with a
  // binding must fail without one, since there is no company to hold it against.
  governance::setup_identity(RepositoryOnFirstUse(repo), "Ada");
  std::string me = device_public_key();
  EXPECT_EQ(kind_of([&] {
              set_my_account_identity(OpenedRepository(repo, ErrorKind::GitFailed), me, "ada@example.com",
                                      test::attest(test::claims_json("co_1", "ada@example.com", me)));
            }),
            ErrorKind::AttestationInvalid);
}

TEST_F(IdentityTest, JoiningAndRejoining) {
  bind_company();
  // The date of the first membership. Later joins pass later dates, and valid_from must still show
  // this one.
  std::string date = "2025-03-01";
  std::string k1 = key_line();
  auto att1 = test::attest(test::claims_json("co_1", "ann@example.com", k1));
  // The address does not match the attestation either, yet the error is about the key, so the key
  // is examined first.
  EXPECT_EQ(kind_of([&] {
              join_signer_with_identity(OpenedRepository(repo, ErrorKind::GitFailed), "garbage", "Ann",
                                        "author", "a@b", att1, date);
            }),
            ErrorKind::SigningFailed);
  // The attestation itself is for Bob's address while the call says Ann's, so the two must be
  // compared.
  EXPECT_EQ(kind_of([&] {
              join_signer_with_identity(OpenedRepository(repo, ErrorKind::GitFailed), k1, "Ann", "author",
                                        "ann@example.com",
                                        test::attest(test::claims_json("co_1", "bob@example.com", k1)), date);
            }),
            ErrorKind::AttestationInvalid);
  EXPECT_FALSE(fs::exists(file()));

  EXPECT_TRUE(join_signer_with_identity(OpenedRepository(repo, ErrorKind::GitFailed), k1, "Ann", "author",
                                        " ANN@example.com ", att1, date));
  Signer joined = read_signers(OpenedRepository(repo)).at(0);
  // Comparing the whole entry also proves that the address was normalised and that no end or
  // revocation date was set.
  EXPECT_EQ(joined, (Signer{"Ann", Role::Author, k1, "ann@example.com", att1, date, {}, {}}));
  EXPECT_FALSE(join_signer_with_identity(OpenedRepository(repo, ErrorKind::GitFailed), k1, "Ann", "author",
                                         "ann@example.com", att1, date));

  // An active signer keeps name and role; only the identity changes.
  auto att2 = test::attest(test::claims_json("co_1", "ann2@example.com", k1));
  // Name, role and date passed here are ignored because the key is still active, so joining again
  // cannot turn an author into an administrator.
  EXPECT_TRUE(join_signer_with_identity(OpenedRepository(repo, ErrorKind::GitFailed), k1, "Other", "admin",
                                        "ann2@example.com", att2, "2025-04-01"));
  Signer active = read_signers(OpenedRepository(repo)).at(0);
  EXPECT_EQ(active.name, "Ann");
  EXPECT_EQ(active.role, Role::Author);
  EXPECT_EQ(active.email, "ann2@example.com");
  EXPECT_EQ(active.valid_from, date);

  // Former member rejoins: valid_from of the first membership, no valid_until.
  EXPECT_EQ(offboard_signers_by_email(OpenedRepository(repo), "ann2@example.com", "2025-05-01", false), 1u);
  EXPECT_TRUE(join_signer_with_identity(OpenedRepository(repo, ErrorKind::GitFailed), k1, "Ann B", "reviewer",
                                        "ann2@example.com", att2, "2025-06-01"));
  EXPECT_EQ(read_signers(OpenedRepository(repo)).at(0),
            (Signer{"Ann B", Role::Reviewer, k1, "ann2@example.com", att2, date, {}, {}}));

  // Revoked: final, even with a valid attestation.
  EXPECT_EQ(offboard_signers_by_email(OpenedRepository(repo), "ann2@example.com", "2025-07-01", true), 1u);
  // The join below is dated a month after the revocation and must still fail, leaving the file
  // byte for byte as it was.
  std::string bytes = test::read_file(file());
  EXPECT_EQ(kind_of([&] {
              join_signer_with_identity(OpenedRepository(repo, ErrorKind::GitFailed), k1, "Ann", "author",
                                        "ann2@example.com", att2, "2025-08-01");
            }),
            ErrorKind::KeyRevoked);
  EXPECT_EQ(test::read_file(file()), bytes);
}

TEST_F(IdentityTest, JoinCompanyTrustListCommits) {
  bind_company();
  // The device's own key is needed here because the governance call signs the commit with it.
  std::string me = device_public_key();
  auto att = test::attest(test::claims_json("co_1", "cy@example.com", me));
  // Nobody has run set-up, so Cy is not listed before this call. The commit still carries Cy's
  // name as author and this device's signature.
  EXPECT_TRUE(governance::join_company_trust_list(RepositoryOnFirstUse(repo), "Cy", "author",
                                                  "cy@example.com", att, "2025-01-01"));
  EXPECT_EQ(subject(), "Add Cy to the trust list");
  EXPECT_EQ(test::git(repo, "log -1 --format=%an"), "Cy");
  EXPECT_EQ(verify_head({me}).status, 0);
  std::string tip = head();
  // An identical second join answers false and must not leave an empty commit.
  EXPECT_FALSE(governance::join_company_trust_list(RepositoryOnFirstUse(repo), "Cy", "author",
                                                   "cy@example.com", att, "2025-01-01"));
  EXPECT_EQ(head(), tip);
}

TEST_F(IdentityTest, Offboarding) {
  // Ann holds two keys under one address, with Bob's entry between them, so offboarding has to
  // change both her entries and skip his.
  std::string a1 = key_line(), a2 = key_line(), b = key_line();
  write_signers(OpenedRepository(repo),
                {Signer{"Ann", Role::Author, a1, "ann@example.com", {}, {}, "2024-01-01", {}},
                 Signer{"Bob", Role::Author, b, "bob@example.com", {}, {}, {}, {}},
                 Signer{"Ann", Role::Author, a2, "ann@example.com", {}, {}, {}, {}},
                 // The administrator whose program offboards.
                 Signer{"Root", Role::Admin, device_public_key(), {}, {}, {}, {}, {}}});
  commit_file_if_changed(OpenedRepository(repo, ErrorKind::GitFailed), kSignersFile, "List", "Ada",
                         device_key());

  // The leading space is not trimmed at this level, so no entry matches and the count is 0.
  EXPECT_EQ(offboard_signers_by_email(OpenedRepository(repo), " ann@example.com", "2025-01-01", false), 0u);
  std::string tip = head();
  EXPECT_TRUE(
      governance::offboard_member(RepositoryOnFirstUse(repo), "ANN@example.com", "Ann", "2025-01-31", false));
  EXPECT_EQ(subject(), "Offboard Ann");
  // The author is "Root", the name listed for this device's key, and not "Ada", the name used for
  // the commit that added the list.
  EXPECT_EQ(test::git(repo, "log -1 --format=%an"), "Root");
  auto list = read_signers(OpenedRepository(repo));
  EXPECT_EQ(list[0].valid_until, "2025-01-31");
  EXPECT_EQ(list[2].valid_until, "2025-01-31");
  EXPECT_FALSE(list[1].valid_until);

  tip = head();
  // Both entries already end on this date, so nothing changes and no commit is made.
  EXPECT_FALSE(
      governance::offboard_member(RepositoryOnFirstUse(repo), "ann@example.com", "Ann", "2025-01-31", false));
  EXPECT_EQ(head(), tip);
  // A different date replaces the stored one, even with an earlier day. The count is the number of
  // changed entries, and the change stays uncommitted.
  EXPECT_EQ(offboard_signers_by_email(OpenedRepository(repo), "ann@example.com", "2024-12-01", false), 2u);
  EXPECT_EQ(read_signers(OpenedRepository(repo))[0].valid_until, "2024-12-01");

  // The governance command starts from the believed list, not from what the work tree was left with.
  EXPECT_TRUE(
      governance::offboard_member(RepositoryOnFirstUse(repo), "ann@example.com", "Ann", "2025-02-01", true));
  EXPECT_EQ(subject(), "Revoke Ann's keys from 2025-02-01");
  list = read_signers(OpenedRepository(repo));
  EXPECT_EQ(list[0].revoked_at, "2025-02-01");
  // The uncommitted 2024-12-01 is gone and the committed 2025-01-31 is back. Revoking sets its own
  // date and leaves the end date alone.
  EXPECT_EQ(list[0].valid_until, "2025-01-31");
  EXPECT_FALSE(list[1].revoked_at);
}

TEST(Email, Normalisation) {
  // Trimming covers Unicode white space such as the em space at the end, and lower-casing reaches
  // beyond ASCII.
  EXPECT_EQ(normalized_email("  Ann.ÄBC@Example.COM\t\u2003"), "ann.äbc@example.com");
  EXPECT_EQ(normalized_email("İ@x"), "i\u0307@x");
  EXPECT_EQ(normalized_email(" \n "), "");
  // A capital sigma becomes a different letter at the end of a word than elsewhere, so the
  // conversion has to look at the surrounding letters.
  EXPECT_EQ(unicode_lower("ΣΑΣ"), "σας");
}

TEST(ReleasedBranch, OnlyMainElseMasterWithACommit) {
  test::TempDir dir;
  fs::path empty = dir / "empty";
  test::run("git init -q -b main " + sh_quote(empty.string()));
  EXPECT_EQ(kind_of([&] { require_released_branch(OpenedRepository(empty, ErrorKind::GitFailed)); }),
            ErrorKind::NotOnReleasedBranch);
  fs::path master = test::make_repo_with_files(dir / "master", {{"a", "1"}}, "master");
  // An empty result from kind_of means nothing was thrown: master counts as the released line when
  // there is no main.
  EXPECT_FALSE(kind_of([&] { require_released_branch(OpenedRepository(master, ErrorKind::GitFailed)); }));
  // The name begins with "main", so the check must compare the whole name and not a prefix.
  test::git(master, "checkout -q -b main2");
  EXPECT_EQ(kind_of([&] { require_released_branch(OpenedRepository(master, ErrorKind::GitFailed)); }),
            ErrorKind::NotOnReleasedBranch);
  // A folder that is no repository gives a Git error, not the answer that the wrong branch is
  // checked out.
  EXPECT_EQ(kind_of([&] { require_released_branch(OpenedRepository(dir / "none", ErrorKind::GitFailed)); }),
            ErrorKind::GitFailed);

  // With both, "main" is the released line and "master" one branch among others.
  fs::path both = test::make_repo_with_files(dir / "both", {{"a", "1"}}, "main");
  // Both names point at the same commit, so the cases below differ in what HEAD names and not in
  // content.
  test::git(both, "branch master");
  struct Case {
    const char* checkout;
    std::optional<ErrorKind> expected;
  } cases[] = {{"master", ErrorKind::NotOnReleasedBranch},
               {"main", std::nullopt},
               {"--detach main", ErrorKind::NotOnReleasedBranch}};
  for (const Case& c : cases) {
    // The text is pasted into the command, which is how one case can carry the --detach option.
    test::git(both, std::string("checkout -q ") + c.checkout);
    EXPECT_EQ(kind_of([&] { require_released_branch(OpenedRepository(both, ErrorKind::GitFailed)); }),
              c.expected)
        << c.checkout;
  }
}
