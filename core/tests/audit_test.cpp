// The audit, corrective-action, coverage and management-review status on one company repository
// made by the back end's own operations (records created with facts, released, drafted anew, one
// draft only on the company remote), and the edge cases a repository cannot hold on small inputs.
#include "compliance/audit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "authoring/create.h"
#include "authoring/release.h"
#include "authoring/save.h"
#include "base/credential_store.h"
#include "base/error.h"
#include "company/company.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::sh_quote;

namespace {

using S = std::optional<std::string>;
using List = std::vector<std::string>;
// The day the figures are computed for. With a cycle of 12 months the audit window runs from
// 2025-06-15 to 2027-06-15, and the 2026-06-16 used below is tomorrow.
constexpr const char* kToday = "2026-06-15";

// One record to create. The clause in addresses decides what it can count as: 9.2 an audit, 10.2 a
// corrective action, 9.3 a management review.
struct Rec {
  List addresses;
  RecordFacts facts;
  S released_on;  // absent: left open as a draft
};

// Builds one repository for the whole suite, since creating and releasing this many records for
// each test would be repeated work. The tests share it, so one that switches branches or edits a
// file has to put main and the file back.
class StatusRepo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Held by pointer so that the folder is removed when the suite ends and not during static
    // destruction.
    dir = new test::TempDir();
    // Both steps come before device_public_key below, so the key entered for Ada is the one the
    // later operations find in this store.
    set_credential_store(make_memory_credential_store());
    reset_device_key_cache_for_tests();
    CompanySettings c;
    c.processes = {{"Purchasing", "core"},
                   {"Production", "core"},
                   {"Sales", "core"},
                   {"Design", "support"},
                   {"Empty", "management"}};
    // Short enough for the month-end arithmetic to show: one month after 2024-01-31 has to land in
    // February.
    c.review_policy.management_review_cadence_months = 1;
    c.review_policy.audit_cycle_months = 12;
    // The operations below act in Ada's name from this device, so its key is registered with the
    // role that releases need.
    Signer ada{"Ada", Role::Admin, device_public_key(), {}, {}, {}, {}, {}};
    repo = test::make_repo_with_files(
        *dir / "company", {{kCompanyFile, company_pretty(c)}, {kSignersFile, signers_pretty({ada})}});

    // Absent arguments stay absent in the record, which is how the borderline cases below are
    // made.
    auto audit = [](S scope, S date, S auditor, S released) {
      RecordFacts f;
      f.audit_scope = scope;
      f.audit_date = date;
      f.auditor = auditor;
      return Rec{{"9.2"}, f, released};
    };
    // Relations point at audits by id; the audit list later shows them from the other side.
    auto capa = [](List relates, S due, S effective, S closed, S released) {
      RecordFacts f;
      f.relates_to = relates;
      f.due = due;
      f.effectiveness_on = effective;
      f.closed_on = closed;
      return Rec{{"10.2"}, f, released};
    };
    const S none;
    const S on = std::string("2026-03-01");
    // Position decides the id: the first entry becomes REC-001, and records[2] is REC-003. An
    // entry inserted in the middle would renumber those after it and break the expectations.
    std::vector<Rec> records{
        audit(none, none, none, on),                                 // 001 not an audit
        audit("Purchasing", "2026-02-01", "Ivy", on),                // 002
        audit("Production", "2025-11-01", "Ivy", on),                // 003, drafted anew below
        audit("Sales", "2026-06-16", "Ivy", none),                   // 004 planned draft
        audit("Design", none, none, none),                           // 005 undated, no auditor
        audit("Sales", "2026-06-16", "Jo", S("2026-06-16")),         // 006 ties with 004, released when held
        audit("Purchasing", "2024-01-01", "Ivy", on),                // 007 outside the cycle
        audit("Logistics", none, "Ivy", none),                       // 008 no such process
        audit("Design", "2026-07-01", "Jo", none),                   // 009 only on the remote
        capa({}, none, none, none, on),                              // 010 not an action
        capa({"REC-002", "REC-003"}, "2026-05-01", none, none, on),  // 011 overdue
        capa({"REC-002"}, "2026-01-01", "2026-02-01", "2026-02-02", on),  // 012 closed
        capa({}, "2026-07-01", none, none, on),                           // 013, drafted anew below
        capa({"REC-004"}, "2026-01-01", none, none, none),                // 014 draft only
        Rec{{"9.3"}, {}, std::string("2024-01-31")},                      // 015 review
        Rec{{"9.3"}, {}, std::string("2024-01-31")},                      // 016 same day, drafted anew
        Rec{{"9.3"}, {}, std::string("2025-01-01")},                      // 017 retired below
    };
    for (const Rec& r : records) make(r);

