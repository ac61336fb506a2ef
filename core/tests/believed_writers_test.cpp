// What one push by someone with no believed key leaves in the administrator's clone is never signed
// over by her program: a tree that names a governance file twice (the believed list first, the
// pusher's second, as stock git's checkout then writes into her work tree and index) changes
// nothing believed, and every writer she runs afterwards commits the governance files as the
// parent's tree holds them, never as the index does. Her sync makes her own trust-list commits
// again on what the remote believes, never on its file as it stands.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "authoring/approve.h"
#include "authoring/comments.h"
#include "authoring/create.h"
#include "authoring/governance.h"
#include "authoring/release.h"
#include "company/company.h"
#include "remote_fixture.h"
#include "signing/believed.h"
#include "signing/commits.h"
#include "signing/registry.h"
#include "support/attestation_signer.h"
#include "support/opened.h"
#include "sync/sync.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::sh_quote;

namespace {

// Stock git as a colleague runs it.
std::string run_git(const fs::path& repo, const std::string& args) { return test::git(repo, args); }

constexpr const char* kAdmin = "Me Admin";
const std::vector<std::string> kBelieved = {"Me Admin:admin", "Rex:reader", "Pia:approver", "Quinn:approver"};

class ForgedTrees : public test::CompanyRemote {
 public:
  const fs::path& clone() const { return me; }
  // Both approvers approve the draft on their keys.
  void approve_draft(const fs::path& doc) {
    for (auto& [name, other] : approvers) {
      be(other);
      approve_document(RepositoryOnFirstUse(me), doc, name, Role::Approver, std::time(nullptr));
    }
    be(store);
  }

 protected:
  void SetUp() override {
    CompanyRemote::SetUp();
    mallory = public_key_line(generate_key());
    // Rex, a reader with an e-mail to offboard, and settings that require three approvals, both
    // as the administrator's program commits them.
    std::vector<Signer> list = read_signers(OpenedRepository(me));
    Signer rex{"Rex", Role::Reader, public_key_line(generate_key()), "rex@example.com", {}, {}, {}, {}};
    list.push_back(rex);
    for (auto& [name, other] : approvers) {
      other = make_memory_credential_store();
      be(other);
      list.push_back(Signer{name, Role::Approver, device_public_key(), {}, {}, {}, {}, {}});
    }
    be(store);
    write_signers(OpenedRepository(me), list);
    believed::commit_governance_file(OpenedRepository(me), kSignersFile, "Add Rex", kAdmin, device_key());
    CompanySettings c;
    c.name = "Firma";
    c.review_policy.required_approver_count = 3;
    c.accounts = AccountsBinding{"c-1", "https://accounts.test"};
    governance::save_company(OpenedRepository(me), c);
    run_git(me, "push -q origin main");
    before = head();
  }

  std::string head() const { return run_git(me, "rev-parse HEAD"); }
  void be(const std::shared_ptr<CredentialStore>& s) {
    set_credential_store(s);
    reset_device_key_cache_for_tests();
  }

  // The believed roles and the believed approval count, as every screen and check reads them.
  std::vector<std::string> roles() {
    std::vector<std::string> out;
    for (const SignerView& s : list_signers(OpenedRepository(me, ErrorKind::GitFailed)))
      out.push_back(s.name + ":" + std::string(s.role.text()) + (s.valid_until ? ":ended" : ""));
    return out;
  }
  std::uint32_t approvals() {
    return read_company_released(OpenedRepository(me, ErrorKind::GitFailed))
        .review_policy.required_approver_count;
  }

