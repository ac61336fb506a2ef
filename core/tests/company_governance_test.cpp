// Company settings changes as git sees them: one signed commit per change on the released branch,
// nothing on any other, and the domain proof helpers.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "authoring/governance.h"
#include "base/credential_store.h"
#include "base/error.h"
#include "company/company.h"
#include "signing/device_key.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "support/steerable_store.h"
#include "version_control/libgit2.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::sh_quote;

namespace {

class CompanyGovernance : public ::testing::Test {
 protected:
  void SetUp() override {
    new_computer();
    repo = test::make_repo_with_files(dir / "repo", {{"README.md", "x\n"}});
  }
  // An empty store alone would not do: a key still in the cache would be used without asking it.
  // Replacing the store also starts its read counter afresh.
  void new_computer() {
    store = std::make_shared<test::SteerableStore>();
    set_credential_store(store);
    reset_device_key_cache_for_tests();
  }
  std::string git(const std::string& args) const { return test::git(repo, args); }
  std::string head() const { return git("rev-parse HEAD"); }
  // Reads the committed file and not the one in the work tree, so a change that was written but
  // not committed does not pass for a saved one.
  std::string committed() const { return git("show HEAD:" + std::string(kCompanyFile)); }
  CompanySettings stored() const { return company_from_text(committed()); }

  // git as a colleague runs it, trusting the keys of the released trust list.
  test::RunResult verify_head() {
    // The allowed list is built from the repository's own released signers, so the check succeeds
    // only if the signing key has been listed there.
    std::string allowed;
    for (const Signer& s : read_signers_released(OpenedRepository(repo, ErrorKind::GitFailed)))
      allowed += std::string(PEXA_NOREPLY_EMAIL) + " " + s.public_key + "\n";
    test::write_file(dir / "allowed", allowed);
    return test::run_status("cd " + sh_quote(repo.string()) +
                            " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c gpg.format=ssh -c "
                            "gpg.ssh.allowedSignersFile=" +
                            sh_quote((dir / "allowed").string()) + " verify-commit HEAD 2>&1");
  }

  test::TempDir dir;
  fs::path repo;
  // Shared with the installed credential store, so that a test can count reads or make them fail
  // after handing it over.
  std::shared_ptr<test::SteerableStore> store;
};

}  // namespace

TEST_F(CompanyGovernance, SaveMakesOneSignedCommitOfTheFileOnly) {
  governance::setup_identity(RepositoryOnFirstUse(repo), "Ada Admin");
  // Taken after the identity is set up, so the count below covers the save alone.
  const std::string before = head();
  governance::save_company(OpenedRepository(repo), CompanySettings{});
  EXPECT_EQ(git("rev-list --count " + before + "..HEAD"), "1");
  EXPECT_EQ(git("log -1 --format=%s%n%an%n%cn"), "Update company settings\nAda Admin\nAda Admin");
  EXPECT_EQ(git("show --name-only --format= HEAD"), kCompanyFile);
  auto v = verify_head();
  EXPECT_EQ(v.status, 0) << v.output;
  // The defaults as seventeen lines without a final line feed.
  const std::string file = committed() + "\n";
  EXPECT_EQ(std::count(file.begin(), file.end(), '\n'), 17);
  EXPECT_EQ(git("cat-file -p HEAD:" + std::string(kCompanyFile)), company_pretty(CompanySettings{}));

  // The same settings again: the file is rewritten, nothing is committed.
  const std::string tip = head();
  governance::save_company(OpenedRepository(repo), CompanySettings{});
  EXPECT_EQ(head(), tip);
  EXPECT_EQ(git("status --porcelain"), "");
}

// No identity is set up here, so the key has no listed name. The commit falls back to "pexa", but
// the decision itself records no decider, and the file says so with an explicit null.
TEST_F(CompanyGovernance, AnUnlistedKeyCommitsAsPexaAndDecidesAnonymously) {
  governance::set_exclusion(OpenedRepository(repo), "8.3", "We design nothing.", "2026-03-01");
  EXPECT_EQ(git("log -1 --format=%an"), "pexa");
  ASSERT_EQ(stored().exclusions.size(), 1u);
  EXPECT_EQ(stored().exclusions[0], (Exclusion{"8.3", "We design nothing.", std::nullopt, "2026-03-01"}));
  EXPECT_NE(committed().find("\"decided_by\": null"), std::string::npos);
}

