// Joining a company on a second computer against the fake service and its git role, offboarding
// by an administrator, and the wipe of local access on a deactivated member's computer.
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "account_commands/shared_credential.h"
#include "accounts_fixture.h"
#include "authoring/governance.h"
#include "shell/settings.h"
#include "signing/believed.h"
#include "signing/keys.h"
#include "support/attestation_signer.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace {

using namespace pexa::testing;

// Plays several computers in one process. `repo_` is the administrator's working copy, `bare_` the
// company remote, and the credential store together with the host's folders decides whose computer
// is acting. Changing sides therefore means exchanging the store, resetting the caches that were
// filled from it and pointing the host elsewhere. After SetUp the acting computer is Bo's.
class Joining : public AccountsTest {
 protected:
  // The company: the administrator's repository pushed to the git role, the shared credential at
  // the service, and an invitation for Bo.
  void SetUp() override {
    AccountsTest::SetUp();
    become("admin", "Ada");
    pexa::CompanySettings c;
    c.name = "Acme GmbH";
    // The binding names the company id "co-9", the same one the credential and the invitation
    // below carry.
    c.accounts = pexa::AccountsBinding{"co-9", fakes().prod_base()};
    commit_signed({{pexa::kCompanyFile, pexa::company_pretty(c)}}, "Company");
    root_ = tmp_ / "remotes";
    fs::create_directories(root_);
    bare_ = root_ / "company.git";
    test::run("git init -q --bare -b main " + test::sh_quote(bare_.string()));
    test::git(repo_, "push -q " + test::sh_quote(bare_.string()) + " main");
    fakes().set_git(root_, "team", "tok");
    url_ = fakes().git_url("company.git");
    fakes().seed(
        {{"credential", {{"companyId", "co-9"}, {"url", url_}, {"username", "team"}, {"secret", "tok"}}},
         {"invites",
          {{{"id", "inv-1"},
            {"email", "bo@acme.test"},
            {"name", "Bo"},
            {"role", "author"},
            {"companyId", "co-9"},
            {"companyName", "Acme GmbH"}}}}});
    // Both keys must be read before the switch, while Ada's store is still in place. The public
    // one is later compared with the root of trust; the private one lets `as_administrator` sign
    // as her again.
    admin_key_ = pexa::device_public_key();
    ada_ = pexa::device_key();
    // From here on this is Bo's new computer.
    second_computer();
  }
  // Starts a computer with an empty credential store. The device key, credential and session
  // caches must be reset too, or the previous computer's values would still be served from memory.
  // The two folder names are the same on each call, so a test that needs untouched folders sets
  // the host's paths again afterwards.
  void second_computer() {
    computer_store_ = pexa::make_memory_credential_store();
    pexa::set_credential_store(computer_store_);
    pexa::reset_device_key_cache_for_tests();
    pexa::reset_credential_cache_for_tests();
    accounts::reset_session_cache_for_tests();
    host_.config = tmp_ / "bo-config";
    host_.data = tmp_ / "bo-data";
  }
  Reply join_call(std::string_view name, Json a) { return call(name, std::move(a)); }
  // Types the address with stray spaces and mixed case and the code with spaces around it; the
  // service is still expected to accept both. Returns the name the service knows the person by, or
  // an empty string if the answer has none.
  std::string sign_in_as_bo() {
    EXPECT_EQ(join_call("join_request_code", {{"email", "  Bo@ACME.test "}, {"locale", "de"}}).kind,
              Reply::Kind::Json);
    Reply r = join_call("join_verify_code",
                        {{"email", " BO@acme.test"}, {"code", " " + fakes().last_code() + " "}});
    EXPECT_EQ(r.kind, Reply::Kind::Json) << r.text();
    return r.json.value("name", "");
  }
  Reply join() { return join_call("join_company", {{"today", "2026-12-16"}}); }
  // The folder name comes from the company name: "Acme GmbH" becomes "acme-gmbh". The path is
  // worked out from the host's data folder on each call, so it follows a test that moves to
  // another computer.
  fs::path destination() const { return host_.data / "companies" / "acme-gmbh"; }

  // On the administrator's computer: takes in what the company remote holds, runs `change` and
  // sends the result back.
  void as_administrator(const std::function<void()>& change) {
    auto store = pexa::make_memory_credential_store();
    // Ada's private key goes in under the app's own names, so the device key is found there as on
    // her computer. The cache reset after it makes the next read go to this store.
    store->set(pexa::kAppIdentifier, pexa::kDeviceKeyAccount, pexa::private_key_text(ada_));
    pexa::set_credential_store(store);
    pexa::reset_device_key_cache_for_tests();
    const fs::path config = host_.config;
    host_.config = tmp_ / "config";
    // Only a fast-forward is accepted, so `repo_` must have "main" checked out and hold no commit
    // there that the remote lacks.
    test::git(repo_, "pull -q --ff-only " + test::sh_quote(bare_.string()) + " main");
    // A failed ASSERT inside `change` leaves only that function. The push and the return to the
    // other computer's store and settings below still take place.
    change();
    test::git(repo_, "push -q " + test::sh_quote(bare_.string()) + " main");
    host_.config = config;
    pexa::set_credential_store(computer_store_);
    pexa::reset_device_key_cache_for_tests();
  }
  // Checks the repository's objects with git's stricter rules; standard error is joined in so that
  // a failure shows what git complained about.
  void fsck_clean(const fs::path& repo) {
    auto r = test::run_status("git -C " + test::sh_quote(repo.string()) + " fsck --strict 2>&1");
    EXPECT_EQ(r.status, 0) << repo << ": " << r.output;
  }