    // New versions open as drafts with changed facts.
    RecordFacts redated = records[2].facts;
    // The released audit was dated 2025-11-01 by Ivy. The new facts differ in both, so the tests
    // can tell which set was used.
    redated.audit_date = kToday;
    redated.auditor = "Jo";
    draft_again("REC-003", {"9.2"}, redated);
    RecordFacts later = records[12].facts;
    // Moves the due date from 2026-07-01 to 2026-08-01; the action list must go on showing the
    // released one.
    later.due = "2026-08-01";
    draft_again("REC-013", {"10.2"}, later);
    draft_again("REC-016", {"9.3"}, {});
    // Retiring opens a draft like any other change, so the retirement takes effect through the
    // release that follows.
    CreatedDocument retiring =
        retire_document(RepositoryOnFirstUse(repo), doc("REC-017"), "Merged", "Ada", "2025-02-01");
    release_document(RepositoryOnFirstUse(repo), retiring.path, "Ada", Role::Admin, "2025-02-01", 1,
                     std::nullopt);
    // A procedure, not a record, that addresses 9.3 and stays a draft; it tests which drafts count
    // as a review in preparation.
    CreatedDocument procedure = create_document(RepositoryOnFirstUse(repo), "PRO", "Management review", "Ada",
                                                "2026-01-01", {}, {}, "en", std::nullopt);
    save_document(RepositoryOnFirstUse(repo), procedure.path, "# Management review\n", {"9.3"}, {}, {},
                  "Ada");
    // The new draft's branch was left checked out, and the steps below and the tests expect main.
    git("checkout -q main");

    // REC-009 lives only on the company remote.
    test::run("git init -q --bare " + sh_quote((*dir / "remote.git").string()));
    git("remote add origin " + sh_quote((*dir / "remote.git").string()));
    git("push -q origin wip/REC-009");
    git("fetch -q origin");
    // The branch is deleted after it has been pushed, so its content survives as
    // origin/wip/REC-009. The deletion is forced because the draft was not merged into main.
    git("branch -q -D wip/REC-009");
  }
  static void TearDownTestSuite() {
    delete dir;
    dir = nullptr;
  }

  static std::string git(const std::string& args) { return test::git(repo, args); }
  static fs::path doc(const std::string& id) { return repo / (id + ".md"); }
  static std::string path_of(const std::string& id) { return doc(id).string(); }

  // Takes a record through create, save and, when it has a release date, release. The facts are
  // passed to both create and save, so saving does not drop them.
  static void make(const Rec& r) {
    CreatedDocument d = create_document(RepositoryOnFirstUse(repo), "REC", "Record", "Ada", "2026-01-01", {},
                                        {}, "en", r.facts);
    save_document(RepositoryOnFirstUse(repo), d.path, "# Record\n\nWhat was found.\n", r.addresses, {},
                  r.facts, "Ada");
    // An unreleased record leaves its draft branch checked out; going back to main lets the next
    // record start from there and not on top of this draft.
    if (r.released_on)
      release_document(RepositoryOnFirstUse(repo), d.path, "Ada", Role::Admin, *r.released_on, 1,
                       std::nullopt);
    else
      git("checkout -q main");
  }
  // Opens the next minor version of a released document and saves it with new clauses and facts,
  // without releasing it. The given facts are the draft's complete set, so an empty set gives a
  // draft without any.
  static void draft_again(const std::string& id, const List& addresses, const RecordFacts& facts) {
    CreatedDocument d = start_new_version(RepositoryOnFirstUse(repo), doc(id), "minor", "Ada", "2026-06-01");
    save_document(RepositoryOnFirstUse(repo), d.path, "# Record\n\nWhat is changing.\n", addresses, {}, facts,
                  "Ada");
    git("checkout -q main");
  }

  static test::TempDir* dir;
  static fs::path repo;
};

