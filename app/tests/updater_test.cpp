// The updater against a loopback HTTPS server with a certificate authority made for the run,
// and packages signed by Debian's minisign with keys made for the run.
#include "platform/updater.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <utility>

#include "base/hash.h"
#include "platform/restart.h"
#include "startup.h"
#include "support/git_fixture.h"
#include "support/signal.h"
#include "support/test_paths.h"
#include "version_control/libgit2.h"

namespace pexa::app::updater {
namespace {

namespace fs = std::filesystem;
using pexa::test::read_file;
using pexa::test::run;
using pexa::test::sh_quote;
using pexa::test::TempDir;
using pexa::test::write_file;

// Three levels above the fixtures folder lies the source tree. The fixture script's path below is
// built from this one, so the two must keep their order.
const fs::path kSource = fs::path(pexa::test::fixtures_dir()).parent_path().parent_path().parent_path();
const std::string kFixture = (kSource / "app/tests/update_fixture.py").string();

// The server of update_fixture.py: ends when its standard input closes.
class Server {
 public:
  // Starts the script with its standard input and output on pipes and returns once it has printed
  // its port. An execlp that fails ends the child with _exit, so the copy of the test process
  // never runs on into the tests.
  explicit Server(const fs::path& dir) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      ::execlp("python3", "python3", kFixture.c_str(), "serve", dir.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // This end stays open for the server's whole life, because the script stops when its input
    // closes. That also ends the server if the test process dies without running the destructor.
    stdin_ = in[1];
    // Reads byte by byte up to the line end, which holds the constructor back until the script has
    // reported. If the script ends without printing, the line is empty and std::stoi throws
    // instead of leaving port 0.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port_ = std::stoi(line);
  }
  // Waiting for the process after the signal means that the server is gone before its folder is
  // removed.
  ~Server() {
    ::close(stdin_);
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// What the whole suite shares, since making keys and certificates for each test would be slow.
// Members are destroyed in reverse order, so the server stops before the folder it serves from is
// deleted; dir must stay above server.
struct Shared {
  TempDir dir;
  std::unique_ptr<Server> server;
  std::string release_pub, release_key, other_key;
};
// Set only between the suite's set-up and tear-down. The plain TEST cases in other suites must not
// use it.
Shared* g = nullptr;

std::string platform_line() { return platform_name(); }

class UpdaterTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    g = new Shared;
    // The certificate authority has to exist before the server starts, and the updater learns of
    // it through the environment variable set next. The keys are made without a password (-W), so
    // signing later runs without a prompt.
    run("python3 " + sh_quote(kFixture) + " ca " + sh_quote(g->dir.path().string()));
    ::setenv("PEXA_TEST_CA_FILE", (g->dir / "ca.pem").c_str(), 1);
    for (const char* name : {"release", "other"})
      run("minisign -G -W -p " + sh_quote((g->dir / (std::string(name) + ".pub")).string()) + " -s " +
          sh_quote((g->dir / (std::string(name) + ".key")).string()) + " </dev/null >/dev/null 2>&1");
    g->release_pub = read_file(g->dir / "release.pub");
    g->release_key = (g->dir / "release.key").string();
    g->other_key = (g->dir / "other.key").string();
    fs::create_directories(g->dir / "www");
    g->server = std::make_unique<Server>(g->dir.path());
  }
  static void TearDownTestSuite() {
    delete g;
    g = nullptr;
  }

  void SetUp() override {
    // The server outlives each test, so its routes, log and files are cleared here; a leftover
    // route would change the next test's answers.
    fs::remove(g->dir / "routes.json");
    fs::remove(g->dir / "requests.log");
    for (auto& e : fs::directory_iterator(g->dir / "www")) fs::remove_all(e.path());
    folder = opt / "pexa";
    write_file(folder / "pexa", "#!/bin/sh\necho old\n");
    fs::permissions(folder / "pexa", fs::perms(0755));
    write_file(folder / kMarkerFile, platform_line() + "\n");
    // The old release has content a new package lacks, a file with mode 0600 and a symbolic link.
    // Whether the folder was replaced as a whole or left untouched can thus be seen from files,
    // modes and links.
    write_file(folder / "export-engine/engine.js", "old engine\n");
    write_file(folder / "only-in-old", "x");
    fs::permissions(folder / "only-in-old", fs::perms(0600));
    fs::create_symlink("export-engine/engine.js", folder / "engine-link");
  }

