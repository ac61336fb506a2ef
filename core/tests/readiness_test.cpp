/*
 * Checks how a compliance report grades the clauses of a standard as na, covered, at_risk, draft
 * or missing, and how the covered share becomes a percentage. The fixture builds a real git
 * repository in a temporary folder, and its helpers run create, save, release and retire in the
 * order a document goes through them. Work happens on a document's own branch, and draft() ends on
 * main. Each report opens the repository afresh, so a test can change it and ask again. states()
 * turns a report into one string per clause for short comparisons.
 */
#include "compliance/readiness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "authoring/create.h"
#include "authoring/release.h"
#include "authoring/save.h"
#include "base/credential_store.h"
#include "company/company.h"
#include "knowledge/model.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace {

namespace fs = std::filesystem;
namespace test = pexa::test;
using pexa::ReadinessReport;

// A company repository whose documents are written, released and retired by the back end itself.
class Company {
 public:
  Company() {
    // The store and the cached key outlive a single test, so both are reset before
    // device_public_key() is called below; otherwise a key cached by an earlier test could be the
    // one listed as signer.
    pexa::set_credential_store(pexa::make_memory_credential_store());
    pexa::reset_device_key_cache_for_tests();
    pexa::Signer me;
    me.name = "Ada";
    // finish() releases under this same name and role, so the signers file and the releases agree.
    me.role = pexa::Role::Approver;
    me.public_key = pexa::device_public_key();
    repo_ = test::make_repo_with_files(tmp_ / "r", {{pexa::kSignersFile, pexa::signers_pretty({me})}});
  }

  const fs::path& repo() const { return repo_; }
  // Paths beside the repository, which is the folder r, so a bare remote can share the temporary
  // folder without showing up in the work tree.
  fs::path operator/(const std::string& rel) const { return tmp_ / rel; }

  // An open draft addressing `addresses`; the released branch is checked out again afterwards.
  pexa::CreatedDocument draft(const std::string& type, const std::vector<std::string>& addresses,
                              const std::optional<std::string>& supersedes = std::nullopt) {
    // Numbering runs per type: two POL documents become POL-001 and POL-002, and the first PRO is
    // PRO-001. The tests rely on this where they spell an id out.
    pexa::CreatedDocument c =
        pexa::create_document(pexa::RepositoryOnFirstUse(repo_), type, "Doc", "Ada", "2026-03-01", supersedes,
                              std::nullopt, "en", std::nullopt);
    // create_document is not given the addresses, so it is this save that puts them into the
    // draft.
    pexa::save_document(pexa::RepositoryOnFirstUse(repo_), c.path, "# Doc\n\nText.\n", addresses,
                        std::nullopt, std::nullopt, "Ada");
    test::git(repo_, "checkout -q main");
    return c;
  }

  // Released on `released_on`; its next review comes twelve months later.
  std::string release(const std::string& type, const std::vector<std::string>& addresses,
                      const std::optional<std::string>& supersedes = std::nullopt,
                      const std::string& released_on = "2026-03-02") {
    // draft() leaves main checked out; finish() goes back to the document's branch by the name
    // kept in c.
    const pexa::CreatedDocument c = draft(type, addresses, supersedes);
    finish(c, released_on);
    return c.doc_id;
  }

  // retire_document hands back the same kind of result as create_document, so finish() can release
  // the retirement too. Its date, 2026-05-02, lies before the default report day.
  void retire(const std::string& doc_id) {
    finish(pexa::retire_document(pexa::RepositoryOnFirstUse(repo_), repo_ / (doc_id + ".md"), "Replaced",
                                 "Ada", "2026-05-01"),
           "2026-05-02");
  }

  // The settings are built from nothing on each call, so a second call replaces the earlier
  // exclusions and does not add to them.
  void exclude(const std::vector<pexa::Exclusion>& exclusions) {
    pexa::CompanySettings settings;
    settings.name = "Acme";
    settings.exclusions = exclusions;
    pexa::write_company(pexa::OpenedRepository(repo_), settings);
    // Committing leaves no modified company file behind that could hold up a later checkout in
    // draft() or finish().
    test::git(repo_, std::string("add ") + pexa::kCompanyFile);
    test::git(repo_, "commit -q -m Exclusions");
  }

