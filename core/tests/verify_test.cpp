/*
 * Runs release verification over real git repositories and compares the reported status, signer,
 * version and passed-over tags with what was set up. A release is an annotated tag such as
 * release/POL-001/1.0 whose message is a JSON record, a line feed and an SSH signature;
 * release_text composes that from record and sign, and tag stores it. The table test hands a
 * Scenario to build, which commits the files, tags the release and then changes the governance, in
 * that order, because the outcome depends on the commit the tag points at. Other tests place their
 * tags by hand, and one counts reference reads through hooks. The helpers share a scratch
 * directory, the keys and a file counter.
 */
#include "signing/verify.h"

#include <git2/sys/refdb_backend.h>
#include <git2/sys/repository.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "authoring/history.h"
#include "base/hash.h"
#include "company/company.h"
#include "signing/believed.h"
#include "signing/records.h"
#include "signing/registry.h"
#include "store/document.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"
#include "version_control/reference_range.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::sh_quote;
using VS = VerificationStatus;

namespace {

// Exactly midnight UTC, so validity dates of 31 May and 2 June fall on either side of it. The
// tampering steps search for these ten digits as literal text, so a new value has to be changed
// there too.
constexpr std::int64_t kJune2024 = 1717200000;  // 2024-06-01

// Records are written by Python's json module from their fields and signed by ssh-keygen, so
// neither the bytes nor the signatures under test come from our own writer.
const char* kPythonRecord = R"PY(
import json, sys
f = json.load(open(sys.argv[1], encoding='utf-8'))
keys = ['schema', 'doc_id', 'version', 'content_sha256', 'approver_name', 'approver_role', 'signed_at']
rec = dict(zip(keys, f[:7]))
if f[7] is not None: rec['draft_head'] = f[7]
if f[8]: rec['approvals'] = [{'payload': p, 'signature': s} for p, s in f[8]]
open(sys.argv[2], 'w', encoding='utf-8', newline='').write(json.dumps(rec, ensure_ascii=False, separators=(',', ':')))
)PY";

// Both the committed file and the input of the content hash in the records, so the two agree byte
// for byte. The version in the front matter matches the tag 1.0.
const char* kDoc =
    "---\ndoc_id: POL-001\ntitle: Policy\nversion: \"1.0\"\nstatus: released\n---\nThe body.\n";

// The name goes into trust lists and records alike, the file is the private key that ssh-keygen
// signs with, and the line is the public half as a trust list holds it.
struct Key {
  std::string name;
  fs::path file;
  std::string line;
};

// Leaves the validity and revocation dates unset; tests that need them fill them in on the
// returned entry.
Signer entry(const Key& k, std::string role) {
  Signer s;
  s.name = k.name;
  s.role = RoleWord::read(role);
  s.public_key = k.line;
  return s;
}

// The count includes the releaser: policy(1) is met by a release without approvals, while
// policy(2) needs one approval from somebody else. The role is free text so that a word the
// program does not know, such as "Approver" with a capital, can be put into the settings.
ReviewPolicy policy(std::uint32_t count, std::string role = "approver") {
  ReviewPolicy p;
  p.required_approver_count = count;
  p.required_approver_role = std::move(role);
  return p;
}

// The defaults give a tagged, untouched schema-2 release on main under default settings. The
// releaser has no usable default: build dereferences it whenever tag is true.
struct Scenario {
  std::vector<Signer> at_release{};                                // trust list in the tagged commit
  // Replaces the whole file, so the Root entry that build adds to at_release is not in it either.
  std::optional<std::string> at_release_text{};                    // or this raw text instead
  std::vector<Signer> now{};                                       // the released trust list afterwards
  std::optional<ReviewPolicy> policy_at_release = ReviewPolicy{};  // nullopt: no company file in the tag
  ReviewPolicy policy_now{};
  const Key* releaser = nullptr;
  // What the record claims, not what is expected back: Carol's rows keep "admin" here and still
  // expect "author" or "approver", the role a trust list gives her.
  std::string role_in_record = "admin";
  std::uint32_t schema = 2;
  // One approval is made for each pointer, so naming a key twice embeds two approvals by the same
  // person.
  std::vector<const Key*> approvers{};  // embedded approvals, role "approver"
  bool off_line = false;                // tag a commit that is not on "main"
  bool tamper = false;                  // change the record after signing
  bool edit_after = false;              // change the file in the work tree after the release
  bool tag = true;
};