test::TempDir* StatusRepo::dir = nullptr;
fs::path StatusRepo::repo;

}  // namespace

TEST_F(StatusRepo, AuditsAreDraftsOrCompletedRecordsSortedByDate) {
  AuditCapaStatus s = audit_capa_status(OpenedRepository(repo), kToday);
  EXPECT_EQ(s.cycle_months, 12u);
  // Sorted by date, with undated audits last and ties in order of id. A released audit is
  // completed even when dated tomorrow, like REC-006; a draft is planned when its date lies after
  // today and otherwise in progress. REC-001 is absent because it has neither scope nor date,
  // while REC-007 is listed although it lies outside the cycle. The last field names the
  // corrective actions that relate to the audit, drafts included.
  std::vector<AuditSummary> expected{
      {"REC-007", "Record", "Purchasing", "2024-01-01", "Ivy", "completed", path_of("REC-007"), {}, {}},
      {"REC-002",
       "Record",
       "Purchasing",
       "2026-02-01",
       "Ivy",
       "completed",
       path_of("REC-002"),
       {},
       {"REC-011", "REC-012"}},
      // Released once, open again: the draft's facts and branch, no path, the state from its date.
      {"REC-003", "Record", "Production", kToday, "Jo", "in_progress", {}, "wip/REC-003", {"REC-011"}},
      {"REC-004", "Record", "Sales", "2026-06-16", "Ivy", "planned", {}, "wip/REC-004", {"REC-014"}},
      {"REC-006", "Record", "Sales", "2026-06-16", "Jo", "completed", path_of("REC-006"), {}, {}},
      {"REC-009", "Record", "Design", "2026-07-01", "Jo", "planned", {}, "origin/wip/REC-009", {}},
      {"REC-005", "Record", "Design", {}, {}, "in_progress", {}, "wip/REC-005", {}},
      {"REC-008", "Record", "Logistics", {}, "Ivy", "in_progress", {}, "wip/REC-008", {}},
  };
  // Stops the test on a different size, because the loop below indexes both lists.
  ASSERT_EQ(s.audits.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(s.audits[i], expected[i]) << expected[i].doc_id;
  EXPECT_FALSE(s.auditors_recorded);  // REC-005 names nobody
}

TEST_F(StatusRepo, CorrectiveActionsOpenFirstByDue) {
  AuditCapaStatus s = audit_capa_status(OpenedRepository(repo), kToday);
  // Open actions come first by due date (January, May, July), then the closed one, although it was
  // due in January too. The three flags are closed, overdue and whether a draft is open. REC-010
  // is absent because it records no fact. REC-013 keeps its released due date of 2026-07-01,
  // unlike an audit, whose open draft replaces the released facts.
  std::vector<CapaSummary> expected{
      // Only a draft: never closed, no owner, overdue by its own due date.
      {"REC-014", "Record", {}, "2026-01-01", {"REC-004"}, false, true, true, {}, "wip/REC-014"},
      {"REC-011",
       "Record",
       "Ada",
       "2026-05-01",
       {"REC-002", "REC-003"},
       false,
       true,
       false,
       path_of("REC-011"),
       {}},
      // A released action being revised keeps its released values and points at the draft.
      {"REC-013", "Record", "Ada", "2026-07-01", {}, false, false, true, path_of("REC-013"), "wip/REC-013"},
      // Closed is never overdue, whatever its due date.
      {"REC-012", "Record", "Ada", "2026-01-01", {"REC-002"}, true, false, false, path_of("REC-012"), {}},
  };
  ASSERT_EQ(s.capas.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(s.capas[i], expected[i]) << expected[i].doc_id;
}

TEST_F(StatusRepo, CoverageTakesTheLatestAuditOfEachProcessInTheCycle) {
  // Processes keep the order of the company settings. Logistics, the scope of REC-008, is not
  // among them and gets no row.
  std::vector<ProcessCoverage> expected{
      {"Purchasing", "completed", "REC-002"},  // REC-007 lies before the cycle
      {"Production", "in_progress", "REC-003"},
      {"Sales", "completed", "REC-006"},  // same date as the draft REC-004, later in the list
      {"Design", "planned", "REC-009"},   // a dated audit beats the undated REC-005
      {"Empty", "unscheduled", std::nullopt},
  };
  EXPECT_EQ(audit_capa_status(OpenedRepository(repo), kToday).processes, expected);
  nlohmann::ordered_json j = audit_capa_status(OpenedRepository(repo), kToday);
  // Index 4 is the process without an audit; the missing id must be written as null and not left
  // out.
  EXPECT_EQ(j["processes"][4].dump(), R"({"process":"Empty","state":"unscheduled","doc_id":null})");
  EXPECT_EQ(j["audits"][0]["branch"], nullptr);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // Pins the order of the top-level keys, which the ordered JSON type preserves.
  EXPECT_EQ(keys, (List{"cycle_months", "processes", "audits", "capas", "auditors_recorded"}));
}

TEST_F(StatusRepo, ManagementReviewIsTheLastReleasedReviewPlusTheCadence) {
  struct Case {
    const char* today;
    // One month after 2024-01-31 is cut to the last day of February, the 29th in that leap year.
    // The due day itself is not yet overdue; the day after is.
    bool overdue;
  } cases[] = {{"2024-02-28", false}, {"2024-02-29", false}, {"2024-03-01", true}, {kToday, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.today);
    ManagementReviewStatus s = management_review_status(OpenedRepository(repo), c.today);
    EXPECT_EQ(s.cadence_months, 1u);
    // Both reviews of 2024-01-31: the greater id; REC-017 of 2025 is retired; REC-016's open
    // new version does not replace its released one.
    EXPECT_EQ(s.last_review, (LastReview{"REC-016", "1.0", "2024-01-31", path_of("REC-016")}));
    EXPECT_EQ(s.due_on, "2024-02-29");
    EXPECT_EQ(s.overdue, c.overdue);
    // The procedure draft sorts before REC-016's and counts as the review in preparation.
    EXPECT_EQ(s.draft, (ReviewDraft{"PRO-001", "wip/PRO-001"}));
  }
  // The path goes through the JSON writer as well, so any character that needs escaping matches.
  nlohmann::ordered_json j = management_review_status(OpenedRepository(repo), kToday);
  EXPECT_EQ(
      j.dump(),
      R"({"cadence_months":1,"last_review":{"doc_id":"REC-016","version":"1.0","approved_at":"2024-01-31","path":)" +
          nlohmann::ordered_json(path_of("REC-016")).dump() +
          R"(},"due_on":"2024-02-29","overdue":true,"draft":{"doc_id":"PRO-001","branch":"wip/PRO-001"}})");
}

TEST_F(StatusRepo, AnOpenDraftChangesNoFigure) {
  // Taken as JSON so that the complete results, order included, can be compared in one step.
  const nlohmann::ordered_json audit = audit_capa_status(OpenedRepository(repo), kToday);
  const nlohmann::ordered_json review = management_review_status(OpenedRepository(repo), kToday);
  // The draft's work tree holds REC-003 anew, as a draft with other facts.
  git("checkout -q wip/REC-003");
  const nlohmann::ordered_json audit_on_draft = audit_capa_status(OpenedRepository(repo), kToday);
  const nlohmann::ordered_json review_on_draft = management_review_status(OpenedRepository(repo), kToday);
  // Goes back before comparing, since the other tests use the same repository and expect main.
  git("checkout -q main");
  EXPECT_EQ(audit_on_draft, audit);
  EXPECT_EQ(review_on_draft, review);
}

TEST_F(StatusRepo, FailuresOfTheSettingsComeFirst) {
  // A plain folder without a repository; both status functions must report that.
  test::TempDir elsewhere;
  EXPECT_EQ(test::error_of([&] { audit_capa_status(OpenedRepository(elsewhere.path()), kToday); }),
            ErrorKind::NotInGitRepo);
  EXPECT_EQ(test::error_of([&] { management_review_status(OpenedRepository(elsewhere.path()), kToday); }),
            ErrorKind::NotInGitRepo);
  // The released settings count; an unreleased change of the file in the work tree does not.
  const std::string kept = test::read_file(repo / kCompanyFile);
  const nlohmann::ordered_json before = audit_capa_status(OpenedRepository(repo), kToday);
  // Would change or break the result if the file were read from the work tree instead of from the
  // release.
  test::write_file(repo / kCompanyFile, "{\"name\": null}");
  EXPECT_EQ(nlohmann::ordered_json(audit_capa_status(OpenedRepository(repo), kToday)), before);
  EXPECT_NO_THROW(management_review_status(OpenedRepository(repo), kToday));
  // The repository is shared by the suite, so the original text has to be put back.
  test::write_file(repo / kCompanyFile, kept);
}

// ---- Edge cases on small inputs -------------------------------------------------------------

namespace {

// A released summary made by hand. The path is invented and serves as a value, since the functions
// under test get their documents as arguments. The auditor is filled in so that it does not become
// a variable of these tests.
DocumentSummary released(std::string id, List addresses, S scope, S date, S approved = {}) {
  DocumentSummary d;
  d.doc_id = std::move(id);
  d.status = DocStatus::Released;
  d.path = "/r/" + d.doc_id + ".md";
  d.addresses = std::move(addresses);
  d.audit_scope = std::move(scope);
  d.audit_date = std::move(date);
  d.approved_at = std::move(approved);
  d.auditor = "Ivy";
  return d;
}

// A draft summary without an auditor; scope and date default to absent, because several cases need
// a draft with just a clause.
DraftSummary drafted(std::string id, List addresses, S scope = {}, S date = {}) {
  DraftSummary d;
  d.doc_id = std::move(id);
  d.branch = "wip/" + d.doc_id;
  d.addresses = std::move(addresses);
  d.audit_scope = std::move(scope);
  d.audit_date = std::move(date);
  return d;
}

// The group "core" is filler; what these tests vary is the cycle and the process names.
CompanySettings company(std::uint32_t cycle, List processes) {
  CompanySettings c;
  c.review_policy.audit_cycle_months = cycle;
  for (auto& p : processes) c.processes.push_back({p, "core"});
  return c;
}

}  // namespace

TEST(AuditEdges, WhichDocumentsAreAudits) {
  std::vector<DocumentSummary> docs{
      released("REC-", {"9.2"}, "P", "2026-01-01"),      // the bare prefix qualifies
      released("rec-001", {"9.2"}, "P", "2026-01-01"),   // lower case does not
      released("PRO-001", {"9.2"}, "P", "2026-01-01"),   // nor another type
      released("REC-002", {"9.2 "}, "P", "2026-01-01"),  // addresses match exactly
      released("REC-003", {"9.2"}, {}, "2026-01-02"),    // a date alone is enough
      released("REC-004", {"5.2", "9.2"}, "P", {}),      // a scope alone too
  };
  docs.push_back(released("REC-005", {"9.2"}, "P", "2026-01-01"));
  // The record would otherwise qualify, so its status is the one reason for leaving it out.
  docs.back().status = DocStatus::Retired;
  // The first draft has the clause but neither scope nor date, the second has a scope but a
  // lower-case id; both are dropped.
  std::vector<DraftSummary> drafts{drafted("REC-006", {"9.2"}), drafted("rec-007", {"9.2"}, "P")};
  AuditCapaStatus s = audit_capa_status_of(company(12, {}), docs, drafts, kToday);
  List ids;
  for (const auto& a : s.audits) ids.push_back(a.doc_id);
  // REC-004 has no date and therefore comes last.
  EXPECT_EQ(ids, (List{"REC-", "REC-003", "REC-004"}));
  EXPECT_TRUE(s.processes.empty());
  // With no audits at all nobody is missing, so the flag is true.
  EXPECT_TRUE(audit_capa_status_of(company(12, {"P"}), {}, {}, kToday).auditors_recorded);
}

TEST(AuditEdges, DraftStatesAndTheCoverageWindow) {
  // The window reaches the cycle length back and forward from today. A cycle of 0 months leaves
  // just today in it, and undated audits count regardless. A null state means that the audit
  // listed first is no draft and its state is not checked directly.
  struct Case {
    const char* name;
    std::uint32_t cycle;
    const char* today;
    std::vector<DocumentSummary> docs;
    std::vector<DraftSummary> drafts;
    const char* state;  // of the draft REC-001 when it is one
    S covering;
  } cases[] = {
      {"dated today", 12, kToday, {}, {drafted("REC-001", {"9.2"}, "P", kToday)}, "in_progress", "REC-001"},
      {"dated tomorrow",
       12,
       kToday,
       {},
       {drafted("REC-001", {"9.2"}, "P", "2026-06-16")},
       "planned",
       "REC-001"},
      {"undated", 12, kToday, {}, {drafted("REC-001", {"9.2"}, "P")}, "in_progress", "REC-001"},
      {"cycle 0 keeps today",
       0,
       kToday,
       {},
       {drafted("REC-001", {"9.2"}, "P", kToday)},
       "in_progress",
       "REC-001"},
      {"cycle 0 drops yesterday",
       0,
       kToday,
       {released("REC-002", {"9.2"}, "P", "2026-06-14")},
       {},
       nullptr,
       {}},
      {"cycle 0 keeps undated", 0, kToday, {released("REC-002", {"9.2"}, "P", {})}, {}, nullptr, "REC-002"},
      {"bounds included",
       1,
       "2024-03-31",
       {released("REC-002", {"9.2"}, "P", "2024-02-29"), released("REC-003", {"9.2"}, "Q", "2024-04-30")},
       {},
       nullptr,
       "REC-002"},
      {"an unreadable today opens the window",
       1,
       "soon",
       {released("REC-002", {"9.2"}, "P", "1999-01-01")},
       {},
       nullptr,
       "REC-002"},
      {"undated ties: the greater id",
       12,
       kToday,
       {released("REC-002", {"9.2"}, "P", {}), released("REC-003", {"9.2"}, "P", {})},
       {},
       nullptr,
       "REC-003"},
      {"scope matches exactly", 12, kToday, {released("REC-002", {"9.2"}, "p", kToday)}, {}, nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AuditCapaStatus s = audit_capa_status_of(company(c.cycle, {"P", "Q"}), c.docs, c.drafts, c.today);
    if (c.state) {
      EXPECT_EQ(s.audits.at(0).state, c.state);
    }
    // Index 0 is P, the process each case is about; Q gives the case on bounds a second scope.
    EXPECT_EQ(s.processes.at(0).doc_id, c.covering);
    // A covered process takes over the state of its audit. Reading it from the first audit works
    // because the cases with two audits have both completed.
    EXPECT_EQ(s.processes.at(0).state, c.covering ? s.audits.at(0).state : "unscheduled");
  }
  // Both bounds belong to the window: a month back from 2024-03-31 is 2024-02-29, forward 2024-04-30.
  AuditCapaStatus s = audit_capa_status_of(
      company(1, {"P", "Q"}),
      {released("REC-002", {"9.2"}, "P", "2024-02-28"), released("REC-003", {"9.2"}, "Q", "2024-04-30"),
       released("REC-004", {"9.2"}, "Q", "2024-05-01")},
      {}, "2024-03-31");
  // P's audit is one day too early. Q has one on the last day and one a day later, and the later
  // one must not win.
  EXPECT_EQ(s.processes[0].doc_id, std::nullopt);
  EXPECT_EQ(s.processes[1].doc_id, "REC-003");
}

TEST(AuditEdges, CorrectiveActionsNeedAFact) {
  // The clause alone does not make a corrective action; this record has no other fact and must not
  // be listed.
  DocumentSummary bare = released("REC-001", {"10.2"}, {}, {});
  DocumentSummary effective = bare;
  effective.doc_id = "REC-002";
  // A date of effectiveness alone is enough to qualify.
  effective.effectiveness_on = "2026-01-01";
  DraftSummary draft_bare = drafted("REC-003", {"10.2"});
  DraftSummary draft_due = drafted("REC-004", {"10.2"});
  draft_due.due = kToday;  // due today is not overdue
  AuditCapaStatus s =
      audit_capa_status_of(company(12, {}), {bare, effective}, {draft_bare, draft_due}, kToday);
  ASSERT_EQ(s.capas.size(), 2u);
  // The draft with a due date comes before the record without one, although its id is greater.
  EXPECT_EQ(s.capas[0].doc_id, "REC-004");
  EXPECT_FALSE(s.capas[0].overdue);
  EXPECT_EQ(s.capas[1].doc_id, "REC-002");
}

TEST(ReviewEdges, LastReviewAndDraft) {
  // Clause 9.3 and an approval date are all that these reviews vary; the audit fields stay empty.
  auto review = [](std::string id, S approved) { return released(std::move(id), {"9.3"}, {}, {}, approved); };
  struct Case {
    const char* name;
    std::vector<DocumentSummary> docs;
    std::vector<DraftSummary> drafts;
    S last;
    S due_on;
    bool overdue;
    S draft;
  } cases[] = {
      {"nothing released", {}, {drafted("REC-001", {"9.3"})}, {}, {}, false, "REC-001"},
      {"no approval date", {review("REC-001", {})}, {}, {}, {}, false, {}},
      {"an approval that is no date", {review("REC-001", "someday")}, {}, "REC-001", {}, false, {}},
      {"the later date wins over the greater id",
       {review("REC-001", "2026-05-01"), review("REC-002", "2026-04-30")},
       {},
       "REC-001",
       "2026-06-01",
       true,
       {}},
      {"due today is not overdue", {review("REC-001", "2026-05-15")}, {}, "REC-001", kToday, false, {}},
      {"an open draft of the released review",
       {review("REC-001", "2026-06-01")},
       {drafted("REC-001", {"9.3"})},
       "REC-001",
       "2026-07-01",
       false,
       "REC-001"},
      {"other types do not release reviews",
       {released("PRO-001", {"9.3"}, {}, {}, "2026-06-01")},
       {drafted("PRO-001", {"5.2"}), drafted("PRO-002", {"9.3"})},
       {},
       {},
       false,
       "PRO-002"},
  };
  CompanySettings c;
  // Matches the fixture's cadence, so the due dates in the table are one month after approval.
  c.review_policy.management_review_cadence_months = 1;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ManagementReviewStatus s = management_review_status_of(c, k.docs, k.drafts, kToday);
    // Reduces the optional review to an optional id, so that a missing review and a wrong one both
    // show up in a single comparison.
    EXPECT_EQ(s.last_review ? S(s.last_review->doc_id) : S(), k.last);
    EXPECT_EQ(s.due_on, k.due_on);
    EXPECT_EQ(s.overdue, k.overdue);
    EXPECT_EQ(s.draft ? S(s.draft->doc_id) : S(), k.draft);
  }
}