  // The default day lies before 2027-03-02, the review date of a document released on the default
  // 2026-03-02, so such a document counts as covered and not at_risk.
  ReadinessReport report(const std::string& today = "2026-06-01", const std::string& locale = "en") const {
    return pexa::readiness(pexa::OpenedRepository(repo_), today, locale);
  }

 private:
  void finish(const pexa::CreatedDocument& c, const std::string& released_on) {
    test::git(repo_, "checkout -q " + c.branch);
    // Only released_on varies between releases; the number after it stays the same, and the review
    // dates the tests expect follow released_on.
    pexa::release_document(pexa::RepositoryOnFirstUse(repo_), c.path, "Ada", pexa::Role::Approver,
                           released_on, 1772409600, std::nullopt);
  }

  test::TempDir tmp_;
  fs::path repo_;
};

// clause → "state doc_id" (or "na justification").
std::map<std::string, std::string> states(const ReadinessReport& r) {
  std::map<std::string, std::string> out;
  for (const pexa::RequirementStatus& s : r.requirements) {
    // State, then id, then justification in square brackets: "covered POL-001", "draft REC-002",
    // "na []". The brackets appear for an empty justification too, which tells it apart from a
    // null one.
    std::string v = s.state;
    if (s.doc_id) v += " " + *s.doc_id;
    if (s.justification) v += " [" + *s.justification + "]";
    out[s.clause] = v;
  }
  return out;
}

// An exact half goes up: 1/8 is 12.5 and gives 13, 1/200 is 0.5 and gives 1, while 1/201 is just
// under a half and gives 0. Nothing applicable gives 0, so a fully excluded standard does not
// divide by zero.
TEST(Readiness, PercentRoundsHalfUp) {
  struct Case {
    std::uint32_t covered, applicable;
    int percent;
  };
  for (const Case& c : std::vector<Case>{{1, 19, 5},
                                         {2, 3, 67},
                                         {1, 8, 13},
                                         {19, 19, 100},
                                         {0, 0, 0},
                                         {0, 7, 0},
                                         {1, 2, 50},
                                         {1, 200, 1},
                                         {1, 201, 0}})
    EXPECT_EQ(pexa::readiness_percent(c.covered, c.applicable), c.percent)
        << c.covered << "/" << c.applicable;
}

// With no documents, the 19 rows come from the requirement model alone. The counts, indexes and
// percentages in these tests rest on that number and order, so a clause added to the model changes
// them.
TEST(Readiness, EmptyRepositoryMissesEverything) {
  Company co;
  const ReadinessReport r = co.report();
  EXPECT_EQ(r.standard, "iso9001-2015");
  EXPECT_EQ(r.title, "ISO 9001:2015");
  EXPECT_EQ(r.covered, 0u);
  EXPECT_EQ(r.applicable, 19u);
  EXPECT_EQ(r.percent, 0);
  ASSERT_EQ(r.requirements.size(), 19u);
  for (const pexa::RequirementStatus& s : r.requirements) EXPECT_EQ(s.state, "missing") << s.clause;
  // Compared as text, so the key order and the nulls for an absent doc_id and justification are
  // checked as well.
  EXPECT_EQ(
      pexa::json::Json(r.requirements[10]).dump(),
      R"({"clause":"8.5.2","title":"Identification and traceability","summary":"Records that let you trace )"
      R"(products or services through delivery, where being able to trace them is a requirement.",)"
      R"("kind":"record","conditional":true,"group":"8","state":"missing","doc_id":null,"justification":null})");
  // The group is the whole chapter number, so chapter 10 must not be cut to its first digit.
  EXPECT_EQ(r.requirements[18].group, "10");
  EXPECT_EQ(r.requirements[0].group, "4");
  EXPECT_TRUE(pexa::json::Json(r).dump().starts_with(
      R"({"standard":"iso9001-2015","title":"ISO 9001:2015","covered":0,"applicable":19,"percent":0,"requirements":[{)"));

  // Texts in the locale exactly, English otherwise.
  const ReadinessReport fr = co.report("2026-06-01", "fr");
  EXPECT_EQ(fr.requirements[16].title, "Audit interne");
  EXPECT_EQ(fr.requirements[16].summary,
            "Votre programme d'audit interne et les résultats des audits réalisés dans ce cadre.");
  // A regional tag such as fr-CH is not shortened to fr; it gets the English text just as pt does.
  for (const char* locale : {"en", "pt", "fr-CH"})
    EXPECT_EQ(co.report("2026-06-01", locale).requirements[16].title, "Internal audit") << locale;
}