  fs::path root_, bare_;
  std::string url_, admin_key_;
  pexa::DeviceKey ada_;
  // Kept so that `as_administrator` can put the acting computer's store back after its change.
  std::shared_ptr<pexa::CredentialStore> computer_store_;
};

// A colleague with push access merged a history of another root over the company's line, holding
// himself as administrator: the newcomer's clone trusts nobody, and the join says so with both
// roots and their first administrators, for her to compare with the inviting administrator's.
TEST_F(Joining, AJoinOntoAMainOfTwoRootsTrustsNobodyAndSaysWhichRootsItFound) {
  const std::string company = test::git(repo_, "rev-parse main");
  // An orphan branch starts with no parent, so the commit made on it becomes a second root.
  test::git(repo_, "checkout -q --orphan other");
  pexa::Signer mal{"Mallory", pexa::Role::Admin, admin_key_, {}, {}, {}, {}, {}};
  // Replaces the key given just above, so the forged list names a key that is not Ada's.
  mal.public_key = pexa::public_key_line(pexa::generate_key());
  test::commit_files(repo_, {{pexa::kSignersFile, pexa::signers_pretty({mal})}}, "Root");
  // The "ours" strategy keeps the files of the current branch, here Mallory's list, and only ties
  // the company's history in as a second parent. The merged line thus reaches back to two roots
  // while showing his list alone.
  test::git(repo_, "merge -q --allow-unrelated-histories -s ours -m Merge " + company);
  test::git(repo_, "push -q -f " + test::sh_quote(bare_.string()) + " other:main");
  test::git(repo_, "checkout -q -f main");

  EXPECT_EQ(sign_in_as_bo(), "Bo");
  Reply r = join();
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_TRUE(r.json["trust"]["nobody"].get<bool>());
  EXPECT_TRUE(r.json["trust"]["root"].is_null());
  std::vector<std::string> names;
  for (const Json& s : r.json["trust"]["roots"]) names.push_back(s["name"].get<std::string>());
  // Sorted so that the check does not depend on the order in which the roots are reported.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names.back(), "Mallory");
  // Nobody is believed there: the trust list shows no one.
  EXPECT_EQ(call("list_signers", Json{{"repoPath", destination().string()}}).json, Json::array());
}

TEST_F(Joining, AnInvitedPersonJoinsOnANewComputer) {
  EXPECT_EQ(sign_in_as_bo(), "Bo");
  Reply r = join();
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_EQ(r.json["folder"], destination().string());
  EXPECT_EQ(pexa::remote_url(destination()), url_);
  // Where trust begins, to compare with the inviting administrator's People screen.
  EXPECT_FALSE(r.json["trust"]["nobody"].get<bool>());
  // Both halves of the root are checked against Ada's side: the fingerprint against the key saved
  // before the switch, the commit against what her own repository gives as its origin.
  EXPECT_EQ(r.json["trust"]["root"]["fingerprint"], *pexa::fingerprint(admin_key_));
  EXPECT_EQ(r.json["trust"]["root"]["commit"],
            pexa::believed::trust_origin(pexa::OpenedRepository(repo_)).root->commit);

  // What went on the wire.
  const Json reqs = recorded();
  EXPECT_EQ(reqs[0]["body"], R"j({"email":"bo@acme.test","locale":"de"})j");
  EXPECT_EQ(reqs[1]["body"], R"j({"code":")j" + fakes().last_code() +
                                 R"j(","deviceLabel":"pexa (linux)","email":"bo@acme.test"})j");
  // Both requests come before there is a session, so they must carry no authorization.
  EXPECT_FALSE(reqs[0]["headers"].contains("authorization"));
  EXPECT_FALSE(reqs[1]["headers"].contains("authorization"));
  bool registered = false;
  // The recorded body is itself JSON text and has to be parsed a second time. The label now starts
  // with the member's name, where the sign-in sent "pexa (linux)".
  for (const Json& q : reqs)
    if (q["path"] == "/v1/devices/keys") {
      registered = true;
      EXPECT_EQ(Json::parse(q["body"].get<std::string>())["label"], "Bo (linux)");
    }
  EXPECT_TRUE(registered);

  // Bo's enrolment, signed by Bo's key, reached the company remote.
  EXPECT_EQ(test::git(bare_, "log -1 --format=%s main"), "Add Bo to the trust list");
  // Lists Bo's key as the one allowed signer, so the check below succeeds only if the enrolment
  // commit was signed with the key of this computer.
  test::write_file(tmp_ / "allowed",
                   std::string(PEXA_NOREPLY_EMAIL) + " " + pexa::device_public_key() + "\n");
  // The system and user git settings are shut out, so the result does not depend on the machine
  // the test runs on.
  auto v = test::run_status("cd " + test::sh_quote(destination().string()) +
                            " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git -c gpg.format=ssh -c "
                            "gpg.ssh.allowedSignersFile=" +
                            test::sh_quote((tmp_ / "allowed").string()) + " verify-commit HEAD 2>&1");
  EXPECT_EQ(v.status, 0) << v.output;
  const pexa::app::AppConfig config = pexa::app::read_config();
  // The join records the remote's credential in the settings but leaves the remembered repository
  // path unset.
  EXPECT_TRUE(config.remote_credential_set);
  EXPECT_EQ(config.remote_username, "team");
  EXPECT_FALSE(config.repo_path);
  Reply signers = call("list_signers", Json{{"repoPath", destination().string()}});
  // Ada stays first and the newcomer is added after her.
  ASSERT_EQ(signers.json.size(), 2u);
  EXPECT_EQ(signers.json[1]["name"], "Bo");
  EXPECT_EQ(signers.json[1]["role"], "author");
  EXPECT_EQ(signers.json[1]["assurance"], "attested");
}

