/*
 * Runs commands by name with JSON payloads through the dispatcher and checks the Reply that comes
 * back: its kind, its text, or the exact wire text the page gets. ScopedHandler puts a test's own
 * handler behind a real command name, so a test can see which decoded arguments, caller and thread
 * reach a command, or that nothing reaches it at all. Tests use call to get a finished Reply;
 * those about name matching and threading pass their own callback to invoke_handler or
 * invoke_handler_on_lane. The host and the identity checker are set outside the fixture object,
 * which installs them per test and clears them afterwards.
 */
#include "commands/dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/error.h"
#include "commands/caller.h"
#include "fake_host.h"
#include "platform/runtime.h"
#include "shell/settings.h"

using namespace pexa;
using namespace pexa::cmd;
using pexa::testing::call;
using pexa::testing::ScopedHandler;
using pexa::testing::ScopedRecordReader;

namespace {

// The installed host pointer and the checker made by caller_with_role both refer to members of
// this object, so TearDown has to clear them before those members are destroyed.
class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The path is only named here, not created. Tests that read settings first therefore start
    // with no settings file.
    host_.config = dir_.path() / "config";
    app::set_host(&host_);
  }
  void TearDown() override {
    set_identity_checker(nullptr);
    app::set_host(nullptr);
  }
  // A caller check that answers `role` and counts its calls.
  void caller_with_role(std::string role) {
    // The role is copied into the lambda because the parameter is gone by the time a command runs.
    // The second Caller field is what a handler gets back from a.caller<std::string>(), for
    // example "signer:author" for the role "author".
    set_identity_checker([this, role](const std::filesystem::path& repo) {
      ++checks_;
      checked_repo_ = repo;
      return Caller{RoleWord::read(role), std::string("signer:" + role)};
    });
  }
  // Uses EXPECT rather than ASSERT because gtest's fatal checks cannot be used in a function that
  // returns a value. A reply of the wrong kind is reported with its JSON and the test carries on
  // with its text.
  static std::string rejection(const Reply& r) {
    EXPECT_EQ(r.kind, Reply::Kind::Rejection) << r.json.dump();
    return r.text();
  }

  pexa::testing::TempDir dir_;
  pexa::testing::FakeHost host_;
  std::atomic<int> checks_{0};
  // Holds just the folder of the latest check, as the checker overwrites it each time.
  std::filesystem::path checked_repo_;
};

// Counts runs of a command and answers null.
struct Counter {
  // Shared with the handlers, which take their own reference. That keeps the count alive even when
  // the Counter is a temporary, as in Counter().handler().
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);
  Handler handler() const {
    auto r = runs;
    return [r](const Args&) -> Answer {
      ++*r;
      return Json(nullptr);
    };
  }
  int count() const { return *runs; }
};

TEST_F(DispatcherTest, CoreVersionAnswersTheVersionText) {
  Reply r = call("core_version");
  ASSERT_EQ(r.kind, Reply::Kind::Json);
  // Compared literally, so a change of the version text has to be made here too.
  EXPECT_EQ(r.json, Json("0.2.0"));
}

TEST_F(DispatcherTest, OnlyExactNamesMatch) {
  // Near misses: other case, surrounding whitespace, one letter short, other separators, a
  // trailing newline, the empty name and a long name that begins with a real one.
  for (std::string name :
       {"Core_version", "core_version ", " core_version", "core_versio", "CORE_VERSION", "syncNow",
        "sync-now", "sync_now\n", "", "x", "sync_now_please_and_thank_you_now"}) {
    SCOPED_TRACE(name);
    bool responded = false;
    // False means the name was left unhandled. The callback must then stay silent, or the request
    // could be answered twice.
    EXPECT_FALSE(invoke_handler(name, Payload{Json::object()}, [&](Reply) { responded = true; }));
    EXPECT_FALSE(responded);
    // For the empty name this check holds trivially, since find("") gives 0.
    EXPECT_NE(not_found_text(name).find(name), std::string::npos);
  }
  // The answer comes from a runtime task; waiting for it keeps the process from ending under it.
  std::latch answered(1);
  // The payload lacks repoPath, so the answer is a rejection, yet the result is true: it tells
  // that the name matched, not that the command succeeded.
  EXPECT_TRUE(invoke_handler("sync_now", Payload{Json::object()}, [&](Reply) { answered.count_down(); }));
  answered.wait();
}

