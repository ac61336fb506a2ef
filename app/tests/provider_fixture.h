// The fixture of the GitLab tests: the accounts fixture plus an empty connection cache, the
// repository's remote on a GitLab listener of the fakes (self-managed unless a test says
// otherwise) and helpers to store a connection and read what GitLab received.
#pragma once

#include <stdlib.h>

#include "accounts_fixture.h"
#include "provider/connection.h"
#include "provider/endpoints.h"
#include "provider_commands/gitlab.h"

namespace pexa::testing {

namespace provider = pexa::provider;

class ProviderTest : public AccountsTest {
 protected:
  void SetUp() override {
    AccountsTest::SetUp();
    provider::reset_connection_cache_for_tests();
    ::unsetenv("PEXA_TEST_NOW_S");
    ::unsetenv("PEXA_GITLAB_CLIENT_ID");
  }
  void TearDown() override {
    ::unsetenv("PEXA_TEST_NOW_S");
    provider::reset_connection_cache_for_tests();
    AccountsTest::TearDown();
  }
  std::string host(bool hosted = false) { return fakes().gitlab_host(hosted); }
  void set_remote(const std::string& url) { pexa::set_remote_url(repo_, url); }
  void gitlab_remote(std::string_view project = "group/project", bool hosted = false) {
    set_remote(fakes().gitlab_remote(project, hosted));
  }
  void connect_pat(const std::string& token, bool hosted = false) {
    provider::store_provider_connection({host(hosted), "ann", "pat", token, std::nullopt, std::nullopt});
    fakes().gitlab_seed({{"users", {{token, "ann"}}}}, hosted);
  }
  std::optional<std::string> entry() {
    return pexa::credential_store().get(pexa::kAppIdentifier, provider::kConnectionAccount);
  }
  Json gitlab_log(bool hosted = false) { return fakes().gitlab_requests(hosted); }
  // "METHOD path" of every request GitLab received, in order.
  std::vector<std::string> gitlab_calls(bool hosted = false) {
    std::vector<std::string> out;
    for (const auto& r : gitlab_log(hosted))
      out.push_back(r["method"].get<std::string>() + " " + r["path"].get<std::string>());
    return out;
  }
};

// The text a provider operation rejects with (or a core code), empty when it succeeds.
template <class F>
std::string failure_of(F&& f) {
  try {
    f();
  } catch (const pexa::cmd::Rejection& r) {
    return r.what();
  } catch (const pexa::CoreError& e) {
    return std::string(e.code());
  }
  return "";
}

}  // namespace pexa::testing
