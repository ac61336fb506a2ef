/*
 * Checks how company settings are read, written and looked up in a repository. The text tests feed
 * JSON to company_from_text and compare the result, or the error kind, with fixed expectations;
 * the writers are held to exact bytes. The repository tests build a throwaway git repository, put
 * the settings file in its work tree, its main branch or both, and compare read_company, which
 * answers the work tree, with read_company_released, which answers main when that branch exists.
 */
#include "company/company.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "base/error.h"
#include "signing/believed.h"
#include "support/opened.h"

using namespace pexa;
namespace fs = std::filesystem;

namespace {

// The name and email go into the repository's own config, so commits work on a machine with no git
// identity. The branch name is fixed to main because the released view depends on it, whatever
// git's configured default is.
struct TempRepo {
  fs::path dir;
  TempRepo() {
    std::random_device rd;
    dir = fs::temp_directory_path() / ("pexa-company-" + std::to_string(rd()));
    fs::create_directories(dir);
    sh("git init -q -b main . && git config user.email t@e && git config user.name T");
  }
  ~TempRepo() { fs::remove_all(dir); }
  // A non-zero exit is recorded as a test failure with the output so far, but the caller goes on:
  // ASSERT macros need a void function, and this one returns text. Nothing is trimmed from the
  // result, so a comparison sees trailing newlines too.
  std::string sh(const std::string& cmd) const {
    std::string full = "cd '" + dir.string() + "' && " + cmd + " 2>&1";
    std::string out;
    FILE* p = popen(full.c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd << "\n" << out;
    return out;
  }
  // Replaces the whole file. The stream is a temporary that closes at the end of the statement, so
  // a command run next sees all the bytes.
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir / name, std::ios::binary) << text;
  }
};

// Only CoreError is turned into a kind; another exception escapes and fails the calling test.
ErrorKind kind_of(const std::string& text) {
  try {
    company_from_text(text);
  } catch (const CoreError& e) {
    return e.kind();
  }
  return ErrorKind::NotInGitRepo;  // stands for "read fine"
}

}  // namespace

// Pins the exact bytes: two-space indent, empty lists as [] on one line, no newline at the end,
// and no accounts key while it is unset.
TEST(Company, DefaultsWriteTheSeventeenLines) {
  std::string expected =
      "{\n"
      "  \"schema\": 1,\n"
      "  \"name\": \"\",\n"
      "  \"address\": \"\",\n"
      "  \"contact\": \"\",\n"
      "  \"vat_id\": \"\",\n"
      "  \"domains\": [],\n"
      "  \"review_policy\": {\n"
      "    \"default_cadence_months\": 12,\n"
      "    \"required_approver_role\": \"approver\",\n"
      "    \"required_approver_count\": 1,\n"
      "    \"management_review_cadence_months\": 12,\n"
      "    \"audit_cycle_months\": 12\n"
      "  },\n"
      "  \"exclusions\": [],\n"
      "  \"processes\": []\n"
      "}";
  EXPECT_EQ(company_pretty(CompanySettings{}), expected);
  // Every top-level key may be missing and falls back to its default. An empty array reads the
  // same way, as the positional form with no fields given, and whitespace around the value is
  // accepted.
  EXPECT_EQ(company_from_text("{}"), CompanySettings{});
  EXPECT_EQ(company_from_text(" [] \n"), CompanySettings{});
}

TEST(Company, TextThatIsNotUtf8IsNotWritten) {
  CompanySettings c;
  // The byte 0xff cannot occur in UTF-8, so neither form may pass it through or replace it.
  c.name = "\xff";
  for (auto write : {&company_pretty, &company_compact}) {
    try {
      write(c);
      FAIL();
    } catch (const CoreError& e) {
      EXPECT_EQ(e.kind(), ErrorKind::ReleaseInvalid);
    }
  }
}