// Googletest builds a new fixture for each test, so keys, files and the counter start afresh. The
// directory must stay declared before the keys, because make_key writes into it while the members
// are being initialised.
class VerifyTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  // Numbers the scratch files and repositories; it is raised before use so that a later call does
  // not write over an earlier one's files.
  int counter = 0;
  Key alice = make_key("Alice"), bob = make_key("Bob"), carol = make_key("Carol"), eve = make_key("Eve");
  // The administrator whose signed commits change the trust list after the release; trust lists
  // change only so, or the change is not believed.
  Key root = make_key("Root");

  // Makes an Ed25519 key pair without a passphrase, so that signing later runs without a prompt.
  Key make_key(const std::string& name) {
    fs::path file = dir / ("key-" + name);
    test::run("ssh-keygen -q -t ed25519 -N '' -C '' -f " + sh_quote(file.string()));
    // With an empty key comment the line can end in a space as well as a line feed; the loop below
    // cuts both, leaving the key type and the key itself.
    std::string line = test::read_file(file.string() + ".pub");
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return Key{name, file, line};
  }

  // The namespace is part of what SSH signs, so a signature made for an approval does not check as
  // one for a release, even over the same bytes.
  std::string sign(const Key& key, const std::string& ns, const std::string& bytes) {
    fs::path file = dir / ("signed-" + std::to_string(++counter));
    test::write_file(file, bytes);
    // ssh-keygen puts the armoured signature beside the input under the same name with .sig added,
    // which is the file read back next.
    test::run("ssh-keygen -q -Y sign -f " + sh_quote(key.file.string()) + " -n " + ns + " " +
              sh_quote(file.string()) + " 2>/dev/null");
    return test::read_file(file.string() + ".sig");
  }

  // Fields are given by position: the seven that kPythonRecord names, then the draft head, then
  // the approvals. A null draft head and an empty approval list are left out of the record,
  // whereas a null version is written as null. The returned bytes are the ones to sign.
  std::string record(const json::Json& fields) {
    // The first initialiser raises the counter and the second reuses the new value, so input and
    // output of one call carry the same number.
    fs::path in = dir / ("fields-" + std::to_string(++counter)),
             out = dir / ("record-" + std::to_string(counter));
    test::write_file(in, json::compact(fields));
    test::write_file(dir / "w.py", kPythonRecord);
    test::run("/usr/bin/python3 " + sh_quote((dir / "w.py").string()) + " " + sh_quote(in.string()) + " " +
              sh_quote(out.string()));
    return test::read_file(out);
  }

  // The name goes to the shell unquoted, so a caller whose tag name holds shell characters must
  // quote it. Without a target the tag points at the commit checked out at that moment.
  void tag(const fs::path& repo, const std::string& name, const std::string& message,
           const std::string& target = "HEAD") {
    fs::path msg = dir / ("msg-" + std::to_string(++counter));
    test::write_file(msg, message);
    // Git's default cleanup strips trailing blanks and drops empty lines at the ends, which could
    // alter the signed text; verbatim keeps the message as written.
    test::git(repo, "tag -a -F " + sh_quote(msg.string()) + " --cleanup=verbatim " + name + " " + target);
  }

  // A release text of `doc_id` signed by `key` over Python's record bytes.
  std::string release_text(const Key& key, const std::string& doc_id, const std::string& sha,
                           const std::string& role, std::int64_t at, const json::Json& draft_head,
                           const json::Json& approvals = json::Json::array(), std::uint32_t schema = 2,
                           const std::string& version = "1.0") {
    // The signer's name is taken from the key, so record and signature name the same person; the
    // role is whatever the caller claims.
    std::string payload =
        record(json::Json::array({schema, doc_id, version, sha, key.name, role, at, draft_head, approvals}));
    // Compact JSON escapes line feeds inside strings, so the record fills exactly one line and the
    // armour starts on the second.
    return payload + "\n" + sign(key, "pexa.release.v1", payload);
  }

  // Builds the repository in time order: first commit, optional side branch, release tag, signed
  // governance change, unrelated commit, optional edit in the work tree. It returns the path of
  // the document to verify. Moving the tag after the governance commit would put the later lists
  // and settings into the release's own snapshot.
  fs::path build(const Scenario& s) {
    fs::path repo = dir / ("repo-" + std::to_string(++counter));
    std::vector<Signer> at_release = s.at_release, now_list = s.now;
    // Root is an administrator from the first commit on, which is what lets the governance commit
    // she signs further down be believed. She must stay on the later list as well, or that commit
    // would also remove her.
    at_release.push_back(entry(root, "admin"));
    now_list.push_back(entry(root, "admin"));
    std::map<std::string, std::string> files = {
        {"POL-001.md", kDoc}, {kSignersFile, s.at_release_text.value_or(signers_pretty(at_release))}};
    // With nullopt no company file is committed, which is a different case from a file holding the
    // default settings.
    if (s.policy_at_release) {
      CompanySettings c;
      c.review_policy = *s.policy_at_release;
      files[kCompanyFile] = company_pretty(c);
    }
    test::make_repo_with_files(repo, files);
    const fs::path doc = repo / "POL-001.md";
    // The side commit becomes HEAD and therefore the tag's target, and main never contains it. The
    // document itself is the same on both branches.
    if (s.off_line) {
      test::git(repo, "checkout -q -b side");
      test::commit_files(repo, {{"side.txt", "side\n"}}, "Side");
    }
    if (s.tag) {
      // Approvals are made over the hash of the body alone, while the release record further down
      // carries the hash of the whole file including the front matter.
      const std::string body_hash = hash_bytes(read_body(doc));
      json::Json approvals = json::Json::array();
      for (const Key* k : s.approvers) {
        // An approval is a schema-1 record with no version, no draft head and no approvals of its
        // own, dated 100 seconds before the release, so at 1717199900.
        std::string payload = record(json::Json::array({1, "POL-001", nullptr, body_hash, k->name, "approver",
                                                        kJune2024 - 100, nullptr, json::Json::array()}));
        approvals.push_back({payload, sign(*k, "pexa.approval.v1", payload)});
      }
      std::string text = release_text(*s.releaser, "POL-001", hash_bytes(std::string(kDoc)), s.role_in_record,
                                      kJune2024, nullptr, approvals, s.schema);
      // The first match is the release's own signed_at, since that field comes before the embedded
      // approvals. Changing its last digit keeps the record readable but makes the signature fail.
      if (s.tamper) text.replace(text.find("1717200000"), 10, "1717200001");
      tag(repo, "release/POL-001/1.0", text);
    }
    // The governance change has to land on main; without this switch it would extend the side
    // branch and the release would count as on the line.
    if (s.off_line) test::git(repo, "checkout -q main");
    CompanySettings now;
    now.review_policy = s.policy_now;
    // The governance change on its own, as the program makes it, then other work.
    for (const auto& [name, text] : std::map<std::string, std::string>{
             {kSignersFile, signers_pretty(now_list)}, {kCompanyFile, company_pretty(now)}})
      test::write_file(repo / name, text);
    test::git(repo, "add -A");
    // Signed with Root's SSH key, because a change of the trust list needs an administrator's
    // signature. Rows whose lists and policy do not change leave nothing to commit, and git would
    // refuse that without --allow-empty.
    test::git(repo, "-c gpg.format=ssh -c user.signingkey=" + sh_quote(root.file.string()) +
                        " commit -q -S --allow-empty -m 'Later governance'");
    test::commit_files(repo, {{"NOTES.md", "later\n"}}, "Later notes");
    // Left uncommitted, so it is the file on disk, not the one at HEAD, that differs from the
    // release.
    if (s.edit_after) test::write_file(doc, std::string(kDoc) + "Edited.\n");
    return doc;
  }
};