  // With no endpoint given, the manifest of the shared server is used. The application folder is
  // worked out at the time of the call, so a test that removes the marker first gets settings
  // without a folder.
  Settings settings(std::string endpoint = {}) {
    Settings s;
    s.endpoint = endpoint.empty() ? url("/latest.json") : endpoint;
    s.key = signing::parse_minisign_key(g->release_pub);
    s.program = folder / "pexa";
    s.folder = application_folder(s.program);
    s.running_version = "0.2.0";
    return s;
  }

  std::string url(const std::string& path) const {
    return "https://127.0.0.1:" + std::to_string(g->server->port()) + path;
  }
  void routes(const Json& r) { write_file(g->dir / "routes.json", r.dump()); }
  void serve(const std::string& name, const std::string& bytes) { write_file(g->dir / "www" / name, bytes); }
  void manifest(const Json& m) { serve("latest.json", m.dump()); }
  // No log file means that no request arrived, so an empty string stands for silence.
  std::string requests() {
    return fs::exists(g->dir / "requests.log") ? read_file(g->dir / "requests.log") : std::string();
  }

  // The Base64 of a minisign signature file over `file`.
  std::string sign(const fs::path& file, const std::string& key, const std::string& comment) {
    // The comment passed with -t is minisign's trusted comment, which the signature covers. Tests
    // put version and platform there, and the updater compares them with the offer.
    const fs::path sig = file.string() + ".sig";
    fs::remove(sig);
    run("minisign -S -s " + sh_quote(key) + " -m " + sh_quote(file.string()) + " -x " +
        sh_quote(sig.string()) + " -t " + sh_quote(comment) + " >/dev/null 2>&1");
    return run("base64 -w0 " + sh_quote(sig.string()));
  }

  // The new release's folder packed by scripts/package.
  fs::path good_package(const std::string& version = "0.3.0") {
    // The returned path repeats the name that scripts/package gives its output, for example
    // pexa-0.3.0- followed by the platform and .tar.gz. A change to the naming in the script has
    // to be followed here.
    const fs::path src = tmp / ("src-" + version);
    write_file(src / "pexa", "#!/bin/sh\necho new\n");
    fs::permissions(src / "pexa", fs::perms(0755));
    write_file(src / "export-engine/engine.js", "new engine\n");
    run(sh_quote((kSource / "scripts/package").string()) + " --folder " + sh_quote(src.string()) +
        " --version " + version + " --out " + sh_quote(tmp.path().string()) + " >/dev/null");
    return tmp / ("pexa-" + version + "-" + platform_line() + ".tar.gz");
  }

  // The kind selects one special archive that the fixture script writes, such as a link leading
  // outside or a missing marker, which the packaging script would not produce.
  fs::path crafted(const std::string& kind) {
    const fs::path out = tmp / (kind + ".tar.gz");
    run("python3 " + sh_quote(kFixture) + " craft " + sh_quote(out.string()) + " " + kind);
    return out;
  }

  // Publishes `package` as 0.3.0 with `signature` and answers the check's handle.
  std::int64_t offer(Updater& u, const fs::path& package, const std::string& signature) {
    // The package's bytes are copied to the server here, so a change to the local file afterwards
    // has no effect on the download. Tests that want a damaged package alter it before calling
    // this.
    serve("pkg.tar.gz", read_file(package));
    manifest({{"version", "0.3.0"},
              {"platforms", {{platform_line(), {{"url", url("/pkg.tar.gz")}, {"signature", signature}}}}}});
    Json answer = u.check();
    EXPECT_TRUE(answer.is_object()) << answer.dump();
    return answer.value("handle", std::int64_t{0});
  }

  // Every path below opt/ with its type, mode, bytes and link target.
  std::string digest() {
    // Walks opt rather than the application folder, so a staging folder left beside it changes the
    // result too. lstat describes a link itself and not its target, and the mode includes the file
    // type. Times are left out.
    std::string out;
    for (auto it = fs::recursive_directory_iterator(opt); it != fs::recursive_directory_iterator(); ++it) {
      struct stat st {};
      ::lstat(it->path().c_str(), &st);
      out += fs::relative(it->path(), opt).string() + " " + std::to_string(st.st_mode) + " ";
      if (S_ISREG(st.st_mode)) out += signing::sha256(read_file(it->path()));
      if (S_ISLNK(st.st_mode)) out += fs::read_symlink(it->path()).string();
      out += "\n";
    }
    return out;
  }