// Each row isolates one rule. A review_policy that is present needs its first three fields, by
// name or by position, though leaving it out altogether is fine. A repeated known key is refused
// while a repeated unknown one is ignored. Null suits accounts and verified_at but not name.
// Schema is an unsigned 32-bit integer: 4294967295 reads, 4294967296 does not, and 1.0 and 1e0 are
// refused although they equal 1.
TEST(Company, ReadingRules) {
  struct Case {
    const char* text;
    bool readable;
  } cases[] = {
      {R"({"review_policy": {}})", false},
      {R"({"review_policy": {"default_cadence_months": 6, "required_approver_role": "admin", "required_approver_count": 2}})",
       true},
      {R"({"review_policy": [6, "admin", 2]})", true},
      {R"({"review_policy": [6, "admin"]})", false},
      {R"({"processes": [3]})", false},
      {R"({"processes": [{"kind": "core"}]})", false},
      {R"({"accounts": null})", true},
      {R"({"accounts": {"company_id": "c1"}})", false},
      {R"({"name": null})", false},
      {R"({"domains": [{"domain": "a.example", "verified_at": null}]})", true},
      {R"({"schema": 7})", true},
      {R"({"schema": -1})", false},
      {R"({"schema": 1.0})", false},
      {R"({"schema": 1e0})", false},
      {R"({"schema": 4294967296})", false},
      {R"({"schema": 4294967295})", true},
      {R"({"name": "a", "name": "b"})", false},
      {R"({"x": 1, "x": [2], "name": "a"})", true},
      {R"({"domains": [{"domain": "a.example", "note": 1, "note": 2}]})", true},
      {R"({"review_policy": {"default_cadence_months": 6, "required_approver_role": "admin", "required_approver_count": 2, "audit_cycle_months": 1, "audit_cycle_months": 2}})",
       false},
      {R"({"accounts": {"company_id": "c1", "api_base": "u", "company_id": "c2"}})", false},
      {"\xef\xbb\xbf{}", false},
      {R"({"unknown": {"deep": [1, 2]}, "name": "x"})", true},
      {R"({} {})", false},
      {R"({} x)", false},
      {"{}  \n\r\t", true},
      {R"(["n", "a", "c", "v", [], [1, "approver", 1], [], [], null, 9])", false},
      {R"("text")", false},
  };
  for (const auto& c : cases) {
    // Readable means any outcome other than ReleaseInvalid, which is why kind_of can answer an
    // unrelated kind for success.
    EXPECT_EQ(kind_of(c.text) != ErrorKind::ReleaseInvalid, c.readable) << c.text;
  }
  // The brackets balance, so depth alone is the reason for refusal: 200 arrays inside one object.
  // They sit under an unknown key, which shows that skipped values count towards the nesting limit
  // as well.
  std::string deep(200, '[');
  deep = R"({"x": )" + deep + std::string(200, ']') + "}";
  EXPECT_EQ(kind_of(deep), ErrorKind::ReleaseInvalid);
}

TEST(Company, ProcessListTakesNamesAndEntries) {
  auto c = company_from_text(
      R"({"processes": ["Sales", {"name": "Buy", "kind": "support"}, {"name": "Make"}, ["Ship"], ["Lead", "strategic"]]})");
  // ASSERT rather than EXPECT, since the indexing below would run past the end of a shorter list.
  ASSERT_EQ(c.processes.size(), 5u);
  EXPECT_EQ(c.processes[0], (ProcessEntry{"Sales", "core"}));
  EXPECT_EQ(c.processes[1], (ProcessEntry{"Buy", "support"}));
  EXPECT_EQ(c.processes[2], (ProcessEntry{"Make", "core"}));
  EXPECT_EQ(c.processes[3], (ProcessEntry{"Ship", "core"}));
  EXPECT_EQ(c.processes[4], (ProcessEntry{"Lead", "strategic"}));
  try {
    company_from_text(R"({"processes": [3]})");
    FAIL();
  } catch (const CoreError& e) {
    // The detail is compared word for word, so rewording the message fails here even when the kind
    // stays the same.
    EXPECT_EQ(e.detail(), "data did not match any variant of untagged enum NameOrEntry");
  }
}

TEST(Company, UnknownKeysAreDroppedAndAccountsNullLeftOut) {
  auto c = company_from_text(
      R"({"x": 1, "accounts": null, "domains": [{"domain": "a.example", "extra": true}], "review_policy": {"default_cadence_months": 6, "required_approver_role": "admin", "required_approver_count": 2, "z": 0}})");
  // Reading and writing back loses unknown keys at the top level and inside entries. Absence is
  // written in two ways: accounts is left out altogether, while verified_at and token stay as
  // null.
  std::string out = company_compact(c);
  EXPECT_EQ(out.find("\"x\""), std::string::npos);
  EXPECT_EQ(out.find("extra"), std::string::npos);
  EXPECT_EQ(out.find("accounts"), std::string::npos);
  EXPECT_NE(out.find(R"({"domain":"a.example","verified_at":null,"token":null})"), std::string::npos);
}

// An independent writer (Python's json module) must produce the same bytes for the same values.
TEST(Company, BothFormsMatchAnIndependentWriter) {
  CompanySettings c;
  // Covers each escaping case: quote, backslash, tab, newline and control bytes below 0x20 must be
  // escaped, while the slash, 0x7f and the umlauts must come out as they are.
  c.name = "Müller & Söhne \"GmbH\" \\ / \t\n\x01\x1f\x7f";
  c.address = "Hauptstraße 1, 8000 Zürich";
  // Between them the two domains have each optional field once set and once empty.
  c.domains = {{"example.ch", "2026-01-02", std::nullopt},
               {"x.example", std::nullopt, "0123456789abcdef0123456789abcdef"}};
  c.exclusions = {{"8.3", "We design nothing.", "Ana", "2026-03-04"}};
  c.processes = {{"Sales", "core"}, {"IT", "support"}};
  c.accounts = AccountsBinding{"c-1", "https://accounts.example"};
  TempRepo repo;
  // Python loads our own compact output and keeps its key order, so the comparison proves spacing
  // and escaping, not the order of the keys.
  repo.write("in.json", company_compact(c));
  std::string py_pretty = repo.sh(
      "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(\"in.json\")), indent=2, "
      "ensure_ascii=False))'");
  std::string py_compact = repo.sh(
      "python3 -c 'import json,sys; sys.stdout.write(json.dumps(json.load(open(\"in.json\")), "
      "separators=(\",\",\":\"), ensure_ascii=False))'");
  EXPECT_EQ(company_pretty(c), py_pretty);
  EXPECT_EQ(company_compact(c), py_compact);
  EXPECT_EQ(company_from_text(company_pretty(c)), c);
}