// Each row is built as its own repository and verified once. A row sets what differs from the
// Scenario defaults, so a changed default shifts the meaning of many rows at once.
TEST_F(VerifyTest, EveryStatusFromFixtureRepositories) {
  struct Case {
    const char* what;
    Scenario s;
    VS status;
    // Empty where no believed signer stands behind the result: no usable release, or an untrusted
    // key.
    std::optional<std::string> role;
    std::vector<std::string> approvers = {};
  };
  Signer alice_valid_until = entry(alice, "admin");
  // The day before signing is the last valid one, so the signature of 1 June comes one day too
  // late.
  alice_valid_until.valid_until = "2024-05-31";
  Signer alice_valid_from = entry(alice, "admin");
  alice_valid_from.valid_from = "2024-06-02";
  Signer alice_revoked_before = entry(alice, "admin");
  alice_revoked_before.revoked_at = "2024-06-01";  // the revocation day is already revoked
  Signer alice_revoked_after = entry(alice, "admin");
  // Revoked the day after signing; together with the entry above this pins the boundary to the day
  // itself.
  alice_revoked_after.revoked_at = "2024-06-02";
  // Breaks two rules at once, expiry and role, so that its row shows which of them is reported.
  Signer carol_expired_author = entry(carol, "author");
  carol_expired_author.valid_until = "2020-01-01";

  // Carol and Eve are absent on purpose: rows that use them add them to one list or the other.
  const std::vector<Signer> admin = {entry(alice, "admin"), entry(bob, "approver")};
  // Which list supplies the expected role depends on the outcome. An accepted release reports the
  // role from the tagged snapshot: approver then and author now gives "approver". A refused one
  // reports the current role: author then and approver now gives unauthorized_role with
  // "approver". A snapshot off the released line is ignored, so an administrator there who is an
  // author now is refused as "author".
  std::vector<Case> cases = {
      {"verified", {.at_release = admin, .now = admin, .releaser = &alice}, VS::Verified, "admin"},
      {"no release tag",
       {.at_release = admin, .now = admin, .releaser = &alice, .tag = false},
       VS::NoRelease,
       std::nullopt},
      {"file changed after the release",
       {.at_release = admin, .now = admin, .releaser = &alice, .edit_after = true},
       VS::ContentChanged,
       "admin"},
      {"record changed after signing: passed over",
       {.at_release = admin, .now = admin, .releaser = &alice, .tamper = true},
       VS::NoRelease,
       std::nullopt},
      {"key only in the tag's snapshot",
       {.at_release = {entry(alice, "admin"), entry(eve, "admin")}, .now = admin, .releaser = &eve},
       VS::UntrustedSigner,
       std::nullopt},
      {"author then and now",
       {.at_release = {entry(carol, "author")}, .now = {entry(carol, "author")}, .releaser = &carol},
       VS::UnauthorizedRole,
       "author"},
      {"approver at release, author now: the snapshot decides",
       {.at_release = {entry(carol, "approver")}, .now = {entry(carol, "author")}, .releaser = &carol},
       VS::Verified,
       "approver"},
      {"author at release, approver now",
       {.at_release = {entry(carol, "author")}, .now = {entry(carol, "approver")}, .releaser = &carol},
       VS::UnauthorizedRole,
       "approver"},
      // A first list that does not read is never passed over for a later one: the clone believes
      // nobody, so no release verifies.
      {"a first trust list that does not read",
       {.at_release_text = "[{", .now = {entry(carol, "approver")}, .releaser = &carol},
       VS::NoRelease,
       std::nullopt},
      {"admin in a snapshot off the released line does not count",
       {.at_release = {entry(carol, "admin")},
        .now = {entry(carol, "author")},
        .releaser = &carol,
        .off_line = true},
       VS::UnauthorizedRole,
       "author"},
      {"signed after valid_until",
       {.at_release = admin, .now = {alice_valid_until}, .releaser = &alice},
       VS::SignedOutsideValidity,
       "admin"},
      {"signed before valid_from",
       {.at_release = admin, .now = {alice_valid_from}, .releaser = &alice},
       VS::SignedOutsideValidity,
       "admin"},
      {"revoked before signing",
       {.at_release = admin, .now = {alice_revoked_before}, .releaser = &alice},
       VS::SignedAfterRevocation,
       "admin"},
      {"revoked after signing",
       {.at_release = admin, .now = {alice_revoked_after}, .releaser = &alice},
       VS::Verified,
       "admin"},
      {"expiry is reported before the role",
       {.at_release = {entry(carol, "author")}, .now = {carol_expired_author}, .releaser = &carol},
       VS::SignedOutsideValidity,
       "author"},
      {"a second approver is missing",
       {.at_release = admin,
        .now = admin,
        .policy_at_release = policy(2),
        .policy_now = policy(2),
        .releaser = &alice},
       VS::MissingApprovals,
       "admin"},
      {"the releaser's own approval does not count",
       {.at_release = admin,
        .now = admin,
        .policy_at_release = policy(2),
        .policy_now = policy(2),
        .releaser = &alice,
        .approvers = {&alice}},
       VS::MissingApprovals,
       "admin"},
      {"an embedded approval satisfies the policy",
       {.at_release = admin,
        .now = admin,
        .policy_at_release = policy(2),
        .policy_now = policy(2),
        .releaser = &alice,
        .approvers = {&bob, &bob}},
       VS::Verified,
       "admin",
       {"Bob"}},
      {"an untrusted approver does not count",
       {.at_release = admin,
        .now = admin,
        .policy_at_release = policy(2),
        .policy_now = policy(2),
        .releaser = &alice,
        .approvers = {&eve}},
       VS::MissingApprovals,
       "admin"},
      {"unknown policy role fails closed",
       {.at_release = admin,
        .now = admin,
        .policy_at_release = policy(2, "Approver"),
        .policy_now = policy(2, "Approver"),
        .releaser = &alice,
        .approvers = {&bob}},
       VS::MissingApprovals,
       "admin"},
      {"the policy at release holds on the released line",
       {.at_release = admin,
        .now = admin,
        .policy_at_release = policy(1),
        .policy_now = policy(2),
        .releaser = &alice},
       VS::Verified,
       "admin"},
      {"off the released line the current policy holds",
       {.at_release = admin,
        .now = admin,
        .policy_at_release = policy(1),
        .policy_now = policy(2),
        .releaser = &alice,
        .off_line = true},
       VS::MissingApprovals,
       "admin"},
      {"no company settings in the tag needs no further approvals",
       {.at_release = admin,
        .now = admin,
        .policy_at_release = std::nullopt,
        .policy_now = policy(3),
        .releaser = &alice},
       VS::Verified,
       "admin"},
      {"a schema-1 release, which cannot carry approvals, misses those the policy requires",
       {.at_release = admin,
        .now = admin,
        .policy_at_release = policy(2),
        .policy_now = policy(2),
        .releaser = &alice,
        .schema = 1},
       VS::MissingApprovals,
       "admin"},
      {"a schema-0 release likewise",
       {.at_release = admin,
        .now = admin,
        .policy_at_release = policy(2),
        .policy_now = policy(2),
        .releaser = &alice,
        .schema = 0},
       VS::MissingApprovals,
       "admin"},
      {"a schema-1 release verifies where no further approval is required",
       {.at_release = admin,
        .now = admin,
        .policy_at_release = policy(1),
        .policy_now = policy(1),
        .releaser = &alice,
        .schema = 1},
       VS::Verified,
       "admin"},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VerificationResult r = test::verify_file(build(c.s));
    // Compared as text so that a failure prints the status words.
    EXPECT_EQ(verification_status_text(r.status), verification_status_text(c.status));
    EXPECT_EQ(r.role ? std::optional<std::string>(r.role->text()) : std::nullopt, c.role);
    EXPECT_EQ(r.approver_names, c.approvers);
    if (c.status == VS::NoRelease) {
      // A tag that exists but cannot be used is listed as skipped; the row without a tag expects
      // an empty list.
      EXPECT_EQ(r.skipped_releases, c.s.tamper || c.s.at_release_text
                                        ? std::vector<std::string>{"release/POL-001/1.0"}
                                        : std::vector<std::string>{});
      // With the skipped list emptied, the rest must equal a default result, so no signer, version
      // or time of a passed-over record leaks out.
      r.skipped_releases.clear();
      EXPECT_EQ(r, VerificationResult{});
      continue;
    }
    EXPECT_TRUE(r.skipped_releases.empty());
    EXPECT_EQ(r.version, "1.0");
    EXPECT_EQ(r.signed_at, c.s.tamper ? kJune2024 + 1 : kJune2024);
    // An untrusted signer's release still reports its version and time, but not the name the
    // record claims. Eve's row reaches this status because her key stood in the first trust list;
    // a key on no list has its release passed over instead, as a later test shows.
    const bool signer_known = c.status != VS::BadSignature && c.status != VS::UntrustedSigner;
    EXPECT_EQ(r.signer_name.has_value(), signer_known);
    EXPECT_EQ(r.identity_assurance.has_value(), signer_known);
    if (signer_known) {
      EXPECT_EQ(r.signer_name, c.s.releaser->name);
    }
  }
}