TEST_F(DispatcherTest, IntegerArgumentIsCheckedBeforeAnythingRuns) {
  Counter approve;
  ScopedHandler bound("approve_document", approve.handler());
  caller_with_role("approver");
  Json base = {{"repoPath", "/r"}, {"docPath", "/r/POL-001.md"}};
  struct Case {
    const char* name;
    Json signed_at;  // null: key left out
    const char* reason;
  };
  // The i64 limit is tested one step past its end: 1 << 63 is 9223372036854775808, while the
  // largest signed value is 9223372036854775807. The Json holds it as an unsigned number, so the
  // decoder has to notice the range itself.
  for (const Case& c : std::vector<Case>{
           {"missing", nullptr, "missing required key signedAt"},
           {"digits as text", "123", "string \"123\""},
           {"fraction", 1.5, "floating point"},
           {"beyond i64", Json(std::uint64_t(1) << 63), "integer `9223372036854775808`"},
           {"bool", true, "boolean"},
           {"list", Json::array(), "sequence"},
       }) {
    SCOPED_TRACE(c.name);
    Json payload = base;
    if (!c.signed_at.is_null()) payload["signedAt"] = c.signed_at;
    std::string text = rejection(call("approve_document", payload));
    EXPECT_NE(text.find("`signedAt`"), std::string::npos) << text;
    EXPECT_NE(text.find("approve_document"), std::string::npos) << text;
    EXPECT_NE(text.find(c.reason), std::string::npos) << text;
    // Compares the first position of each name in the text, which pins the wording order of the
    // message.
    EXPECT_LT(text.find("signedAt"), text.find("approve_document")) << "key first, then command";
  }
  // Tested outside the loop because a null in the table already means that the key is left out. A
  // null for a required key is refused like a missing one.
  Json null_payload = base;
  null_payload["signedAt"] = nullptr;
  EXPECT_NE(rejection(call("approve_document", null_payload)).find("signedAt"), std::string::npos);
  EXPECT_EQ(approve.count(), 0);
  EXPECT_EQ(checks_, 0) << "no caller check before the arguments are decoded";

  // Zero and negative numbers pass: decoding asks for a 64-bit integer and puts no further limit
  // on the value.
  for (const Json& ok : {Json(1700000000), Json(-5), Json(0)}) {
    Json payload = base;
    payload["signedAt"] = ok;
    EXPECT_EQ(call("approve_document", payload).kind, Reply::Kind::Json);
  }
  // Three runs from the three good payloads, none from the seven refused ones before them.
  EXPECT_EQ(approve.count(), 3);
  EXPECT_EQ(checked_repo_, "/r");
}