TEST(Readiness, ExclusionsDecideFirstAndMatchExactly) {
  Company co;
  const pexa::knowledge::RequirementModel model = pexa::knowledge::requirement_model();
  std::vector<pexa::Exclusion> all;
  // Taken from the model instead of a fixed list, so each clause is excluded whatever the model
  // holds.
  for (const auto& r : model.requirements) all.push_back({r.clause, "Not here", std::nullopt, std::nullopt});
  co.exclude(all);
  ReadinessReport r = co.report();
  EXPECT_EQ(r.applicable, 0u);
  EXPECT_EQ(r.covered, 0u);
  EXPECT_EQ(r.percent, 0);
  for (const auto& s : r.requirements)
    EXPECT_EQ(s.state + " " + s.justification.value_or("null"), "na Not here");

  // A released document does not bring an excluded clause back; the first exclusion of a clause
  // wins; a sub-clause or a chapter excludes nothing else.
  co.release("PRO", {"8.3"});
  co.exclude({{"8.3", "", std::nullopt, std::nullopt},
              {"8.3", "Second", std::nullopt, std::nullopt},
              {"8.5.2.1", "x", std::nullopt, std::nullopt},
              {"8", "x", std::nullopt, std::nullopt},
              {"7.1.5", "x", std::nullopt, std::nullopt}});
  r = co.report();
  const auto s = states(r);
  EXPECT_EQ(s.at("8.3"), "na []");
  EXPECT_EQ(s.at("8.5.2"), "missing");
  EXPECT_EQ(s.at("7.1.5.1"), "missing");
  EXPECT_EQ(r.applicable, 18u);
  EXPECT_EQ(r.covered, 0u);
}

TEST(Readiness, SupersededAndRetiredDocumentsDoNotCover) {
  Company co;
  const std::string scope = co.release("POL", {"4.3"});   // POL-001
  const std::string policy = co.release("POL", {"5.2"});  // POL-002
  // A draft replaces nothing until it is released: 4.3 stays covered by POL-001 while 4.4 already
  // shows the draft.
  co.draft("POL", {"4.4"}, scope);                        // POL-003: a draft superseding POL-001
  EXPECT_EQ(states(co.report()).at("4.3"), "covered " + scope);
  EXPECT_EQ(states(co.report()).at("4.4"), "draft POL-003");

  // The supersedes text has words after the id, and POL-001 must still be found in it. The
  // successor addresses only 4.4, so 4.3 is left without a document. The draft POL-003 addresses
  // 4.4 too, but a released document goes before a draft.
  const std::string new_scope = co.release("PRO", {"4.4"}, scope + " (old scope)");  // PRO-001
  const std::string new_policy = co.release("SPEC", {"5.2"}, policy);                // SPEC-001
  auto s = states(co.report());
  EXPECT_EQ(s.at("4.3"), "missing");  // superseded by a released document
  EXPECT_EQ(s.at("4.4"), "covered " + new_scope);
  EXPECT_EQ(s.at("5.2"), "covered " + new_policy);

  // Retiring the successor ends it, and the one it replaced stays replaced.
  co.retire(new_policy);
  s = states(co.report());
  EXPECT_EQ(s.at("5.2"), "missing");
  const ReadinessReport r = co.report();
  // Only 4.4 is left: 1 of 19 is 5.26 percent, which rounds to 5.
  EXPECT_EQ(r.covered, 1u);
  EXPECT_EQ(r.percent, 5);
}

