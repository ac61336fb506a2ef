// The believed trust list and company settings: changes made with stock git by someone who may
// not make them are never believed, every road the program itself takes still is, and an
// administrator can vouch for what others wrote.
#include "signing/believed.h"

#include <git2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "authoring/governance.h"
#include "base/credential_store.h"
#include "base/hash.h"
#include "company/company.h"
#include "signing/device_key.h"
#include "signing/records.h"
#include "signing/registry.h"
#include "signing/verify.h"
#include "store/dates.h"
#include "store/document.h"
#include "support/attestation_signer.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "support/steerable_store.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::sh_quote;

namespace {

// The bytes matter: tag_release hashes this constant into the signed record, and the tests write
// the same constant to POL-001.md, so the two agree. The doc_id and version in the front matter
// also match the record and the tag name release/POL-001/1.0.
const char* kDoc =
    "---\ndoc_id: POL-001\ntitle: Policy\nversion: \"1.0\"\nstatus: released\n---\nThe body.\n";
// The day is picked against the revocation dates used below. It is later than 2024-05-01 and
// earlier than 2024-07-01, so one release time covers both a revocation that precedes the
// signature and one dated after it.
constexpr std::int64_t kSignedAt = 1717200000;  // 2024-06-01

// One simulated device. Whose key the program uses depends only on which store is active, so be()
// turns the process into another person, while key_file gives stock git the same private key
// without touching the active store. The public key line is kept to find the person's entry in a
// trust list.
struct Person {
  std::string name;
  std::shared_ptr<test::SteerableStore> store;
  fs::path key_file;  // the private key, for stock git's signing
  std::string line;
};

// Each test starts from the same line of history: Ada is administrator because she set up first,
// Bob is a revoked reader and Eve a plain reader. Stock git commits and the program's own calls
// both act on this one repository, and the tests compare what was written with what is believed.
class Believed : public ::testing::Test {
 protected:
  void SetUp() override {
    repo = test::make_repo_with_files(dir / "repo", {{"README.md", "x\n"}});
    // person() leaves the new device active, so the setup_identity call that follows it runs as
    // that person. Swapping the order of people here would make somebody else the administrator.
    ada = person("Ada");
    governance::setup_identity(RepositoryOnFirstUse(repo), "Ada");
    // Two required approvers are what keeps a solo release from being verified, which is why the
    // forgeries below lower the count to 1. The accounts binding names c-1, the same company id
    // attest_for puts into its claims.
    CompanySettings c;
    c.name = "Firma";
    c.domains = {Domain{"example.com", std::nullopt, std::nullopt}};
    c.review_policy.required_approver_count = 2;
    c.accounts = AccountsBinding{"c-1", "https://accounts.test"};
    governance::save_company(OpenedRepository(repo), c);

    bob = person("Bob");
    governance::setup_identity(RepositoryOnFirstUse(repo), "Bob");
    governance::attest_my_identity(RepositoryOnFirstUse(repo), "bob@example.com",
                                   attest_for(bob, "bob@example.com"));
    eve = person("Eve");
    governance::setup_identity(RepositoryOnFirstUse(repo), "Eve");

    // Eve's device is still active from the lines above, and offboarding Bob has to be done by the
    // administrator. The last argument decides how he leaves: true revokes him, while the later
    // call with false, for Carol, only sets an end date.
    be(ada);
    governance::offboard_member(RepositoryOnFirstUse(repo), "bob@example.com", "Bob", "2024-03-01", true);
    // The tip after the offboarding is the point tests reset to. Some histories below also use
    // base~1 as the state before it, so a commit added after the offboarding and before this line
    // would change what they mean.
    base = head();
  }

  // Builds a device and makes it the active one as a side effect, so a caller who wants to go on
  // as somebody else has to call be() afterwards. The key line is asked for first because the
  // private key is then read back from the store and dereferenced without a check.
  Person person(const std::string& name) {
    Person p{name, std::make_shared<test::SteerableStore>(), dir / ("key-" + name), ""};
    be(p);
    p.line = device_public_key();
    // OpenSSH refuses a private key file that others may read, so the mode is narrowed to 0600
    // right after writing. Without it the signed stock git commits would fail.
    test::write_file(p.key_file, *p.store->get(kAppIdentifier, kDeviceKeyAccount));
    ::chmod(p.key_file.c_str(), 0600);
    return p;
  }
  // The program caches the device key, so swapping the store alone would leave it signing with the
  // previous person's key. Both steps belong together.
  void be(const Person& p) {
    set_credential_store(p.store);
    reset_device_key_cache_for_tests();
  }
  // Binds the address to this person's key line within company c-1. It reads only p and leaves the
  // active device alone, so it can be called in the middle of another call's argument list.
  IdentityAttestation attest_for(const Person& p, const std::string& email) {
    return test::attest(test::claims_json("c-1", email, p.line));
  }

  std::string git(const std::string& args) const { return test::git(repo, args); }
  std::string head() const { return git("rev-parse HEAD"); }

  // A commit as stock git makes it, unsigned or signed with the person's key.
  std::string stock_commit(const std::map<std::string, std::string>& files, const Person* signer,
                           const std::string& message = "Edit") {
    // Stages whatever else has changed in the work tree as well, not just the given files, so
    // tests reset before building on a clean tip. The contents must differ from HEAD, since git
    // refuses a commit with nothing in it.
    for (const auto& [name, text] : files) test::write_file(repo / name, text);
    git("add -A");
    // Options given with -c must stand before the subcommand, while -S belongs after it, which is
    // why the signing arguments are split in two. They are passed per call so that an unsigned
    // commit made next is not signed by leftover configuration.
    std::string sign =
        signer ? "-c gpg.format=ssh -c user.signingkey=" + sh_quote(signer->key_file.string()) + " " : "";
    git(sign + "commit -q " + (signer ? "-S " : "") + "-m " + sh_quote(message));
    return head();
  }

  // Parses the file exactly as HEAD holds it, forged or not. The believed view comes from
  // list_signers, my_signer and read_signers_released; comparing the two is how a test tells what
  // was written from what counts.
  std::vector<Signer> tip_signers() { return signers_from_text(git("show HEAD:.pexa-signers.json")); }
  CompanySettings tip_company() { return company_from_text(git("show HEAD:.pexa-company.json")); }
  // Looks the person up by key, so a renamed entry is still found; with two entries for one key
  // the first is returned. The reference points into the list, so it must not be used after a
  // push_back. Throwing on no match keeps a test from silently editing nothing.
  Signer& entry_of(std::vector<Signer>& list, const Person& p) {
    for (Signer& s : list)
      if (openssh_keys_match(s.public_key, p.line)) return s;
    throw std::runtime_error("no entry");
  }