// An invited approver is believed as author until an administrator confirms the role; set-up finds
// nothing to do, and the joiner's own trust-list commits made offline meanwhile are made again on
// the confirmed list by the next sync instead of keeping "main" diverged.
TEST_F(Joining, AJoinersOwnTrustListCommitsFollowTheConfirmedRole) {
  fakes().seed({{"invites",
                 {{{"id", "inv-cy"},
                   {"email", "cy@acme.test"},
                   {"name", "Cy"},
                   {"role", "approver"},
                   {"companyId", "co-9"},
                   {"companyName", "Acme GmbH"}}}}});
  ASSERT_EQ(join_call("join_request_code", {{"email", "cy@acme.test"}, {"locale", "en"}}).kind,
            Reply::Kind::Json);
  ASSERT_EQ(join_call("join_verify_code", {{"email", "cy@acme.test"}, {"code", fakes().last_code()}}).kind,
            Reply::Kind::Json);
  ASSERT_EQ(join().kind, Reply::Kind::Json);
  const fs::path cy = destination();
  const Json at = {{"repoPath", cy.string()}};
  // Gives an empty object when the answer is not one, because reading a key with a default from a
  // JSON null would throw.
  const auto identity = [&] {
    Reply me = call("my_identity", at);
    EXPECT_EQ(me.kind, Reply::Kind::Json) << me.text();
    return me.json.is_object() ? me.json : Json::object();
  };
  EXPECT_EQ(identity().value("name", ""), "Cy");
  EXPECT_EQ(identity().value("role", ""), "author");

  const std::string joined = test::git(cy, "rev-parse HEAD");
  // The other name given here has no effect: the identity from the join stands, no commit is made
  // and the work tree stays as it was.
  Reply setup = call("setup_identity", {{"repoPath", cy.string()}, {"name", "Cy Other"}});
  EXPECT_EQ(setup.json.value("name", ""), "Cy");
  EXPECT_EQ(setup.json.value("role", ""), "author");
  EXPECT_EQ(test::git(cy, "rev-parse HEAD"), joined);
  EXPECT_EQ(test::git(cy, "status --porcelain"), "");

  // Offline: a set-up as an earlier version committed it (the believed list written back, which
  // lowers the waiting role), then an attested e-mail.
  const std::string key = pexa::device_public_key();
  pexa::believed::align_work_tree(pexa::OpenedRepository(cy, pexa::ErrorKind::GitFailed), pexa::kSignersFile);
  pexa::commit_file_if_changed(pexa::OpenedRepository(cy, pexa::ErrorKind::GitFailed), pexa::kSignersFile,
                               "Set up signer Cy", "Cy", pexa::signing_key());
  // Makes sure that the set-up commit exists; without it the sync below would have nothing to
  // leave out.
  ASSERT_NE(test::git(cy, "rev-parse HEAD"), joined);
  // Differs from the invited address, so finding it after the sync proves that the content of the
  // attestation was carried over.
  const std::string email = "cy.lind@acme.test";
  ASSERT_TRUE(pexa::governance::attest_my_identity(pexa::RepositoryOnFirstUse(cy), email,
                                                   test::attest(test::claims_json("co-9", email, key))));
  // Meanwhile the administrator confirms the invited role on the company remote.
  as_administrator(
      [&] { ASSERT_TRUE(pexa::governance::confirm_signer_role(pexa::OpenedRepository(repo_), key)); });
  // The remote now has one commit that Cy lacks, while Cy has two that the remote lacks: the
  // set-up and the attestation.
  const std::string confirmed = test::git(bare_, "rev-parse main");

  Reply synced = call("sync_now", at);
  ASSERT_EQ(synced.kind, Reply::Kind::Json) << synced.text();
  EXPECT_FALSE(synced.json["main_diverged"].get<bool>());
  EXPECT_TRUE(synced.json["main_fast_forwarded"].get<bool>());
  // Of Cy's two commits one remains, directly on the confirmed list. The set-up commit is gone,
  // which would have lowered the role again; the attestation was made anew there and pushed.
  EXPECT_EQ(test::git(cy, "rev-parse HEAD^"), confirmed);
  EXPECT_EQ(test::git(cy, "log --format=%s " + confirmed + "..HEAD"), "Attach account identity");
  EXPECT_EQ(test::git(bare_, "rev-parse main"), test::git(cy, "rev-parse HEAD"));
  EXPECT_EQ(test::git(cy, "status --porcelain"), "");
  EXPECT_EQ(identity().value("role", ""), "approver");
  EXPECT_EQ(identity().value("email", ""), email);
  EXPECT_EQ(identity().value("assurance", ""), "attested");
  // The commit made again during the sync must carry a valid signature by Cy's key, as the first
  // one did.
  test::write_file(tmp_ / "cy-allowed", std::string(PEXA_NOREPLY_EMAIL) + " " + key + "\n");
  auto v = test::run_status("cd " + test::sh_quote(cy.string()) +
                            " && git -c gpg.format=ssh -c gpg.ssh.allowedSignersFile=" +
                            test::sh_quote((tmp_ / "cy-allowed").string()) + " verify-commit HEAD 2>&1");
  EXPECT_EQ(v.status, 0) << v.output;
  fsck_clean(cy);
  fsck_clean(bare_);

  // A divergence with any other commit is not rewritten.
  ASSERT_TRUE(
      pexa::governance::attest_my_identity(pexa::RepositoryOnFirstUse(cy), "cy@acme.test",
                                           test::attest(test::claims_json("co-9", "cy@acme.test", key))));
  // Puts a commit that touches another file on top of a new attestation. That one commit is enough
  // to keep the whole line from being made again.
  test::write_file(cy / "notes.md", "mine\n");
  test::git(cy, "add notes.md");
  test::git(cy, "commit -q -m Notes");
  const std::string mine = test::git(cy, "rev-parse HEAD");
  // Moves the remote as well; without this change Cy would merely be ahead and nothing would
  // diverge.
  as_administrator(
      [&] { pexa::governance::set_signer_role(pexa::OpenedRepository(repo_), key, "reviewer"); });
  synced = call("sync_now", at);
  ASSERT_EQ(synced.kind, Reply::Kind::Json) << synced.text();
  // The sync reports the divergence and leaves both sides: Cy's tip is the same commit as before
  // and was not pushed.
  EXPECT_TRUE(synced.json["main_diverged"].get<bool>());
  EXPECT_EQ(test::git(cy, "rev-parse HEAD"), mine);
  EXPECT_NE(test::git(bare_, "rev-parse main"), mine);
}