// Fixes the JSON form to the byte: the order of the fields, null for absent values and empty
// arrays for empty lists. Renaming or reordering a field breaks this test.
TEST_F(VerifyTest, ResultJsonAndTagWithoutLineFeed) {
  fs::path repo = test::make_repo_with_files(dir / "r", {{"POL-001.md", kDoc}});
  // Without a line feed the message cannot be split into record and signature, so the tag is
  // listed as skipped and does not raise an error.
  tag(repo, "release/POL-001/1.0", "no line feed at all");
  VerificationResult r = test::verify_file(repo / "POL-001.md");
  EXPECT_EQ(
      json::compact(json::Json(r)),
      "{\"status\":\"no_release\",\"signer_name\":null,\"role\":null,\"version\":null,\"signed_at\":null,"
      "\"identity_assurance\":null,\"approver_names\":[],\"skipped_releases\":[\"release/POL-001/1.0\"]}");

  // The result is reused, not created anew, which is why the second text still lists the skipped
  // tag from the verification above.
  r.status = VS::Verified;
  r.signer_name = "A";
  r.role = Role::Admin;
  r.version = "1.0";
  // A time before 1970 has to come out as a plain signed number.
  r.signed_at = -5;
  r.identity_assurance = IdentityAssurance::Attested;
  r.approver_names = {"B", "C"};
  EXPECT_EQ(json::compact(json::Json(r)),
            "{\"status\":\"verified\",\"signer_name\":\"A\",\"role\":\"admin\",\"version\":\"1.0\",\"signed_"
            "at\":-5,"
            "\"identity_assurance\":\"attested\",\"approver_names\":[\"B\",\"C\"],"
            "\"skipped_releases\":[\"release/POL-001/1.0\"]}");
}

// Two kinds of unusable message: a first line that is not a record, then a readable record
// followed by text that is no signature.
TEST_F(VerifyTest, UnreadableRecordAndArmourArePassedOver) {
  fs::path repo = test::make_repo_with_files(dir / "r", {{"POL-001.md", kDoc}});
  tag(repo, "release/POL-001/1.0", "not a record\nsig\n");
  VerificationResult r = test::verify_file(repo / "POL-001.md");
  EXPECT_EQ(r.status, VS::NoRelease);
  EXPECT_EQ(r.skipped_releases, std::vector<std::string>{"release/POL-001/1.0"});
  std::string payload = record(json::Json::array(
      {2, "POL-001", "1.1", std::string(64, 'a'), "A", "admin", 1, nullptr, json::Json::array()}));
  tag(repo, "release/POL-001/1.2", payload + "\nnot an armour\n");
  r = test::verify_file(repo / "POL-001.md");
  EXPECT_EQ(r.status, VS::NoRelease);
  // Both tags are reported, the lower one too, since neither gave a release at which the search
  // could stop.
  EXPECT_EQ(r.skipped_releases, (std::vector<std::string>{"release/POL-001/1.0", "release/POL-001/1.2"}));
}