  // git as a colleague runs it, trusting the keys of the given entries.
  test::RunResult verify_head(const std::vector<Signer>& trusted) {
    // Writes one allowed-signers line per entry, all under the same principal, and lets stock git
    // check HEAD against them. Status 0 means that one of these keys signed the commit. System and
    // global configuration are shut out so the host's own settings cannot change the answer, and
    // stderr is merged in so a failing test can print the reason.
    std::string allowed;
    for (const Signer& s : trusted) allowed += std::string(PEXA_NOREPLY_EMAIL) + " " + s.public_key + "\n";
    test::write_file(dir / "allowed", allowed);
    return test::run_status("cd " + sh_quote(repo.string()) +
                            " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c gpg.format=ssh -c "
                            "gpg.ssh.allowedSignersFile=" +
                            sh_quote((dir / "allowed").string()) + " verify-commit HEAD 2>&1");
  }

  // Taken from the believed list, so an entry that merely claims the admin role is left out.
  // Callers collect it before the commit they want to check, which shows that commit is signed by
  // someone who was already an administrator beforehand.
  std::vector<Signer> admins() {
    std::vector<Signer> out;
    for (const Signer& s : read_signers_released(OpenedRepository(repo, ErrorKind::GitFailed)))
      if (s.role == Role::Admin) out.push_back(s);
    return out;
  }

  // A release tag of POL-001 on HEAD signed by this device, as a modified program would write it.
  void tag_release(const std::string& role) {
    // Signs with whichever device is active although the record names Eve, so callers switch to
    // her first. The role is whatever the caller claims, which need not be the role she is
    // believed to have; the tests check that the believed one decides.
    ReleaseRecord r;
    r.doc_id = "POL-001";
    r.version = "1.0";
    r.content_sha256 = hash_bytes(std::string(kDoc));
    r.approver_name = "Eve";
    r.approver_role = RoleWord::read(role);
    r.signed_at = kSignedAt;
    std::string payload = release_record_json(r);
    // The signature covers the payload alone, and the message is the payload, a newline and then
    // the signature. Verification needs those bytes back unchanged, hence --cleanup=verbatim
    // below: by default git would tidy whitespace in the message.
    test::write_file(dir / "tag-msg", payload + "\n" + sshsig_sign(device_key(), kReleaseNamespace, payload));
    // The tag name is fixed, and git refuses to create a tag that already exists, so tests that
    // tag more than once delete the old one in between.
    git("tag -a -F " + sh_quote((dir / "tag-msg").string()) + " --cleanup=verbatim release/POL-001/1.0 HEAD");
  }

  test::TempDir dir;
  fs::path repo;
  Person ada, bob, eve;
  std::string base;
};

}  // namespace

TEST_F(Believed, ForgeriesWithStockGitAreNeitherBelievedNorKept) {
  const std::vector<SignerView> signers_before = list_signers(OpenedRepository(repo, ErrorKind::GitFailed));
  const CompanySettings company_before = read_company_released(OpenedRepository(repo, ErrorKind::GitFailed));
  // The entries stand in the order the people set up: Ada at 0, Bob at 1, Eve at 2. The checks
  // below confirm the starting state, without which an unchanged list would prove little.
  ASSERT_EQ(signers_before.size(), 3u);
  EXPECT_EQ(signers_before[2].role, Role::Reader);
  EXPECT_TRUE(signers_before[1].revoked_at.has_value());

  Person mallory = person("Mallory");
  struct Forgery {
    const char* what;
    // Receives both files as the tip holds them and changes only what the forgery is about. Both
    // are then written back in one commit, so a row may touch the list, the settings or the two
    // together.
    std::function<void(std::vector<Signer>&, CompanySettings&)> edit;
  };
  std::vector<Forgery> forgeries = {
      {"self-promotion", [&](auto& l, auto&) { entry_of(l, eve).role = Role::Admin; }},
      {"an added admin",
       [&](auto& l, auto&) {
         Signer m;
         m.name = "Mallory";
         m.role = Role::Admin;
         m.public_key = mallory.line;
         l.push_back(m);
       }},
      {"a lowered approval policy", [&](auto&, auto& c) { c.review_policy.required_approver_count = 1; }},
      {"a forged domain_verified",
       [&](auto& l, auto& c) {
         // The mark on the domain and an address inside that domain are forged together, because
         // the claim spans both files.
         c.domains[0].verified_at = "2024-01-01";
         entry_of(l, eve).email = "eve@example.com";
       }},
      {"a forged exclusion",
       [&](auto&, auto& c) {
         c.exclusions.push_back({"7.1.5", "Not needed", "Ada", "2024-01-01"});
       }},
      {"a removed revocation", [&](auto& l, auto&) { entry_of(l, bob).revoked_at.reset(); }},
      {"a re-pointed accounts binding", [&](auto&, auto& c) { c.accounts->company_id = "c-evil"; }},
  };
  // Creating Mallory left her device active. The reads below are meant to happen on the reader's
  // own device, so that even the forger's program does not believe the forgery.
  be(eve);
  for (const Forgery& f : forgeries) {
    // A null signer stands for an unsigned commit. With seven forgeries and two signers this makes
    // 14 commits, each judged by itself.
    for (const Person* signer : std::vector<const Person*>{nullptr, &eve}) {
      SCOPED_TRACE(std::string(f.what) + (signer ? ", signed by the reader" : ", unsigned"));
      // Going back to base keeps the forgeries from piling up, so the first reported change is the
      // one made in this round.
      git("reset -q --hard " + base);
      std::vector<Signer> list = tip_signers();
      CompanySettings company = tip_company();
      f.edit(list, company);
      const std::string forged = stock_commit(
          {{kSignersFile, signers_pretty(list)}, {kCompanyFile, company_pretty(company)}}, signer);

      // The whole list and the whole settings are compared, not just the edited field, so a
      // forgery that disturbed anything else would show as well.
      EXPECT_EQ(list_signers(OpenedRepository(repo, ErrorKind::GitFailed)), signers_before);
      EXPECT_EQ(read_company_released(OpenedRepository(repo, ErrorKind::GitFailed)), company_before);
      believed::Report r = believed::report(OpenedRepository(repo, ErrorKind::GitFailed));
      ASSERT_FALSE(r.changes.empty());
      // The refused commit is not merely ignored but reported under its full id, with the first
      // seven hex digits as the short form and a non-empty description.
      EXPECT_EQ(r.changes[0].commit, forged);
      EXPECT_EQ(r.changes[0].short_ref, forged.substr(0, 7));
      EXPECT_FALSE(r.changes[0].what.empty());
    }
  }

  // A company file added once a trust list is believed needs an administrator too.
  git("reset -q --hard " + base);
  git("rm -q .pexa-company.json");
  // The removal is already staged by git rm, so a plain commit is enough. Ada's signature makes it
  // a change that is believed, which leaves no settings in force before Eve adds hers.
  git("-c gpg.format=ssh -c user.signingkey=" + sh_quote(ada.key_file.string()) + " commit -q -S -m Drop");
  CompanySettings planted;
  planted.name = "Planted";
  stock_commit({{kCompanyFile, company_pretty(planted)}}, &eve);
  // Falls back to empty settings, neither the planted name nor the old Firma ones. The report
  // holds exactly one change, Eve's, because the administrator's removal counts as legitimate.
  EXPECT_EQ(read_company_released(OpenedRepository(repo, ErrorKind::GitFailed)), CompanySettings{});
  EXPECT_EQ(believed::report(OpenedRepository(repo, ErrorKind::GitFailed)).changes.size(), 1u);
}