// The joined folder is the company's clone, whole and in place when the join answers, with the
// enrolment committed on top: after a join that pushed it, after one whose push the remote
// refused, after one whose registration failed, and never half when the work tree cannot be
// written (that clone's own failure is the answer, as the clone comes first).
TEST_F(Joining, TheJoinedFolderIsTheWholeCloneWhateverTheEnrolmentMeets) {
  as_administrator([&] {
    std::map<std::string, std::string> files;
    for (int i = 1; i <= 150; ++i) {
      // Adding 1000 and cutting the first digit pads the number to three places: 7 becomes "1007"
      // and then "007".
      const std::string n = std::to_string(1000 + i).substr(1);
      files["POL-" + n + ".md"] = "# Policy " + n + "\n";
      files["forms/F-" + n + ".md"] = "# Form " + n + "\n";
    }
    commit_signed(files, "Documents");
  });
  const std::string published = test::git(bare_, "rev-parse main");
  // Compares the joined folder with a separate clone made by git itself, checked out at `tip`. The
  // remote must therefore already hold that commit. Beyond equal files it asks for a status with
  // nothing changed or untracked, the same HEAD and sound objects.
  const auto same_files_as_remote = [&](const std::string& tip) {
    const fs::path peer = tmp_ / "peer";
    fs::remove_all(peer);
    test::run("git clone -q " + test::sh_quote(bare_.string()) + " " + test::sh_quote(peer.string()));
    test::git(peer, "checkout -q " + tip);
    auto diff = test::run_status("diff -r -q --exclude=.git " + test::sh_quote(destination().string()) + " " +
                                 test::sh_quote(peer.string()) + " 2>&1");
    EXPECT_EQ(diff.status, 0) << diff.output;
    EXPECT_EQ(test::git(destination(), "status --porcelain --untracked-files=all"), "");
    EXPECT_EQ(test::git(destination(), "rev-parse HEAD"), tip);
    // No folder with the temporary clone prefix may be left beside the finished one.
    for (const auto& e : fs::directory_iterator(destination().parent_path()))
      EXPECT_EQ(e.path().filename().string().rfind(".pexa-clone-", 0), std::string::npos) << e.path();
    fsck_clean(destination());
  };
  // Gives each round its own data folder, so that no join finds and reuses the clone of an earlier
  // round.
  const auto fresh_computer = [&](int n) {
    second_computer();
    host_.data = tmp_ / ("bo-data-" + std::to_string(n));
    sign_in_as_bo();
  };

  // The clone's failure is the answer, whatever the registration made meanwhile meets.
  fresh_computer(0);
  // A wrong secret makes the clone fail, while the fault below is set to make the registration
  // fail as well. The answer must be the clone's code and not "backend_status_500".
  fakes().seed(
      {{"credential", {{"companyId", "co-9"}, {"url", url_}, {"username", "team"}, {"secret", "wrong"}}}});
  fakes().fault({{"path", "/v1/devices/keys"}, {"status", 500}, {"body", ""}, {"once", true}});
  EXPECT_EQ(join().text(), "remote_auth");
  // The parent folder was made, but no part of a clone may remain in it.
  EXPECT_TRUE(fs::is_empty(destination().parent_path()));
  // Puts the right secret back, which the later rounds need for their clones.
  fakes().seed(
      {{"credential", {{"companyId", "co-9"}, {"url", url_}, {"username", "team"}, {"secret", "tok"}}}});

  fresh_computer(1);
  fakes().fault({{"path", "/v1/devices/keys"}, {"status", 500}, {"body", ""}, {"once", true}});
  // The registration failed after the clone had succeeded. The folder stays whole at the published
  // commit, without an enrolment on top.
  EXPECT_EQ(join().text(), "backend_status_500");
  same_files_as_remote(published);
  EXPECT_EQ(test::git(bare_, "rev-parse main"), published);

  // A remote that refuses the push keeps the enrolment here only, for a later synchronisation.
  fresh_computer(2);
  const fs::path hook = bare_ / "hooks" / "pre-receive";
  test::write_file(hook, "#!/bin/sh\nexit 1\n");
  // Git runs a hook only if it is executable; without this the push would go through.
  fs::permissions(hook, fs::perms::owner_all);
  Reply refused = join();
  ASSERT_EQ(refused.kind, Reply::Kind::Json) << refused.text();
  // The enrolment is one commit on top of the published line. The record of the remote's "main"
  // stays where the clone set it, since the push did not succeed.
  EXPECT_EQ(test::git(destination(), "log -1 --format=%s"), "Add Bo to the trust list");
  EXPECT_EQ(test::git(destination(), "rev-parse HEAD^"), published);
  EXPECT_EQ(test::git(destination(), "rev-parse origin/main"), published);
  EXPECT_EQ(test::git(bare_, "rev-parse main"), published);
  // The hook must go before the push by hand below, which it would refuse too.
  fs::remove(hook);
  const std::string enrolled_here = test::git(destination(), "rev-parse HEAD");
  test::git(destination(), "push -q " + test::sh_quote(bare_.string()) + " main");
  same_files_as_remote(enrolled_here);

  // The remote now holds the enrolment made in round 2 with that computer's key. This computer has
  // a new key, so the join adds another commit whose parent is `enrolled_here`.
  fresh_computer(3);
  Reply r = join();
  ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
  EXPECT_EQ(r.json["folder"], destination().string());
  const std::string joined = test::git(bare_, "rev-parse main");
  EXPECT_EQ(test::git(bare_, "log -1 --format=%s main"), "Add Bo to the trust list");
  EXPECT_EQ(test::git(bare_, "rev-parse main^"), enrolled_here);
  EXPECT_EQ(test::git(destination(), "rev-parse origin/main"), joined);
  same_files_as_remote(joined);

  // A file name longer than a name may be: the work tree cannot be written, and nothing is left.
  as_administrator([&] {
    // Stores an empty blob, which is then entered straight into the index under a name of 303
    // bytes. No such file could be made on disk, yet git can commit the entry.
    const std::string blob = test::git(repo_, "hash-object -w --stdin < /dev/null");
    test::git(repo_, "update-index --add --cacheinfo 100644," + blob + "," + std::string(300, 'x') + ".md");
    test::git(repo_, "commit -q -m 'A long name'");
  });
  fresh_computer(4);
  // The work tree failure is answered with the same code as a remote that cannot be reached, and
  // the started clone is cleared away.
  EXPECT_EQ(join().text(), "remote_unreachable");
  EXPECT_TRUE(fs::is_empty(destination().parent_path()));
}