TEST_F(DispatcherTest, OptionalArgumentsAbsentOrNullAreNone) {
  caller_with_role("author");
  // The reader turns the JSON value into a std::any holding a std::string, so the handler must ask
  // for the same type with a.record<std::string>. An object without "due" would give an empty
  // string, which is still different from an absent record.
  ScopedRecordReader facts("RecordFacts", [](const Json& v) -> std::any {
    // The text of this exception ends up in the rejection, where the bad_facts check below looks
    // for it.
    if (!v.is_object()) throw std::invalid_argument(invalid_type_text(v, "struct RecordFacts"));
    return v.value("due", std::string());
  });
  std::vector<std::pair<std::optional<std::string>, std::optional<std::string>>> seen;
  ScopedHandler bound("save_document", [&](const Args& a) -> Answer {
    seen.emplace_back(a.opt_text("process"), a.record<std::string>("facts"));
    EXPECT_EQ(a.text_list("addresses"), (std::vector<std::string>{"4.1", "7.5"}));
    EXPECT_EQ(a.path("docPath"), "/r/PRO-001.md");
    EXPECT_EQ(*a.caller<std::string>(), "signer:author");
    return Json(nullptr);
  });
  Json base = {
      {"repoPath", "/r"}, {"docPath", "/r/PRO-001.md"}, {"body", "x"}, {"addresses", {"4.1", "7.5"}}};
  Json with_nulls = base;
  with_nulls["process"] = nullptr;
  with_nulls["facts"] = nullptr;
  Json with_values = base;
  with_values["process"] = "Sales";
  with_values["facts"] = {{"due", "2025-01-01"}};
  with_values["unknown"] = {1, 2, 3};  // extra keys are ignored
  // The order of this list fixes the indexes into seen: 0 for absent keys, 1 for nulls, 2 for
  // values.
  for (const Json& p : {base, with_nulls, with_values})
    EXPECT_EQ(call("save_document", p).json, Json(nullptr));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(std::optional<std::string>(), std::optional<std::string>()));
  // An explicit null must look the same to the handler as a key that was left out.
  EXPECT_EQ(seen[1], seen[0]);
  EXPECT_EQ(seen[2],
            std::make_pair(std::optional<std::string>("Sales"), std::optional<std::string>("2025-01-01")));

  // A string where the record needs an object. Being optional excuses absence or null, not a value
  // of the wrong type.
  Json bad_facts = base;
  bad_facts["facts"] = "due";
  std::string text = rejection(call("save_document", bad_facts));
  EXPECT_NE(text.find("`facts`"), std::string::npos) << text;
  EXPECT_NE(text.find("expected struct RecordFacts"), std::string::npos) << text;
}

TEST_F(DispatcherTest, KeysAreTakenExactlyAsDeclared) {
  Counter open, offboard, exporter;
  ScopedHandler a("open_repository", open.handler());
  ScopedHandler b("offboard_account", offboard.handler());
  ScopedHandler c("export_pdf", exporter.handler());
  // The counting handler never looks at the record, so any value will do. The reader just has to
  // accept the object.
  ScopedRecordReader strings("ExportStrings", [](const Json&) -> std::any { return 0; });
  caller_with_role("admin");
  Json offboard_args = {{"repoPath", "/r"}, {"email", "a@b.c"}, {"name", "A"}, {"effective", "2025-01-01"}};
  Json export_args = {{"docPath", "/r/POL-001.md"}, {"strings", Json::object()}, {"fileName", "x.pdf"}};
  struct Case {
    const char* name;
    Json payload;
    const char* missing;  // nullptr: runs
  };
  // Near-equivalent keys do not stand in for one another: open_repository wants "path" and refuses
  // "repoPath". A missing boolean is refused too rather than read as false, while the optional
  // accountId may be null.
  std::vector<Case> cases = {
      {"open_repository", {{"repoPath", "/r"}}, "path"},
      {"open_repository", {{"path", "/r"}}, nullptr},
      {"offboard_account", offboard_args, "forCause"},
      {"offboard_account",
       [&] {
         Json j = offboard_args;
         j["forCause"] = false;
         return j;
       }(),
       nullptr},
      {"offboard_account",
       [&] {
         Json j = offboard_args;
         j["forCause"] = true;
         j["accountId"] = nullptr;
         return j;
       }(),
       nullptr},
      {"export_pdf", export_args, "diagrams"},
      {"export_pdf",
       [&] {
         Json j = export_args;
         j["diagrams"] = Json::array();
         return j;
       }(),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.payload.dump());
    Reply r = call(c.name, c.payload);
    if (c.missing) {
      EXPECT_NE(rejection(r).find("missing required key " + std::string(c.missing)), std::string::npos)
          << r.text();
    } else {
      EXPECT_EQ(r.kind, Reply::Kind::Json) << r.text();
    }
  }
  // Four of the seven cases run: one open, two offboardings and one export. The other three each
  // lack a required key.
  EXPECT_EQ(open.count(), 1);
  EXPECT_EQ(offboard.count(), 2);
  EXPECT_EQ(exporter.count(), 1);
}