TEST(Readiness, TheFirstReleasedDocumentDecidesAndItsReviewDate) {
  Company co;
  const std::string first =
      co.release("SPEC", {"6.2", "7.2"}, std::nullopt, "2026-03-02");                  // review 2027-03-02
  const std::string second = co.release("SPEC", {"6.2"}, std::nullopt, "2027-01-10");  // review 2028-01-10
  co.release("PRO", {"8.3.2"});  // a sub-clause does not meet its parent
  // A hand-written released document without a review date.
  test::commit_files(
      co.repo(), {{"REC-001.md",
                   "---\ndoc_id: REC-001\nstatus: released\naddresses: [\"9.2\"]\nnext_review: \"\"\n---\n"
                   "# Audit\n"}});
  // Open drafts next to released documents, and a draft alone.
  co.draft("SPEC", {"6.2"});
  // The hand-written file already holds REC-001, so this draft becomes REC-002. It decides 8.3
  // because the released PRO addresses only 8.3.2.
  co.draft("REC", {"9.3", "8.3"});

  struct Case {
    const char* today;
    const char* six_two;
    const char* seven_two;
  };
  // Both SPEC documents address 6.2, but the first one decides alone: on 2027-03-03 the clause is
  // at_risk although the second is not due until 2028-01-10. As text, 2027-3-1 comes after
  // 2027-03-02, because '3' is greater than '0' at the sixth character, and the empty text comes
  // before any date.
  for (const Case& c : std::vector<Case>{{"2026-06-01", "covered", "covered"},
                                         {"2027-03-02", "covered", "covered"},  // the review day itself
                                         {"2027-03-03", "at_risk", "at_risk"},  // the other one is current
                                         {"2027-3-1", "at_risk", "at_risk"},  // not a date: compared as text
                                         {"", "covered", "covered"}}) {
    const auto s = states(co.report(c.today));
    EXPECT_EQ(s.at("6.2"), std::string(c.six_two) + " " + first) << c.today;
    EXPECT_EQ(s.at("7.2"), std::string(c.seven_two) + " " + first) << c.today;
    // An empty next_review means no review is due, so this clause stays covered on each of the
    // days.
    EXPECT_EQ(s.at("9.2"), "covered REC-001") << c.today;
    EXPECT_EQ(s.at("8.3"), "draft REC-002") << c.today;
    EXPECT_EQ(s.at("9.3"), "draft REC-002") << c.today;
  }
  const ReadinessReport r = co.report("2027-03-03");
  // 6.2 and 7.2 are at_risk and 9.2 is covered: 3 of 19 is 15.8 percent, which rounds to 16. The
  // two draft clauses add nothing.
  EXPECT_EQ(r.covered, 3u);  // at_risk counts as covered
  EXPECT_EQ(r.applicable, 19u);
  EXPECT_EQ(r.percent, 16);
  (void)second;
}

TEST(Readiness, ADraftOnlyOnTheRemoteCounts) {
  Company co;
  const fs::path bare = co / "remote.git";
  test::run("git init -q --bare " + test::sh_quote(bare.string()));
  test::git(co.repo(), "remote add origin " + test::sh_quote(bare.string()));
  const pexa::CreatedDocument c = co.draft("REC", {"9.1"});
  test::git(co.repo(), "push -q origin " + c.branch);
  test::git(co.repo(), "fetch -q origin");
  // Leaves the draft only as origin's remote-tracking branch. git refuses to delete a checked-out
  // branch, which is why draft() having returned to main matters, and -D is needed because the
  // draft was not merged.
  test::git(co.repo(), "branch -q -D " + c.branch);
  EXPECT_EQ(states(co.report()).at("9.1"), "draft " + c.doc_id);
}

TEST(Readiness, FailuresComeBackAsTheirCodesAndNothingIsWritten) {
  test::TempDir tmp;
  fs::create_directories(tmp / "plain");
  // Opening and reporting share one lambda, so the test holds whichever of the two raises the
  // error.
  EXPECT_EQ(
      test::error_of([&] { pexa::readiness(pexa::OpenedRepository(tmp / "plain"), "2026-01-01", "en"); }),
      pexa::ErrorKind::NotInGitRepo);

  Company co;
  co.release("POL", {"4.3"});
  // JSON that breaks off after a key. It is committed so that the tree is clean beforehand, and an
  // empty status at the end then shows that the failed report left no change behind.
  test::commit_files(co.repo(), {{pexa::kCompanyFile, "{\"schema\": 1, \"name\": "}});
  EXPECT_EQ(test::error_of([&] { co.report(); }), pexa::ErrorKind::ReleaseInvalid);
  EXPECT_EQ(test::git(co.repo(), "status --porcelain"), "");
}

}  // namespace