TEST_F(CompanyGovernance, ExclusionsAreReDecidedAtTheEndAndClearedOnlyWhenPresent) {
  governance::setup_identity(RepositoryOnFirstUse(repo), "Ada Admin");
  governance::set_exclusion(OpenedRepository(repo), "8.3", "No design.", "2026-01-01");
  governance::set_exclusion(OpenedRepository(repo), "7.1.5", "No measuring.", "2026-01-02");
  governance::set_exclusion(OpenedRepository(repo), "8.3", "Still no design.", "2026-02-01");
  // Deciding 8.3 again removes the old entry and appends the new one: the order 8.3, 7.1.5 becomes
  // 7.1.5, 8.3. The untouched entry keeps its date.
  std::vector<Exclusion> expected{{"7.1.5", "No measuring.", "Ada Admin", "2026-01-02"},
                                  {"8.3", "Still no design.", "Ada Admin", "2026-02-01"}};
  EXPECT_EQ(stored().exclusions, expected);

  // An absent clause is cleared on a draft branch without a commit or a branch test.
  git("checkout -q -b wip/POL-001");
  const std::string tip = head();
  // Clauses are compared as whole strings, so neither the longer "8.3.1" nor "8.3" with a blank
  // finds the entry. Nothing is to be removed, and the call ends before it looks at the branch.
  governance::clear_exclusion(OpenedRepository(repo), "8.3.1");
  governance::clear_exclusion(OpenedRepository(repo), "8.3 ");
  EXPECT_EQ(head(), tip);
  // This clause is present, so a write would be needed, and now the branch counts.
  EXPECT_EQ(test::error_of([&] { governance::clear_exclusion(OpenedRepository(repo), "8.3"); }),
            ErrorKind::NotOnReleasedBranch);

  git("checkout -q main");
  governance::clear_exclusion(OpenedRepository(repo), "8.3");
  EXPECT_EQ(stored().exclusions, std::vector<Exclusion>{expected[0]});
  EXPECT_EQ(git("log -1 --format=%s"), "Update company settings");
}

TEST_F(CompanyGovernance, OffTheReleasedBranchNothingIsWrittenAndTheKeyIsNotLoaded) {
  governance::setup_identity(RepositoryOnFirstUse(repo), "Ada Admin");
  governance::save_company(OpenedRepository(repo), CompanySettings{});
  // Differs from the settings just saved, so a file written by a refused call would show up in git
  // status.
  CompanySettings named;
  named.name = "Acme";
  for (const std::string& checkout : {std::string("--detach HEAD"), std::string("-b wip/POL-001")}) {
    SCOPED_TRACE(checkout);
    git("checkout -q " + checkout);
    const std::string tip = head();
    // The fresh store begins with no reads and the cache is empty, so a count of zero proves that
    // save_company met the branch test before asking for the key.
    new_computer();
    EXPECT_EQ(test::error_of([&] { governance::save_company(OpenedRepository(repo), named); }),
              ErrorKind::NotOnReleasedBranch);
    EXPECT_EQ(store->gets.load(), 0);
    // set_exclusion wants its decider first and only then meets the branch test.
    EXPECT_EQ(
        test::error_of([&] { governance::set_exclusion(OpenedRepository(repo), "8.3", "x", "2026-01-01"); }),
        ErrorKind::NotOnReleasedBranch);
    EXPECT_GT(store->gets.load(), 0);
    EXPECT_EQ(head(), tip);
    EXPECT_EQ(git("status --porcelain"), "");
    // Both the next checkout and the key failure after the loop start from the released branch.
    // Elsewhere the branch test would answer before the key is needed.
    git("checkout -q main");
  }
  // A key that cannot be loaded stops the save before the file is written.
  store->fail_get = true;
  // The last round may have left a key in the cache. Without this reset the save could use it and
  // never meet the failing store.
  reset_device_key_cache_for_tests();
  EXPECT_EQ(test::error_of([&] { governance::save_company(OpenedRepository(repo), named); }),
            ErrorKind::KeyStorageFailed);
  EXPECT_EQ(git("status --porcelain"), "");
}

TEST_F(CompanyGovernance, DomainTokensAndVerificationTouchOnlyTheDomainSpelledExactly) {
  governance::setup_identity(RepositoryOnFirstUse(repo), "Ada Admin");
  CompanySettings c;
  c.domains = {Domain{"example.com", std::nullopt, std::nullopt},
               Domain{"old.example", std::string("2025-05-05"), std::nullopt}};
  governance::save_company(OpenedRepository(repo), c);
  const std::string tip = head();

  // A name differing only in case matches nothing, also off the released branch.
  git("checkout -q -b wip/POL-001");
  // The unmatched name is reported as false, while mark_domain_verified returns nothing. Neither
  // call reaches the branch test, so no error is raised on the draft branch.
  EXPECT_FALSE(governance::set_domain_token(OpenedRepository(repo), "Example.com", "ab"));
  governance::mark_domain_verified(OpenedRepository(repo), "EXAMPLE.COM", "2026-01-01");
  EXPECT_EQ(head(), tip);
  git("checkout -q main");

  const std::string token = governance::generate_domain_token();
  EXPECT_TRUE(governance::set_domain_token(OpenedRepository(repo), "example.com", token));
  EXPECT_TRUE(governance::set_domain_token(OpenedRepository(repo), "old.example", token));
  EXPECT_EQ(stored().domains[0], (Domain{"example.com", std::nullopt, token}));
  // Re-verifying keeps the earlier date until the new proof succeeds.
  EXPECT_EQ(stored().domains[1], (Domain{"old.example", std::string("2025-05-05"), token}));

  // Success stores the new date and removes the token, since the proof it stood for is done.
  governance::mark_domain_verified(OpenedRepository(repo), "example.com", "2026-03-01");
  EXPECT_EQ(stored().domains[0], (Domain{"example.com", std::string("2026-03-01"), std::nullopt}));
  // Two tokens and one verification, each a commit of its own.
  EXPECT_EQ(git("rev-list --count " + tip + "..HEAD"), "3");
  auto v = verify_head();
  EXPECT_EQ(v.status, 0) << v.output;
}