// Anyone with push access can add a tag; only one signed by a key the company trusted, under a
// version name, may push the real release aside. One whose signer merely lacks the role still
// shows, as what it is.
TEST_F(VerifyTest, TheLatestReleaseIsTheLatestOneSomeoneTrustedSigned) {
  // Carol is added as an author after the release, so her key is believed without the right to
  // release. Eve is on neither list.
  const fs::path doc = build({.at_release = {entry(alice, "admin")},
                              .now = {entry(alice, "admin"), entry(carol, "author")},
                              .releaser = &alice});
  const fs::path repo = doc.parent_path();
  const std::string sha = hash_bytes(std::string(kDoc));
  // These releases differ in key and version alone and carry the hash of the file as it stands, so
  // a skipped one is not skipped for its content.
  auto signed_by = [&](const Key& k, const std::string& version) {
    return release_text(k, "POL-001", sha, "admin", kJune2024, nullptr, json::Json::array(), 2, version);
  };
  // The inner quotes are for the shell, which would take the angle brackets as redirections; git
  // accepts them in a tag name.
  tag(repo, "'release/POL-001/9.9<svg>'", "unsigned\n");
  tag(repo, "release/POL-001/3.0", signed_by(eve, "3.0"));
  std::string tampered = signed_by(alice, "4.0");
  tampered.replace(tampered.find("1717200000"), 10, "1717200001");
  tag(repo, "release/POL-001/4.0", tampered);
  // Properly signed by a trusted administrator, so the name 5.0x, which is no version, is the
  // reason it is passed over.
  tag(repo, "release/POL-001/5.0x", signed_by(alice, "5.0x"));
  tag(repo, "release/POL-001/0.5", "below the real one, never a candidate\n");

  VerificationResult r = test::verify_file(doc);
  EXPECT_EQ(r.status, VS::Verified);
  EXPECT_EQ(r.version, "1.0");
  std::vector<std::string> skipped = r.skipped_releases;
  // Sorted because the order among skipped tags is not what this test fixes.
  std::sort(skipped.begin(), skipped.end());
  // The four tags ranked above 1.0 are listed. The unusable 0.5 is missing because the search
  // ended at 1.0 before reaching it.
  EXPECT_EQ(skipped, (std::vector<std::string>{"release/POL-001/3.0", "release/POL-001/4.0",
                                               "release/POL-001/5.0x", "release/POL-001/9.9<svg>"}));

  // Carol's record claims "admin", yet her trusted entry says author. Her release is therefore
  // chosen as the latest and then refused.
  tag(repo, "release/POL-001/6.0", signed_by(carol, "6.0"));
  r = test::verify_file(doc);
  EXPECT_EQ(r.status, VS::UnauthorizedRole);
  EXPECT_EQ(r.version, "6.0");
  EXPECT_EQ(r.signer_name, "Carol");
  // With 6.0 chosen, 3.0, 4.0 and 5.0x rank below it and drop out of the list; what stands above
  // it is the 9.9 name.
  EXPECT_EQ(r.skipped_releases, std::vector<std::string>{"release/POL-001/9.9<svg>"});
}

// Gives each document one reason to count or not to count, and expects a draft head back only
// where a release verifies and the recorded commit is on that document's own wip branch.
TEST_F(VerifyTest, VerifiedDraftHeadsCountOnlyVerifiedRecordsForTheirOwnBranch) {
  Signer carol_revoked = entry(carol, "admin");
  // Years before the release date, so what Carol signs in June 2024 comes after her revocation.
  carol_revoked.revoked_at = "2020-01-01";
  fs::path repo = test::make_repo_with_files(
      dir / "r",
      {{kSignersFile, signers_pretty({entry(alice, "admin"), entry(bob, "author"), carol_revoked})},
       {"README.md", "x\n"}});
  // Starts a wip branch from main, commits one document there and returns that commit for use as
  // the recorded draft head.
  auto draft = [&](const std::string& id) {
    test::git(repo, "checkout -q -b wip/" + id + " main");
    return test::commit_files(repo, {{id + ".md", "---\ndoc_id: " + id + "\n---\n"}}, "Draft " + id);
  };
  const std::string h1 = draft("POL-001"), h2 = draft("POL-002"), h3 = draft("POL-003"),
                    h4 = draft("POL-004"), h5 = draft("POL-005");
  // POL-003 exists only on the remote.
  test::git(repo, "update-ref refs/remotes/origin/wip/POL-003 " + h3);
  test::git(repo, "checkout -q main");
  // The capital D is needed because the draft was not merged into main and -d would refuse. The
  // remote-tracking reference set above keeps the commit reachable.
  test::git(repo, "branch -q -D wip/POL-003");
  // Matches no real content; the heads are still expected, so this check does not depend on the
  // content hash.
  const std::string sha(64, 'a');

  tag(repo, "release/POL-001/1.0", release_text(alice, "POL-001", sha, "admin", kJune2024, h1), "main");
  // Bob's signature is good and his key is believed, but an author may not release, so h2 must not
  // appear.
  tag(repo, "release/POL-002/1.0", release_text(bob, "POL-002", sha, "author", kJune2024, h2), "main");
  // The first POL-003 record is altered after signing and fails; the untouched 1.1 that follows
  // names the same head and is enough for h3 to count.
  std::string forged = release_text(alice, "POL-003", sha, "admin", kJune2024, h3);
  forged.replace(forged.find("1717200000"), 10, "1717200001");
  tag(repo, "release/POL-003/1.0", forged, "main");
  tag(repo, "release/POL-003/1.1",
      release_text(alice, "POL-003", sha, "admin", kJune2024, h3, json::Json::array(), 2, "1.1"), "main");
  // A verified record names another document's draft: that branch is not its own.
  tag(repo, "release/POL-009/1.0", release_text(alice, "POL-009", sha, "admin", kJune2024, h4), "main");
  // POL-005 has two releases and neither counts: Eve is on no list and Carol was revoked in 2020.
  tag(repo, "release/POL-005/1.0", release_text(eve, "POL-005", sha, "admin", kJune2024, h5), "main");
  tag(repo, "release/POL-005/1.1",
      release_text(carol, "POL-005", sha, "admin", kJune2024, h5, json::Json::array(), 2, "1.1"), "main");
  // A second verified release with the same head: h1 must still come back once, not twice.
  tag(repo, "release/POL-001/1.1",
      release_text(alice, "POL-001", sha, "admin", kJune2024, h1, json::Json::array(), 2, "1.1"), "main");

  // Of the eight tags, the two of POL-001 collapse into one head and POL-003 counts through its
  // 1.1. The unverified list below keeps all eight, repeats included.
  EXPECT_EQ(verified_draft_heads(OpenedRepository(repo)),
            (std::vector<VerifiedDraftHead>{{"POL-001", h1}, {"POL-003", h3}}));
  // The unverified list names them all.
  EXPECT_EQ(recorded_draft_heads(OpenedRepository(repo)).size(), 8u);
}