  TempDir tmp;
  TempDir home;
  // Initialised from home, which therefore has to be declared before it.
  fs::path opt = home / "opt";
  fs::path folder;
};

// An empty answer and an exception both count as no offer, so the table of faults below need not
// tell a quiet refusal from a reported error.
bool offers(Updater& u) {
  try {
    return !u.check().is_null();
  } catch (const std::exception&) {
    return false;
  }
}

TEST_F(UpdaterTest, OffersANewerSignedReleaseAskingForJson) {
  Updater u(settings());
  ASSERT_TRUE(u.active());
  // Nothing is served at /p, yet the release is offered: the check reads the manifest only, and
  // the package and its signature matter first at install.
  manifest({{"version", "0.3.0"},
            {"notes", "Fixes"},
            {"pub_date", "2026-12-01T10:00:00Z"},
            {"platforms", {{platform_line(), {{"url", url("/p")}, {"signature", "c2ln"}}}}}});
  Json a = u.check();
  ASSERT_TRUE(a.is_object());
  EXPECT_EQ(a["version"], "0.3.0");
  EXPECT_EQ(a["current_version"], "0.2.0");
  EXPECT_EQ(a["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ(a["notes"], "Fixes");
  EXPECT_TRUE(a["handle"].is_number_integer());
  // One log line holds the path, the user agent with the running version, and the accepted type.
  // Comparing the whole log also shows that the check made a single request.
  EXPECT_EQ(requests(), "/latest.json pexa-updater/0.2.0 application/json\n");
}

TEST_F(UpdaterTest, EachFaultOfTheManifestOffersNothing) {
  const Json entry = {{platform_line(), {{"url", url("/p")}, {"signature", "c2ln"}}}};
  const std::string newer = Json({{"version", "0.3.0"}, {"platforms", entry}}).dump();
  struct Case {
    const char* name;
    Json routes;
    std::string body;
    std::string endpoint;
  };
  // Each case departs from a valid offer in one respect. By precedence 0.2.0-rc.1 is older than
  // the running 0.2.0. The redirect chain runs from /latest.json over /r1 to /r5 and on to
  // /m.json, which is six hops. The oversized manifest's notes alone reach the limit, so the
  // surrounding JSON takes it over.
  const std::vector<Case> cases = {
      {"204", {{"/latest.json", {{"status", 204}}}}, newer, {}},
      {"equal version", {}, Json({{"version", "0.2.0"}, {"platforms", entry}}).dump(), {}},
      {"lower version", {}, Json({{"version", "0.1.9"}, {"platforms", entry}}).dump(), {}},
      {"pre-release of the running version",
       {},
       Json({{"version", "0.2.0-rc.1"}, {"platforms", entry}}).dump(),
       {}},
      {"no signature",
       {},
       Json({{"version", "0.3.0"}, {"platforms", {{platform_line(), {{"url", url("/p")}}}}}}).dump(),
       {}},
      {"malformed pub_date",
       {},
       Json({{"version", "0.3.0"}, {"pub_date", "2026-12-01"}, {"platforms", entry}}).dump(),
       {}},
      {"other platform only",
       {},
       Json({{"version", "0.3.0"},
             {"platforms", {{"darwin-x86_64", {{"url", url("/p")}, {"signature", "c2ln"}}}}}})
           .dump(),
       {}},
      {"500", {{"/latest.json", {{"status", 500}}}}, newer, {}},
      {"no JSON", {}, "<html>", {}},
      {"closed port", {}, newer, "https://127.0.0.1:1/latest.json"},
      {"redirect to http",
       {{"/latest.json",
         {{"status", 302},
          {"location", "http://127.0.0.1:" + std::to_string(g->server->port()) + "/m.json"}}}},
       newer,
       {}},
      {"redirect to file",
       {{"/latest.json", {{"status", 302}, {"location", "file:///etc/passwd"}}}},
       newer,
       {}},
      {"six redirects",
       {{"/latest.json", {{"status", 302}, {"location", url("/r1")}}},
        {"/r1", {{"status", 302}, {"location", url("/r2")}}},
        {"/r2", {{"status", 302}, {"location", url("/r3")}}},
        {"/r3", {{"status", 302}, {"location", url("/r4")}}},
        {"/r4", {{"status", 302}, {"location", url("/r5")}}},
        {"/r5", {{"status", 302}, {"location", url("/m.json")}}}},
       newer,
       {}},
      {"oversized manifest",
       {},
       Json({{"version", "0.3.0"}, {"notes", std::string(kManifestMaxBytes, 'n')}, {"platforms", entry}})
           .dump(),
       {}},
  };
  for (const auto& c : cases) {
    // Cases without routes hold null; an empty object is written for them, which also removes the
    // previous case's overrides.
    routes(c.routes.is_null() ? Json::object() : c.routes);
    manifest(Json::parse("{}"));
    serve("latest.json", c.body);
    // A valid offer waits at the redirects' https target, so the chain of six is refused for its
    // length and not for what it leads to.
    serve("m.json", newer);
    Updater u(settings(c.endpoint));
    EXPECT_FALSE(offers(u)) << c.name;
  }
  // The same manifest offered through five redirects that stay on https.
  routes({{"/latest.json", {{"status", 302}, {"location", url("/r1")}}},
          {"/r1", {{"status", 301}, {"location", url("/m.json")}}}});
  // Two hops lead to the valid manifest that the loop left at /m.json. That it is offered shows
  // that redirects as such are followed.
  Updater u(settings());
  EXPECT_TRUE(offers(u));
}

TEST_F(UpdaterTest, WithoutAKeyOrOutsideAnApplicationFolderNothingIsAsked) {
  manifest({{"version", "0.3.0"},
            {"platforms", {{platform_line(), {{"url", url("/p")}, {"signature", "c2ln"}}}}}});
  // Three settings, each with one thing missing: the key, a usable endpoint, or the application
  // folder. The marker is removed only after the first two were made, so those still have a folder
  // and are inactive for their own reason.
  Settings no_key = settings();
  no_key.key.reset();
  Settings plain_http = settings("http://127.0.0.1:1/latest.json");
  plain_http.endpoint = usable_endpoint(plain_http.endpoint) ? plain_http.endpoint : "";
  fs::remove(folder / kMarkerFile);
  Settings build_tree = settings();
  for (Settings* s : {&no_key, &plain_http, &build_tree}) {
    Updater u(*s);
    EXPECT_FALSE(u.active());
    EXPECT_TRUE(u.check().is_null());
  }
  // Inactive means silent: none of the three checks reached the server.
  EXPECT_EQ(requests(), "");
}

TEST(UpdaterManifest, TheKindKeyWinsAndEveryEntryNeedsUrlAndSignature) {
  const std::string p = platform_name();
  auto pick = [](const Json& m) { return read_manifest(m, "0.2.0")->url; };
  // Both entries are complete here, so the more specific key, the platform's name with "-folder"
  // appended, is taken.
  EXPECT_EQ(pick({{"version", "1.0.0"},
                  {"platforms",
                   {{p, {{"url", "plain"}, {"signature", "s"}}},
                    {p + "-folder", {{"url", "kind"}, {"signature", "s"}}}}}}),
            "kind");
  // The "-folder" entry has no signature, so it is passed over and the plain platform entry
  // serves.
  EXPECT_EQ(pick({{"version", "1.0.0"},
                  {"platforms",
                   {{p, {{"url", "plain"}, {"signature", "s"}}}, {p + "-folder", {{"url", "kind"}}}}}}),
            "plain");
  // The form for a single release: no platforms, url and signature at the top level, and the
  // version under "name".
  EXPECT_EQ(pick({{"name", "1.0.0"}, {"url", "single"}, {"signature", "s"}}), "single");
  // Build metadata does not count in the comparison, so 0.2.0+build.7 equals the running 0.2.0.
  // That is a valid manifest without an offer, and it gives an empty result, not an exception.
  EXPECT_FALSE(read_manifest({{"version", "0.2.0+build.7"}, {"url", "u"}, {"signature", "s"}}, "0.2.0"));
  // A malformed manifest throws even when a part the update could do without, such as the notes,
  // has the wrong type. In order: no signature, a version of two numbers, no version, a numeric
  // url, numeric notes.
  for (const Json& bad : std::vector<Json>{
           {{"version", "1.0.0"}, {"url", "single"}},
           {{"version", "1.0"}, {"url", "u"}, {"signature", "s"}},
           {{"url", "u"}, {"signature", "s"}},
           {{"version", "1.0.0"}, {"platforms", {{p, {{"url", 1}, {"signature", "s"}}}}}},
           {{"version", "1.0.0"}, {"notes", 3}, {"url", "u"}, {"signature", "s"}},
       })
    EXPECT_THROW(read_manifest(bad, "0.2.0"), std::runtime_error) << bad.dump();
}

TEST(UpdaterVersions, FollowSemanticVersionPrecedence) {
  // Numbers compare by value, so 0.10.0 follows 0.9.0 and beta.11 follows beta.2. A numeric
  // identifier ranks below a word, and a pre-release ranks below its release. The last major
  // number is 2 to the power of 64, one more than a 64-bit integer holds, so parsing into one
  // would break the order.
  const std::vector<std::string> ascending = {"0.2.0",         "0.9.0",
                                              "0.10.0",        "1.0.0-alpha",
                                              "1.0.0-alpha.1", "1.0.0-alpha.beta",
                                              "1.0.0-beta",    "1.0.0-beta.2",
                                              "1.0.0-beta.11", "1.0.0-rc.1",
                                              "1.0.0",         "1.0.1",
                                              "1.1.0",         "2.0.0",
                                              "10.0.0",        "18446744073709551616.0.0"};
  // Every pair is compared in both directions and each version with itself, which catches a
  // comparison that is right only between neighbours.
  for (size_t i = 0; i < ascending.size(); ++i)
    for (size_t j = 0; j < ascending.size(); ++j)
      EXPECT_EQ(compare_semver(ascending[i], ascending[j]), i < j   ? -1
                                                            : i > j ? 1
                                                                    : 0)
          << ascending[i] << " vs " << ascending[j];
  EXPECT_EQ(compare_semver("1.0.0+build.1", "1.0.0+other"), 0);
  for (const char* bad :
       {"", "1", "1.0", "01.0.0", "1.0.0-", "1.0.0-01", "v1.0.0", "1.0.0-a..b", "1.0.0+", "1.0.0 "})
    EXPECT_FALSE(is_semver(bad)) << bad;
}

TEST(UpdaterSettings, EndpointsDatesAndFolders) {
  // The last path segment has to be exactly latest.json: a query after it is accepted, while
  // pexa-latest.json and latest.json.bak are not. User information in the address and schemes
  // other than https are refused.
  for (auto [url, ok] :
       std::vector<std::pair<const char*, bool>>{{"https://updates.example.com/latest.json", true},
                                                 {"https://127.0.0.1:8443/latest.json?channel=stable", true},
                                                 {"http://updates.example.com/latest.json", false},
                                                 {"https://updates.example.com/pexa/latest.json", true},
                                                 {"https://updates.example.com/pexa-latest.json", false},
                                                 {"https://updates.example.com/latest.json.bak", false},
                                                 {"https://user@updates.example.com/latest.json", false},
                                                 {"file:///latest.json", false},
                                                 {"", false}})
    EXPECT_EQ(usable_endpoint(url), ok) << url;
  // A release built with an update key checks the address it was built with.
  EXPECT_TRUE(usable_endpoint(PEXA_UPDATE_ENDPOINT)) << PEXA_UPDATE_ENDPOINT;
  // The day is checked against the calendar, so February 29 passes in 2024 and fails in 2025.
  // Lower-case t and z and a leap second of 60 are allowed; a zone is required, and its hours need
  // two digits.
  for (auto [date, ok] : std::vector<std::pair<const char*, bool>>{{"2026-12-01T10:00:00Z", true},
                                                                   {"2026-12-01T10:00:00.123+02:00", true},
                                                                   {"2024-02-29t23:59:60z", true},
                                                                   {"2026-12-01", false},
                                                                   {"2026-13-01T10:00:00Z", false},
                                                                   {"2025-02-29T10:00:00Z", false},
                                                                   {"2026-12-01T24:00:00Z", false},
                                                                   {"2026-12-01T10:00:00", false},
                                                                   {"2026-12-01T10:00:00+2:00", false}})
    EXPECT_EQ(is_rfc3339(date), ok) << date;

  TempDir dir;
  const fs::path app = dir / "pexa";
  write_file(app / "pexa", "");
  // The program alone does not make an application folder: the marker has to be there and name
  // this platform. This keeps the updater from replacing a build tree or a folder made for another
  // system.
  EXPECT_FALSE(application_folder(app / "pexa"));
  write_file(app / kMarkerFile, "linux-other\n");
  EXPECT_FALSE(application_folder(app / "pexa"));
  write_file(app / kMarkerFile, platform_name() + "\n");
  EXPECT_EQ(application_folder(app / "pexa"), app);
}

TEST_F(UpdaterTest, AValidPackageReplacesTheFolderAndClearsAnOldStagingFolder) {
  // A staging folder left by an interrupted install.
  write_file(opt / ".pexa.update/package.tar.gz", "partial");
  const fs::path package = good_package();
  Updater u(settings());
  const std::int64_t handle =
      offer(u, package, sign(package, g->release_key, "pexa 0.3.0 " + platform_line()));
  u.install(handle);
  EXPECT_EQ(read_file(folder / "pexa"), "#!/bin/sh\necho new\n");
  EXPECT_EQ(read_file(folder / "export-engine/engine.js"), "new engine\n");
  EXPECT_EQ(read_file(folder / kMarkerFile), platform_line() + "\n");
  // A file that only the old release had is gone, so the folder was swapped and not merged with
  // the new one.
  EXPECT_FALSE(fs::exists(folder / "only-in-old"));
  EXPECT_EQ(fs::status(folder / "pexa").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(opt)) left.push_back(e.path().filename().string());
  // Only the application folder remains in opt: the stale staging folder, the install's own one
  // and any copy of the old release have been cleared away.
  EXPECT_EQ(left, std::vector<std::string>{"pexa"});
}

TEST_F(UpdaterTest, SetIdBitsAreDroppedAndInsideLinksKept) {
  const fs::path package = crafted("setuid");
  Updater u(settings());
  u.install(offer(u, package, sign(package, g->release_key, "pexa 0.3.0 " + platform_line())));
  struct stat st {};
  ASSERT_EQ(::lstat((folder / "helper").c_str(), &st), 0);
  // The mask 07777 covers the permission bits and the three special bits, so the result 0755 shows
  // that set-user-id was dropped while execution stayed allowed.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  ASSERT_EQ(::lstat((folder / "share").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07000, 0u);
  // Seen from share, the target ../pexa is the program inside the application folder, so the link
  // is allowed and kept as written.
  EXPECT_EQ(fs::read_symlink(folder / "share/link"), "../pexa");
}

TEST_F(UpdaterTest, AFailingInstallLeavesEveryFileAsItWas) {
  const std::string comment = "pexa 0.3.0 " + platform_line();
  // prepare publishes a package and sets the handle that install is then given; cap replaces the
  // size limit where a case needs a small one.
  struct Case {
    std::string name;
    std::function<void(Updater&, std::int64_t&)> prepare;
    std::uint64_t cap = kPackageMaxBytes;
  };
  std::vector<Case> cases = {
      {"another key",
       [&](Updater& u, std::int64_t& h) {
         auto p = good_package();
         h = offer(u, p, sign(p, g->other_key, comment));
       }},
      {"a corrupted package",
       [&](Updater& u, std::int64_t& h) {
         auto p = good_package();
         // Signed first and damaged afterwards: one bit of the middle byte is flipped, so the size
         // stays the same and only the signature can tell.
         auto sig = sign(p, g->release_key, comment);
         std::string bytes = read_file(p);
         bytes[bytes.size() / 2] ^= 0x20;
         write_file(p, bytes);
         h = offer(u, p, sig);
       }},
      {"a signature naming 0.1.0",
       [&](Updater& u, std::int64_t& h) {
         auto p = good_package();
         // The key and the bytes are right, but the signed comment names another version than the
         // manifest's 0.3.0. Without that comparison an older signed package could be installed as
         // the new release.
         h = offer(u, p, sign(p, g->release_key, "pexa 0.1.0 " + platform_line()));
       }},
      {"a malformed signature", [&](Updater& u, std::int64_t& h) { h = offer(u, good_package(), "AAAA"); }},
      {"a missing package",
       [&](Updater& u, std::int64_t& h) {
         auto p = good_package();
         h = offer(u, p, sign(p, g->release_key, comment));
         // Removed only after the check, so the offer stands and the failure comes from the
         // download.
         fs::remove(g->dir / "www/pkg.tar.gz");
       }},
      {"a length over the cap",
       [&](Updater& u, std::int64_t& h) {
         auto p = good_package();
         h = offer(u, p, sign(p, g->release_key, comment));
         // Announces a length one byte over the limit, while the real package is small.
         routes({{"/pkg.tar.gz", {{"length", kPackageMaxBytes + 1}}}});
       }},
      {"bytes over the cap",
       [&](Updater& u, std::int64_t& h) {
         auto p = good_package();
         h = offer(u, p, sign(p, g->release_key, comment));
         // 3 << 20 is 3145728 bytes against this case's cap of 1 << 20, or 1048576, so the limit
         // is passed while the body is being received.
         routes({{"/pkg.tar.gz", {{"stream", 3 << 20}}}});
       },
       1u << 20},
  };
  for (const char* kind : {"dotdot", "absolute", "link-outside", "link-chain", "link-chain-forward",
                           "repeated", "hardlink", "fifo", "device", "two-tops", "no-marker"})
    cases.push_back(
        {std::string("an entry: ") + kind, [&, kind = std::string(kind)](Updater& u, std::int64_t& h) {
           // These archives carry a valid signature with the right comment, so the refusal has to
           // come from what the archive contains.
           auto p = crafted(kind);
           h = offer(u, p, sign(p, g->release_key, comment));
         }});

  // Taken once for all cases, which share one application folder: a case that changed anything
  // would fail its own comparison and those after it.
  const std::string before = digest();
  for (const auto& c : cases) {
    // Clears the previous case's route before prepare runs, since prepare may add its own.
    routes(Json::object());
    Settings s = settings();
    s.package_max_bytes = c.cap;
    Updater u(s);
    std::int64_t handle = 0;
    c.prepare(u, handle);
    EXPECT_THROW(u.install(handle), Failure) << c.name;
    EXPECT_EQ(digest(), before) << c.name;
    // Places outside the application folder where an entry with a climbing or absolute path, or
    // one written through a link, could have landed. The digest covers only opt, so they are
    // checked separately.
    EXPECT_FALSE(fs::exists(home / "outside")) << c.name;
    EXPECT_FALSE(fs::exists(home / "x") || fs::exists("/x")) << c.name;
  }
}

TEST_F(UpdaterTest, OneInstallAtATime) {
  const fs::path package = good_package();
  Updater u(settings());
  const std::int64_t handle =
      offer(u, package, sign(package, g->release_key, "pexa 0.3.0 " + platform_line()));
  routes({{"/pkg.tar.gz", {{"file", "pkg.tar.gz"}}}});
  // The first install stays under way, before its download, until the second has been refused.
  pexa::test::Signal started, refused;
  set_install_started_hook_for_tests([&] {
    // Raised inside the first install and then held there, so the second call is certain to meet
    // an install under way, without relying on timing.
    started.raise();
    refused.wait();
  });
  std::thread first([&] { u.install(handle); });
  started.wait();
  // Cleared before the second install: if that one were let in, its hook would wait for a signal
  // that this same thread raises only afterwards, and the test would hang.
  set_install_started_hook_for_tests(nullptr);
  EXPECT_THROW(u.install(handle), Failure);
  refused.raise();
  first.join();
  // The refusal did not disturb the first install, which finishes and replaces the program.
  EXPECT_EQ(read_file(folder / "pexa"), "#!/bin/sh\necho new\n");
}

// What killed runs left: a settings temporary file, an export engine folder and a joining clone's
// private folder of each ended process, and an install's staging folder. A process that ended but was not
// collected yet, and a thread (whose number kill() also accepts), count as ended; this process keeps its own.
TEST(StartUp, RemovesWhatEndedRunsLeftAndKeepsWhatRunningOnesUse) {
  TempDir dir;
  // The child ends at once. waitid with WNOWAIT waits for that but leaves it uncollected, so its
  // number stays taken and kill() would still accept it, until the waitpid after the clean-up.
  const pid_t zombie = ::fork();
  if (zombie == 0) ::_exit(0);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);
  std::promise<pid_t> tid;
  std::promise<void> done;
  // The thread sends its number and then waits until the clean-up is over. If it ended earlier,
  // its number would be free and the case of a living thread would not be tested.
  std::thread thread([&] {
    tid.set_value(static_cast<pid_t>(::gettid()));
    done.get_future().wait();
  });
  const std::string z = std::to_string(zombie), t = std::to_string(tid.get_future().get()),
                    me = std::to_string(::getpid());

  const fs::path config = dir.path() / "config", temp = dir.path() / "tmp", app = dir.path() / "opt" / "pexa";
  write_file(config / ("config.json"), "{}");
  write_file(config / (".config.json." + z + ".0.tmp"), "{");
  write_file(config / (".config.json." + t + ".3.tmp"), "{");
  write_file(config / (".config.json." + me + ".1.tmp"), "{");
  write_file(temp / ("pexa-engine-" + z + "-a1B2c3") / "fonts.conf", "x");
  write_file(temp / ("pexa-engine-" + me + "-d4E5f6") / "fonts.conf", "x");
  write_file(temp / "pexa-engine-Zz9Yy8" / "fonts.conf", "x");  // no owner in the name
  const fs::path companies = dir.path() / "data" / "companies";
  write_file(companies / (".pexa-clone-" + z + "-q1W2e3") / ".git" / "HEAD", "ref: refs/heads/main\n");
  write_file(companies / (".pexa-clone-" + me + "-r4T5y6") / ".git" / "HEAD", "ref: refs/heads/main\n");
  // A finished clone without the private prefix is a user's project and must survive, whichever
  // runs have ended.
  write_file(companies / "acme" / ".git" / "HEAD", "ref: refs/heads/main\n");
  write_file(app / "pexa", "#!/bin/sh\n");
  write_file(app / kMarkerFile, platform_name() + "\n");
  write_file(dir.path() / "opt" / ".pexa.update" / "package.tar.gz", "partial");

  // The temporary folder and the program path hold for the whole process, so both are saved and
  // restored for later tests. The value is copied because setenv may invalidate the pointer that
  // getenv returned.
  const char* old_tmp = std::getenv("TMPDIR");
  const std::string saved_tmp = old_tmp ? old_tmp : "";
  fs::path saved_program = program_path();
  ::setenv("TMPDIR", temp.c_str(), 1);
  set_program_path(app / "pexa");
  // Finds the engine folders through TMPDIR and the staging folder beside the program path, so
  // both have to be set before this call. The configuration and data folders are passed in.
  remove_leftovers_of_ended_runs(config, dir.path() / "data");
  set_program_path(std::move(saved_program));
  old_tmp ? ::setenv("TMPDIR", saved_tmp.c_str(), 1) : ::unsetenv("TMPDIR");
  done.set_value();
  thread.join();
  ::waitpid(zombie, nullptr, 0);

  EXPECT_FALSE(fs::exists(config / (".config.json." + z + ".0.tmp")));
  EXPECT_FALSE(fs::exists(config / (".config.json." + t + ".3.tmp")));
  EXPECT_TRUE(fs::exists(config / (".config.json." + me + ".1.tmp")));
  EXPECT_TRUE(fs::exists(config / "config.json"));
  EXPECT_FALSE(fs::exists(temp / ("pexa-engine-" + z + "-a1B2c3")));
  EXPECT_TRUE(fs::exists(temp / ("pexa-engine-" + me + "-d4E5f6")));
  // A folder whose name holds no process number cannot be assigned to an ended run, so it is kept.
  EXPECT_TRUE(fs::exists(temp / "pexa-engine-Zz9Yy8"));
  EXPECT_FALSE(fs::exists(companies / (".pexa-clone-" + z + "-q1W2e3")));
  EXPECT_TRUE(fs::exists(companies / (".pexa-clone-" + me + "-r4T5y6")));
  EXPECT_TRUE(fs::exists(companies / "acme"));
  EXPECT_FALSE(fs::exists(dir.path() / "opt" / ".pexa.update"));
  EXPECT_TRUE(fs::exists(app / "pexa"));
}

}  // namespace
}  // namespace pexa::app::updater