TEST_F(DispatcherTest, CommandsWithoutRequiredArgumentsTakeAnyPayload) {
  host_.files = std::nullopt;  // the dialog is cancelled
  for (const char* name : {"core_version", "connected_repo", "app_locale", "pick_import_files"}) {
    // Covers an object, a list, a number, null and raw bytes. A command that requires nothing must
    // not fail on the shape of a payload it does not need.
    for (const Payload& p : {Payload{Json::object()}, Payload{Json::array({1})}, Payload{Json(7)},
                             Payload{Json(nullptr)}, Payload{Json(nullptr), true}}) {
      SCOPED_TRACE(std::string(name) + " " + p.json.dump());
      EXPECT_EQ(call(name, p.json, p.is_bytes).kind, Reply::Kind::Json);
    }
  }
  // Whatever is required cannot be found in a payload that is not an object, or in raw bytes.
  EXPECT_NE(rejection(call("read_body", Json::array({"path"}))).find("missing required key path"),
            std::string::npos);
  // The third argument marks the payload as raw bytes, and the message has to say so instead of
  // just reporting a missing key.
  EXPECT_NE(rejection(call("read_body", nullptr, true)).find("bytes"), std::string::npos);
}

TEST_F(DispatcherTest, FailuresFollowTheErrorConvention) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string wire;  // the reply as the page receives it
  };
  // What reaches the page depends on how the failure was raised. Text given to fail() and the
  // what() of a foreign exception are withheld, so detail is null; text set through with_shown or
  // carried by a Rejection goes out. Rejection text is split at the colon: "provider_denied:403
  // Forbidden" becomes code provider_denied with detail "403 Forbidden", and "provider_error:"
  // keeps an empty string as detail, distinct from null.
  for (const Case& c : std::vector<Case>{
           {"core error carries no detail",
            [] { fail(ErrorKind::KeyStorageFailed, "org.freedesktop.Secret.Error.IsLocked"); },
            R"({"err":{"code":"key_storage_failed","detail":null}})"},
           {"core error kind 0", [] { fail(ErrorKind::NotInGitRepo); },
            R"({"err":{"code":"not_in_git_repo","detail":null}})"},
           {"the last core error kind", [] { fail(ErrorKind::RepositoryReadOnly); },
            R"({"err":{"code":"repository_read_only","detail":null}})"},
           {"a core error's text for the person is its detail",
            [] { throw CoreError(ErrorKind::ForeignLock, "inner").with_shown("/c/.git/index.lock"); },
            R"({"err":{"code":"foreign_lock","detail":"/c/.git/index.lock"}})"},
           {"a refusal with a detail",
            [] { throw Rejection(RejectionCode::ProviderDenied, "403: Forbidden"); },
            R"({"err":{"code":"provider_denied","detail":"403: Forbidden"}})"},
           {"a refusal's text read into code and detail",
            [] { throw Rejection("provider_denied:403 Forbidden"); },
            R"({"err":{"code":"provider_denied","detail":"403 Forbidden"}})"},
           {"an empty detail stays", [] { throw Rejection("provider_error:"); },
            R"({"err":{"code":"provider_error","detail":""}})"},
           {"a code outside the table as it came", [] { throw Rejection("backend_status_503"); },
            R"({"err":{"code":"backend_status_503","detail":null}})"},
           {"free text passed on is the detail", [] { throw Rejection("error decoding response body"); },
            R"({"err":{"code":"command_failed","detail":"error decoding response body"}})"},
           {"anything else is a general failure", [] { throw std::runtime_error("secret detail"); },
            R"({"err":{"code":"command_failed","detail":null}})"},
       }) {
    SCOPED_TRACE(c.name);
    // The same failure is raised behind a synchronous and an asynchronous command, since both
    // paths must turn it into identical wire text. Capturing c by reference works because both
    // bindings end with the loop pass.
    ScopedHandler sync_bound("list_signers", [&](const Args&) -> Answer {
      c.fail();
      return Json(nullptr);
    });
    ScopedHandler async_bound("sync_now", [&](const Args&) -> Answer {
      c.fail();
      return Json(nullptr);
    });
    // Compared as text, so key order and the explicit null detail are part of what is checked.
    EXPECT_EQ(wire_text(call("list_signers", {{"repoPath", "/r"}})), c.wire);
    EXPECT_EQ(wire_text(call("sync_now", {{"repoPath", "/r"}})), c.wire);
  }
  // An argument that does not read names its code, the reason being the detail.
  EXPECT_EQ(wire_text(call("read_body", Json::object())),
            R"({"err":{"code":"invalid_arguments","detail":"invalid args `path` for command `read_body`: )"
            R"(command read_body missing required key path"}})");
}