// A company name whose folder name would pass the 255 bytes a file name may hold joins all the
// same, and two such names never share a folder.
TEST_F(Joining, CompaniesWithVeryLongNamesJoinInFoldersOfTheirOwn) {
  // Both names are longer than a file name may be, one in one-byte characters and one in
  // three-byte characters. The second has only 86 characters, so a limit counted in characters
  // would miss it.
  std::string ascii(300, 'a'), cjk;
  for (int i = 0; i < 86; ++i) cjk += "\xE6\xA0\xAA";  // 86 times one CJK character, 258 bytes
  std::vector<fs::path> joined;
  int n = 0;
  for (const std::string& name : {ascii, cjk}) {
    SCOPED_TRACE(name.substr(0, 12));
    ++n;
    const std::string email = "bo" + std::to_string(n) + "@acme.test";
    fakes().seed({{"invites",
                   {{{"id", "inv-long-" + std::to_string(n)},
                     {"email", email},
                     {"name", "Bo"},
                     {"role", "author"},
                     {"companyId", "co-9"},
                     {"companyName", name}}}}});
    second_computer();
    host_.config = tmp_ / ("bo-config-" + std::to_string(n));
    // A data folder for each round, so the second join cannot meet the folder of the first.
    host_.data = tmp_ / ("bo-data-" + std::to_string(n));
    ASSERT_EQ(join_call("join_request_code", {{"email", email}, {"locale", "en"}}).kind, Reply::Kind::Json);
    ASSERT_EQ(join_call("join_verify_code", {{"email", email}, {"code", fakes().last_code()}}).kind,
              Reply::Kind::Json);
    Reply r = join();
    ASSERT_EQ(r.kind, Reply::Kind::Json) << r.text();
    // Taken from the answer, because `destination()` knows only the folder of "Acme GmbH".
    const fs::path folder = r.json["folder"].get<std::string>();
    EXPECT_TRUE(fs::is_directory(folder / ".git"));
    EXPECT_LE(folder.filename().string().size(), 255u);
    joined.push_back(folder.filename());
  }
  // The data folders differ anyway, so only the last part of the two paths is compared.
  EXPECT_NE(joined[0], joined[1]);
}

