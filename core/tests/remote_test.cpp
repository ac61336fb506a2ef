#include "version_control/remote.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/credential_store.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/http_git_server.h"
#include "support/steerable_store.h"
#include "sync/sync.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/local_transfer.h"
#include "version_control/transport.h"

namespace fs = std::filesystem;
using namespace pexa;

namespace {

using pexa::test::error_of;

class RemoteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<test::SteerableStore>();
    set_credential_store(store);
    reset_credential_cache_for_tests();
    repo = test::make_repo_with_files(dir / "repo", {{"README.md", "hello\n"}});
  }
  void TearDown() override {
    reset_credential_cache_for_tests();
    set_credential_store(make_memory_credential_store());
  }
  std::optional<std::string> entry() { return store->get(kAppIdentifier, kCredentialAccount); }

  test::TempDir dir;
  fs::path repo;
  std::shared_ptr<test::SteerableStore> store;
};

}  // namespace

TEST(CredentialText, StoredFormKeepsTheTwoKeysAndAddsTheOrigin) {
  Credential c{"ann", "to\"k\\en", "https://git.example.com:443"};
  EXPECT_EQ(credential_json(c),
            R"({"username":"ann","token":"to\"k\\en","origin":"https://git.example.com:443"})");
  EXPECT_EQ(read_credential(credential_json(c)), c);
  EXPECT_EQ(credential_json({"a", "b", std::nullopt}), R"({"username":"a","token":"b"})");
}