TEST_F(DispatcherTest, CallerChecksInOrder) {
  Counter role, release;
  ScopedHandler a("set_signer_role", role.handler());
  ScopedHandler b("release_document", release.handler());
  Json role_args = {{"repoPath", "/r"}, {"publicKey", "ssh-ed25519 AAAA"}, {"role", "admin"}};
  Json release_args = {
      {"repoPath", "/r"}, {"docPath", "/r/POL-001.md"}, {"releasedOn", "2025-01-01"}, {"signedAt", 1}};

  // Before the signing work installs its check, checked commands are not available.
  EXPECT_EQ(rejection(call("set_signer_role", role_args)), "not_available");

  // A Rejection thrown by the checker becomes the answer unchanged, ahead of any role check.
  set_identity_checker([](const std::filesystem::path&) -> Caller { throw Rejection("no_identity"); });
  EXPECT_EQ(rejection(call("set_signer_role", role_args)), "no_identity");
  EXPECT_EQ(rejection(call("release_document", release_args)), "no_identity");
  // A core error thrown by the checker is answered with its code, as if the command itself had
  // failed.
  set_identity_checker([](const std::filesystem::path&) -> Caller { fail(ErrorKind::FrontmatterInvalid); });
  EXPECT_EQ(rejection(call("set_signer_role", role_args)), "frontmatter_invalid");

  // An empty answer means that the command ran.
  struct Case {
    const char* role;
    const char* manage;   // answer of set_signer_role
    const char* release;  // answer of release_document
  };
  // An approver may release but not manage roles, and an admin may do both. "Admin" fails on both
  // counts because role words are matched with their case, and so does an empty role.
  for (const Case& c : std::vector<Case>{{"approver", "cannot_manage", ""},
                                         {"admin", "", ""},
                                         {"reviewer", "cannot_manage", "cannot_release"},
                                         {"Admin", "cannot_manage", "cannot_release"},
                                         {"", "cannot_manage", "cannot_release"}}) {
    SCOPED_TRACE(c.role);
    caller_with_role(c.role);
    Reply m = call("set_signer_role", role_args);
    Reply r = call("release_document", release_args);
    EXPECT_EQ(m.kind == Reply::Kind::Rejection ? m.text() : "", c.manage);
    EXPECT_EQ(r.kind == Reply::Kind::Rejection ? r.text() : "", c.release);
  }
  // Set by the table alone: the admin case runs set_signer_role, the approver and admin cases run
  // release_document. The refused calls before it add nothing.
  EXPECT_EQ(role.count(), 1);
  EXPECT_EQ(release.count(), 2);

  // new_document names its repository folder "path".
  ScopedHandler n("new_document", Counter().handler());
  caller_with_role("author");
  Json doc = {
      {"path", "/company"}, {"docType", "POL"}, {"title", "T"}, {"created", "2025-01-01"}, {"locale", "en"}};
  EXPECT_EQ(call("new_document", doc).kind, Reply::Kind::Json);
  // The checker was given the value of "path", so the folder to check follows the command's own
  // key and not a fixed "repoPath".
  EXPECT_EQ(checked_repo_, "/company");
}

