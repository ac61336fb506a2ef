// An auditor with only git, ssh-keygen and python3 follows the README's commands, typed as they
// stand there, and reaches the program's own verdict on every change of the trust list and
// settings and on a release tag.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "company/company.h"
#include "signing/believed.h"
#include "signing/keys.h"
#include "signing/registry.h"
#include "support/export_fixture.h"
#include "support/git_fixture.h"
#include "support/governance_fixture.h"

using namespace pexa;
namespace fs = std::filesystem;
namespace test = pexa::test;

namespace {

// The shell blocks of the README's section on checking with stock tools, in their order.
std::vector<std::string> readme_blocks() {
  std::ifstream in(fs::path(PEXA_FIXTURES) / ".." / ".." / ".." / "README.md");
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  const std::size_t from = text.find("\n## Checking the trust list's history with stock tools");
  const std::size_t to = text.find("\n## ", from + 1);
  std::vector<std::string> blocks;
  for (std::size_t at = from; (at = text.find("\n```sh\n", at)) < to;) {
    at += 7;
    const std::size_t end = text.find("\n```\n", at);
    blocks.push_back(text.substr(at, end - at + 1));
    at = end;
  }
  return blocks;
}

struct Outcome {
  int status;
  std::string output;
};

// One block run by bash in the repository with the given variables set, as a person would.
Outcome type_block(const fs::path& repo, const std::string& block, const std::string& variables) {
  test::TempDir dir;
  test::write_file(dir / "block.sh", block);
  const auto r = test::run_status("cd " + test::sh_quote(repo.string()) + " && " + variables + " bash " +
                                  test::sh_quote((dir / "block.sh").string()) + " 2>&1");
  return {r.status, r.output};
}

std::vector<Signer> with_entry(std::vector<Signer> list, const Signer& entry) {
  for (Signer& s : list)
    if (s.public_key == entry.public_key) {
      s = entry;
      return list;
    }
  list.push_back(entry);
  return list;
}

const SignerView* believed_entry(const std::vector<SignerView>& list, const std::string& key) {
  for (const SignerView& s : list)
    if (s.public_key == key) return &s;
  return nullptr;
}

}  // namespace

TEST(StockAudit, TheReadmesCommandsGiveTheProgramsVerdictOnEveryChange) {
  const std::vector<std::string> blocks = readme_blocks();
  ASSERT_EQ(blocks.size(), 4u);
  const std::string& list_changes = blocks[0];
  const std::string& by_admin = blocks[1];
  const std::string& own_entry = blocks[2];

  test::TempDir tmp;
  auto f = test::make_released_document(tmp / "company", "# Policy\n\nText.\n", {},
                                        {"Acme GmbH", "Ada Approver", true});
  const fs::path repo = f.repo;
  const DeviceKey eve = generate_key();
  const std::string eve_key = public_key_line(eve);
  Signer eve_entry{"Eve Newcomer", "reader", eve_key, {}, {}, {}, {}, {}};

  // Each change as it is made, what the README's commands should answer and what the program
  // then believes of it.
  struct Change {
    const char* what;
    bool by_administrator;  // the administrators' command says Good
    bool own_change;        // the own-entry commands say Good
  };
  std::vector<std::pair<Change, std::string>> made;

  CompanySettings company = read_company(repo);
  company.contact = "audit@acme.example";
  made.push_back(
      {{"settings by an administrator", true, false},
       test::commit_signed(repo, {{kCompanyFile, company_pretty(company)}}, "Contact", "Root", *f.admin)});
  made.push_back(
      {{"an own set-up as reader", false, true},
       test::commit_signed(repo, {{kSignersFile, signers_pretty(with_entry(read_signers(repo), eve_entry))}},
                           "Join", "Eve Newcomer", eve)});
  eve_entry.valid_until = "2027-06-30";
  made.push_back(
      {{"an own earlier end", false, true},
       test::commit_signed(repo, {{kSignersFile, signers_pretty(with_entry(read_signers(repo), eve_entry))}},
                           "End", "Eve Newcomer", eve)});
  Signer raised = eve_entry;
  raised.role = "admin";
  made.push_back(
      {{"an own promotion", false, false},
       test::commit_signed(repo, {{kSignersFile, signers_pretty(with_entry(read_signers(repo), raised))}},
                           "Promote", "Eve Newcomer", eve)});

  // The program's verdict: the settings change and Eve's own changes are believed, the promotion
  // is not.
  EXPECT_EQ(read_company_released(repo).contact, "audit@acme.example");
  const std::vector<SignerView> believed = list_signers(repo);
  const SignerView* eve_believed = believed_entry(believed, eve_key);
  ASSERT_NE(eve_believed, nullptr);
  EXPECT_EQ(eve_believed->role, "reader");
  EXPECT_EQ(eve_believed->valid_until, "2027-06-30");

  // The first listed change is the root the program trusts on first use: it has no parent, so
  // the commands that follow are not for it; every other one is listed.
  const Outcome listed = type_block(repo, list_changes, "");
  ASSERT_EQ(listed.status, 0) << listed.output;
  std::vector<std::string> ids;
  for (std::size_t at = 0; at < listed.output.size(); at = listed.output.find('\n', at) + 1) {
    ids.push_back(listed.output.substr(at, 40));
    if (listed.output.find('\n', at) == std::string::npos) break;
  }
  ASSERT_EQ(ids.size(), made.size() + 1) << listed.output;
  EXPECT_EQ(test::git(repo, "rev-list --parents -1 " + ids[0]), ids[0]);
  EXPECT_NE(type_block(repo, by_admin, "C=" + ids[0]).status, 0);

  for (std::size_t k = 0; k < made.size(); ++k) {
    const auto& [change, id] = made[k];
    EXPECT_EQ(ids[k + 1], id) << change.what;
    const Outcome admin = type_block(repo, by_admin, "C=" + id);
    EXPECT_EQ(admin.status == 0, change.by_administrator) << change.what << "\n" << admin.output;
    if (change.by_administrator) {
      EXPECT_NE(admin.output.find("Good \"git\" signature for admin"), std::string::npos) << admin.output;
      continue;
    }
    EXPECT_NE(admin.output.find("No principal matched"), std::string::npos) << change.what << admin.output;
    const Outcome own = type_block(repo, own_entry, "C=" + id);
    EXPECT_EQ(own.status == 0, change.own_change) << change.what << "\n" << own.output;
    if (change.own_change)
      EXPECT_NE(own.output.find("Good \"git\" signature for self"), std::string::npos) << own.output;
  }
}

// A release tag is checked with ssh-keygen as the README and the annex say; git verify-tag does
// not apply to it and says so.
TEST(StockAudit, AReleaseTagVerifiesWithSshKeygenAndNotWithGitVerifyTag) {
  const std::vector<std::string> blocks = readme_blocks();
  ASSERT_EQ(blocks.size(), 4u);
  test::TempDir tmp;
  auto f = test::make_released_document(tmp / "company", "# Policy\n\nText.\n");
  const Outcome good = type_block(f.repo, blocks[3], "T=release/POL-001/1.0 I='Ada Approver'");
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_NE(good.output.find("Good \"pexa.release.v1\" signature for Ada Approver"), std::string::npos)
      << good.output;
  const auto tag = test::run_status("cd " + test::sh_quote(f.repo.string()) +
                                    " && git -c gpg.format=ssh -c gpg.ssh.allowedSignersFile=allowed_signers "
                                    "verify-tag release/POL-001/1.0 2>&1");
  EXPECT_NE(tag.status, 0) << tag.output;
  EXPECT_NE(tag.output.find("namespace"), std::string::npos) << tag.output;
}