// Reads of references below refs/tags/ that lie outside one document's releases, counted in the
// reference database of every repository a command opens: the file-system backend with its
// lookups and its iterators' steps watched, and the reader that looks into packed-refs itself.
struct TagReads {
  // Must be set before the hooks are installed and must end in a slash: without it
  // refs/tags/release/POL-0011/1.0 would count as belonging to POL-001.
  static inline std::string prefix;
  static inline std::atomic<int> outside{0}, inside{0};
  // The replaced functions are kept in statics because the lambdas below become plain C function
  // pointers and cannot capture. One set serves all watched repositories, since each gets the same
  // file-system backend.
  static inline decltype(git_refdb_backend::exists) exists = nullptr;
  static inline decltype(git_refdb_backend::lookup) lookup = nullptr;
  static inline decltype(git_refdb_backend::iterator) iterator = nullptr;
  static inline decltype(git_reference_iterator::next) next = nullptr;
  static inline decltype(git_reference_iterator::next_name) next_name = nullptr;

  static void count(const char* name) {
    std::string_view n(name);
    // The prefix "refs/tags/" is ten characters long; branches and other references are not
    // counted at all.
    if (n.substr(0, 10) != "refs/tags/") return;
    ++(n.substr(0, prefix.size()) == prefix ? inside : outside);
  }
  // Runs for each repository as it is opened, giving it a new file-system backend whose reads are
  // counted before or after being passed on to the original functions.
  static void watch(git_repository* repo) {
    git_refdb_backend* backend = nullptr;
    git_refdb* db = nullptr;
    // Stops the whole run, because a backend that was not watched would leave its reads uncounted
    // and a zero would mean nothing.
    if (git_refdb_backend_fs(&backend, repo) < 0 || git_repository_refdb(&db, repo) < 0) std::abort();
    // The originals have to be saved before the fields are overwritten, or the wrappers would call
    // themselves.
    exists = backend->exists;
    lookup = backend->lookup;
    iterator = backend->iterator;
    backend->exists = [](int* out, git_refdb_backend* b, const char* name) {
      count(name);
      return exists(out, b, name);
    };
    backend->lookup = [](git_reference** out, git_refdb_backend* b, const char* name) {
      count(name);
      return lookup(out, b, name);
    };
    backend->iterator = [](git_reference_iterator** out, git_refdb_backend* b, const char* glob) {
      // The real iterator is created first and then its two step functions are replaced on the
      // object, so references are counted as they are handed out, not when the listing starts.
      int rc = iterator(out, b, glob);
      if (rc < 0) return rc;
      next = (*out)->next;
      next_name = (*out)->next_name;
      (*out)->next = [](git_reference** ref, git_reference_iterator* it) {
        // Counted after the call and on success alone: the name is not known earlier, and the end
        // of the listing is not a read.
        int r = next(ref, it);
        if (r == 0) count(git_reference_name(*ref));
        return r;
      };
      (*out)->next_name = [](const char** name, git_reference_iterator* it) {
        int r = next_name(name, it);
        if (r == 0) count(*name);
        return r;
      };
      return rc;
    };
    // The reference database takes over the backend here, so the backend is not freed in this
    // function.
    if (git_refdb_set_backend(db, backend) < 0) std::abort();
    // Gives back the reference that git_repository_refdb handed out; the repository keeps its own.
    git_refdb_free(db);
  }
};

// A company with a release tag for every one of 50,000 other documents: one document's
// verification and version history read that document's tags and no other.
TEST_F(VerifyTest, OneDocumentsVerificationReadsOnlyItsOwnTags) {
  const fs::path doc =
      build({.at_release = {entry(alice, "admin")}, .now = {entry(alice, "admin")}, .releaser = &alice});
  const fs::path repo = doc.parent_path();
  // Neighbours whose names share the most with the document's own: a loose release of a longer id
  // and a loose tag outside the releases; the rest packed, as a clone holds them.
  const std::string sha = hash_bytes(std::string(kDoc));
  tag(repo, "release/POL-0011/1.0",
      release_text(alice, "POL-0011", sha, "admin", kJune2024, nullptr, json::Json::array(), 2, "1.0"));
  test::git(repo, "tag v1");
  // Packing first gives a genuine packed-refs file whose real entries can be kept when the large
  // one is written.
  test::git(repo, "pack-refs --all");
  // The tag object and the commit it leads to. The made-up tags all share this pair, so 50,000
  // references need no new objects.
  const std::string target = test::git(repo, "rev-parse release/POL-001/1.0");
  const std::string peeled = test::git(repo, "rev-parse release/POL-001/1.0^{commit}");
  // Kept in a map because packed-refs must be sorted by name, and the header written below
  // declares that it is.
  std::map<std::string, std::string> packed;  // name, its lines
  {
    std::istringstream in(test::read_file(repo / ".git" / "packed-refs"));
    std::string line, last;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      // A line starting with ^ gives the commit behind the tag on the line before it, so it has to
      // travel with that entry through the sort.
      if (line[0] == '^') {
        packed[last] += line + "\n";
      } else {
        // Forty hexadecimal digits and one space come before the name.
        last = line.substr(41);
        packed[last] = line + "\n";
      }
    }
  }
  for (int i = 0; i < 50000; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "refs/tags/release/DOC-%05d/1.0", i);
    packed[name] = target + " " + name + "\n^" + peeled + "\n";
  }
  // Sorts directly before POL-001's own tags, since '-' comes before '/', while POL-0011 sorts
  // after them. A search that overshoots the range on either side therefore reads a counted
  // neighbour.
  packed["refs/tags/release/POL-001-A/1.0"] = target + " refs/tags/release/POL-001-A/1.0\n^" + peeled + "\n";
  std::string text = "# pack-refs with: peeled fully-peeled sorted \n";
  for (const auto& [name, lines] : packed) text += lines;
  test::write_file(repo / ".git" / "packed-refs", text);
  test::write_file(repo / "POL-0011.md", "---\ndoc_id: POL-0011\n---\n");

  TagReads::prefix = "refs/tags/release/POL-001/";
  // Installed after the setup, so that the reads made while building the repository are not
  // counted.
  git::set_repository_opened_hook_for_tests(TagReads::watch);
  git::set_reference_read_hook_for_tests(
      [](std::string_view name) { TagReads::count(std::string(name).c_str()); });
  // Clears the hooks on any way out of the test, including an exception; left in place they would
  // go on counting in later tests of the same process.
  struct Unhook {
    ~Unhook() {
      git::set_repository_opened_hook_for_tests(nullptr);
      git::set_reference_read_hook_for_tests(nullptr);
    }
  } unhook;
  const VerificationResult r = test::verify_file(doc);
  EXPECT_EQ(r.status, VS::Verified);
  EXPECT_EQ(r.version, "1.0");
  EXPECT_EQ(version_history(OpenedRepository(repo), "POL-001").size(), 1u);
  EXPECT_EQ(TagReads::outside.load(), 0);
  // Guards the zero above: it shows that the hooks did run during the verification.
  EXPECT_GT(TagReads::inside.load(), 0);

  // The counting sees a listing of every tag for what it is.
  (void)release_tag_messages(repo);
  // The 50,000 DOC tags alone would not exceed the limit; the releases of POL-0011 and POL-001-A
  // bring the total outside the prefix to at least 50,002.
  EXPECT_GT(TagReads::outside.load(), 50000);
}

}  // namespace