// A path ends at its first NUL byte for the operating system; such a path never reaches a command.
TEST_F(DispatcherTest, PathArgumentsWithANulByteAreRefusedBeforeAnythingRuns) {
  Counter open, stat, version;
  ScopedHandler a("open_repository", open.handler());
  ScopedHandler b("stat_import_files", stat.handler());
  ScopedHandler c("start_new_version", version.handler());
  caller_with_role("author");
  // The length is given explicitly because construction from a plain literal would stop at the NUL
  // and leave "repo". It counts 4 letters, the NUL and 10 more characters, 15 in all.
  const std::string nul("repo\0/../../etc", 15);
  struct Case {
    const char* name;
    Json payload;
    const char* key;
  };
  // Covers a single path, one bad entry in a list after a good one, and a path beside other valid
  // arguments. One bad entry refuses the whole call.
  for (const Case& k : std::vector<Case>{
           {"open_repository", {{"path", nul}}, "`path`"},
           {"stat_import_files", {{"paths", {"/tmp/a.md", nul}}}, "`paths`"},
           {"start_new_version",
            {{"repoPath", "/r"},
             {"docPath", std::string("POL-001.md\0x", 12)},
             {"bump", "Minor"},
             {"created", "x"}},
            "`docPath`"},
       }) {
    SCOPED_TRACE(k.name);
    std::string text = rejection(call(k.name, k.payload));
    EXPECT_NE(text.find(k.key), std::string::npos) << text;
    EXPECT_NE(text.find("NUL"), std::string::npos) << text;
  }
  EXPECT_EQ(open.count() + stat.count() + version.count(), 0);
  // A checker is installed, so zero shows that the refusal comes before the caller check as well.
  EXPECT_EQ(checks_, 0);
  // Text arguments are not paths and keep whatever they hold.
  ScopedHandler d("render_markdown", [](const Args& a) -> Answer { return Json(a.text("markdown").size()); });
  // A size of 3 proves that the text was not cut at its NUL, which would have given 1.
  EXPECT_EQ(call("render_markdown", {{"markdown", std::string("a\0b", 3)}}).json, Json(3));
  EXPECT_EQ(call("open_repository", {{"path", "/r"}}).kind, Reply::Kind::Json);
  EXPECT_EQ(open.count(), 1);
}

TEST_F(DispatcherTest, UnboundCommandsAreNotAvailable) {
  // A null handler leaves the command name known but with nothing to run. The arguments below are
  // valid, so the missing handler is the sole reason for the refusal.
  ScopedHandler unbound("list_signers", nullptr);
  EXPECT_EQ(rejection(call("list_signers", {{"repoPath", "/r"}})), "not_available");
}

TEST_F(DispatcherTest, SyncRunsOnTheCallingThreadAsyncOnTheRuntime) {
  // Written inside the handlers and read after call has returned with their replies, so the writes
  // come first even when made on a worker thread.
  std::thread::id sync_thread, async_thread;
  bool async_on_worker = false;
  ScopedHandler a("list_signers", [&](const Args&) -> Answer {
    sync_thread = std::this_thread::get_id();
    return Json::array();
  });
  ScopedHandler b("sync_now", [&](const Args&) -> Answer {
    async_thread = std::this_thread::get_id();
    async_on_worker = rt::on_worker_thread();
    return Json::object();
  });
  call("list_signers", {{"repoPath", "/r"}});
  call("sync_now", {{"repoPath", "/r"}});
  EXPECT_EQ(sync_thread, std::this_thread::get_id());
  EXPECT_NE(async_thread, std::this_thread::get_id());
  EXPECT_TRUE(async_on_worker);

  // The dispatcher gives back "handled" before an async argument failure is answered.
  auto reply = std::make_shared<std::promise<Reply>>();
  EXPECT_TRUE(invoke_handler("sync_now", Payload{Json::object()}, [reply](Reply r) { reply->set_value(r); }));
  std::string text = reply->get_future().get().text();
  EXPECT_NE(text.find("missing required key repoPath"), std::string::npos) << text;
}