  // An unsigned commit on `before` whose root tree names `file` twice: the believed blob first, then
  // `forged`, built with stock git's plumbing. Answers its id.
  std::string doubled(const std::string& file, const std::string& forged) {
    const fs::path forged_file = dir / "forged";
    test::write_file(forged_file, forged);
    const std::string forged_blob = run_git(me, "hash-object -w " + sh_quote(forged_file.string()));
    // The tree's entries as "mode name\0id" records, the forged one right after the believed one.
    std::string tree;
    std::istringstream entries(run_git(me, "ls-tree " + before));
    for (std::string line; std::getline(entries, line);) {
      const std::size_t tab = line.find('\t');
      std::istringstream head(line.substr(0, tab));
      std::string mode, type, id;
      head >> mode >> type >> id;
      const std::string name = line.substr(tab + 1);
      auto record = [&](const std::string& hex) {
        tree += (mode == "040000" ? "40000" : mode) + " " + name + '\0';
        for (std::size_t i = 0; i < hex.size(); i += 2)
          tree += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
      };
      record(id);
      if (name == file) record(forged_blob);
    }
    const fs::path tree_file = dir / "tree";
    test::write_file(tree_file, tree);
    const std::string tree_id =
        run_git(me, "hash-object -t tree --literally -w " + sh_quote(tree_file.string()));
    return run_git(me, "commit-tree " + tree_id + " -p " + before + " -m Tidy");
  }

  // Her main at `commit` with the work tree and index as stock git's checkout leaves them.
  void checked_out(const std::string& commit) {
    run_git(me, "checkout -q -f main");
    run_git(me, "reset -q --hard " + commit);
    std::istringstream drafts(run_git(me, "for-each-ref '--format=%(refname:short)' refs/heads/wip"));
    for (std::string b; std::getline(drafts, b);) run_git(me, "branch -q -D " + b);
  }

  // The id of the blob `file` is in the root tree of `commit`, and how often the tree names it.
  std::pair<std::string, int> entry_of(const std::string& commit, const std::string& file) {
    std::istringstream entries(run_git(me, "ls-tree " + commit));
    std::string found;
    int count = 0;
    for (std::string line; std::getline(entries, line);) {
      const std::size_t tab = line.find('\t');
      if (line.substr(tab + 1) != file) continue;
      if (count++ == 0) found = line.substr(tab - 40, 40);
    }
    return {found, count};
  }

  std::string mallory;
  std::string before;
  std::vector<std::pair<std::string, std::shared_ptr<CredentialStore>>> approvers{{"Pia", nullptr},
                                                                                  {"Quinn", nullptr}};
};

// A writer as the administrator runs it; answers the commit it signed. `changes` names the
// governance file the writer changes itself (a governance operation), else empty.
struct Writer {
  const char* what;
  std::function<std::string(ForgedTrees&)> run;
  std::string changes;
};

std::vector<Writer> writers() {
  return {
      {"a comment",
       [](ForgedTrees& t) {
         add_comment(RepositoryOnFirstUse(t.clone()), "POL-001", "comment", "Please check", "2026-01-05");
         return run_git(t.clone(), "rev-parse main");
       },
       ""},
      {"a new draft",
       [](ForgedTrees& t) {
         const CreatedDocument d =
             create_document(RepositoryOnFirstUse(t.clone()), "POL", "Second policy", kAdmin, "2026-01-05",
                             std::nullopt, std::nullopt, "en", std::nullopt);
         return run_git(t.clone(), "rev-parse " + d.branch);
       },
       ""},
      {"an approval",
       [](ForgedTrees& t) {
         const CreatedDocument d =
             create_document(RepositoryOnFirstUse(t.clone()), "POL", "Second policy", kAdmin, "2026-01-05",
                             std::nullopt, std::nullopt, "en", std::nullopt);
         t.approve_draft(d.path);
         return run_git(t.clone(), "rev-parse " + d.branch);
       },
       ""},
      {"a release",
       [](ForgedTrees& t) {
         const CreatedDocument d =
             create_document(RepositoryOnFirstUse(t.clone()), "POL", "Second policy", kAdmin, "2026-01-05",
                             std::nullopt, std::nullopt, "en", std::nullopt);
         // Three approvals are believed, whatever the pushed settings say: one is not enough.
         EXPECT_EQ(test::error_of([&] {
                     release_document(RepositoryOnFirstUse(t.clone()), d.path, kAdmin, Role::Admin,
                                      "2026-01-06", std::time(nullptr), std::nullopt);
                   }),
                   ErrorKind::ApprovalsMissing);
         t.approve_draft(d.path);
         release_document(RepositoryOnFirstUse(t.clone()), d.path, kAdmin, Role::Admin, "2026-01-06",
                          std::time(nullptr), std::nullopt);
         return run_git(t.clone(), "rev-parse main");
       },
       ""},
      {"a settings save",
       [](ForgedTrees& t) {
         CompanySettings c = read_company_released(OpenedRepository(t.clone(), ErrorKind::GitFailed));
         c.address = "Hauptstrasse 1";
         governance::save_company(OpenedRepository(t.clone()), c);
         return run_git(t.clone(), "rev-parse main");
       },
       kCompanyFile},
      {"an offboarding",
       [](ForgedTrees& t) {
         EXPECT_TRUE(governance::offboard_member(RepositoryOnFirstUse(t.clone()), "rex@example.com", "Rex",
                                                 "2026-01-06", false));
         return run_git(t.clone(), "rev-parse main");
       },
       kSignersFile},
  };
}

}  // namespace