TEST(Company, ReleasedAndWorkTreeViews) {
  TempRepo repo;
  // No file anywhere: both views are the defaults.
  repo.sh("git commit -q --allow-empty -m init");
  EXPECT_EQ(read_company(OpenedRepository(repo.dir)), CompanySettings{});
  EXPECT_EQ(read_company_released(OpenedRepository(repo.dir, ErrorKind::GitFailed)), CompanySettings{});

  CompanySettings committed;
  committed.name = "Committed AG";
  write_company(OpenedRepository(repo.dir), committed);
  repo.sh("git add .pexa-company.json && git commit -q -m c");
  CompanySettings edited = committed;
  edited.name = "Edited AG";
  // Writing changes only the work tree. With no commit after it, the two views must now differ.
  write_company(OpenedRepository(repo.dir), edited);
  EXPECT_EQ(read_company(OpenedRepository(repo.dir)).name, "Edited AG");
  EXPECT_EQ(read_company_released(OpenedRepository(repo.dir, ErrorKind::GitFailed)).name, "Committed AG");
  // On another branch the released view still answers the released line.
  repo.sh("git checkout -q -b wip/POL-001");
  EXPECT_EQ(read_company_released(OpenedRepository(repo.dir, ErrorKind::GitFailed)).name, "Committed AG");

  // An unreadable committed file fails even when the work tree is valid.
  repo.sh("git checkout -q main && printf '{\"name\": null}' > .pexa-company.json && git commit -qam bad");
  // The commit left the bad text in the work tree too; overwriting it makes main the only place
  // that is unreadable.
  write_company(OpenedRepository(repo.dir), edited);
  EXPECT_EQ(read_company(OpenedRepository(repo.dir)).name, "Edited AG");
  // The inner catch checks the kind and rethrows, because EXPECT_THROW sees only the type and
  // needs the exception to reach it.
  EXPECT_THROW(
      {
        try {
          read_company_released(OpenedRepository(repo.dir, ErrorKind::GitFailed));
        } catch (const CoreError& e) {
          EXPECT_EQ(e.kind(), ErrorKind::ReleaseInvalid);
          throw;
        }
      },
      CoreError);
}

TEST(Company, OtherBranchNameUsesTheWorkTreeAndFailuresMapToCodes) {
  TempRepo repo;
  // Switching before the first commit means main never comes into being, so the released view has
  // no such branch and answers the uncommitted work tree file.
  repo.sh("git checkout -q -b trunk && git commit -q --allow-empty -m init");
  repo.write(".pexa-company.json", R"({"name": "Trunk"})");
  EXPECT_EQ(read_company_released(OpenedRepository(repo.dir, ErrorKind::GitFailed)).name, "Trunk");
  fs::remove(repo.dir / ".pexa-company.json");
  // A folder in the file's place exists but cannot be read. That must be an error, unlike a
  // missing file, which gives the defaults.
  fs::create_directory(repo.dir / ".pexa-company.json");
  try {
    read_company(OpenedRepository(repo.dir));
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::ReadFailed);
  }
  fs::path outside = fs::temp_directory_path() / "pexa-not-a-repo-company";
  fs::create_directories(outside);
  try {
    read_company(OpenedRepository(outside));
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::NotInGitRepo);
  }
  try {
    // Same folder as above, but the kind passed when opening replaces NotInGitRepo as the reported
    // failure.
    read_company_released(OpenedRepository(outside, ErrorKind::GitFailed));
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::GitFailed);
  }
  fs::remove_all(outside);
}

TEST(Company, WriteRefusesAPlantedLink) {
  TempRepo repo;
  // The link dangles on purpose: a write that followed it would create the target, which the last
  // check would notice. The name carries the repository's random number, so it does not clash with
  // another run's.
  fs::path target = repo.dir.parent_path() / (repo.dir.filename().string() + "-outside.json");
  fs::create_symlink(target, repo.dir / ".pexa-company.json");
  try {
    write_company(OpenedRepository(repo.dir), CompanySettings{});
    FAIL();
  } catch (const CoreError& e) {
    EXPECT_EQ(e.kind(), ErrorKind::InvalidPath);
  }
  EXPECT_FALSE(fs::exists(target));
}