TEST_F(Joining, AServiceNameThatReadsOtherwiseStopsTheJoinBeforeAnythingIsFetched) {
  int n = 0;
  // A right-to-left override, a zero-width space and a tab: characters that change how a name
  // looks or cannot be seen in it.
  for (const std::string name : {"Bo\xE2\x80\xAE", "Bo\xE2\x80\x8B", "B\to"}) {
    const std::string email = "hidden" + std::to_string(++n) + "@acme.test";
    fakes().seed({{"invites",
                   {{{"id", "inv-hidden-" + std::to_string(n)},
                     {"email", email},
                     {"name", name},
                     {"role", "author"},
                     {"companyId", "co-9"},
                     {"companyName", "Acme GmbH"}}}}});
    second_computer();
    ASSERT_EQ(join_call("join_request_code", {{"email", email}, {"locale", "en"}}).kind, Reply::Kind::Json);
    ASSERT_EQ(join_call("join_verify_code", {{"email", email}, {"code", fakes().last_code()}}).kind,
              Reply::Kind::Json);
    EXPECT_EQ(join().text(), "name_invalid") << n;
    // The companies folder is made only when a clone is prepared, so its absence shows that the
    // name was checked first.
    EXPECT_FALSE(fs::exists(host_.data / "companies")) << n;
  }
}

TEST_F(Joining, ARetryReusesTheCloneAndOtherFoldersBlockTheJoin) {
  sign_in_as_bo();
  // Stops the first attempt after its clone is in place, which gives the retry something to reuse.
  fakes().fault({{"path", "/v1/devices/keys"}, {"status", 500}, {"body", ""}, {"once", true}});
  EXPECT_EQ(join().text(), "backend_status_500");
  test::write_file(destination() / "marker.txt", "from the first attempt");
  Reply again = join();
  ASSERT_EQ(again.kind, Reply::Kind::Json) << again.text();
  EXPECT_TRUE(fs::exists(destination() / "marker.txt"));  // not cloned a second time

  // Clears the destination, lets `make` put something there and expects the join to refuse it.
  // Removing a link this way takes away the link and not what it points to.
  const auto blocked = [&](const std::function<void()>& make) {
    fs::remove_all(destination());
    make();
    EXPECT_EQ(join().text(), "join_folder_exists");
  };
  // Makes a true clone of the company and changes only its origin, so a refusal can rest on
  // nothing but that address.
  const auto clone_with_origin = [&](const std::string& origin) {
    test::run("git clone -q " + test::sh_quote(bare_.string()) + " " +
              test::sh_quote(destination().string()));
    test::git(destination(), "remote set-url origin " + test::sh_quote(origin));
  };
  blocked([&] { clone_with_origin("https://elsewhere.test/company.git"); });
  // The origin has to match exactly. "Company.git" for "company.git" and a slash added at the end
  // each count as another remote.
  std::string upper = url_;
  upper.replace(upper.find("company"), 7, "Company");
  blocked([&] { clone_with_origin(upper); });
  blocked([&] { clone_with_origin(url_ + "/"); });
  blocked([&] { test::write_file(destination(), "a file"); });
  blocked([&] { fs::create_directories(destination()); });
  // This link points nowhere. A check that follows links would report that nothing is there, yet
  // the place is taken.
  blocked([&] { fs::create_symlink(tmp_ / "nowhere", destination()); });
  fs::remove(destination());
  blocked([&] {
    fs::create_directories(tmp_ / "outside");
    fs::create_directory_symlink(tmp_ / "outside", destination());
  });
  // The join must not have cloned through the link into the folder behind it.
  EXPECT_TRUE(fs::is_empty(tmp_ / "outside"));
}