TEST_F(ForgedTrees, AGovernanceFileNamedTwiceIsSignedOverByNoWriter) {
  const std::vector<std::string> believed_roles = kBelieved;
  ASSERT_EQ(roles(), believed_roles);
  ASSERT_EQ(approvals(), 3u);
  std::vector<Signer> takeover = read_signers(OpenedRepository(me));
  takeover[0].role = Role::Reader;
  takeover.push_back(Signer{"Mallory", Role::Admin, mallory, {}, {}, {}, {}, {}});
  CompanySettings lowered = company_from_text(run_git(me, "show " + before + ":.pexa-company.json"));
  lowered.review_policy.required_approver_count = 1;
  struct Shape {
    const char* file;
    std::string forged;
  };
  const std::vector<Shape> shapes = {{kSignersFile, signers_pretty(takeover)},
                                     {kCompanyFile, company_pretty(lowered)}};
  for (const Shape& shape : shapes) {
    const std::string forged = doubled(shape.file, shape.forged);
    for (const Writer& w : writers()) {
      SCOPED_TRACE(std::string(shape.file) + " twice, then " + w.what);
      checked_out(forged);
      // Stock git's checkout wrote the second entry; the walk believes neither and lists the commit.
      ASSERT_EQ(test::read_file(me / shape.file), shape.forged);
      EXPECT_EQ(roles(), believed_roles);
      EXPECT_EQ(approvals(), 3u);
      const believed::Report listed = believed::report(OpenedRepository(me, ErrorKind::GitFailed));
      ASSERT_EQ(listed.changes.size(), 1u);
      EXPECT_EQ(listed.changes[0].commit, forged);
      EXPECT_EQ(listed.changes[0].file, shape.file);

      const std::string signed_commit = w.run(*this);
      // The commit she signed names each file once, and the file she did not change as it was
      // believed; on main (where the pusher may fast-forward a draft) nothing more is believed.
      for (const char* file : {kSignersFile, kCompanyFile}) {
        if (file == w.changes) continue;
        const auto [blob, count] = entry_of(signed_commit, file);
        EXPECT_EQ(count, 1) << file;
        EXPECT_EQ(blob, entry_of(before, file).first) << file;
      }
      run_git(me, "checkout -q -f main");
      run_git(me, "reset -q --hard " + signed_commit);
      std::vector<std::string> expected = believed_roles;
      if (w.changes == kSignersFile) expected[1] += ":ended";
      EXPECT_EQ(roles(), expected);
      EXPECT_EQ(approvals(), 3u);
    }
  }
}