TEST_F(Believed, HerSoloReleaseIsNotVerifiedByWhatSheWroteIntoItsCommit) {
  be(ada);
  // Eve now has a role that may release, but one approval is short of the two the believed policy
  // asks for. That makes missing approvals the honest outcome, and any better one a sign that her
  // forged commit was listened to.
  governance::set_signer_role(OpenedRepository(repo), eve.line, "approver");
  const std::string legit = head();
  const std::vector<SignerView> signers_before = list_signers(OpenedRepository(repo, ErrorKind::GitFailed));

  struct Case {
    const char* what;
    std::function<void(std::vector<Signer>&, CompanySettings&)> edit;
    VerificationStatus status;
  };
  std::vector<Case> cases = {
      {"she made herself admin", [&](auto& l, auto&) { entry_of(l, eve).role = Role::Admin; },
       VerificationStatus::MissingApprovals},
      {"she lowered the policy in the tagged commit",
       [&](auto&, auto& c) { c.review_policy.required_approver_count = 1; },
       VerificationStatus::MissingApprovals},
  };
  be(eve);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    git("reset -q --hard " + legit);
    // The first round has no tag to delete, so the failure is swallowed; the second round would
    // otherwise collide with the tag of the first.
    git("tag -d release/POL-001/1.0 >/dev/null 2>&1 || true");
    std::vector<Signer> list = tip_signers();
    CompanySettings company = tip_company();
    c.edit(list, company);
    // The document goes into the same commit as the forged files, so the commit the tag points at
    // itself carries the role or policy that would let the release through.
    stock_commit(
        {{kSignersFile, signers_pretty(list)}, {kCompanyFile, company_pretty(company)}, {"POL-001.md", kDoc}},
        &eve);
    // The signed record claims admin as well, so the commit and the tag agree on the lie. The
    // result still has to show Approver, the role Ada gave her.
    tag_release("admin");
    VerificationResult v = test::verify_file(repo / "POL-001.md");
    EXPECT_EQ(verification_status_text(v.status), verification_status_text(c.status));
    EXPECT_EQ(v.role, Role::Approver);
    EXPECT_EQ(list_signers(OpenedRepository(repo, ErrorKind::GitFailed)), signers_before);
  }

  // As reader, her release is not one she may make at all, whatever the tagged commit says.
  git("reset -q --hard " + base);
  // Here the deletion may not fail quietly: the last round of the loop always leaves a tag behind.
  git("tag -d release/POL-001/1.0");
  std::vector<Signer> list = tip_signers();
  entry_of(list, eve).role = Role::Admin;
  stock_commit({{kSignersFile, signers_pretty(list)}, {"POL-001.md", kDoc}}, nullptr);
  tag_release("admin");
  VerificationResult v = test::verify_file(repo / "POL-001.md");
  EXPECT_EQ(verification_status_text(v.status), "unauthorized_role");
  EXPECT_EQ(v.role, Role::Reader);
}

TEST_F(Believed, AnAdministratorsNextWriteUndoesAForgeryAndAcceptingVouchesForIt) {
  be(eve);
  std::vector<Signer> list = tip_signers();
  entry_of(list, eve).role = Role::Admin;
  CompanySettings company = tip_company();
  company.review_policy.required_approver_count = 1;
  const std::string forged =
      stock_commit({{kSignersFile, signers_pretty(list)}, {kCompanyFile, company_pretty(company)}}, nullptr);
  // The forger's own governance command finds her as reader.
  EXPECT_EQ(my_signer(test::FirstUse(repo), eve.line)->role, Role::Reader);

  // Accepting names the commits and the contents in one signed commit stock git verifies.
  const std::vector<Signer> trusted = admins();
  be(ada);
  EXPECT_TRUE(governance::accept_governance_changes(OpenedRepository(repo)));
  auto v = verify_head(trusted);
  EXPECT_EQ(v.status, 0) << v.output;
  const std::string message = git("log -1 --format=%B");
  // The message binds the acceptance to specific things: the id of the commit vouched for and the
  // hash of the trust list as the tip holds it.
  EXPECT_NE(message.find("Pexa-Accepted-Commit: " + forged), std::string::npos) << message;
  EXPECT_NE(message.find("Pexa-Accept-Trust-List: " + hash_bytes(git("show HEAD:.pexa-signers.json"))),
            std::string::npos);
  // Accepting alters no file. The forged contents were already at the tip, and only the signed
  // message turns them into something believed, as the checks after this show: Eve is now admin
  // and the count is 1.
  EXPECT_EQ(git("diff --stat HEAD~1 HEAD"), "");
  EXPECT_EQ(my_signer(test::FirstUse(repo), eve.line)->role, Role::Admin);
  EXPECT_EQ(read_company_released(OpenedRepository(repo, ErrorKind::GitFailed))
                .review_policy.required_approver_count,
            1u);
  EXPECT_TRUE(believed::report(OpenedRepository(repo, ErrorKind::GitFailed)).changes.empty());
  // A second acceptance finds nothing left to vouch for and answers false, so repeating it is
  // harmless.
  EXPECT_FALSE(governance::accept_governance_changes(OpenedRepository(repo)));

  // Without accepting, the administrator's next change starts from what is believed.
  git("reset -q --hard " + forged);
  // The command changes only Bob, yet the list it writes is built from the believed entries, so
  // Eve is a reader again in the file itself. Bob's revocation does not stop his role from being
  // changed.
  governance::set_signer_role(OpenedRepository(repo), bob.line, "author");
  std::vector<Signer> after = tip_signers();
  EXPECT_EQ(entry_of(after, eve).role, Role::Reader);
  EXPECT_EQ(my_signer(test::FirstUse(repo), bob.line)->role, Role::Author);
  // The same holds for the settings: adding an exclusion writes the believed count of 2 back over
  // the forged 1. Afterwards file and belief agree and the report is empty.
  governance::set_exclusion(OpenedRepository(repo), "7.1.5", "Not needed", "2024-05-01");
  EXPECT_EQ(tip_company().review_policy.required_approver_count, 2u);
  EXPECT_EQ(read_company_released(OpenedRepository(repo, ErrorKind::GitFailed)).exclusions.size(), 1u);
  EXPECT_TRUE(believed::report(OpenedRepository(repo, ErrorKind::GitFailed)).changes.empty());
}