TEST_F(Joining, DeliveriesThatCannotBeUsed) {
  sign_in_as_bo();
  // A local path and plain HTTP are both refused as remote addresses, before a folder is made for
  // the company.
  for (const char* url : {"file:///srv/q.git", "http://127.0.0.1/company.git"}) {
    fakes().seed(
        {{"credential", {{"companyId", "co-9"}, {"url", url}, {"username", "team"}, {"secret", "tok"}}}});
    EXPECT_EQ(join().text(), "remote_url_invalid") << url;
    EXPECT_FALSE(fs::exists(host_.data / "companies")) << url;
  }
  // A missing credential at the service becomes a code of its own instead of the general one for a
  // backend status.
  fakes().fault({{"path", "/v1/companies/repo-credential"}, {"status", 404}, {"body", ""}, {"once", true}});
  EXPECT_EQ(join().text(), "no_credential");
  // The credential is asked for while the account is read, yet the account's answer comes first,
  // however late it arrives.
  fakes().fault({{"path", "/v1/me"},
                 {"status", 401},
                 {"body", R"j({"error":"account_deactivated"})j"},
                 {"delay", 0.3},
                 {"once", true}});
  fakes().fault({{"path", "/v1/companies/repo-credential"}, {"status", 404}, {"body", ""}, {"once", true}});
  // Both requests were set to fail, and the delay makes the account's refusal the later of the
  // two. It is reported all the same, and nothing has been cloned.
  EXPECT_EQ(join().text(), "account_deactivated");
  EXPECT_FALSE(fs::exists(host_.data / "companies"));
  // Without a session nothing is asked.
  accounts::delete_session();
  EXPECT_EQ(join().text(), "unauthorized");
}

class Offboarding : public AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    become("admin", "Ada");
    bo_ = pexa::public_key_line(pexa::generate_key());
    bo2_ = pexa::public_key_line(pexa::generate_key());
    pexa::Signer ada{"Ada", pexa::Role::Admin, pexa::device_public_key(), {}, {}, {}, {}, {}};
    pexa::Signer bo{"Bo", pexa::Role::Author, bo_, {}, {}, {}, {}, {}};
    bo.email = "bo@acme.test";
    pexa::Signer bo_laptop{"Bo", pexa::Role::Author, bo2_, {}, {}, {}, {}, {}};
    bo_laptop.email = "Bo@Acme.TEST";
    pexa::CompanySettings c;
    c.name = "Acme";
    c.accounts = pexa::AccountsBinding{"co-9", fakes().prod_base()};
    commit_signed({{pexa::kSignersFile, pexa::signers_pretty({ada, bo, bo_laptop})},
                   {pexa::kCompanyFile, pexa::company_pretty(c)}},
                  "Company");
    seed_account("ann@example.com", "t-1");
    fakes().seed({{"accounts",
                   {{{"id", "acct-bo"},
                     {"email", "bo@acme.test"},
                     {"name", "Bo"},
                     {"companyId", "co-9"},
                     {"companyName", "Acme"}}}}});
  }
  // Builds the command's arguments. Without an account the id is sent as null and only the trust
  // list is dealt with; with one the service is asked to deactivate it as well.
  Json offboard(std::optional<std::string> account, bool for_cause, std::string date = "2026-12-31") {
    return {{"accountId", account ? Json(*account) : Json(nullptr)},
            {"email", "bo@acme.test"},
            {"name", "Bo"},
            {"effective", date},
            {"forCause", for_cause}};
  }
  std::string bo_, bo2_;
};