// The sync's comment merge with a remote whose tip names the trust list twice (its objects already
// in her clone): the merge takes the file as the remote side's believed state has it.
TEST_F(ForgedTrees, TheCommentMergeTakesTheBelievedFileOfTheRemoteSide) {
  std::vector<Signer> takeover = read_signers(OpenedRepository(me));
  takeover[0].role = Role::Reader;
  takeover.push_back(Signer{"Mallory", Role::Admin, mallory, {}, {}, {}, {}, {}});
  for (const char* file : {kSignersFile, kCompanyFile}) {
    SCOPED_TRACE(file);
    CompanySettings lowered = company_from_text(run_git(me, "show " + before + ":.pexa-company.json"));
    lowered.review_policy.required_approver_count = 1;
    const std::string forged =
        doubled(file, file == std::string(kSignersFile) ? signers_pretty(takeover) : company_pretty(lowered));
    run_git(me, "push -q -f origin " + forged + ":refs/heads/main");
    checked_out(before);
    add_comment(RepositoryOnFirstUse(me), "POL-001", "comment", "Mine", "2026-01-05");
    const SyncReport report = sync(test::opened(me));
    ASSERT_TRUE(report.comments_merged);
    const std::string merge = run_git(me, "rev-parse main");
    EXPECT_EQ(run_git(me, "log -1 --format=%P main"), run_git(me, "rev-parse main~1") + " " + forged);
    for (const char* f : {kSignersFile, kCompanyFile}) {
      const auto [blob, count] = entry_of(merge, f);
      EXPECT_EQ(count, 1) << f;
      EXPECT_EQ(blob, entry_of(before, f).first) << f;
    }
    EXPECT_EQ(roles(), kBelieved);
    EXPECT_EQ(approvals(), 3u);
    run_git(me, "push -q -f origin " + before + ":refs/heads/main");
    run_git(me, "fetch -q origin");
    checked_out(before);
  }
}

// Her first sign-in attaches her attested e-mail while offline; an unsigned "Add Eve, admin" lands
// on the remote first. The sync makes her commit again on what the remote believes: Eve gains
// nothing, and her own change arrives.
TEST_F(ForgedTrees, HerReMadeAttestationDoesNotCarryAnUnsignedAdministrator) {
  ASSERT_TRUE(governance::attest_my_identity(
      RepositoryOnFirstUse(me), "me@example.com",
      test::attest(test::claims_json("c-1", "me@example.com", device_public_key()))));
  ASSERT_EQ(run_git(me, "log -1 --format=%s"), "Attach account identity");

  run_git(colleague, "pull -q --ff-only origin main");
  std::vector<Signer> list = signers_from_text(test::read_file(colleague / kSignersFile));
  list.push_back(Signer{"Eve", Role::Admin, mallory, {}, {}, {}, {}, {}});
  test::write_file(colleague / kSignersFile, signers_pretty(list));
  const std::string eve =
      test::commit_files(colleague, {{kSignersFile, signers_pretty(list)}}, "Add Eve, admin");
  run_git(colleague, "push -q origin main");

  const SyncReport report = sync(test::opened(me));
  EXPECT_TRUE(report.main_fast_forwarded);
  EXPECT_FALSE(report.main_diverged);
  EXPECT_EQ(run_git(me, "log -1 --format=%P main"), eve);
  EXPECT_EQ(run_git(me, "log -1 --format=%s main"), "Attach account identity");
  EXPECT_EQ(roles(), kBelieved);
  EXPECT_EQ(my_signer(test::FirstUse(me), device_public_key())->email, "me@example.com");
  const std::vector<Signer> committed = signers_from_text(run_git(me, "show main:.pexa-signers.json"));
  ASSERT_EQ(committed.size(), 4u);
  EXPECT_EQ(committed[0].email, "me@example.com");
  // A clone made afterwards believes the same.
  run_git(dir.path(), "clone -q " + sh_quote(remote.string()) + " later");
  std::vector<std::string> later;
  for (const SignerView& s : list_signers(OpenedRepository(dir / "later", ErrorKind::GitFailed)))
    later.push_back(s.name + ":" + std::string(s.role.text()));
  EXPECT_EQ(later, kBelieved);
}