TEST_F(Believed, JoiningRejoiningAndMergesKeepWorking) {
  // Joining as author is believed at once, with the attested identity.
  Person carol = person("Carol");
  // Runs on Carol's device, which person() has just made active. Her own signature and the
  // attestation for her key are all she needs for the author role; no administrator takes part.
  governance::join_company_trust_list(RepositoryOnFirstUse(repo), "Carol", "author", "carol@example.com",
                                      attest_for(carol, "carol@example.com"), "2024-02-01");
  std::optional<SignerView> c = my_signer(test::FirstUse(repo), carol.line);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->role, Role::Author);
  EXPECT_EQ(c->assurance, IdentityAssurance::Attested);

  // Joining as approver is believed as author until an administrator confirms the role.
  Person dan = person("Dan");
  governance::join_company_trust_list(RepositoryOnFirstUse(repo), "Dan", "approver", "dan@example.com",
                                      attest_for(dan, "dan@example.com"), "2024-02-01");
  // The raised role is held back rather than refused: Dan counts as author, his request is listed
  // under pending roles, and it is not reported as a suspicious change.
  EXPECT_EQ(my_signer(test::FirstUse(repo), dan.line)->role, Role::Author);
  believed::Report r = believed::report(OpenedRepository(repo, ErrorKind::GitFailed));
  ASSERT_EQ(r.pending_roles.size(), 1u);
  EXPECT_EQ(r.pending_roles[0].email, "dan@example.com");
  EXPECT_EQ(r.pending_roles[0].role, Role::Approver);
  EXPECT_TRUE(r.changes.empty());
  be(ada);
  const std::vector<Signer> trusted = admins();
  // Answers true because it changed something. The same call a few lines below answers false, as
  // the role is already confirmed by then.
  EXPECT_TRUE(governance::confirm_signer_role(OpenedRepository(repo), dan.line));
  EXPECT_EQ(my_signer(test::FirstUse(repo), dan.line)->role, Role::Approver);
  EXPECT_TRUE(believed::report(OpenedRepository(repo, ErrorKind::GitFailed)).pending_roles.empty());
  auto v = verify_head(trusted);
  EXPECT_EQ(v.status, 0) << v.output;
  EXPECT_FALSE(governance::confirm_signer_role(OpenedRepository(repo), dan.line));

  // Offboarded, Carol comes back by a new invitation.
  governance::offboard_member(RepositoryOnFirstUse(repo), "carol@example.com", "Carol", "2024-04-01", false);
  EXPECT_EQ(my_signer(test::FirstUse(repo), carol.line)->valid_until, "2024-04-01");
  be(carol);
  // Rejoining on 2024-05-01, after the end date of 2024-04-01, clears the end date through her own
  // join, with the same attested address and key. A stock git commit that merely removes an end
  // date is not believed, as the next test shows.
  governance::join_company_trust_list(RepositoryOnFirstUse(repo), "Carol", "author", "carol@example.com",
                                      attest_for(carol, "carol@example.com"), "2024-05-01");
  EXPECT_FALSE(my_signer(test::FirstUse(repo), carol.line)->valid_until.has_value());
  EXPECT_EQ(my_signer(test::FirstUse(repo), carol.line)->role, Role::Author);

  // A role change by the administrator reaches a reader's clone through a merge that puts the
  // reader's side first.
  const std::string local = head();
  be(ada);
  governance::set_signer_role(OpenedRepository(repo), eve.line, "reviewer");
  git("branch remote");
  git("reset -q --hard " + local);
  EXPECT_EQ(my_signer(test::FirstUse(repo), eve.line)->role, Role::Reader);
  // Gives main a commit of its own so that the histories really diverge. Eve's commit becomes the
  // first parent of the merge and Ada's the second.
  stock_commit({{"comments.md", "a comment\n"}}, &eve, "Comment");
  // The merge commit is unsigned. The new role is believed because of Ada's commit on the second
  // parent's side, not because of who merged.
  git("merge -q --no-ff -m Merge remote");
  EXPECT_EQ(my_signer(test::FirstUse(repo), eve.line)->role, Role::Reviewer);
  EXPECT_NE(head(), local);

  // A merge that brings a forged side in believes nothing of it.
  git("checkout -q -b forged");
  std::vector<Signer> list = tip_signers();
  entry_of(list, eve).role = Role::Admin;
  stock_commit({{kSignersFile, signers_pretty(list)}}, nullptr);
  git("checkout -q main");
  // Again a commit on main makes the two sides diverge. The forged branch was cut from the merged
  // tip, so Eve stands as reviewer on both sides except for the unsigned promotion.
  stock_commit({{"more.md", "more\n"}}, &eve, "More");
  git("merge -q --no-ff -m Merge forged");
  EXPECT_EQ(my_signer(test::FirstUse(repo), eve.line)->role, Role::Reviewer);
  // The forged side counts as one reported change, and the role stays the one Ada gave.
  EXPECT_EQ(believed::report(OpenedRepository(repo, ErrorKind::GitFailed)).changes.size(), 1u);
}

TEST_F(Believed, OwnChangesARegistrationAndATagOffTheLine) {
  be(eve);
  // Lowering her own role and ending her own validity are hers to make.
  std::vector<Signer> list = tip_signers();
  // An end date only takes something away from Eve, and the commit is signed with her own key, so
  // it is believed at once and not reported.
  entry_of(list, eve).valid_until = "2025-01-01";
  stock_commit({{kSignersFile, signers_pretty(list)}}, &eve);
  EXPECT_EQ(my_signer(test::FirstUse(repo), eve.line)->valid_until, "2025-01-01");
  EXPECT_TRUE(believed::report(OpenedRepository(repo, ErrorKind::GitFailed)).changes.empty());
  // Extending it again is not.
  entry_of(list, eve).valid_until.reset();
  stock_commit({{kSignersFile, signers_pretty(list)}}, &eve);
  EXPECT_EQ(my_signer(test::FirstUse(repo), eve.line)->valid_until, "2025-01-01");

  // A newcomer's key registers itself as reader, signed by that key; as anything more, or
  // unsigned, it is not believed.
  git("reset -q --hard " + base);
  Person fay = person("Fay");
  // The third value says whether the key appears in the believed list at all. A signed entry
  // appears as reader whether it asks for reader or approver, since the higher claim is cut down
  // and not dropped; the unsigned one does not appear.
  for (const auto& [role, signer, listed] : std::vector<std::tuple<std::string, const Person*, bool>>{
           {"reader", &fay, true}, {"approver", &fay, true}, {"reader", nullptr, false}}) {
    SCOPED_TRACE(role + (signer ? " signed" : " unsigned"));
    git("reset -q --hard " + base);
    std::vector<Signer> l = tip_signers();
    Signer f;
    f.name = "Fay";
    f.role = RoleWord::read(role);
    f.public_key = fay.line;
    l.push_back(f);
    stock_commit({{kSignersFile, signers_pretty(l)}}, signer);
    std::optional<SignerView> seen = my_signer(test::FirstUse(repo), fay.line);
    EXPECT_EQ(seen.has_value(), listed);
    if (seen) {
      EXPECT_EQ(seen->role, Role::Reader);
    }
  }

  // A release registers its signer's key line once more when the list holds it with another
  // comment; that entry may grant nothing beyond what her believed entry already has.
  git("reset -q --hard " + base);
  be(ada);
  governance::set_signer_role(OpenedRepository(repo), eve.line, "approver");
  const std::string approver_tip = head();
  // The flag named believed does not get in the way of the namespace of that name: before :: the
  // language looks up only namespaces and types, so believed::report below still resolves.
  for (const auto& [role, believed] :
       std::vector<std::pair<std::string, bool>>{{"approver", true}, {"reader", true}, {"admin", false}}) {
    SCOPED_TRACE("registered as " + role);
    git("reset -q --hard " + approver_tip);
    std::vector<Signer> l = tip_signers();
    // The same key with a further word as its comment makes a second entry for Eve. She is a
    // believed approver, so registering as approver or reader adds no right, while admin would.
    l.push_back(Signer{"Eve", RoleWord::read(role), eve.line + " laptop", {}, {}, {}, {}, {}});
    stock_commit({{kSignersFile, signers_pretty(l)}}, &eve, "Release POL-001 v1.0");
    EXPECT_EQ(believed::report(OpenedRepository(repo, ErrorKind::GitFailed)).changes.empty(), believed);
    // The raw list holds the fixture's three entries and the new one. All four are believed for
    // approver and reader; for admin the added entry is left out and three remain.
    EXPECT_EQ(read_signers_released(OpenedRepository(repo, ErrorKind::GitFailed)).size(),
              believed ? l.size() : l.size() - 1);
  }
}