// The window's way in: a synchronous command leaves the calling thread (which paints the window)
// at once, yet synchronous commands still run one at a time in the order called.
TEST_F(DispatcherTest, SyncOnTheLaneLeavesTheCallerAndKeepsTheOrder) {
  std::mutex lock;
  std::vector<std::string> ran;
  std::set<std::thread::id> threads;
  std::atomic<int> running{0}, most{0};
  // Holds the first command inside its handler until the test lets go, which gives the later calls
  // every chance to overtake or overlap it.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ScopedHandler bound("list_signers", [&](const Args& a) -> Answer {
    // Counts the handlers inside at this moment, and most keeps the highest count seen. Two
    // commands overlapping would leave it at 2.
    const int now = ++running;
    most = std::max(most.load(), now);
    if (a.path("repoPath") == "/first") released.wait();
    {
      std::lock_guard g(lock);
      ran.push_back(a.path("repoPath").string());
      threads.insert(std::this_thread::get_id());
    }
    --running;
    return Json::array();
  });
  // Kept in call order, so replies[0] belongs to the command that is being held.
  std::vector<std::future<Reply>> replies;
  for (const char* repo : {"/first", "/second", "/third"}) {
    auto reply = std::make_shared<std::promise<Reply>>();
    replies.push_back(reply->get_future());
    EXPECT_TRUE(invoke_handler_on_lane("list_signers", Payload{Json{{"repoPath", repo}}},
                                       [reply](Reply r) { reply->set_value(std::move(r)); }));
  }
  // Handed over and not waited for: the first call is still held, and counts as running.
  EXPECT_EQ(replies[0].wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  EXPECT_TRUE(async_commands_running());
  // Must come before the replies are collected, because r.get() on the held call would otherwise
  // wait forever.
  release.set_value();
  for (auto& r : replies) EXPECT_EQ(r.get().json, Json::array());
  EXPECT_EQ(ran, (std::vector<std::string>{"/first", "/second", "/third"}));
  EXPECT_EQ(most.load(), 1);
  // One thread served all three calls, and the next check shows that it was not the caller's.
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
  // Names that match no command are still left to the framework.
  EXPECT_FALSE(invoke_handler_on_lane("list_signer", Payload{Json::object()}, [](Reply) {}));
}

// Far more concurrent calls than worker threads, each holding a blocking job until all of them
// have started: only pools that grow while jobs block let every call answer.
TEST_F(DispatcherTest, ConcurrentAsyncCallsAllAnswer) {
  // With 8 hardware threads this makes 32 calls. The lower bound of 2 covers hardware_concurrency
  // returning 0, which the standard allows when the number is unknown, and then gives 8 calls.
  const int n = 4 * static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
  std::latch all_in(n);
  ScopedHandler bound("discard_remote_draft", [&](const Args& a) -> Answer {
    return rt::blocking([&] {
      // No job gets past this point until all n have arrived. A pool with fewer than n threads for
      // blocking jobs would show up as a hang here, not as a failed check.
      all_in.arrive_and_wait();
      return Json(a.text("docId"));
    });
  });
  std::vector<std::future<Reply>> replies;
  for (int i = 0; i < n; ++i) {
    // Each call needs a thread of its own because it waits for its reply. Made one after another,
    // the first would block before the others had started.
    replies.push_back(std::async(std::launch::async, [i] {
      return call("discard_remote_draft", {{"repoPath", "/r"}, {"docId", "POL-" + std::to_string(i)}});
    }));
  }
  // Each reply is matched with its own docId, so answers swapped between concurrent calls would be
  // noticed too.
  for (int i = 0; i < n; ++i) EXPECT_EQ(replies[i].get().json, Json("POL-" + std::to_string(i)));
}