TEST_F(Offboarding, AnAdministratorEndsAMembersAccess) {
  // A session is required even when no account is named and the service would not be called.
  EXPECT_EQ(refused("offboard_account", offboard(std::nullopt, false)), "unauthorized");
  sign_in_locally("t-1");
  EXPECT_EQ(ok("offboard_account", offboard(std::nullopt, false)).json, Json(nullptr));
  // With a null account nothing was sent to the service; the work was one commit in the
  // repository.
  EXPECT_EQ(recorded().size(), 0u);
  EXPECT_EQ(test::git(repo_, "log -1 --format=%s"), "Offboard Bo");
  for (const pexa::Signer& s :
       pexa::read_signers_released(pexa::OpenedRepository(repo_, pexa::ErrorKind::GitFailed))) {
    if (s.name != "Bo") continue;
    // An ordinary departure sets the end date on both keys and leaves them unrevoked, unlike the
    // departure for cause further down.
    EXPECT_EQ(s.valid_until, "2026-12-31");
    EXPECT_FALSE(s.revoked_at);
  }
  // Already ended on that date: nothing to commit.
  std::string tip = head();
  ok("offboard_account", offboard(std::nullopt, false));
  EXPECT_EQ(head(), tip);

  // For cause, the keys are revoked from the given date, here earlier than the end date already
  // set. The commit subject differs too.
  ok("offboard_account", offboard("acct-bo", true, "2026-12-20"));
  EXPECT_EQ(recorded().back()["path"], "/v1/companies/members/acct-bo/deactivate");
  EXPECT_EQ(test::git(repo_, "log -1 --format=%s"), "Revoke Bo's keys from 2026-12-20");
  for (const pexa::Signer& s :
       pexa::read_signers_released(pexa::OpenedRepository(repo_, pexa::ErrorKind::GitFailed))) {
    if (s.name == "Bo") {
      EXPECT_EQ(s.revoked_at, "2026-12-20");
    }
  }

  // The service's refusal passes through; on a draft branch the deactivation stands.
  fakes().fault({{"path", "/v1/companies/members/acct-1/deactivate"},
                 {"status", 400},
                 {"body", R"j({"error":"cannot_deactivate_self"})j"},
                 {"once", true}});
  EXPECT_EQ(refused("offboard_account", offboard("acct-1", false)), "cannot_deactivate_self");
  test::git(repo_, "checkout -q -b wip/POL-001");
  // The trust list cannot be changed on a draft branch, so the command fails. The last recorded
  // request is nevertheless the deactivation of Bo: the service is called first and its effect is
  // not taken back.
  EXPECT_EQ(refused("offboard_account", offboard("acct-bo", false, "2027-01-01")), "not_on_released_branch");
  EXPECT_EQ(recorded().back()["path"], "/v1/companies/members/acct-bo/deactivate");
}

TEST_F(Joining, TheWipeRemovesOnlyTheJoinedCompanysFolder) {
  sign_in_as_bo();
  ASSERT_EQ(join().kind, Reply::Kind::Json);
  // Fills the three settings that `cleared` looks at, so that finding them empty afterwards is the
  // work of the wipe.
  const auto remember = [&](const fs::path& p) {
    pexa::app::update_config([&](pexa::app::AppConfig& c) {
      c.repo_path = p.string();
      c.remote_credential_set = true;
      c.remote_username = "team";
    });
  };
  const auto wipe = [&](const fs::path& p) { return call("offboard_wipe", Json{{"repoPath", p.string()}}); };
  const auto cleared = [&] {
    const pexa::app::AppConfig c = pexa::app::read_config();
    return !c.repo_path && !c.remote_credential_set && !c.remote_username;
  };

  // Kept: a repository outside "companies", a link in "companies" to one elsewhere, an unbound
  // repository in "companies", a path other than the remembered one.
  const fs::path outside = test::make_repo_with_files(tmp_ / "elsewhere", {{"a.md", "x\n"}});
  const fs::path link = host_.data / "companies" / "linked";
  fs::create_directory_symlink(outside, link);
  const fs::path unbound =
      test::make_repo_with_files(host_.data / "companies" / "unbound", {{"a.md", "x\n"}});
  // Each pair is the path given to the wipe and the path remembered in the settings. In the last
  // one the joined folder itself is named but another is remembered, so it is kept.
  for (const auto& [path, remembered] : {std::pair{outside, outside}, std::pair{link, link},
                                         std::pair{unbound, unbound}, std::pair{destination(), outside}}) {
    remember(remembered);
    Reply r = wipe(path);
    // Keeping the folder is not an error: the wipe answers normally and still clears the settings,
    // which `cleared` confirms.
    EXPECT_EQ(r.kind, Reply::Kind::Json) << path << ": " << r.text();
    EXPECT_TRUE(fs::exists(path)) << path;
    EXPECT_TRUE(cleared()) << path;
  }
  EXPECT_TRUE(fs::exists(outside / "a.md"));

  // The joined folder goes, and a link inside it leaves its target alone.
  pexa::connect(destination(), url_, "team", "tok");
  accounts::store_session({"t", "bo@acme.test", "Bo"});
  test::write_file(tmp_ / "precious.txt", "keep");
  // Deleting the folder must remove this link without following it to the file outside.
  fs::create_symlink(tmp_ / "precious.txt", destination() / "link.txt");
  remember(destination());
  EXPECT_EQ(wipe(destination()).json, Json(nullptr));
  EXPECT_FALSE(fs::exists(destination()));
  EXPECT_EQ(test::read_file(tmp_ / "precious.txt"), "keep");
  EXPECT_FALSE(accounts::load_session());
  EXPECT_FALSE(pexa::load_credential());
  EXPECT_TRUE(cleared());

  // Removed by hand already: the system's text, and the remembered path stays.
  remember(destination());
  Reply gone = wipe(destination());
  EXPECT_EQ(gone.kind, Reply::Kind::Rejection);
  // The answer is the system's message for a missing path and not one of the app's short codes.
  EXPECT_EQ(gone.text(), std::strerror(ENOENT));
  EXPECT_EQ(pexa::app::read_config().repo_path, destination().string());
}

}  // namespace