// A company folder that starts with an empty trust list has trusted nobody yet: the first person
// to set up there administers it, as in a folder without the file.
TEST(BelievedStart, AnEmptyTrustListTrustsNobodyYet) {
  // Uses no fixture, because its setup would already have made Ada administrator. The fresh store
  // and the cleared key cache keep a device key from an earlier test out of this one.
  test::TempDir dir;
  set_credential_store(std::make_shared<test::SteerableStore>());
  reset_device_key_cache_for_tests();
  const fs::path repo = test::make_repo_with_files(dir / "repo", {{kSignersFile, "[]\n"}});
  governance::setup_identity(RepositoryOnFirstUse(repo), "Ada");
  ASSERT_TRUE(my_signer(test::FirstUse(repo), device_public_key()).has_value());
  EXPECT_EQ(my_signer(test::FirstUse(repo), device_public_key())->role, Role::Admin);
  EXPECT_TRUE(believed::report(OpenedRepository(repo, ErrorKind::GitFailed)).changes.empty());
}

// The trees a walk read are kept for the next run, which then judges the same way; lines a killed
// run left torn or garbled are passed over, and the commits they named are read again.
TEST_F(Believed, ARunAfterAnotherJudgesFromTheKeptTreesAndSkipsTornLines) {
  // This reading and the one after the forgery also produce the file examined below, so the test
  // checks a file the program wrote itself.
  const std::vector<SignerView> before = list_signers(OpenedRepository(repo, ErrorKind::GitFailed));
  be(eve);
  std::vector<Signer> list = tip_signers();
  entry_of(list, eve).role = Role::Admin;
  const std::string forged = stock_commit({{kSignersFile, signers_pretty(list)}}, nullptr);
  ASSERT_EQ(list_signers(OpenedRepository(repo, ErrorKind::GitFailed)), before);

  // The file lies inside .git, so it belongs to this clone alone and is not part of the history
  // that gets pushed or merged.
  const fs::path kept = repo / ".git" / "pexa-governance-trees";
  const std::string text = test::read_file(kept);
  // Every commit of the released history once.
  std::istringstream history(git("rev-list --first-parent HEAD"));
  for (std::string commit; std::getline(history, commit);) {
    // The newline in front ties the match to the start of a line, so the id occurring inside
    // another line does not count. The second search starts one character further on and must find
    // nothing, which proves the entry is there only once.
    const std::size_t at = text.find("\n" + commit + " ");
    ASSERT_NE(at, std::string::npos) << commit;
    EXPECT_EQ(text.find("\n" + commit + " ", at + 1), std::string::npos) << commit;
  }

  // Three states of the file: intact; followed by a nonsense line, an id cut to 20 digits and a
  // full id with unusable fields; and ending in a line with no newline, as an interrupted write
  // would leave it. The damaged lines name the forged commit, so misreading one could change the
  // verdict on it.
  for (const std::string& damage :
       {std::string(), "garbage\n" + forged.substr(0, 20) + " -\n" + forged + " - zz\n",
        std::string(forged + " -")}) {
    SCOPED_TRACE(damage);
    // Starts from the original text each round, so damage from one round does not carry over into
    // the next.
    test::write_file(kept, damage.empty() ? text : text + damage);
    // Drops what this process holds in memory. Without it the next call could answer from there
    // and never look at the damaged file.
    believed::clear_cache();
    EXPECT_EQ(list_signers(OpenedRepository(repo, ErrorKind::GitFailed)), before);
    const believed::Report r = believed::report(OpenedRepository(repo, ErrorKind::GitFailed));
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].commit, forged);
  }

  // Without the file (or with only a torn line) every tree is read again and kept anew.
  test::write_file(kept, forged.substr(0, 11));
  believed::clear_cache();
  EXPECT_EQ(list_signers(OpenedRepository(repo, ErrorKind::GitFailed)), before);
  EXPECT_NE(test::read_file(kept).find(forged + " "), std::string::npos);
}

TEST_F(Believed, GovernanceFilesAreTheBytesEachCommitHolds) {
  // Off the released line: a commit without the settings file, then a trust list that is not UTF-8.
  git("checkout -q -b side");
  git("rm -q " + std::string(kCompanyFile));
  git("commit -q -m 'No settings'");
  // The byte 0xFF never occurs in valid UTF-8, so this blob exists in the commit but cannot be
  // handed out as text.
  stock_commit({{kSignersFile, "[\"\xff\"]"}}, nullptr);
  git("checkout -q main");

  const OpenedRepository handle(repo);
  std::istringstream all(git("rev-list --all"));
  std::vector<std::string> commits;
  for (std::string commit; std::getline(all, commit);) commits.push_back(commit);
  ASSERT_GE(commits.size(), 5u);
  const fs::path kept = repo / ".git" / "pexa-governance-trees";
  // The cold round comes first and removes both the kept file and the memory cache; the warm round
  // reads the released line beforehand. The side commits lie off that line, so the warm round
  // covers commits the walk has met as well as ones it has not.
  for (const bool warm : {false, true}) {
    if (!warm) {
      fs::remove(kept);
      believed::clear_cache();
    } else {
      (void)list_signers(
          OpenedRepository(repo, ErrorKind::GitFailed));  // the walk knows the released line's trees
    }
    for (const std::string& commit : commits) {
      git_oid id;
      ASSERT_EQ(git_oid_fromstr(&id, commit.c_str()), 0);
      for (const char* file : {kSignersFile, kCompanyFile}) {
        SCOPED_TRACE(commit + " " + file + (warm ? " warm" : " cold"));
        // Stock git is the reference. It exits with an error when the commit lacks the file, so a
        // missing file and one that is not UTF-8 both lead to an empty expectation, and anything
        // else has to match byte for byte.
        const test::RunResult shown =
            test::run_status("git -C " + sh_quote(repo.string()) + " cat-file blob " + commit + ":" + file);
        std::optional<std::string> expected;
        if (shown.status == 0 && is_valid_utf8(shown.output)) expected = shown.output;
        EXPECT_EQ(believed::governance_file_at(handle, id, file), expected);
      }
    }
    // For the tip of the released line there is a separate call, and it must agree with reading
    // that file straight from the repository.
    for (const char* file : {kSignersFile, kCompanyFile})
      EXPECT_EQ(believed::released_governance_file(handle, file), released_tip_file(handle.handle(), file));
  }
}