// Each token has 32 hex digits, that is 128 bits. The set drops duplicates, so 50 entries mean
// that no token came twice.
TEST(DomainProof, TokensAreFreshLowerCaseHex) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    std::string t = governance::generate_domain_token();
    ASSERT_EQ(t.size(), 32u);
    EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
    seen.insert(t);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(DomainProof, TxtRecordsMatchTrimmedAndUnquoted) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string proof = "pexa-domain-verification=" + token;
  // Blanks, then quotes, then blanks again are taken off both ends; the quotes need not be
  // balanced, as three before and two behind show. What remains must equal the proof as a whole
  // and in the same case, so one more digit, a leading "x" or text behind the closing quote fails.
  // One matching record among several is enough.
  struct Case {
    std::vector<std::string> records;
    bool matches;
  } cases[] = {
      {{proof}, true},
      {{"  \" " + proof + " \"  "}, true},
      {{"\"\"\"" + proof + "\"\""}, true},
      {{"\xE2\x80\x83\t" + proof + "\xC2\xA0\n"}, true},  // em space, no-break space
      {{"v=spf1 -all", "\"" + proof + "\""}, true},
      {{"PEXA-DOMAIN-VERIFICATION=" + token}, false},
      {{"pexa-domain-verification=" + std::string("0123456789ABCDEF0123456789ABCDEF")}, false},
      {{proof + "0"}, false},
      {{"x" + proof}, false},
      {{"\"" + proof + "\" extra"}, false},
      {{"pexa-domain-verification= " + token}, false},
      {{}, false},
      {{""}, false},
  };
  for (const Case& c : cases) {
    // The message must not call back() on an empty list, which is undefined, hence the case of its
    // own.
    EXPECT_EQ(governance::domain_token_matches(c.records, token), c.matches)
        << (c.records.empty() ? "(none)" : c.records.back());
  }
  // An empty token proves nothing but the bare prefix.
  EXPECT_FALSE(governance::domain_token_matches({proof}, ""));
}

TEST(ScreenSave, ProofStateAndBindingComeFromTheStoredSettings) {
  CompanySettings stored;
  // b.example is stored twice with different states, which shows that the first entry wins: the
  // result has "t0" and no date, and nothing of the second.
  stored.domains = {Domain{"a.example", std::string("2025-01-01"), std::nullopt},
                    Domain{"b.example", std::nullopt, std::string("t0")},
                    Domain{"b.example", std::string("2020-01-01"), std::string("t9")}};
  stored.accounts = AccountsBinding{"co_1", "https://accounts.example"};

  CompanySettings given;
  given.name = "Acme";
  // Names and their order come from these settings, dates and tokens do not. "A.example" differs
  // in case from the stored name and so ends up without a proof, as does new.example, which is not
  // stored at all.
  given.domains = {Domain{"b.example", std::string("2099-01-01"), std::string("forged")},
                   Domain{"A.example", std::string("2099-01-01"), std::nullopt},
                   Domain{"a.example", std::nullopt, std::string("forged")},
                   Domain{"new.example", std::string("2099-01-01"), std::string("forged")}};
  given.accounts = AccountsBinding{"co_evil", "https://evil.example"};

  CompanySettings kept = governance::with_stored_proofs(given, stored);
  EXPECT_EQ(kept.name, "Acme");
  std::vector<Domain> expected{{"b.example", std::nullopt, std::string("t0")},
                               {"A.example", std::nullopt, std::nullopt},
                               {"a.example", std::string("2025-01-01"), std::nullopt},
                               {"new.example", std::nullopt, std::nullopt}};
  EXPECT_EQ(kept.domains, expected);
  EXPECT_EQ(kept.accounts, stored.accounts);

  // Unreadable stored settings: nothing of the kind is believed.
  given.accounts = AccountsBinding{"co_evil", "https://evil.example"};
  // Without stored settings the dates, tokens and account binding that were passed in are all
  // dropped.
  CompanySettings none = governance::with_stored_proofs(given, std::nullopt);
  for (const Domain& d : none.domains) EXPECT_FALSE(d.verified_at || d.token) << d.domain;
  EXPECT_FALSE(none.accounts);
  // Stored settings that can be read but hold no binding also win over the given one, so a binding
  // cannot enter this way.
  stored.accounts.reset();
  EXPECT_FALSE(governance::with_stored_proofs(given, stored).accounts);
}