TEST(CredentialText, ReaderTable) {
  struct Case {
    const char* text;
    std::optional<Credential> expected;
  };
  const Case cases[] = {
      {R"({"token":"t","username":"u","x":1})", Credential{"u", "t", std::nullopt}},
      {R"(["u","t"])", Credential{"u", "t", std::nullopt}},
      {R"({"username":"u","token":"t","origin":"/srv/r"})", Credential{"u", "t", "/srv/r"}},
      {R"({"username":"u"})", std::nullopt},
      {R"({"username":"u","token":"t","token":"t2"})", std::nullopt},
      {R"({"username":"u","token":7})", std::nullopt},
      {R"({"username":"u","token":"t","origin":3})", std::nullopt},
      {R"(["u"])", std::nullopt},
      {R"(["u","t","x"])", std::nullopt},
      {R"("u:t")", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(read_credential(c.text), c.expected) << c.text;
}

TEST(CredentialOrigin, Table) {
  test::TempDir dir;
  fs::create_directories(dir / "remote.git");
  const std::string local = (dir / "remote.git").string();
  struct Case {
    std::string url;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://Git.Example.com/company/repo.git", "https://git.example.com:443"},
      {"https://git.example.com:8443/r.git", "https://git.example.com:8443"},
      {"HTTP://127.0.0.1:8080/r", "http://127.0.0.1:8080"},
      {"http://[::1]/r", "http://[::1]:80"},
      {"https://host.example", "https://host.example:443"},
      {"git@host.example:company/repo.git", std::nullopt},
      {"https:///nohost", std::nullopt},
      {local, local},
      {local + "/", local},
      {"file://" + local, local},
      {(dir / "remote.git" / ".." / "remote.git").string(), local},
  };
  for (const Case& c : cases) EXPECT_EQ(credential_origin(c.url), c.origin) << c.url;
}

TEST(CredentialOrigin, UserInformationIsFoundAndRedacted) {
  EXPECT_TRUE(url_has_user_info("https://ann:secret@host/r.git"));
  EXPECT_TRUE(url_has_user_info("https://ann@host/r.git"));
  EXPECT_FALSE(url_has_user_info("https://host/r.git?x=a@b"));
  EXPECT_FALSE(url_has_user_info("/srv/a@b/repo"));
  EXPECT_EQ(redact_urls("failed for 'https://ann:s3cret@host:8443/r.git' and http://x@y/z"),
            "failed for 'https://host:8443/r.git' and http://y/z");
  EXPECT_EQ(redact_urls("no address here"), "no address here");
}

TEST_F(RemoteTest, CredentialIsStoredCachedAndReadBack) {
  EXPECT_EQ(load_credential(), std::nullopt);
  Credential c{"ann", "a\"b\\c", "https://h:443"};
  store_credential(c);
  EXPECT_EQ(entry(), credential_json(c));
  const int reads = store->gets;
  EXPECT_EQ(load_credential(), c);
  EXPECT_EQ(store->gets, reads);  // from the cache
  reset_credential_cache_for_tests();
  EXPECT_EQ(load_credential(), c);
  EXPECT_EQ(store->gets, reads + 1);
}

TEST_F(RemoteTest, ArrayEntryLoadsAndUnreadableEntryFailsEveryTime) {
  store->set(kAppIdentifier, kCredentialAccount, R"(["ann","tok"])");
  EXPECT_EQ(load_credential(), (Credential{"ann", "tok", std::nullopt}));
  reset_credential_cache_for_tests();
  store->set(kAppIdentifier, kCredentialAccount, "{");
  EXPECT_EQ(error_of([] { load_credential(); }), ErrorKind::ReleaseInvalid);
  EXPECT_EQ(error_of([] { load_credential(); }), ErrorKind::ReleaseInvalid);
  store->fail_get = true;
  EXPECT_EQ(error_of([] { load_credential(); }), ErrorKind::KeyStorageFailed);
}

TEST_F(RemoteTest, FailedStoreKeepsTheCache) {
  store_credential({"a", "old", std::nullopt});
  store->fail_set = true;
  EXPECT_EQ(error_of([] { store_credential({"a", "new", std::nullopt}); }), ErrorKind::KeyStorageFailed);
  EXPECT_EQ(load_credential()->token, "old");
}

TEST_F(RemoteTest, ConnectSetsTheAddressAndBindsTheCredential) {
  EXPECT_EQ(remote_url(repo), std::nullopt);
  fs::create_directories(repo / "sub");
  connect(repo / "sub", "https://git.example.com/r.git", "ann", "tok");
  EXPECT_EQ(remote_url(repo), "https://git.example.com/r.git");
  EXPECT_EQ(load_credential(), (Credential{"ann", "tok", "https://git.example.com:443"}));
  connect(repo, "https://other.example.com/r.git", "bob", "t2");
  EXPECT_EQ(test::git(repo, "remote get-url origin"), "https://other.example.com/r.git");
  EXPECT_EQ(test::git(repo, "config --get-all remote.origin.fetch"), "+refs/heads/*:refs/remotes/origin/*");
}

TEST_F(RemoteTest, AddressWithUserInformationIsRefused) {
  EXPECT_EQ(error_of([&] { connect(repo, "https://ann:tok@git.example.com/r.git", "ann", "tok"); }),
            ErrorKind::GitFailed);
  EXPECT_EQ(remote_url(repo), std::nullopt);
  EXPECT_EQ(entry(), std::nullopt);
  EXPECT_EQ(error_of([&] { clone_company_repo("https://ann:tok@h/r.git", "ann", "tok", dir / "c"); }),
            ErrorKind::RemoteUnreachable);
}

TEST_F(RemoteTest, ConnectWithARefusedAddressStoresNothing) {
  EXPECT_EQ(error_of([&] { connect(repo, "", "ann", "tok"); }), ErrorKind::GitFailed);
  EXPECT_EQ(entry(), std::nullopt);
  EXPECT_EQ(error_of([&] { connect(dir / "nowhere", "https://h/r", "ann", "tok"); }), ErrorKind::GitFailed);
  EXPECT_EQ(entry(), std::nullopt);
}

TEST_F(RemoteTest, KeepingTheCredentialNeedsTheSameOrigin) {
  connect(repo, "https://git.example.com/a.git", "ann", "tok");
  connect_keeping_credential(repo, "https://GIT.example.com:443/b.git");
  EXPECT_EQ(remote_url(repo), "https://GIT.example.com:443/b.git");
  EXPECT_EQ(error_of([&] { connect_keeping_credential(repo, "https://evil.example/b.git"); }),
            ErrorKind::RemoteAuth);
  EXPECT_EQ(remote_url(repo), "https://GIT.example.com:443/b.git");
  EXPECT_EQ(load_credential()->token, "tok");
}

TEST_F(RemoteTest, DisconnectRemovesRemoteCacheAndEntry) {
  connect(repo, "https://git.example.com/r.git", "ann", "tok");
  test::git(repo, "update-ref refs/remotes/origin/main HEAD");
  disconnect(repo);
  EXPECT_EQ(remote_url(repo), std::nullopt);
  EXPECT_EQ(entry(), std::nullopt);
  EXPECT_EQ(load_credential(), std::nullopt);
  EXPECT_EQ(test::git_status(repo, "rev-parse --verify -q refs/remotes/origin/main").status, 1);
  disconnect(repo);  // nothing left to remove is not a failure
  EXPECT_EQ(error_of([&] { disconnect(dir / "nowhere"); }), ErrorKind::GitFailed);
}

TEST(RemoteFailed, CodesAndDiagnosticLine) {
  struct Case {
    const char* op;
    int code;
    ErrorKind kind;
  };
  const Case cases[] = {{"push", GIT_EAUTH, ErrorKind::RemoteAuth},
                        {"push", GIT_ERROR, ErrorKind::RemotePushFailed},
                        {"fetch", GIT_ERROR, ErrorKind::RemoteUnreachable},
                        {"clone", GIT_EAUTH, ErrorKind::RemoteAuth},
                        {"list", GIT_ENOTFOUND, ErrorKind::RemoteUnreachable}};
  for (const Case& c : cases) EXPECT_EQ(remote_failed(c.op, {c.code, 34, "m"}).kind(), c.kind) << c.op;

  // Where the fault lies, from libgit2's own texts: this computer's disk or a lock here is never
  // a remote out of reach, and what the remote sent that does not add up is the remote's damage.
  struct Text {
    const char* op;
    int code;
    int klass;
    const char* message;
    ErrorKind kind;
  };
  const Text texts[] = {
      {"fetch", GIT_ERROR, GIT_ERROR_INDEXER, "packfile trailer mismatch", ErrorKind::RemoteDamaged},
      {"fetch", GIT_ERROR, GIT_ERROR_INDEXER, "missing delta bases", ErrorKind::RemoteDamaged},
      {"clone", GIT_ERROR, GIT_ERROR_ZLIB, "failed to inflate data", ErrorKind::RemoteDamaged},
      {"fetch", GIT_ERROR, GIT_ERROR_NET, "remote error: upload-pack: not our ref 0123abcd",
       ErrorKind::RemoteDamaged},
      {"fetch", GIT_ELOCKED, GIT_ERROR_OS,
       "failed to lock file '/r/.git/refs/remotes/origin/main.lock' for writing", ErrorKind::ForeignLock},
      {"push", GIT_ELOCKED, GIT_ERROR_OS, "failed to lock file '/r/.git/packed-refs.lock' for writing",
       ErrorKind::ForeignLock},
      {"fetch", GIT_ERROR, GIT_ERROR_OS,
       "failed to make directory '/r/.git/objects/pack': Read-only file system",
       ErrorKind::RepositoryReadOnly},
      {"fetch", GIT_ERROR, GIT_ERROR_OS,
       "failed to create temporary file '/r/.git/objects/pack/pack_git2_x': "
       "Permission denied",
       ErrorKind::RepositoryReadOnly},
      {"push", GIT_ERROR, GIT_ERROR_OS, "could not write '/r/.git/x': No space left on device",
       ErrorKind::DiskFull},
      {"fetch", GIT_ERROR, GIT_ERROR_OS, "failed to connect to h: Connection refused",
       ErrorKind::RemoteUnreachable},
      {"push", GIT_ERROR, GIT_ERROR_INDEXER, "packfile trailer mismatch", ErrorKind::RemotePushFailed},
  };
  ::testing::internal::CaptureStderr();
  for (const Text& t : texts) {
    const CoreError e = remote_failed(t.op, {t.code, t.klass, t.message});
    EXPECT_EQ(e.kind(), t.kind) << t.op << ": " << t.message;
    if (t.kind == ErrorKind::ForeignLock) {
      EXPECT_EQ(e.shown().rfind("/r/.git/", 0), 0u) << e.shown();
    }
  }
  (void)::testing::internal::GetCapturedStderr();

  ::testing::internal::CaptureStderr();
  (void)remote_failed("fetch", {GIT_EAUTH, GIT_ERROR_HTTP, "denied for https://ann:tok@h/r"});
  (void)remote_failed("push", {-99, 99, "x"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[pexa] remote fetch failed: code=Auth class=Http msg=denied for https://h/r\n"
            "[pexa] remote push failed: code=GenericError class=None msg=x\n");
}

TEST(ShortRef, Table) {
  EXPECT_EQ(short_ref("refs/heads/wip/POL-001"), "wip/POL-001");
  EXPECT_EQ(short_ref("refs/tags/release/POL-001/1.0"), "release/POL-001/1.0");
  EXPECT_EQ(short_ref("refs/remotes/origin/main"), "refs/remotes/origin/main");
  EXPECT_EQ(short_ref("HEAD"), "HEAD");
}

// --- Over a real smart-HTTP server ---------------------------------------------------------

class HttpCloneTest : public RemoteTest {
 protected:
  void SetUp() override {
    RemoteTest::SetUp();
    fs::create_directories(dir / "srv");
    test::run("git init -q --bare -b main " + test::sh_quote((dir / "srv" / "company.git").string()));
    test::git(repo, "push -q " + test::sh_quote((dir / "srv" / "company.git").string()) + " main");
    server = std::make_unique<test::HttpGitServer>(dir / "srv", "ann", kToken);
  }
  static constexpr const char* kToken = "tok-7f3a9c2e5d";
  std::unique_ptr<test::HttpGitServer> server;
};

TEST_F(HttpCloneTest, RightTokenClonesAndStoresTheCredentialOutsideTheRepository) {
  ::testing::internal::CaptureStderr();
  clone_company_repo(server->url("company.git"), "ann", kToken, dir / "clone");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(test::read_file(dir / "clone" / "README.md"), "hello\n");
  EXPECT_EQ(load_credential(),
            (Credential{"ann", kToken, "http://127.0.0.1:" + std::to_string(server->port())}));
  EXPECT_EQ(remote_url(dir / "clone"), server->url("company.git"));
  EXPECT_EQ(test::read_file(dir / "clone" / ".git" / "config").find(kToken), std::string::npos);
  EXPECT_EQ(err.find(kToken), std::string::npos);
}

// Regular files below a references folder: the references that lie as files of their own.
std::size_t loose_refs(const fs::path& refs) {
  std::size_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(refs)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

// The clone writes the remote's references once, into the packed-references file: no tag lies as
// a file of its own, git reads the clone as whole, and the default branch follows the remote's.
TEST_F(HttpCloneTest, WritesTheReferencesPackedOnceAndWhole) {
  const std::string bare = test::sh_quote((dir / "srv" / "company.git").string());
  test::run("cd " + test::sh_quote(repo.string()) +
            " && for i in $(seq 1 80); do git -c user.name=T -c user.email=t@example.com tag -a -m r "
            "release/DOC-$i/1.0 main; done && git tag light main" +
            " && git push -q " + bare + " --tags main:refs/heads/wip/DOC-1");
  clone_company_repo(server->url("company.git"), "ann", kToken, dir / "clone");
  const fs::path clone = dir / "clone";
  EXPECT_EQ(loose_refs(clone / ".git" / "refs" / "tags"), 0u);
  const std::string format = " for-each-ref --format='%(objectname) %(*objectname) %(refname)' refs/tags";
  EXPECT_EQ(test::git(clone, format), test::git(dir / "srv" / "company.git", format));
  EXPECT_EQ(test::git(clone, "rev-parse origin/wip/DOC-1"), test::git(repo, "rev-parse main"));
  EXPECT_EQ(test::git(clone, "rev-parse --abbrev-ref main@{upstream}"), "origin/main");
  EXPECT_EQ(test::git(clone, "symbolic-ref HEAD"), "refs/heads/main");
  EXPECT_EQ(test::git(clone, "symbolic-ref refs/remotes/origin/HEAD"), "refs/remotes/origin/main");
  EXPECT_EQ(test::git(clone, "status --porcelain"), "");
  const test::RunResult fsck = test::git_status(clone, "fsck --no-dangling 2>&1");
  EXPECT_EQ(fsck.status, 0) << fsck.output;
}

// Packing names each loose reference by its path below the references folder as the walk found
// it, also when the repository is reached through a link and names hold punctuation, letters beyond
// ASCII, dots or a folder called "refs".
TEST_F(RemoteTest, PackingLooseReferencesKeepsEveryOddName) {
  std::string create = "cd " + test::sh_quote(repo.string()) +
                       " && for i in $(seq 1 70); do git update-ref refs/tags/t$i HEAD; done";
  for (const char* name : {"refs/tags/release/A,B#1@x/1.0", "refs/tags/release/\xc3\x84nderung/1.0",
                           "refs/heads/wip/a.b", "refs/tags/refs/tags/x", "refs/tags/release/POL-1/1.0.1"})
    create += " && git update-ref \"$(printf '" + std::string(name) + "')\" HEAD";
  test::run(create);
  const std::string before = test::git(repo, "for-each-ref --format='%(objectname) %(refname)'");
  fs::create_directory_symlink(repo, dir / "link");
  git::Repository opened = git::discover_repository(dir / "link");
  remote_detail::pack_loose_refs(opened.get());
  EXPECT_EQ(test::git(repo, "for-each-ref --format='%(objectname) %(refname)'"), before);
  EXPECT_EQ(loose_refs(repo / ".git" / "refs"), 0u);
  EXPECT_FALSE(fs::exists(repo / ".git" / "refs" / "tags" / "release"));
  EXPECT_TRUE(fs::exists(repo / ".git" / "refs" / "tags"));
}

TEST_F(HttpCloneTest, WrongTokenIsPresentedOnceAndGivesRemoteAuth) {
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(error_of([&] { clone_company_repo(server->url("company.git"), "ann", "wrong", dir / "c"); }),
            ErrorKind::RemoteAuth);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pexa] remote clone failed: code=Auth"), std::string::npos) << err;
  EXPECT_EQ(err.find("wrong"), std::string::npos) << err;
  EXPECT_EQ(entry(), std::nullopt);
  // The anonymous probe and the one answer of the callback; no replays.
  EXPECT_EQ(server->refusals(), 2);
}

TEST_F(HttpCloneTest, ClosedPortIsUnreachable) {
  const std::string url = "http://127.0.0.1:" + std::to_string(test::closed_loopback_port()) + "/company.git";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(error_of([&] { clone_company_repo(url, "ann", kToken, dir / "c"); }),
            ErrorKind::RemoteUnreachable);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pexa] remote clone failed: "), std::string::npos);
}

// --- Over HTTPS, addressed by IP --------------------------------------------------------------

// A remote at https://127.0.0.1 is accepted when its certificate names that address, as stock git
// accepts it, and refused when it names only a host name.
TEST_F(RemoteTest, AnIpAddressIsCheckedAgainstTheCertificatesAddresses) {
  const fs::path pki = dir / "pki";
  fs::create_directories(pki);
  const std::string at = "cd " + test::sh_quote(pki.string()) + " && ";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  for (const char* ca : {"ca", "other"})
    test::run(at + "openssl req -x509" + ec + " -keyout " + ca + ".key -out " + ca +
              ".pem -days 2 -subj /CN=" + ca + " 2>&1");
  fs::create_directories(dir / "srv");
  test::run("git init -q --bare -b main " + test::sh_quote((dir / "srv" / "company.git").string()));
  test::git(repo, "push -q " + test::sh_quote((dir / "srv" / "company.git").string()) + " main");
  const char* const before = std::getenv("PEXA_TEST_CA_FILE");
  const std::string kept = before ? before : "";
  ::setenv("PEXA_TEST_CA_FILE", (pki / "ca.pem").c_str(), 1);
  const struct {
    const char* names;
    const char* issuer;
    const char* refusal;  // nullptr when accepted
  } cases[] = {{"IP:127.0.0.1", "ca", nullptr},
               {"DNS:localhost", "ca", "the certificate does not name 127.0.0.1"},
               {"DNS:127.0.0.1", "ca", "the certificate does not name 127.0.0.1"},
               {"IP:127.0.0.1", "other", "the certificate is not trusted"}};
  int n = 0;
  for (const auto& c : cases) {
    const bool accepted = c.refusal == nullptr;
    test::write_file(pki / "ext", std::string("subjectAltName=") + c.names + "\n");
    test::run(at + "openssl req" + ec + " -keyout leaf.key -out leaf.csr -subj /CN=company 2>&1 && " +
              "openssl x509 -req -in leaf.csr -CA " + c.issuer + ".pem -CAkey " + c.issuer +
              ".key -CAcreateserial -days 2 -extfile ext -out leaf.pem 2>&1");
    test::HttpGitServer server(dir / "srv", "ann", "tok-1", pki / "leaf.pem", pki / "leaf.key");
    const fs::path clone = dir / ("clone-" + std::to_string(n++));
    ::testing::internal::CaptureStderr();
    const std::optional<ErrorKind> kind =
        test::kind_of([&] { clone_company_repo(server.url("company.git"), "ann", "tok-1", clone); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    if (accepted) {
      EXPECT_EQ(kind, std::nullopt) << c.names << "\n" << err;
      EXPECT_EQ(test::read_file(clone / "README.md"), "hello\n") << c.names;
      ::testing::internal::CaptureStderr();
      const std::optional<ErrorKind> synced =
          test::kind_of([&] { sync(OpenedRepository(clone, ErrorKind::GitFailed)); });
      EXPECT_EQ(synced, std::nullopt) << ::testing::internal::GetCapturedStderr();
      if (!synced) ::testing::internal::GetCapturedStderr();
    } else {
      EXPECT_NE(kind, std::nullopt) << c.names;
      EXPECT_NE(err.find(c.refusal), std::string::npos) << c.names << "\n" << err;
      EXPECT_FALSE(fs::exists(clone / "README.md")) << c.names;
    }
  }
  if (before) {
    ::setenv("PEXA_TEST_CA_FILE", kept.c_str(), 1);
  } else {
    ::unsetenv("PEXA_TEST_CA_FILE");
  }
}

TEST(CredentialCallback, AnswersOnceAndOnlyForItsOriginOverHttpsOrLoopback) {
  git::init();
  struct Case {
    std::optional<std::string> origin;
    const char* url;
    unsigned int types;
    bool answered;
  };
  const unsigned int userpass = GIT_CREDENTIAL_USERPASS_PLAINTEXT;
  const Case cases[] = {
      {"https://git.example.com:443", "https://git.example.com/c.git", userpass, true},
      {"https://git.example.com:443", "https://GIT.example.com:443/other.git", userpass, true},
      {"https://git.example.com:443", "https://git.example.com:8443/c.git", userpass, false},
      {"https://git.example.com:443", "https://evil.example/c.git", userpass, false},
      {"https://git.example.com:443", "http://git.example.com:443/c.git", userpass, false},
      {"http://git.example.com:80", "http://git.example.com/c.git", userpass, false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/c.git", userpass, true},
      {"http://localhost:8080", "http://localhost:8080/c.git", userpass, true},
      {std::nullopt, "https://git.example.com/c.git", userpass, false},
      {"https://git.example.com:443", "https://git.example.com/c.git", GIT_CREDENTIAL_SSH_KEY, false},
  };
  for (const Case& c : cases) {
    Credential credential{"ann", "tok", c.origin};
    remote_detail::CredentialPayload payload{&credential};
    git_credential* out = nullptr;
    int rc = remote_detail::credential_callback(&out, c.url, nullptr, c.types, &payload);
    EXPECT_EQ(rc == 0, c.answered) << c.url;
    EXPECT_EQ(payload.refused, !c.answered) << c.url;
    if (!c.answered) continue;
    EXPECT_EQ(git_credential_get_username(out), std::string("ann"));
    git_credential_free(out);
    // A second request in the same operation means the answer was refused.
    EXPECT_EQ(remote_detail::credential_callback(&out, c.url, nullptr, c.types, &payload), GIT_EAUTH);
    EXPECT_TRUE(payload.refused);
  }
}

// A staged clone's first paths may be committed without the index while the rest of the work
// tree is written, before or after that writing starts: once the rest is brought to HEAD, the
// work tree and the index hold HEAD's tree. A first path changed to anything HEAD does not hold
// stops the checkout and keeps its text.
TEST_F(HttpCloneTest, TheRestOfAStagedCloneFollowsACommitMadeWithoutTheIndex) {
  const std::string bare = test::sh_quote((dir / "srv" / "company.git").string());
  test::write_file(repo / "a.txt", "one\n");
  test::write_file(repo / "docs" / "b.txt", "bee\n");
  test::git(repo, "add -A");
  test::git(repo, "-c user.name=T -c user.email=t@example.com commit -q -m files");
  test::git(repo, "push -q " + bare + " main");
  // As the join commits: the file as the work tree holds it on HEAD's tree, the index untouched.
  const auto commit_without_index = [](const fs::path& clone) {
    const std::string own = "GIT_INDEX_FILE=" + test::sh_quote((clone / ".git" / "own-index").string()) + " ";
    test::run("cd " + test::sh_quote(clone.string()) + " && " + own + "git read-tree HEAD && " + own +
              "git update-index a.txt && git update-ref refs/heads/main $(" +
              "git -c user.name=T -c user.email=t@example.com commit-tree -p HEAD -m entry $(" + own +
              "git write-tree)) && rm .git/own-index");
  };
  for (const bool rest_first : {true, false}) {
    SCOPED_TRACE(rest_first ? "rest written before the commit" : "rest written after the commit");
    const fs::path placed = dir / (rest_first ? "before" : "after");
    StagedClone clone(server->url("company.git"), "ann", kToken, placed, std::vector<std::string>{"a.txt"});
    const fs::path& folder = clone.folder();
    EXPECT_FALSE(fs::exists(folder / "docs" / "b.txt"));
    test::write_file(folder / "a.txt", "two\n");
    if (rest_first) clone.check_out_rest();
    commit_without_index(folder);
    clone.check_out_rest();
    clone.check_out_rest();
    EXPECT_EQ(test::read_file(folder / "a.txt"), "two\n");
    EXPECT_EQ(test::read_file(folder / "docs" / "b.txt"), "bee\n");
    EXPECT_EQ(test::git(folder, "status --porcelain --untracked-files=all"), "");
    EXPECT_EQ(test::git(folder, "ls-files -s a.txt").substr(7, 40),
              test::git(folder, "rev-parse HEAD:a.txt"));
  }
  StagedClone changed(server->url("company.git"), "ann", kToken, dir / "changed",
                      std::vector<std::string>{"a.txt"});
  test::write_file(changed.folder() / "a.txt", "two\n");
  commit_without_index(changed.folder());
  test::write_file(changed.folder() / "a.txt", "three\n");
  EXPECT_EQ(test::kind_of([&] { changed.check_out_rest(); }), ErrorKind::RemoteUnreachable);
  EXPECT_EQ(test::read_file(changed.folder() / "a.txt"), "three\n");
}