// The legitimate road beside it: the administrator's role change reaches a colleague without that
// right through her own sync's comment merge, which she signs.
TEST_F(ForgedTrees, AnAdministratorsRoleChangeReachesAColleagueThroughTheCommentMerge) {
  const fs::path pia = dir / "pia";
  run_git(dir.path(), "clone -q " + sh_quote(remote.string()) + " pia");
  be(approvers[0].second);
  connect(pia, remote.string(), "pia", "tok");
  add_comment(RepositoryOnFirstUse(pia), "POL-001", "comment", "Hers", "2026-01-05");

  be(store);
  const std::string rex = read_signers(OpenedRepository(me))[1].public_key;
  governance::set_signer_role(OpenedRepository(me), rex, "author");
  run_git(me, "push -q origin main");

  be(approvers[0].second);
  const SyncReport report = sync(test::opened(pia));
  EXPECT_TRUE(report.comments_merged);
  EXPECT_EQ(run_git(pia, "log -1 --format=%an main"), "Pia");
  EXPECT_EQ(my_signer(test::FirstUse(pia), rex)->role, Role::Author);
  EXPECT_TRUE(believed::report(OpenedRepository(pia, ErrorKind::GitFailed)).changes.empty());
  be(store);
}

// An administrator accepting a pending change sees every byte it changed, key lines included: a
// comment or anything hidden behind a line feed in the same key's line is named, never an empty
// change.
TEST_F(ForgedTrees, AcceptingShowsWhatAKeyLineHides) {
  const std::string own = read_signers(OpenedRepository(me))[0].public_key;
  for (const std::string& line : {own + " laptop", own + "\nadmin " + mallory}) {
    SCOPED_TRACE(line);
    checked_out(before);
    std::vector<Signer> list = read_signers(OpenedRepository(me));
    list[0].public_key = line;
    test::write_file(me / kSignersFile, signers_pretty(list));
    run_git(me, "commit -q -am 'Key line'");
    const believed::Report r = believed::report(OpenedRepository(me, ErrorKind::GitFailed));
    ASSERT_EQ(r.changes.size(), 1u);
    ASSERT_FALSE(r.changes[0].what.empty());
    for (const believed::ChangeItem& w : r.changes[0].what)
      if (w.kind == believed::ChangeKind::Key) {
        EXPECT_EQ(w.from, own);
        EXPECT_EQ(w.to, line == own + " laptop" ? line : own + "\\nadmin " + mallory);
      }
    EXPECT_EQ(roles(), kBelieved);
  }
}

// A colleague joining by invitation as approver is believed as author until the administrator
// confirms the role; the wait lasts across her re-made attestation and her next comment.
TEST_F(ForgedTrees, AJoinWaitsForItsRoleAcrossTheAdministratorsWritesUntilConfirmed) {
  const fs::path dan = dir / "dan";
  run_git(dir.path(), "clone -q " + sh_quote(remote.string()) + " dan");
  const std::shared_ptr<CredentialStore> dan_store = make_memory_credential_store();
  be(dan_store);
  const std::string dan_key = device_public_key();
  ASSERT_TRUE(governance::join_company_trust_list(
      RepositoryOnFirstUse(dan), "Dan", "approver", "dan@example.com",
      test::attest(test::claims_json("c-1", "dan@example.com", dan_key)), "2026-01-02"));
  run_git(dan, "push -q origin main");

  be(store);
  ASSERT_TRUE(governance::attest_my_identity(
      RepositoryOnFirstUse(me), "me@example.com",
      test::attest(test::claims_json("c-1", "me@example.com", device_public_key()))));
  EXPECT_TRUE(sync(test::opened(me)).main_fast_forwarded);
  EXPECT_EQ(run_git(me, "log -1 --format=%s main"), "Attach account identity");
  add_comment(RepositoryOnFirstUse(me), "POL-001", "comment", "Welcome", "2026-01-05");
  EXPECT_EQ(my_signer(test::FirstUse(me), dan_key)->role, Role::Author);
  const believed::Report waiting = believed::report(OpenedRepository(me, ErrorKind::GitFailed));
  ASSERT_EQ(waiting.pending_roles.size(), 1u);
  EXPECT_EQ(waiting.pending_roles[0].role, Role::Approver);

  EXPECT_TRUE(governance::confirm_signer_role(OpenedRepository(me), dan_key));
  EXPECT_EQ(my_signer(test::FirstUse(me), dan_key)->role, Role::Approver);
  EXPECT_TRUE(believed::report(OpenedRepository(me, ErrorKind::GitFailed)).pending_roles.empty());
}