namespace {

// A company made by plain git: a root commit holding the trust list (Alice administrator, Bob
// approver) and the company settings exactly as `company_text` gives them.
struct Bound {
  fs::path repo;
  fs::path doc;
};

}  // namespace

// A keyless push can neither lower what a release must meet nor make a record stand for another
// tag: unreadable settings, records of any schema, copied or foreign records, back-dated
// approvals.
TEST_F(VerifyTest, ARecordIsBoundToItsTagAndToTheCompanysRules) {
  const std::string bom = "\xEF\xBB\xBF";
  CompanySettings two;
  two.review_policy = policy(2);
  CompanySettings one;
  one.review_policy = policy(1);
  const std::string two_text = company_pretty(two);
  // The 28 characters replaced are the quoted key, the colon, one space and the digit. This relies
  // on the spacing company_pretty writes: if it changes, the search finds nothing and replace
  // throws.
  std::string repeated = two_text;
  // The count given twice: a reader taking either value would judge by a guess.
  repeated.replace(repeated.find("\"required_approver_count\": 2"), 28,
                   "\"required_approver_count\": 2,\n    \"required_approver_count\": 1");
  ASSERT_NE(repeated, two_text);

  Signer bob_ended = entry(bob, "approver");
  // Lies between the back-dated approval of 2 May and the release of 1 June, so Bob is valid at
  // the first date and not at the second.
  bob_ended.valid_until = "2024-05-15";
  // Writes the settings text as given, readable or not, into the first commit together with the
  // trust list, so both are what a clone starts from.
  const auto make = [&](const std::string& company_text, const Signer& approver) {
    fs::path repo = dir / ("bound-" + std::to_string(++counter));
    test::make_repo_with_files(repo, {{"POL-001.md", kDoc},
                                      {kSignersFile, signers_pretty({entry(alice, "admin"), approver})},
                                      {kCompanyFile, company_text}});
    return Bound{repo, repo / "POL-001.md"};
  };
  // Returns the pair of payload and signature that a release embeds. It reads body-probe.md, which
  // is written just below, so it must not be called before that.
  const auto approval = [&](const Key& k, std::int64_t at) {
    const std::string body_hash = hash_bytes(read_body(dir / "body-probe.md"));
    std::string payload = record(json::Json::array(
        {1, "POL-001", nullptr, body_hash, k.name, "approver", at, nullptr, json::Json::array()}));
    return json::Json::array({payload, sign(k, "pexa.approval.v1", payload)});
  };
  test::write_file(dir / "body-probe.md", kDoc);
  const std::string sha = hash_bytes(std::string(kDoc));
  // A correctly signed release without approvals; whether it passes depends on the required count
  // and not on the signature.
  const auto solo = [&](std::uint32_t schema, const std::string& version = "1.0") {
    return release_text(alice, "POL-001", sha, "admin", kJune2024, nullptr, json::Json::array(), schema,
                        version);
  };

  struct Case {
    const char* what;
    std::string company_text;
    // Runs after make has created the first commit; the tag it sets points at whatever is HEAD by
    // then.
    std::function<void(const Bound&)> push;  // what happened after the root, then the tag
    VS status;
    // No row overrides this: a release that misses approvals still reports its version, and a
    // mismatched tag does not displace 1.0.
    std::optional<std::string> version = "1.0";
  };
  // Settings at the root that cannot be read do not count as settings that ask for nothing: the
  // solo release is refused. A tag with no company file at all is the other case, which the table
  // test above expects to verify.
  const std::vector<Case> cases = {
      {"readable settings requiring 2 and a solo release", two_text,
       [&](const Bound& b) { tag(b.repo, "release/POL-001/1.0", solo(2)); }, VS::MissingApprovals},
      {"settings with a byte-order mark at the root", bom + two_text,
       [&](const Bound& b) { tag(b.repo, "release/POL-001/1.0", solo(2)); }, VS::MissingApprovals},
      {"settings with a repeated key at the root", repeated,
       [&](const Bound& b) { tag(b.repo, "release/POL-001/1.0", solo(2)); }, VS::MissingApprovals},
      {"an unsigned push of settings with a byte-order mark saying 1 over believed 2", two_text,
       [&](const Bound& b) {
         // The tag then points at this unsigned commit, so its own snapshot says 1, but the
         // believed value stays 2 and the solo release fails.
         test::commit_files(b.repo, {{kCompanyFile, bom + company_pretty(one)}}, "Settings");
         tag(b.repo, "release/POL-001/1.0", solo(2));
       },
       VS::MissingApprovals},
      {"readable settings requiring 1 and a solo release", company_pretty(one),
       [&](const Bound& b) { tag(b.repo, "release/POL-001/1.0", solo(2)); }, VS::Verified},
      {"a schema-1 record where 2 are required", two_text,
       [&](const Bound& b) { tag(b.repo, "release/POL-001/1.0", solo(1)); }, VS::MissingApprovals},
      {"a schema-0 record where 2 are required", two_text,
       [&](const Bound& b) { tag(b.repo, "release/POL-001/1.0", solo(0)); }, VS::MissingApprovals},
      {"the 1.0 record copied byte for byte under 9.9", two_text,
       [&](const Bound& b) {
         // Bob's approval brings the count to 2, so 1.0 verifies on its own merits. Under 9.9 the
         // same text still names version 1.0, and that mismatch gets the copy passed over.
         const std::string text = release_text(alice, "POL-001", sha, "admin", kJune2024, nullptr,
                                               json::Json::array({approval(bob, kJune2024 - 50)}));
         tag(b.repo, "release/POL-001/1.0", text);
         tag(b.repo, "release/POL-001/9.9", text);
       },
       VS::Verified},
      {"a record naming POL-777 5.0 under release/POL-001/1.1", company_pretty(one),
       [&](const Bound& b) {
         // The settings require 1 here, so the solo release 1.0 is good and the result shows
         // whether the foreign record under 1.1 displaced it.
         tag(b.repo, "release/POL-001/1.0", solo(2));
         tag(b.repo, "release/POL-001/1.1",
             release_text(alice, "POL-777", sha, "admin", kJune2024, nullptr, json::Json::array(), 2, "5.0"));
       },
       VS::Verified},
      {"an approval back-dated into a validity that ended before the release", two_text,
       [&](const Bound& b) {
         // Thirty days of 86400 seconds before 1 June is 2 May, inside Bob's validity. He is no
         // longer valid at the release, so the approval does not count and one is missing.
         tag(b.repo, "release/POL-001/1.0",
             release_text(alice, "POL-001", sha, "admin", kJune2024, nullptr,
                          json::Json::array({approval(bob, kJune2024 - 30 * 86400)})));
       },
       VS::MissingApprovals},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Picks the entry for Bob by a word in the row's title: rewording "back-dated" would give that
    // row an approver without an end date.
    const bool ended = std::string(c.what).find("back-dated") != std::string::npos;
    const Bound b = make(c.company_text, ended ? bob_ended : entry(bob, "approver"));
    c.push(b);
    const VerificationResult r = test::verify_file(b.doc);
    EXPECT_EQ(verification_status_text(r.status), verification_status_text(c.status));
    EXPECT_EQ(r.version, c.version);
    // Settings believed at the root that say 2 keep saying 2 for the release operation, whatever
    // an unsigned push wrote over them.
    if (c.company_text == two_text) {
      EXPECT_EQ(read_company_released(OpenedRepository(b.repo, ErrorKind::GitFailed))
                    .review_policy.required_approver_count,
                2u);
    }
    // A tag whose record names another document or version is passed over and listed, and the
    // version history does not hold it.
    for (const std::string name : {"release/POL-001/9.9", "release/POL-001/1.1"}) {
      // Most rows make neither tag, and git then prints nothing, so the checks below apply to the
      // two rows that do.
      if (test::git(b.repo, "tag -l " + name).empty()) continue;
      EXPECT_NE(std::find(r.skipped_releases.begin(), r.skipped_releases.end(), name),
                r.skipped_releases.end())
          << name;
      for (const VersionEntry& v : version_history(OpenedRepository(b.repo), "POL-001"))
        EXPECT_EQ(v.version, "1.0");
    }
  }
}