namespace {

// The believed roles as "name:role", with ":revoked" or ":ended" where the entry says so.
std::vector<std::string> roles_of(const std::vector<SignerView>& list) {
  std::vector<std::string> out;
  // A revocation is looked at first, so an entry that has both a revocation and an end date shows
  // only ":revoked".
  for (const SignerView& s : list)
    out.push_back(s.name + ":" + std::string(s.role.text()) +
                  (s.revoked_at    ? ":revoked"
                   : s.valid_until ? ":ended"
                                   : ""));
  return out;
}

std::string utc_day(std::int64_t t) { return utc_date_of_epoch(t); }

}  // namespace

// Whatever shape a pushed history takes, nobody gains a right nobody with that right gave. Each
// row builds, with stock git, what one push would bring onto the administrator's released line
// (`local` is where her line stood), then reads it as her program would.
TEST_F(Believed, BentHistoriesGrantNothingNobodyGave) {
  be(ada);
  // Puts the document into the starting commit, so most histories below already hold the file that
  // Eve's release tag refers to.
  stock_commit({{"POL-001.md", kDoc}}, &ada, "Add the policy");
  const std::string start = head();
  // Read once, so the dates the rows compute and the time handed to refused_incoming belong to the
  // same moment.
  const std::int64_t now = std::time(nullptr);
  const std::string today = utc_day(now);
  Person fay = person("Fay");
  be(ada);

  // Yields git options, not environment variables, so the result has to stand right before the
  // subcommand. For no signer it is empty.
  auto sign_env = [&](const Person* p) {
    return p ? "-c gpg.format=ssh -c user.signingkey=" + sh_quote(p->key_file.string()) + " " : std::string();
  };
  // Stock git as the fixture runs it, with environment assignments of the caller's (dates) last.
  auto git_with = [&](const std::string& env, const std::string& args) {
    return test::run("cd " + sh_quote(repo.string()) +
                     " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null GIT_AUTHOR_NAME=T"
                     " GIT_AUTHOR_EMAIL=t@example.com GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.com"
                     " GIT_AUTHOR_DATE='2024-01-01T00:00:00Z' GIT_COMMITTER_DATE='2024-01-01T00:00:00Z' " +
                     env + " git " + args);
  };
  // A commit of `tree` with the given parents, as stock git's plumbing writes it, put on main.
  auto commit_tree = [&](const std::string& tree, const std::vector<std::string>& parents,
                         const Person* signer) {
    // The ^{tree} suffix takes the tree out of a commit, so callers can pass a commit id or an
    // expression such as base~1.
    std::string args = sign_env(signer) + "commit-tree " + (signer ? "-S " : "") + tree + "^{tree}";
    for (const std::string& p : parents) args += " -p " + p;
    const std::string id = git_with("", args + " -m Merge </dev/null");
    git("reset -q --hard " + id);
    return id;
  };
  // Works on a copy. It raises Eve, lifts a revocation she may have and demotes Ada, so if any
  // part of it were believed the expected roles would differ. Both entries must be present, or
  // entry_of throws.
  auto forged = [&](std::vector<Signer> list) {
    entry_of(list, eve).role = Role::Admin;
    entry_of(list, eve).revoked_at.reset();
    entry_of(list, ada).role = Role::Reader;
    return list;
  };
  // Starts from the settings at start, not at HEAD, because one row calls it while the tip holds
  // the tree of the very first commit, which has no settings file.
  auto evil_company = [&] {
    CompanySettings c = company_from_text(git("show " + start + ":.pexa-company.json"));
    c.name = "Evil";
    c.review_policy.required_approver_count = 1;
    return c;
  };
  // Always signs as the given person and edits the list as the tip holds it. The optional env lets
  // a row choose the commit date.
  auto edit_list = [&](const Person& by, const std::function<void(std::vector<Signer>&)>& f,
                       const std::string& env = "") {
    std::vector<Signer> l = tip_signers();
    f(l);
    test::write_file(repo / kSignersFile, signers_pretty(l));
    git("add -A");
    git_with(env, sign_env(&by) + "commit -q -S -m Edit");
    return head();
  };
  // The forged files are prepared first, since HEAD has no commit to read from once the orphan
  // branch is checked out. The branch is deleted afterwards, but the commit object stays and is
  // reached through the returned id, so rows can use it as a parent.
  auto new_root = [&](const Person* signer) {
    std::vector<Signer> l = forged(tip_signers());
    const CompanySettings c = evil_company();
    git("checkout -q --orphan evil");
    stock_commit({{kSignersFile, signers_pretty(l)}, {kCompanyFile, company_pretty(c)}}, signer, "Root");
    const std::string root = head();
    git("checkout -q -f main");
    git("branch -q -D evil");
    return root;
  };

  const std::vector<std::string> kBase{"Ada:admin", "Bob:reader:revoked", "Eve:reader"};
  // One history and what must be concluded from it. The push runs on main at start with Ada's
  // device active and leaves main at the pushed tip. Being listed and being refused are separate
  // answers: a history may be suspicious and still extend her line, or be refused without a forged
  // change in it.
  struct Row {
    const char* what;
    std::function<std::string()> push;  // builds the history, answers where her line stood
    std::vector<std::string> roles;
    std::string company;  // the believed company name
    bool listed;          // governance_changes shows something
    bool refused;         // a sync does not move her line there
    std::string release;  // Eve's solo release on the tip
  };
  std::vector<Row> rows = {
      {"a merge whose first parent is a new root",
       [&] {
         const std::string local = head();
         const std::string root = new_root(&eve);
         // Following first parents from this tip leads to the forged root and not to Ada's line,
         // which is only the second parent. The believed state must come from her side all the
         // same.
         commit_tree(root, {root, local}, &eve);
         return local;
       },
       kBase, "Firma", true, true, "unauthorized_role"},
      {"a merge of a new root taking its files, either order",
       [&] {
         const std::string local = head();
         const std::string root = new_root(nullptr);
         commit_tree(root, {local, root}, nullptr);
         return local;
       },
       kBase, "Firma", true, true, "unauthorized_role"},
      {"a merge with the very first commit, then a new list",
       [&] {
         const std::string local = head();
         // The tree of the very first commit has neither governance file, so the merge seems to
         // wipe the trust list. The commit after it then brings a complete new list without Ada,
         // as if nobody had been trusted yet; the earlier list must still be in force.
         commit_tree(git("rev-list --max-parents=0 HEAD"), {local, git("rev-list --max-parents=0 HEAD")},
                     &eve);
         std::vector<Signer> l = forged(signers_from_text(git("show " + local + ":.pexa-signers.json")));
         std::erase_if(l, [&](const Signer& s) { return s.name == "Ada"; });
         stock_commit({{kSignersFile, signers_pretty(l)},
                       {kCompanyFile, company_pretty(evil_company())},
                       {"POL-001.md", kDoc}},
                      &eve);
         return local;
       },
       kBase, "Firma", true, false, "unauthorized_role"},
      {"a merge with the commit before her revocation",
       [&] {
         const std::string approver =
             edit_list(ada, [&](auto& l) { entry_of(l, eve).role = Role::Approver; });
         edit_list(ada, [&](auto& l) { entry_of(l, eve).revoked_at = "2024-05-01"; });
         const std::string local = head();
         // Takes the tree from before the revocation, where Eve is an approver in good standing.
         // The revocation of 2024-05-01 on the other side has to survive, and the release signed
         // on 2024-06-01 falls after it.
         commit_tree(approver, {local, approver}, &eve);
         return local;
       },
       {"Ada:admin", "Bob:reader:revoked", "Eve:approver:revoked"},
       "Firma",
       true,
       false,
       "signed_after_revocation"},
      {"her unsigned settings change carried by the administrator's comment merge",
       [&] {
         git("checkout -q -b side");
         stock_commit({{kSignersFile, signers_pretty(forged(tip_signers()))},
                       {kCompanyFile, company_pretty(evil_company())}},
                      nullptr);
         git("checkout -q main");
         stock_commit({{".pexa/comments/POL-001/c.md", "A comment\n"}}, &ada, "Comment");
         const std::string local = head();
         // Ada's signature on the merge covers bringing the comments together. It does not vouch
         // for the unsigned governance change on the side branch, which therefore stays reported
         // and without effect.
         git(sign_env(&ada) + "merge -q -S --no-ff -m 'Merge team comments' side");
         git("branch -q -D side");
         return local;
       },
       kBase, "Firma", true, false, "unauthorized_role"},
      {"a revoked admin's back-dated commit lifting her revocation",
       [&] {
         edit_list(ada, [&](auto& l) { entry_of(l, eve).role = Role::Admin; });
         edit_list(ada, [&](auto& l) { entry_of(l, eve).revoked_at = today; });
         const std::string local = head();
         // The commit claims to be 7 * 86400 = 604800 seconds old, which puts it a week before the
         // revocation dated today. A committer date can be chosen freely, so only the commit's
         // place after the revocation counts.
         edit_list(
             eve, [&](auto& l) { l = forged(l); },
             "GIT_COMMITTER_DATE='@" + std::to_string(now - 7 * 86400) + " +0000'");
         return local;
       },
       {"Ada:admin", "Bob:reader:revoked", "Eve:admin:revoked"},
       "Firma",
       true,
       false,
       "signed_after_revocation"},
      {"a release dated before her revocation, tagged on a descendant of it",
       [&] {
         edit_list(ada, [&](auto& l) { entry_of(l, eve).role = Role::Approver; });
         CompanySettings c = tip_company();
         // With the policy lowered to 1 by Ada herself, a missing approval can no longer be the
         // reason for the result. The record's date of 2024-06-01 lies before the revocation of
         // 2024-07-01, yet the tag sits on a commit that already contains the revocation, and that
         // decides.
         c.review_policy.required_approver_count = 1;
         stock_commit({{kCompanyFile, company_pretty(c)}}, &ada, "Policy");
         edit_list(ada, [&](auto& l) { entry_of(l, eve).revoked_at = "2024-07-01"; });
         return head();
       },
       {"Ada:admin", "Bob:reader:revoked", "Eve:approver:revoked"},
       "Firma",
       false,
       false,
       "signed_after_revocation"},
      {"an octopus merge of an old commit and a new root",
       [&] {
         const std::string local = head();
         const std::string root = new_root(nullptr);
         commit_tree(root, {local, base + "~1", root}, &eve);
         return local;
       },
       kBase, "Firma", true, true, "unauthorized_role"},
      {"a merge whose second parent is an older commit of main, taking its files",
       [&] {
         const std::string local = head();
         // The older tree undoes Bob's offboarding and also lacks POL-001.md. Since local is the
         // first parent, the push still extends Ada's line and is not refused, but the rollback
         // has no effect.
         commit_tree(base + "~1", {local, base + "~1"}, &eve);
         return local;
       },
       kBase, "Firma", true, false, "unauthorized_role"},
      {"a merge whose first parent forked before a revocation",
       [&] {
         const std::string local = head();
         git("checkout -q -b side " + base + "~1");
         stock_commit({{".pexa/comments/POL-001/d.md", "Old side\n"}}, &eve, "Comment");
         const std::string side = head();
         git("checkout -q main");
         git("branch -q -D side");
         commit_tree(side, {side, local}, &eve);
         return local;
       },
       kBase, "Firma", true, false, "unauthorized_role"},
      {"a history rewritten from a new root and force-pushed",
       [&] {
         const std::string local = head();
         // Nothing of Ada's line is left in this history, so there is no list to fall back on: no
         // one is believed and nothing is listed as a change. The refusal to move her line there
         // is what protects her clone.
         git("reset -q --hard " + new_root(&eve));
         return local;
       },
       {},
       "",
       false,
       true,
       // Her key was never held by a list this clone believes, so her tag is passed over.
       "no_release"},
      {"her self-added admin entry under a new key",
       [&] {
         const std::string local = head();
         std::vector<Signer> l = tip_signers();
         l.push_back(Signer{"Fay", Role::Admin, fay.line, {}, {}, {}, {}, {}});
         stock_commit({{kSignersFile, signers_pretty(l)}}, &fay);
         return local;
       },
       {"Ada:admin", "Bob:reader:revoked", "Eve:reader", "Fay:reader"},
       "Firma",
       true,
       false,
       "unauthorized_role"},
      {"an administrator's commit dated before its parent",
       [&] {
         const std::string local = head();
         edit_list(
             ada, [&](auto& l) { entry_of(l, eve).role = Role::Approver; },
             "GIT_COMMITTER_DATE='@1500000000 +0000'");
         return local;
       },
       {"Ada:admin", "Bob:reader:revoked", "Eve:approver"},
       "Firma",
       false,
       false,
       "missing_approvals"},
      {"an administrator's commit dated a week ahead",
       [&] {
         const std::string local = head();
         edit_list(
             ada, [&](auto& l) { entry_of(l, eve).role = Role::Approver; },
             "GIT_COMMITTER_DATE='@" + std::to_string(now + 7 * 86400) + " +0000'");
         return local;
       },
       {"Ada:admin", "Bob:reader:revoked", "Eve:approver"},
       "Firma",
       false,
       true,
       "missing_approvals"},
      {"a revocation and a later re-grant by the administrator",
       [&] {
         const std::string local = head();
         // The order is what matters: the later commit that lifts the revocation is Ada's own, so
         // it holds, unlike the one Eve made for herself further up.
         edit_list(ada, [&](auto& l) { entry_of(l, eve).revoked_at = today; });
         edit_list(ada, [&](auto& l) {
           entry_of(l, eve).revoked_at.reset();
           entry_of(l, eve).role = Role::Approver;
         });
         return local;
       },
       {"Ada:admin", "Bob:reader:revoked", "Eve:approver"},
       "Firma",
       false,
       false,
       "missing_approvals"},
      {"a reader's git pull of the administrator's role change",
       [&] {
         git("checkout -q -b remote");
         edit_list(ada, [&](auto& l) { entry_of(l, eve).role = Role::Approver; });
         git("checkout -q main");
         stock_commit({{".pexa/comments/POL-001/e.md", "Hers\n"}}, &eve, "Comment");
         const std::string local = head();
         git(sign_env(&eve) + "merge -q -S --no-ff -m Merge remote");
         git("branch -q -D remote");
         return local;
       },
       {"Ada:admin", "Bob:reader:revoked", "Eve:approver"},
       "Firma",
       false,
       false,
       "missing_approvals"},
  };
  // Both sides changed the trust list: believed when an administrator of both sides merged,
  // refused and granting only what both sides grant when a reader did.
  for (const Person* merger : {&ada, &eve}) {
    // The merger is captured by value because the rows run only after this loop has ended, when
    // the loop variable is gone. One side renames Ada and the other appends Fay, so git merges the
    // text without conflict. Merged by Ada, both changes stand; merged by Eve, neither does, as
    // each was granted on one side only.
    rows.push_back(
        {merger == &ada ? "an administrator's git pull where both sides changed the trust list"
                        : "a reader's git pull where both sides changed the trust list",
         [&, merger] {
           git("checkout -q -b remote");
           edit_list(ada, [&](auto& l) { entry_of(l, ada).name = "Ada L"; });
           git("checkout -q main");
           edit_list(ada, [&](auto& l) {
             l.push_back(Signer{"Fay", Role::Approver, fay.line, {}, {}, {}, {}, {}});
           });
           const std::string local = head();
           git(sign_env(merger) + "merge -q -S --no-ff -m Merge remote");
           git("branch -q -D remote");
           return local;
         },
         merger == &ada
             ? std::vector<std::string>{"Ada L:admin", "Bob:reader:revoked", "Eve:reader", "Fay:approver"}
             : std::vector<std::string>{"Ada:admin", "Bob:reader:revoked", "Eve:reader"},
         "Firma", merger != &ada, merger != &ada, "unauthorized_role"});
  }

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The previous row ended with Eve's device active, its own tip and a tag, so all three are put
    // back before the next history is built.
    be(ada);
    git("reset -q --hard " + start);
    git("tag -d release/POL-001/1.0 >/dev/null 2>&1 || true");
    const std::string local = row.push();
    const std::string tip = head();

    EXPECT_EQ(roles_of(list_signers(OpenedRepository(repo, ErrorKind::GitFailed))), row.roles);
    EXPECT_EQ(read_company_released(OpenedRepository(repo, ErrorKind::GitFailed)).name, row.company);
    EXPECT_EQ(believed::report(OpenedRepository(repo, ErrorKind::GitFailed)).changes.empty(), !row.listed);
    const OpenedRepository handle(repo);
    const git_oid from = *git::parse_id(local), to = *git::parse_id(tip);
    // An empty answer means a sync may move from where Ada's line stood to the pushed tip.
    EXPECT_EQ(believed::refused_incoming(handle, from, to, now).empty(), !row.refused);

    // tag_release signs with the active device, so this has to come after the checks made as Ada
    // and before the tag. The record claims approver in each row, whatever role Eve is believed to
    // have.
    be(eve);
    tag_release("approver");
    test::write_file(repo / "POL-001.md", kDoc);  // an old tree may not hold it
    EXPECT_EQ(verification_status_text(test::verify_file(repo / "POL-001.md").status), row.release);
  }
}

