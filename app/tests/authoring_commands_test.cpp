/*
 * Sends the authoring commands by name through `call` and checks each one twice: by its reply, and
 * by the branches, commits and tags it leaves in a real repository. The fixture connects a host
 * with its own settings folder, an in-memory credential store and the installed identity checker;
 * `company` then builds a repository whose signers file lists this device's key under a chosen
 * role. Tests therefore call `company` first, since `repo_` is empty until then. Steps within a
 * test build on each other: a released document needs its draft, and a new version needs the
 * release. Refusal tests record the tip beforehand and compare it afterwards.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/credential_store.h"
#include "commands/caller.h"
#include "commands/identity_check.h"
#include "fake_host.h"
#include "shell/settings.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"

namespace {

namespace fs = std::filesystem;
namespace test = pexa::test;
using pexa::cmd::Json;
using pexa::cmd::Reply;
using pexa::testing::call;

// Keeps every folder the commands admit, in call order. The list grows over the whole test, so a
// test that checks several openings clears it between them.
class RecordingHost : public pexa::testing::FakeHost {
 public:
  void allow_folder(const fs::path& folder) override { allowed.push_back(folder); }
  std::vector<fs::path> allowed;
};

// Uses EXPECT rather than ASSERT, because a function that returns a value cannot use ASSERT. On a
// wrong kind the test carries on with whatever text the reply has, and the log shows the JSON that
// came instead.
std::string rejection(const Reply& r) {
  EXPECT_EQ(r.kind, Reply::Kind::Rejection) << r.json.dump();
  return r.text();
}

// The counterpart of `rejection`: a refused command puts its rejection text into the log, and the
// caller goes on with the reply's JSON as it is.
Json ok(const Reply& r) {
  EXPECT_EQ(r.kind, Reply::Kind::Json) << r.text();
  return r.json;
}

// Lists the field names in the order the object iterates them. Expected lists such as doc_id,
// path, branch are not alphabetical, so comparing them pins the order of the fields as well as
// their presence.
std::vector<std::string> keys(const Json& j) {
  std::vector<std::string> out;
  for (auto& [k, v] : j.items()) out.push_back(k);
  return out;
}

// Gives each test its own temporary folder, host and credential store. The host, store and
// identity checker are process-wide settings, which is why they are installed before each test and
// not once.
class AuthoringCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings file lives below the temporary folder, so `update_config` and `read_config` do
    // not touch the settings of the person running the tests.
    host_.config = tmp_ / "config";
    pexa::app::set_host(&host_);
    pexa::set_credential_store(pexa::make_memory_credential_store());
    // The device key is cached outside the store. Without this reset a key from the previous test
    // could outlive the store that held it.
    pexa::reset_device_key_cache_for_tests();
    pexa::cmd::install_identity_checker();
  }
  // Runs before the members are destroyed, so the global host pointer is withdrawn while `host_`
  // still exists.
  void TearDown() override {
    pexa::cmd::set_identity_checker(nullptr);
    pexa::app::set_host(nullptr);
  }
  // A company repository trusting this computer's key with `role`, on branch `line`.
  void company(const std::string& role, const std::string& line = "main") {
    // The signer carries the very key this device signs with, so the identity checker can match
    // the caller to the entry and give it `role`.
    pexa::Signer me;
    me.name = "Ada";
    me.role = pexa::RoleWord::read(role);
    me.public_key = pexa::device_public_key();
    // The signers file is part of the repository's first content on `line`, so the role holds on
    // the released branch before any command runs.
    repo_ = test::make_repo_with_files(tmp_ / "company", {{pexa::kSignersFile, pexa::signers_pretty({me})}},
                                       line);
    // The settings file has to name the same key as the signers file. An ASSERT here leaves only
    // `company`, not the test that called it.
    ASSERT_FALSE(
        pexa::app::update_config([&](pexa::app::AppConfig& c) { c.device_public_key = me.public_key; }));
  }
  // Merges `extra` over the repository path; a key given in both takes its value from `extra`.
  Json repo_args(Json extra = Json::object()) const {
    Json a = {{"repoPath", repo_.string()}};
    a.update(extra);
    return a;
  }
  // These commands name the repository `path`, where those served by `repo_args` use `repoPath`.
  // Both null fields are sent explicitly.
  Json new_args() const {
    return {{"path", repo_.string()}, {"docType", "POL"},    {"title", "Policy"}, {"created", "2026-03-01"},
            {"supersedes", nullptr},  {"template", nullptr}, {"locale", "en"}};
  }
  std::string git(const std::string& args) const { return test::git(repo_, args); }

  test::TempDir tmp_;
  RecordingHost host_;
  fs::path repo_;
};

}  // namespace

// Follows one document from its first number through draft, release, new version and abandonment
// to retirement. The order matters: each block starts from the branch and files the previous one
// left.
TEST_F(AuthoringCommands, TheLifecycleThroughTheCommands) {
  company("approver");
  EXPECT_EQ(ok(call("next_doc_id", {{"path", repo_.string()}, {"docType", "POL"}})), "POL-001");
  // The type becomes part of a file name and a branch name, so one that holds path characters is
  // refused instead of being numbered.
  EXPECT_EQ(rejection(call("next_doc_id", {{"path", repo_.string()}, {"docType", "../X"}})), "invalid_path");

  Json created = ok(call("new_document", new_args()));
  EXPECT_EQ(keys(created), (std::vector<std::string>{"doc_id", "path", "branch"}));
  EXPECT_EQ(created["doc_id"], "POL-001");
  EXPECT_EQ(created["branch"], "wip/POL-001");
  const std::string doc = created["path"];
  // The commit's author is the name in the signers file, which `company` set to Ada.
  EXPECT_EQ(git("log -1 --format=%an%n%s"), "Ada\nCreate POL-001 (Policy)");

  // The path comes from the reply of `new_document`, whose draft branch is still checked out, so
  // the save lands on wip/POL-001.
  Json save = repo_args({{"docPath", doc},
                         {"body", "# Policy\n\nDone.\n"},
                         {"addresses", {"5.2"}},
                         {"facts", {{"auditor", "Eve"}}}});
  // The answer names the commit made, so that the editor's next save can name what it builds on.
  const Json made = ok(call("save_document", save));
  EXPECT_EQ(made, Json(git("log -1 --format=%h")));
  EXPECT_EQ(git("log -1 --format=%s"), "Update POL-001");
  // An unreleased draft already occupies its number: with POL-001 only on a wip branch, the next
  // free one is POL-002.
  EXPECT_EQ(ok(call("next_doc_id", {{"path", repo_.string()}, {"docType", "POL"}})), "POL-002");

  // `changeNote` is null because a first release has no earlier version to describe changes
  // against.
  Json released = ok(call("release_document", repo_args({{"docPath", doc},
                                                         {"releasedOn", "2026-03-02"},
                                                         {"signedAt", 1772409600},
                                                         {"changeNote", nullptr}})));
  EXPECT_EQ(keys(released), (std::vector<std::string>{"doc_id", "version", "path"}));
  EXPECT_EQ(released["version"], "1.0");
  EXPECT_EQ(released["path"], doc);
  // The release leaves exactly one tag, made of the document number and the version: POL-001 at
  // 1.0 gives release/POL-001/1.0.
  EXPECT_EQ(git("tag --list"), "release/POL-001/1.0");

  // After the release the document counts as released, its draft is no longer listed and the
  // released branch is checked out again.
  Json view = ok(call("open_repository", {{"path", repo_.string()}}));
  EXPECT_EQ(keys(view), (std::vector<std::string>{"documents", "drafts", "current_branch"}));
  ASSERT_EQ(view["documents"].size(), 1u);
  EXPECT_EQ(view["documents"][0]["status"], "released");
  EXPECT_EQ(view["drafts"], Json::array());
  EXPECT_EQ(view["current_branch"], "main");
  // Opening also remembers the repository in the settings file, while the commands before it
  // needed no such entry.
  EXPECT_EQ(pexa::app::read_config(host_.config).repo_path, repo_.string());
  EXPECT_EQ(host_.allowed, std::vector<fs::path>{repo_});

  // The same arguments are sent twice below. The first call creates the draft branch, and the
  // second finds that branch and stops.
  Json version = repo_args({{"docPath", doc}, {"bump", "Major"}, {"created", "2026-04-01"}});
  EXPECT_EQ(ok(call("start_new_version", version))["branch"], "wip/POL-001");
  // Starting from the released 1.0, the commit names v1.1; the retirement at the end of this test,
  // also starting from 1.0, names v2.0.
  EXPECT_EQ(git("log -1 --format=%s"), "Start POL-001 v1.1");
  EXPECT_EQ(rejection(call("start_new_version", version)), "draft_exists");
  EXPECT_EQ(ok(call("open_repository", {{"path", repo_.string()}}))["drafts"][0]["branch"], "wip/POL-001");

  // Abandoning answers null and returns to the released branch, which frees wip/POL-001 for the
  // retirement draft below.
  EXPECT_EQ(ok(call("abandon_draft", repo_args({{"docId", "POL-001"}}))), Json(nullptr));
  EXPECT_EQ(pexa::current_branch(repo_), "main");
  // Two spaces count as no reason: the check looks at the content, not merely at whether the
  // string is empty.
  Json retire = repo_args({{"docPath", doc}, {"reason", "  "}, {"created", "2026-04-01"}});
  EXPECT_EQ(rejection(call("retire_document", retire)), "retire_reason_required");
  // The blank reason is named first, also for a file that is gone.
  Json retire_gone = retire;
  retire_gone["docPath"] = (repo_ / "POL-404.md").string();
  EXPECT_EQ(rejection(call("retire_document", retire_gone)), "retire_reason_required");
  // A save names a missing file outside the work tree as such, not as someone else's draft.
  for (const fs::path& gone : {repo_.parent_path() / "POL-001.md", repo_ / ".git" / "POL-001.md"}) {
    // Both paths lack a file. One lies beside the repository, the other in its .git folder, which
    // does not count as part of the work tree either.
    EXPECT_EQ(
        rejection(call("save_document",
                       repo_args({{"docPath", gone.string()}, {"body", "x"}, {"addresses", Json::array()}}))),
        "invalid_path")
        << gone;
  }
  // The same missing file name inside the work tree gets past the path check and fails on the next
  // question, whether it is a draft.
  EXPECT_EQ(rejection(call("save_document", repo_args({{"docPath", (repo_ / "POL-404.md").string()},
                                                       {"body", "x"},
                                                       {"addresses", Json::array()}}))),
            "not_a_draft");
  // Only the reason changes from the refused call, so it alone decided the earlier refusal.
  retire["reason"] = "Obsolete";
  EXPECT_EQ(ok(call("retire_document", retire))["doc_id"], "POL-001");
  EXPECT_EQ(git("log -1 --format=%s"), "Start retirement of POL-001 v2.0");
}

// Checks the role first and the identity second, on one draft. Comparing with `tip` after the
// refusals shows that none of them left a commit.
TEST_F(AuthoringCommands, CallerChecks) {
  company("author");
  // An author may write drafts but not release them.
  Json created = ok(call("new_document", new_args()));
  const std::string tip = git("rev-parse HEAD");
  Json release = repo_args({{"docPath", created["path"]}, {"releasedOn", "2026-03-02"}, {"signedAt", 1}});
  EXPECT_EQ(rejection(call("release_document", release)), "cannot_release");
  EXPECT_EQ(git("rev-parse HEAD"), tip);
  EXPECT_EQ(git("tag --list"), "");

  // Without a key in the settings file nobody is anybody; abandoning needs no identity.
  ASSERT_FALSE(pexa::app::update_config([](pexa::app::AppConfig& c) { c.device_public_key.reset(); }));
  // The key is still in the credential store and in the signers file. The settings entry alone
  // decides whether this computer has an identity.
  EXPECT_EQ(rejection(call("new_document", new_args())), "no_identity");
  EXPECT_EQ(
      rejection(call("save_document",
                     repo_args({{"docPath", created["path"]}, {"body", "x"}, {"addresses", Json::array()}}))),
      "no_identity");
  EXPECT_EQ(rejection(call("release_document", release)), "no_identity");
  EXPECT_EQ(git("rev-parse HEAD"), tip);
  // The draft made while the identity still existed can be dropped without one, and its branch
  // goes with it.
  EXPECT_EQ(ok(call("abandon_draft", repo_args({{"docId", "POL-001"}}))), Json(nullptr));
  EXPECT_EQ(git("branch --list 'wip/*'"), "");
}

// Every command that takes a document path reads only a regular file of its own work tree.
TEST_F(AuthoringCommands, DocumentPathsLeadToNoFileOutsideTheWorkTree) {
  // The highest role is used so that no refusal below can come from missing rights; only the path
  // remains as a reason.
  company("admin");
  // A well-formed released document. If a command did read it, nothing in its content would stop
  // the command.
  const std::string released =
      "---\ndoc_id: EVIL-001\ntitle: Evil\nversion: 1.0\nstatus: released\n---\nBody\n";
  test::write_file(tmp_ / "outside" / "EVIL-001.md", released);
  fs::path other = test::make_repo_with_files(tmp_ / "other", {{"EVIL-001.md", released}});
  // The link's own path lies inside the work tree and only its target lies outside, so a check on
  // the path text alone would let it through.
  fs::create_symlink(tmp_ / "outside" / "EVIL-001.md", repo_ / "EVIL-001.md");
  // This status is not empty, because the new link is untracked. The comparison at the end
  // therefore uses this text and not an empty string.
  const std::string clean = git("status --porcelain");
  const std::string tip = git("rev-parse HEAD");

  // In order: a file in no repository, the link, a file of another repository, and two of git's
  // own files in this repository.
  const fs::path bad_paths[] = {tmp_ / "outside" / "EVIL-001.md", repo_ / "EVIL-001.md",
                                other / "EVIL-001.md", repo_ / ".git" / "config", repo_ / ".git" / "HEAD"};
  for (const fs::path& doc : bad_paths) {
    SCOPED_TRACE(doc.string());
    const std::string d = doc.string();
    struct Call {
      const char* name;
      Json args;
    } calls[] = {
        {"start_new_version", repo_args({{"docPath", d}, {"bump", "Major"}, {"created", "2026-04-01"}})},
        {"retire_document", repo_args({{"docPath", d}, {"reason", "Obsolete"}, {"created", "2026-04-01"}})},
        {"save_document", repo_args({{"docPath", d}, {"body", "x"}, {"addresses", Json::array()}})},
        {"release_document", repo_args({{"docPath", d}, {"releasedOn", "2026-03-02"}, {"signedAt", 1}})},
        {"approve_document", repo_args({{"docPath", d}, {"signedAt", 1}})},
        {"approval_status", repo_args({{"docPath", d}})},
        {"diff_document", repo_args({{"docPath", d}})},
    };
    // Seven commands against five paths make 35 calls. Reading commands such as approval_status
    // are held to the same rule as those that write.
    for (const Call& c : calls) EXPECT_EQ(rejection(call(c.name, c.args)), "invalid_path") << c.name;
  }
  // No draft branch, no commit and no changed file: the refusals came before the commands touched
  // anything.
  EXPECT_EQ(git("branch --list 'wip/*'"), "");
  EXPECT_EQ(git("rev-parse HEAD"), tip);
  EXPECT_EQ(git("status --porcelain"), clean);
  // Verification reads a document of whichever repository holds it, but never git's own files.
  EXPECT_EQ(rejection(call("verify_document", {{"path", (repo_ / ".git" / "config").string()}})),
            "invalid_path");
}

// Opening a repository admits the resolved work-tree root of the repository that was opened to
// the local-file scheme, never the path as given: a committed link given as the path would
// otherwise admit whatever its target resolves to.
TEST_F(AuthoringCommands, OpenRepositoryAllowsTheWorkTreeRootOnly) {
  // The author role is enough here, since opening is not restricted to those who may release.
  company("author");
  fs::path other = test::make_repo_with_files(tmp_ / "other", {{"sub/a.md", "x"}});
  fs::create_directory_symlink(other / "sub", repo_ / "handbook");
  git("add handbook");
  git("commit -q -m link");
  // The operating system follows the link before it applies "..", so the second path means the
  // parent of other/sub, which is `other`. Shortening the text first would give `repo_` instead.
  for (const fs::path& given : {repo_ / "handbook", repo_ / "." / "handbook" / ".."}) {
    SCOPED_TRACE(given.string());
    host_.allowed.clear();
    ok(call("open_repository", {{"path", given.string()}}));
    // Both paths end in the root of `other`. Neither the folder `sub` nor the link's own path may
    // appear in the list.
    EXPECT_EQ(host_.allowed, std::vector<fs::path>{fs::canonical(pexa::workdir(given))});
  }
  host_.allowed.clear();
  // Git's own folder is accepted as a way to name the repository, yet the folder admitted is still
  // the work tree around it.
  ok(call("open_repository", {{"path", (repo_ / ".git").string()}}));
  EXPECT_EQ(host_.allowed, std::vector<fs::path>{fs::canonical(repo_)});
}

TEST_F(AuthoringCommands, RepositoryAndBranchCommands) {
  // The released branch is called master here, to separate the name the interface uses from the
  // name git has.
  company("approver", "master");
  // Outside any repository: nothing is allowed or remembered.
  EXPECT_EQ(rejection(call("open_repository", {{"path", (tmp_ / "elsewhere").string()}})), "not_in_git_repo");
  EXPECT_TRUE(host_.allowed.empty());
  EXPECT_FALSE(pexa::app::read_config(host_.config).repo_path);

  // Leaves wip/POL-001 checked out, so the switch below has a branch to come back from.
  ok(call("new_document", new_args()));
  // The interface returns to the released view as "main".
  EXPECT_EQ(ok(call("switch_branch", {{"path", repo_.string()}, {"branch", "main"}})), Json(nullptr));
  // The repository has no branch named main; the request is mapped to its released branch.
  EXPECT_EQ(pexa::current_branch(repo_), "master");
  // A remote-tracking name is no local branch, and switching to it is refused instead of leaving a
  // detached HEAD.
  EXPECT_EQ(rejection(call("switch_branch", {{"path", repo_.string()}, {"branch", "origin/wip/POL-001"}})),
            "git_failed");
  EXPECT_EQ(ok(call("switch_branch", {{"path", repo_.string()}, {"branch", "wip/POL-001"}})), Json(nullptr));

  // A colleague's draft on the remote: shown read-only, then taken over.
  git("update-ref refs/remotes/origin/wip/POL-007 wip/POL-001");
  // No ref for POL-008 exists at all.
  EXPECT_EQ(rejection(call("open_remote_draft", repo_args({{"docId", "POL-008"}}))), "not_a_draft");
  // The ref for POL-007 exists, but it points at the commit of POL-001's draft, which holds
  // POL-001.md and no POL-007.md.
  EXPECT_EQ(rejection(call("open_remote_draft", repo_args({{"docId", "POL-007"}}))), "not_a_draft");
  // Origin has no draft of POL-001 at this point, so it is the local branch that stops the
  // adoption.
  EXPECT_EQ(rejection(call("adopt_remote_draft", repo_args({{"docId", "POL-001"}}))), "draft_exists");
  EXPECT_EQ(ok(call("adopt_remote_draft", repo_args({{"docId", "POL-007"}}))), "wip/POL-007");
  EXPECT_EQ(pexa::current_branch(repo_), "wip/POL-007");

  // Now number and content agree: origin's POL-001 ref holds POL-001.md, and opening it succeeds.
  git("update-ref refs/remotes/origin/wip/POL-001 wip/POL-001");
  Json remote = ok(call("open_remote_draft", repo_args({{"docId", "POL-001"}})));
  EXPECT_EQ(remote["repo"]["branch"], "origin/wip/POL-001");
  EXPECT_EQ(remote["file_name"], "POL-001.md");
  // Viewing the remote draft moves nothing; the draft adopted before is still checked out.
  EXPECT_EQ(pexa::current_branch(repo_), "wip/POL-007");

  // A settings folder that cannot be written does not stop the repository from opening.
  test::write_file(tmp_ / "not-a-folder", "x");
  // The settings folder is now a regular file, so nothing can be written below it.
  host_.config = tmp_ / "not-a-folder";
  EXPECT_EQ(ok(call("open_repository", {{"path", repo_.string()}}))["current_branch"], "wip/POL-007");
}

// A writer opens its repository once for the caller check, the write lock and all of its work.
TEST_F(AuthoringCommands, EachWriterOpensItsRepositoryOnce) {
  // An approver may run every step in the list, so a failure there cannot be a matter of rights.
  company("approver");
  // Creates the remote draft that the adoption near the end of the list needs, with no real
  // remote.
  git("update-ref refs/remotes/origin/wip/PRO-007 HEAD");
  const std::string doc = (repo_ / "POL-001.md").string();
  // The order is fixed by state: approval and release need the saved draft, a new version and a
  // retirement need the release, and the abandon between them removes wip/POL-001 so that the
  // retirement can create it again.
  const struct {
    const char* name;
    Json args;
  } steps[] = {
      {"new_document", new_args()},
      {"save_document", repo_args({{"docPath", doc}, {"body", "# Policy\n"}, {"addresses", Json::array()}})},
      {"approve_document", repo_args({{"docPath", doc}, {"signedAt", 1772409600}})},
      {"switch_branch", {{"path", repo_.string()}, {"branch", "main"}}},
      {"switch_branch", {{"path", repo_.string()}, {"branch", "wip/POL-001"}}},
      {"release_document",
       repo_args({{"docPath", doc}, {"releasedOn", "2026-03-02"}, {"signedAt", 1772409600}})},
      {"start_new_version", repo_args({{"docPath", doc}, {"bump", "Major"}, {"created", "2026-04-01"}})},
      {"abandon_draft", repo_args({{"docId", "POL-001"}})},
      {"retire_document", repo_args({{"docPath", doc}, {"reason", "Obsolete"}, {"created", "2026-04-01"}})},
      {"abandon_draft", repo_args({{"docId", "POL-001"}})},
      {"adopt_remote_draft", repo_args({{"docId", "PRO-007"}})},
      {"abandon_draft", repo_args({{"docId", "PRO-007"}})},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // The counter covers the whole process, so only the difference counts: 5 before and 6 after
    // means one opening.
    const std::uint64_t before = pexa::git::repository_openings_for_tests();
    ok(call(step.name, step.args));
    EXPECT_EQ(pexa::git::repository_openings_for_tests() - before, 1u);
  }
  // Abandoning removed the drafts but left the tag of the release.
  EXPECT_EQ(git("branch --list 'wip/*'"), "");
  EXPECT_EQ(git("tag --list"), "release/POL-001/1.0");
}

// Giving a draft a new number needs a signer who may write documents; a reader is refused before
// anything moves.
TEST_F(AuthoringCommands, RenumberDraftIsRefusedToAReader) {
  // A reader may still create a draft, as the next line shows; the limit applies to renumbering
  // it.
  company("reader");
  ok(call("new_document", new_args()));
  EXPECT_EQ(rejection(call("renumber_draft", repo_args({{"docId", "POL-001"}}))), "cannot_edit");
  // The star is git's mark for the checked-out branch: the old draft is still there, still
  // current, and has no second branch beside it.
  EXPECT_EQ(git("branch --list 'wip/*'"), "* wip/POL-001");
}

// Covers the permitted case: the draft gets a new number, file and branch, and the old number
// stops being a local draft.
TEST_F(AuthoringCommands, RenumberDraftMovesTheDraftToTheNextNumber) {
  company("author");
  ok(call("new_document", new_args()));
  // Makes origin appear to hold a draft under the same number, which is the clash that renumbering
  // resolves.
  git("update-ref refs/remotes/origin/wip/POL-001 main");
  const Json moved = ok(call("renumber_draft", repo_args({{"docId", "POL-001"}})));
  EXPECT_EQ(keys(moved), (std::vector<std::string>{"doc_id", "path", "branch"}));
  EXPECT_EQ(moved["doc_id"], "POL-002");
  EXPECT_EQ(moved["branch"], "wip/POL-002");
  EXPECT_EQ(moved["path"], (repo_ / "POL-002.md").string());
  EXPECT_EQ(git("log -1 --format=%an%n%s"), "Ada\nRenumber POL-001 to POL-002");
  // Origin's ref for POL-001 is still there, yet only a local draft can be renumbered.
  EXPECT_EQ(rejection(call("renumber_draft", repo_args({{"docId", "POL-001"}}))), "not_a_draft");
}

// After a keyring reset the credential store makes a new key while the settings file still names
// the identity's: signed writes refuse and add no entry; once the identity is set up again, the
// new key is a reader until an administrator gives it its role.
TEST_F(AuthoringCommands, AKeyringResetStopsSignedWritesUntilTheIdentityIsSetUpAgain) {
  company("approver");
  Json created = ok(call("new_document", new_args()));
  const std::string tip = git("rev-parse HEAD");
  // An empty store alone is not enough: the cached key would go on being used. With both replaced,
  // the next use of the device key produces one that the settings file does not name.
  pexa::set_credential_store(pexa::make_memory_credential_store());
  pexa::reset_device_key_cache_for_tests();

  Json release = repo_args({{"docPath", created["path"]}, {"releasedOn", "2026-03-02"}, {"signedAt", 1}});
  EXPECT_EQ(rejection(call("release_document", release)), "device_key_changed");
  EXPECT_EQ(rejection(call("save_document", repo_args({{"docPath", created["path"]},
                                                       {"body", "# Policy\n\nMore.\n"},
                                                       {"addresses", Json::array()}}))),
            "device_key_changed");
  EXPECT_EQ(git("rev-parse HEAD"), tip);
  EXPECT_EQ(git("tag --list"), "");
  // The single entry is still the old key's. A refused write must not add the new key to the
  // signers as a side effect.
  EXPECT_EQ(pexa::signers_from_text(git("show main:.pexa-signers.json")).size(), 1u);

  // Giving the same name does not bring back the approver role: rights belong to the key, and this
  // key is new.
  EXPECT_EQ(ok(call("setup_identity", repo_args({{"name", "Ada"}})))["role"], "reader");
  // The code changes from device_key_changed to cannot_release. The identity is now consistent,
  // and only its role stands in the way.
  EXPECT_EQ(rejection(call("release_document", release)), "cannot_release");
  EXPECT_EQ(git("tag --list"), "");
}
