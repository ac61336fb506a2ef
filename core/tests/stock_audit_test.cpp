// An auditor with only git, ssh-keygen and python3 follows the README's commands, typed as they
// stand there, and reaches the program's own verdict on every change of the trust list and
// settings and on a release tag.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/hash.h"
#include "company/company.h"
#include "signing/believed.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/records.h"
#include "signing/registry.h"
#include "support/export_fixture.h"
#include "support/git_fixture.h"
#include "support/governance_fixture.h"
#include "support/opened.h"
#include "support/test_paths.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

using namespace pexa;
namespace fs = std::filesystem;
namespace test = pexa::test;

namespace {

// The shell blocks of the README's section on checking with stock tools, in their order.
std::vector<std::string> readme_blocks() {
  std::ifstream in(fs::path(test::fixtures_dir()) / ".." / ".." / ".." / "README.md");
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

std::optional<SignerView> believed_entry(const std::vector<SignerView>& list, const std::string& key) {
  for (const SignerView& s : list)
    if (s.public_key == key) return s;
  return std::nullopt;
}

}  // namespace

// The shapes whose merge the program does not judge from the side that saw the others yet: the
// README's verdict on them is checked, the program's is compared once it does.
const std::set<std::string> kMergeJudgementPending = {};

TEST(StockAudit, TheReadmesCommandsGiveTheProgramsVerdictOnEveryChange) {
  const std::vector<std::string> blocks = readme_blocks();
  ASSERT_EQ(blocks.size(), 5u);
  const std::string& list_changes = blocks[0];
  const std::string& by_admin = blocks[1];
  const std::string& own_entry = blocks[2];
  const std::string& merge_parts = blocks[3];

  test::TempDir tmp;
  auto f = test::make_released_document(tmp / "company", "# Policy\n\nText.\n", {},
                                        {"Acme GmbH", "Ada Approver", true});
  const fs::path repo = f.repo;
  const DeviceKey eve = generate_key();
  const std::string eve_key = public_key_line(eve);
  Signer eve_entry{"Eve Newcomer", Role::Reader, eve_key, {}, {}, {}, {}, {}};
  const auto signers_with = [&](const Signer& entry) {
    return std::map<std::string, std::string>{
        {kSignersFile, signers_pretty(with_entry(read_signers(OpenedRepository(repo)), entry))}};
  };
  const auto settings = [](const CompanySettings& c) {
    return std::map<std::string, std::string>{{kCompanyFile, company_pretty(c)}};
  };
  const auto merge = [&](const std::string& branch) {
    test::git(repo, "merge -q --no-ff -m " + test::sh_quote("Merge " + branch) + " " + branch);
    return test::git(repo, "rev-parse HEAD");
  };
  const auto eve_believed = [&] {
    return believed_entry(list_signers(OpenedRepository(repo, ErrorKind::GitFailed)), eve_key);
  };

  // Each change on the released line as it is made: whether the README's commands find it
  // believed, which of them says Good for a single commit, and whether the program believes it.
  struct Change {
    std::string what;
    std::string id;
    bool believed;
    bool by_administrator;
    std::function<bool()> program_believes;
  };
  std::vector<Change> made;

  CompanySettings company = read_company(OpenedRepository(repo));
  company.contact = "audit@acme.example";
  made.push_back({"settings by an administrator",
                  test::commit_signed(repo, settings(company), "Contact", "Root", *f.admin), true, true, [&] {
                    return read_company_released(OpenedRepository(repo, ErrorKind::GitFailed)).contact ==
                           "audit@acme.example";
                  }});
  made.push_back({"an own set-up as reader",
                  test::commit_signed(repo, signers_with(eve_entry), "Join", "Eve", eve), true, false,
                  [&] { return eve_believed() && eve_believed()->role == Role::Reader; }});
  eve_entry.valid_until = "2027-06-30";
  made.push_back({"an own earlier end", test::commit_signed(repo, signers_with(eve_entry), "End", "Eve", eve),
                  true, false,
                  [&] { return eve_believed() && eve_believed()->valid_until == "2027-06-30"; }});

  // A stock merge of a side branch that alone changed the settings, signed there by an
  // administrator: the merge carries them.
  test::git(repo, "checkout -q -b side");
  company.vat_id = "CHE-999.888.777";
  test::commit_signed(repo, settings(company), "VAT", "Root", *f.admin);
  test::git(repo, "checkout -q main");
  made.push_back({"a merge carrying the other side's signed change", merge("side"), true, false, [&] {
                    return read_company_released(OpenedRepository(repo, ErrorKind::GitFailed)).vat_id ==
                           "CHE-999.888.777";
                  }});

  // Both sides changed the settings, each signed by an administrator, and nobody signed the
  // merge, whose file is neither side's.
  test::git(repo, "checkout -q -b other");
  CompanySettings theirs = company;
  theirs.vat_id = "CHE-111.222.333";
  test::commit_signed(repo, settings(theirs), "Other VAT", "Root", *f.admin);
  test::git(repo, "checkout -q main");
  company.name = "Acme Holding AG";
  made.push_back({"settings by an administrator before a merge",
                  test::commit_signed(repo, settings(company), "Name", "Root", *f.admin), true, true, [&] {
                    return read_company_released(OpenedRepository(repo, ErrorKind::GitFailed)).name ==
                           "Acme Holding AG";
                  }});
  made.push_back({"an unsigned merge of two changed sides", merge("other"), false, false, [&] {
                    return read_company_released(OpenedRepository(repo, ErrorKind::GitFailed)).vat_id ==
                           "CHE-111.222.333";
                  }});

  Signer ada = read_signers(OpenedRepository(repo)).front();
  ada.role = Role::Reviewer;
  made.push_back(
      {"an own lower role", test::commit_signed(repo, signers_with(ada), "Lower", "Ada", device_key()), true,
       false, [&] {
         return list_signers(OpenedRepository(repo, ErrorKind::GitFailed)).front().role == Role::Reviewer;
       }});
  Signer mailed = eve_entry;
  mailed.email = "eve@acme.example";
  made.push_back({"an own e-mail without an attestation",
                  test::commit_signed(repo, signers_with(mailed), "Mail", "Eve", eve), false, false,
                  [&] { return eve_believed() && eve_believed()->email == "eve@acme.example"; }});

  Signer raised = mailed;
  raised.role = Role::Admin;
  made.push_back({"an own promotion", test::commit_signed(repo, signers_with(raised), "Promote", "Eve", eve),
                  false, false, [&] { return eve_believed() && eve_believed()->role == Role::Admin; }});

  // The first listed change is the root the program trusts on first use: it has no parent, so
  // the commands that follow are not for it; every other one is listed.
  const std::optional<git_oid> root = believed::trust_root(OpenedRepository(repo));
  ASSERT_TRUE(root);
  const std::string root_id = git::oid_hex(*root);
  const Outcome listed = type_block(repo, list_changes, "R=" + root_id);
  ASSERT_EQ(listed.status, 0) << listed.output;
  std::vector<std::string> ids;
  for (std::size_t at = 0; at < listed.output.size(); at = listed.output.find('\n', at) + 1) {
    ids.push_back(listed.output.substr(at, 40));
    if (listed.output.find('\n', at) == std::string::npos) break;
  }
  ASSERT_EQ(ids.size(), made.size() + 1) << listed.output;
  EXPECT_EQ(ids[0], root_id);
  // Begun anywhere else, the list says so and fails.
  EXPECT_NE(type_block(repo, list_changes, "R=" + ids[1]).status, 0);
  EXPECT_EQ(test::git(repo, "rev-list --parents -1 " + ids[0]), ids[0]);
  EXPECT_NE(type_block(repo, by_admin, "C=" + ids[0]).status, 0);

  // One commit as the README checks it: the administrators' command, then the own-entry one.
  const auto check_commit = [&](const std::string& id, std::string& said) {
    const Outcome admin = type_block(repo, by_admin, "C=" + id);
    said += admin.output;
    if (admin.status == 0)
      return admin.output.find("Good \"git\" signature for SHA256:") != std::string::npos;
    const Outcome own = type_block(repo, own_entry, "C=" + id);
    said += own.output;
    return own.status == 0 && own.output.find("Good \"git\" signature for SHA256:") != std::string::npos;
  };
  for (std::size_t k = 0; k < made.size(); ++k) {
    const Change& change = made[k];
    EXPECT_EQ(ids[k + 1], change.id) << change.what;
    std::string said;
    bool believed = true;
    if (test::git(repo, "rev-list --parents -1 " + change.id).size() > 81) {
      const Outcome parts = type_block(repo, merge_parts, "C=" + change.id);
      EXPECT_EQ(parts.status, 0) << change.what << parts.output;
      said += parts.output;
      for (std::size_t at = 0; at + 40 <= parts.output.size(); at += 41)
        believed = check_commit(parts.output.substr(at, 40), said) && believed;
    } else {
      const Outcome admin = type_block(repo, by_admin, "C=" + change.id);
      EXPECT_EQ(admin.status == 0, change.by_administrator) << change.what << "\n" << admin.output;
      believed = check_commit(change.id, said);
    }
    EXPECT_EQ(believed, change.believed) << change.what << "\n" << said;
    if (kMergeJudgementPending.count(change.what)) continue;
    EXPECT_EQ(change.program_believes(), change.believed) << change.what << ": the program's verdict";
  }
}

// A release tag is checked with ssh-keygen as the README and the annex say; git verify-tag does
// not apply to it and says so.
TEST(StockAudit, AReleaseTagVerifiesWithSshKeygenAndNotWithGitVerifyTag) {
  const std::vector<std::string> blocks = readme_blocks();
  ASSERT_EQ(blocks.size(), 5u);
  test::TempDir tmp;
  auto f = test::make_released_document(tmp / "company", "# Policy\n\nText.\n");
  const std::string fingerprint = *pexa::fingerprint(device_public_key());
  const Outcome good = type_block(f.repo, blocks[4], "T=release/POL-001/1.0 I='" + fingerprint + "'");
  EXPECT_EQ(good.status, 0) << good.output;
  EXPECT_NE(good.output.find("Good \"pexa.release.v1\" signature for " + fingerprint), std::string::npos)
      << good.output;
  // The name and the role stand beside the key, never as its principal.
  EXPECT_NE(good.output.find(fingerprint + " Ada Approver (approver)"), std::string::npos) << good.output;
  EXPECT_NE(type_block(f.repo, blocks[4], "T=release/POL-001/1.0 I='Ada Approver'").status, 0);
  const auto tag = test::run_status("cd " + test::sh_quote(f.repo.string()) +
                                    " && git -c gpg.format=ssh -c gpg.ssh.allowedSignersFile=allowed_signers "
                                    "verify-tag release/POL-001/1.0 2>&1");
  EXPECT_NE(tag.status, 0) << tag.output;
  EXPECT_NE(tag.output.find("namespace"), std::string::npos) << tag.output;
}

// What a pusher writes into a key line, a name or refs/replace never makes the README's commands
// say "Good" for a key the program does not believe: a line feed and a second key inside one's
// own key line, an unsigned line feed and an administrator's principal inside the administrator's
// line that she then accepts, names that read as patterns, and replacement objects.
TEST(StockAudit, TheReadmesCommandsAreNotFooledByKeyLinesNamesOrReplacements) {
  const std::vector<std::string> blocks = readme_blocks();
  ASSERT_EQ(blocks.size(), 5u);
  test::TempDir tmp;
  auto f = test::make_released_document(tmp / "company", "# Policy\n\nText.\n", {},
                                        {"Acme GmbH", "Ada Approver", true});
  const fs::path repo = f.repo;
  const std::string ada = *pexa::fingerprint(device_public_key());
  const DeviceKey eve = generate_key();
  const std::string eve_key = public_key_line(eve);
  const std::string eve_fp = *pexa::fingerprint(eve_key);
  const auto sign_release = [&](const std::string& version, const std::string& name, const DeviceKey& key) {
    const std::string text = release_payload("POL-001", version, hash_document(f.doc), name, Role::Approver,
                                             1775088000, std::nullopt, {}, key);
    test::write_file(tmp / "msg", text);
    test::git(repo, "tag -a -F " + test::sh_quote((tmp / "msg").string()) +
                        " --cleanup=verbatim release/POL-001/" + version);
  };
  const auto release_says = [&](const std::string& version, const std::string& principal) {
    return type_block(repo, blocks[4], "T=release/POL-001/" + version + " I=" + test::sh_quote(principal));
  };

  // Eve's own set-up, her key line carrying a second line that names Ada.
  std::vector<Signer> list = read_signers(OpenedRepository(repo));
  for (const std::string& name : {std::string("Eve,Ada"), std::string("*"), std::string("Ada Approver")}) {
    std::vector<Signer> with = list;
    with.push_back({name, Role::Reader, eve_key + "\n\"Ada Approver\" " + eve_key, {}, {}, {}, {}, {}});
    test::commit_signed(repo, {{kSignersFile, signers_pretty(with)}}, "Set up", name, eve);
    sign_release("7.0", name, eve);
    for (const std::string& principal :
         {ada, std::string("Ada Approver"), std::string("*"), std::string("Eve,Ada")}) {
      const Outcome said = release_says("7.0", principal);
      EXPECT_EQ(said.output.find("Good"), std::string::npos) << name << " as " << principal << "\n"
                                                             << said.output;
    }
    test::git(repo, "tag -d release/POL-001/7.0");
    test::git(repo, "reset -q --hard HEAD~1");
  }
  // A set-up under a name no writer of the program accepts is listed, not believed.
  for (const std::string& name : {std::string("Eve\n\"Ada\""), std::string("Eve "), std::string("\tEve")}) {
    std::vector<Signer> with = list;
    with.push_back({name, Role::Reader, eve_key, {}, {}, {}, {}, {}});
    const std::string id =
        test::commit_signed(repo, {{kSignersFile, signers_pretty(with)}}, "Set up", "Eve", eve);
    const OpenedRepository opened(repo, ErrorKind::GitFailed);
    for (const SignerView& v : list_signers(opened)) EXPECT_NE(v.public_key, eve_key) << name;
    const believed::Report report = believed::report(opened);
    EXPECT_TRUE(std::any_of(report.changes.begin(), report.changes.end(),
                            [&](const believed::UnbelievedChange& c) { return c.commit == id; }))
        << name;
    test::git(repo, "reset -q --hard HEAD~1");
    believed::clear_cache();
  }
  believed::clear_cache();
  // The genuine release still says Good, for Ada's fingerprint only.
  EXPECT_NE(release_says("1.0", ada).output.find("Good \"pexa.release.v1\" signature for " + ada),
            std::string::npos);

  // Eve's change of the settings replaced by one the administrator signed: the commands read
  // Eve's commit as it is.
  {
    CompanySettings changed = read_company(OpenedRepository(repo));
    changed.contact = "eve@evil.example";
    const std::string head = test::git(repo, "rev-parse HEAD");
    const std::string by_eve =
        test::commit_signed(repo, {{kCompanyFile, company_pretty(changed)}}, "Contact", "Eve", eve);
    const std::string by_root =
        test::commit_signed(repo, {{kCompanyFile, company_pretty(changed)}}, "Contact", "Root", *f.admin);
    const Outcome plain = type_block(repo, blocks[1], "C=" + by_eve);
    test::git(repo, "replace " + by_eve + " " + by_root);
    const Outcome replaced = type_block(repo, blocks[1], "C=" + by_eve);
    EXPECT_EQ(replaced.output, plain.output);
    EXPECT_EQ(replaced.output.find("signature for"), std::string::npos) << replaced.output;
    test::git(repo, "replace -d " + by_eve);
    test::git(repo, "reset -q --hard " + head);
    believed::clear_cache();
  }

  // Unsigned: a line feed and "admin <Eve's key>" inside the administrator's key line, which the
  // administrator then accepts; Eve then changes the settings.
  std::vector<Signer> smuggled = list;
  for (Signer& s : smuggled)
    if (s.role == Role::Admin) s.public_key += "\nadmin " + eve_key;
  test::commit_files(repo, {{kSignersFile, signers_pretty(smuggled)}}, "Tidy the list");
  EXPECT_TRUE(believed::accept_changes(OpenedRepository(repo), "Root", *f.admin));
  CompanySettings company = read_company(OpenedRepository(repo));
  company.contact = "eve@evil.example";
  const std::string by_eve =
      test::commit_signed(repo, {{kCompanyFile, company_pretty(company)}}, "Contact", "Eve", eve);
  const Outcome admin = type_block(repo, blocks[1], "C=" + by_eve);
  // git tells a good signature of a key it cannot name apart: "for" names an allowed signer.
  EXPECT_EQ(admin.output.find("signature for"), std::string::npos) << admin.output;
  EXPECT_NE(admin.status, 0);
  EXPECT_NE(read_company_released(OpenedRepository(repo, ErrorKind::GitFailed)).contact, "eve@evil.example");
}