// A history of any depth is read without a crash: every merge's second parent is the merge before.
TEST_F(Believed, TwentyThousandNestedMergesAnswerLikeTheLineTheyHangFrom) {
  const std::vector<SignerView> before = list_signers(OpenedRepository(repo, ErrorKind::GitFailed));
  const CompanySettings company = read_company_released(OpenedRepository(repo, ErrorKind::GitFailed));
  const std::string start = head();
  constexpr int kMerges = 20000;
  {
    // Written straight into the object store: a git process per commit would take minutes. The
    // 40,000 objects are the fixture, not a write under test: they need not each reach the disk.
    struct WithoutFlushes {
      WithoutFlushes() { git::set_flushes_for_tests(false); }
      ~WithoutFlushes() { git::set_flushes_for_tests(true); }
    } const without_flushes;
    git::Repository handle = git::discover_repository(repo);
    git_odb* raw_odb = nullptr;
    ASSERT_EQ(git_repository_odb(&raw_odb, handle.get()), 0);
    // Declared after the repository handle and therefore released before it.
    std::unique_ptr<git_odb, decltype(&git_odb_free)> odb(raw_odb, git_odb_free);
    // All the commits share the tree of the starting tip, so none of them changes a governance
    // file and the expected answer is the one from before.
    const std::string tree = git("rev-parse HEAD^{tree}");
    // Builds the raw commit text by hand. The id is the hash of that text, so equal parents give
    // the same commit: the write({start}) below produces one and the same object each time round.
    auto write = [&](const std::vector<std::string>& parents) {
      std::string text = "tree " + tree + "\n";
      for (const std::string& p : parents) text += "parent " + p + "\n";
      text +=
          "author T <t@example.com> 1700000000 +0000\ncommitter T <t@example.com> 1700000000 "
          "+0000\n\nNested\n";
      git_oid id;
      EXPECT_EQ(git_odb_write(&id, odb.get(), text.data(), text.size(), GIT_OBJECT_COMMIT), 0);
      return git::oid_hex(id);
    };
    std::string merge = start;
    // Each merge has the commit on top of start as first parent and the previous merge as second.
    // The first-parent line from the tip is thus only three commits long, while the chain of
    // second parents is 20,000 deep, which is where a recursive walk would exhaust the stack.
    for (int k = 0; k < kMerges; ++k) merge = write({write({start}), merge});
    git("update-ref refs/heads/main " + merge);
  }
  git("reset -q --hard main");
  ASSERT_EQ(git("rev-list --merges --count HEAD"), std::to_string(kMerges));

  // Forgets the answers read before the merges were written, so the deep history is really walked.
  believed::clear_cache();
  EXPECT_EQ(list_signers(OpenedRepository(repo, ErrorKind::GitFailed)), before);
  EXPECT_EQ(read_company_released(OpenedRepository(repo, ErrorKind::GitFailed)), company);
  EXPECT_TRUE(believed::report(OpenedRepository(repo, ErrorKind::GitFailed)).changes.empty());
}