// POL-001 released as 1.0 and 2.0; a pusher without a key copies 1.0's tag message under 9.9 and
// puts 1.0's text back on main. 2.0 stays the latest release, so the old text reads as changed.
TEST_F(VerifyTest, ACopiedTagMessageNeverStandsForAnotherVersion) {
  const std::string v2 =
      "---\ndoc_id: POL-001\ntitle: Policy\nversion: \"2.0\"\nstatus: released\n---\nThe new body.\n";
  fs::path repo = test::make_repo_with_files(
      dir / "copied", {{"POL-001.md", kDoc}, {kSignersFile, signers_pretty({entry(alice, "admin")})}});
  // Kept in a variable because the same bytes are tagged again as 9.9 further down.
  const std::string one = release_text(alice, "POL-001", hash_bytes(std::string(kDoc)), "admin", kJune2024,
                                       nullptr, json::Json::array(), 2, "1.0");
  tag(repo, "release/POL-001/1.0", one);
  // Has to be committed before the next tag, so that 2.0 points at the commit holding the new text
  // while 1.0 stays on the first.
  test::commit_files(repo, {{"POL-001.md", v2}}, "Version 2.0");
  tag(repo, "release/POL-001/2.0",
      release_text(alice, "POL-001", hash_bytes(v2), "admin", kJune2024 + 86400, nullptr, json::Json::array(),
                   2, "2.0"));
  // The signature is Alice's and valid; the record naming 1.0 under a tag for 9.9 is what rules it
  // out.
  tag(repo, "release/POL-001/9.9", one);
  VerificationResult r = test::verify_file(repo / "POL-001.md");
  EXPECT_EQ(r.status, VS::Verified);
  EXPECT_EQ(r.version, "2.0");
  EXPECT_EQ(r.skipped_releases, std::vector<std::string>{"release/POL-001/9.9"});
  std::vector<std::string> versions;
  for (const VersionEntry& v : version_history(OpenedRepository(repo), "POL-001"))
    versions.push_back(v.version);
  // Newest first, and without an entry for the copied tag.
  EXPECT_EQ(versions, (std::vector<std::string>{"2.0", "1.0"}));

  // The file now matches the hash signed for 1.0 exactly, but it is compared with the latest
  // release, so the status is content_changed against 2.0 and not verified as 1.0.
  test::commit_files(repo, {{"POL-001.md", kDoc}}, "Back to 1.0");
  r = test::verify_file(repo / "POL-001.md");
  EXPECT_EQ(r.status, VS::ContentChanged);
  EXPECT_EQ(r.version, "2.0");
}
