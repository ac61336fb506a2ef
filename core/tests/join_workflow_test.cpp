#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "accounts/join.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"

namespace fs = std::filesystem;
using namespace pexa;
using namespace pexa::accounts;

namespace {

// The service as far as a join that stops before the clone asks it: the account and the
// credential. Anything later is a fault of the order of the steps.
struct FakeService : JoinService {
  AccountInfo who;
  std::optional<RepositoryCredential> credential;
  AccountInfo account() override { return who; }
  std::optional<RepositoryCredential> repository_credential() override { return credential; }
  IdentityAttestation register_key(std::string_view, const std::string&) override {
    ADD_FAILURE() << "a device key was registered";
    return {};
  }
  void require_allowed_binding(const OpenedRepository&) override {
    ADD_FAILURE() << "the binding was checked";
  }
};

// Every step on the calling thread; a started step runs at once and keeps its failure for finish.
struct InlineSteps : Steps {
  struct Done : StartedStep {
    std::exception_ptr failure;
    bool running() const override { return true; }
    void finish(ErrorKind) override {
      if (failure) std::rethrow_exception(std::exchange(failure, nullptr));
    }
  };
  void run(ErrorKind, const std::function<void()>& job) override { job(); }
  void run_locked(const OpenedRepository&, const std::function<void()>& job) override { job(); }
  std::unique_ptr<StartedStep> start(std::function<void()> job) override {
    auto done = std::make_unique<Done>();
    try {
      job();
    } catch (...) {
      done->failure = std::current_exception();
    }
    return done;
  }
};

}  // namespace

// A join that cannot go on stops with its code before anything is cloned or enrolled, and leaves
// the companies folder as it found it.
TEST(JoinWorkflow, StopsBeforeTheCloneWithItsCode) {
  struct Case {
    const char* what;
    std::string name;
    std::optional<RepositoryCredential> credential;
    bool folder_taken;
    std::string_view code;
  };
  const RepositoryCredential good{"https://git.acme.test/handbook.git", "bot", "s3cret"};
  const Case cases[] = {
      {"the company has no shared credential", "Bo", std::nullopt, false, "no_credential"},
      {"an address in clear", "Bo", RepositoryCredential{"http://git.acme.test/h.git", "bot", "s"}, false,
       "remote_url_invalid"},
      {"user information in the address", "Bo",
       RepositoryCredential{"https://bo@git.acme.test/h.git", "bot", "s"}, false, "remote_url_invalid"},
      {"an address without a host", "Bo", RepositoryCredential{"https:///h.git", "bot", "s"}, false,
       "remote_url_invalid"},
      {"a name with a hidden character", "Bo\u200b", good, false, "name_invalid"},
      {"the company's folder holds something else", "Bo", good, true, "join_folder_exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir data;
    const fs::path companies = data / "companies";
    if (c.folder_taken) fs::create_directories(companies / "acme");
    FakeService service;
    service.who = {c.name, "bo@acme.test", Role::Author, "c1", "Acme", 0};
    service.credential = c.credential;
    InlineSteps steps;
    bool enrolled = false;
    const JoinRequest request{companies, "2026-12-17", [&](const std::string&) { enrolled = true; }};
    try {
      join_company(request, service, steps);
      ADD_FAILURE() << "joined";
    } catch (const CoreError& e) {
      EXPECT_EQ(e.code(), c.code);
    }
    EXPECT_FALSE(enrolled);
    if (c.folder_taken) {
      EXPECT_TRUE(fs::is_empty(companies / "acme"));
    } else {
      EXPECT_FALSE(fs::exists(companies));
    }
  }
}