TEST_F(DispatcherTest, ReadImportFileAnswersBytesOthersJson) {
  std::filesystem::path file = dir_.path() / "a.bin";
  // Starts with a NUL and holds 0xff, which is not valid UTF-8, so any detour through C strings or
  // JSON text would show. The explicit length is 3 bytes plus the 5 of " text".
  std::string content("\x00\x01\xff text", 8);
  // The temporary stream closes at the end of this statement, so the content is on disk before the
  // command reads it.
  std::ofstream(file, std::ios::binary) << content;
  Reply r = call("read_import_file", {{"path", file.string()}});
  ASSERT_EQ(r.kind, Reply::Kind::Bytes);
  EXPECT_EQ(std::string(r.bytes.begin(), r.bytes.end()), content);
  ScopedHandler acts("abandon_draft", Counter().handler());
  // A null answer stays JSON; it does not turn into an empty byte reply.
  Reply null_answer = call("abandon_draft", {{"repoPath", "/r"}, {"docId", "POL-001"}});
  ASSERT_EQ(null_answer.kind, Reply::Kind::Json);
  EXPECT_TRUE(null_answer.json.is_null());
}

// The shell's own commands on the settings file.
TEST_F(DispatcherTest, LanguageAndLastRepositoryFromTheSettingsFile) {
  // With no settings file yet, both values read as null rather than as an error.
  EXPECT_TRUE(call("app_locale").json.is_null());
  EXPECT_TRUE(call("connected_repo").json.is_null());
  EXPECT_EQ(call("set_app_locale", {{"locale", "de"}}).json, Json(nullptr));
  EXPECT_TRUE(std::filesystem::exists(host_.config / "config.json"));
  EXPECT_EQ(call("app_locale").json, Json("de"));
  // The shape alone counts, so the made-up "xx" and the empty string are kept. The last value has
  // 35 characters (10+1+10+1+10+1+2), while 36 letters are refused below.
  for (const char* stored : {"xx", "", "de-CH", "zh-Hant-TW", "abcdefghij-abcdefghij-abcdefghij-ab"}) {
    EXPECT_EQ(call("set_app_locale", {{"locale", stored}}).json, Json(nullptr)) << stored;
    EXPECT_EQ(call("app_locale").json, Json(stored));
  }
  // These are refused while the argument is decoded, so the message names the key instead of
  // saying "not a language tag".
  for (Json bad : {Json(nullptr), Json(5)}) {
    EXPECT_NE(rejection(call("set_app_locale", {{"locale", bad}})).find("`locale`"), std::string::npos);
  }
  // Only the shape of a language tag is stored; anything else is refused and the settings stay.
  ASSERT_FALSE(app::update_config(host_.config, [](app::AppConfig& c) { c.repo_path = "/company"; }));
  for (std::string bad : {std::string(" fr "), std::string("de_CH"), std::string(36, 'a'),
                          std::string(1 << 20, 'a'), std::string("de\n"), std::string("d\u00e9")}) {
    // A failure prints the size and not the text, since one of these values is 1048576 characters
    // long.
    EXPECT_EQ(rejection(call("set_app_locale", {{"locale", bad}})), "not a language tag") << bad.size();
  }
  // The last accepted tag has survived both the refused calls and the separate update of
  // repo_path.
  EXPECT_EQ(call("app_locale").json, Json("abcdefghij-abcdefghij-abcdefghij-ab"));
  EXPECT_EQ(call("connected_repo").json, Json("/company"));

  // The last repository is answered whether or not it still exists.
  ASSERT_FALSE(app::update_config(host_.config, [](app::AppConfig& c) { c.repo_path = "/gone/company"; }));
  EXPECT_EQ(call("connected_repo").json, Json("/gone/company"));
}

TEST_F(DispatcherTest, SetAppLocaleAnswersACodeWhenTheSettingsCannotBeWritten) {
  std::ofstream(dir_.path() / "file") << "x";
  // A regular file stands where a parent folder would have to be, so creating the folder fails
  // whatever rights the test runs with.
  host_.config = dir_.path() / "file" / "config";  // a folder that can never be created
  EXPECT_EQ(rejection(call("set_app_locale", {{"locale", "de"}})), "settings_write_failed");
  // Reading stays quiet where writing fails: settings that cannot be reached answer null, as on a
  // first start.
  EXPECT_TRUE(call("app_locale").json.is_null());
}

}  // namespace
