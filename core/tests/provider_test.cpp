// The GitLab connection record (stored form, strict reading, cache) and what a remote address
// says about GitLab.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "base/credential_store.h"
#include "base/error.h"
#include "provider/connection.h"
#include "provider/endpoints.h"
#include "support/errors.h"
#include "support/steerable_store.h"

namespace pexa::provider {
namespace {

TEST(GitLabEndpoints, RemoteAddresses) {
  struct Case {
    const char* url;
    const char* host;  // nullptr: not supported
    const char* path;
  };
  const Case cases[] = {
      {"https://git.example.com:8443/group/project.git", "git.example.com:8443", "group/project"},
      {"https://oauth2:glpat-x@gitlab.example.com/group/project.git", "gitlab.example.com", "group/project"},
      {"https://u:t@h1/g/p", "h1", "g/p"},
      {"https://a@b@h1/g/p", "h1", "g/p"},
      {"https://h1/a/b@h2/g/p", nullptr, nullptr},  // git talks to h1: no token may go to h2
      {"https://h1/g/p@x", nullptr, nullptr},
      {"https://h1?x@h2/g/p", nullptr, nullptr},  // git's host there is h1
      {"https://Git.Example.COM/group/sub/project/", "Git.Example.COM", "group/sub/project"},
      {"https://h/group/sub/project.git", "h", "group/sub/project"},
      {"https://h/group/project///", "h", "group/project"},
      {"https://h/group/project.GIT", "h", "group/project.GIT"},
      {"https://h/group/project.git.git", "h", "group/project.git"},
      {"https://h/group/project.git/", "h", "group/project"},
      {"  \thttps://h/group/project.git\n", "h", "group/project"},
      {"http://h/group/project.git", nullptr, nullptr},
      {"HTTPS://h/group/project.git", nullptr, nullptr},
      {"git@h:group/project.git", nullptr, nullptr},
      {"ssh://git@h/group/project.git", nullptr, nullptr},
      {"https://h/project.git", nullptr, nullptr},
      {"https://h/", nullptr, nullptr},
      {"https://h", nullptr, nullptr},
      {"https:///group/project", nullptr, nullptr},
      {"https://u@/group/project", nullptr, nullptr},
      {"https://h/group/project?x=1", nullptr, nullptr},
      {"https://h/group/project#top", nullptr, nullptr},
      {"https://h#/group/project", nullptr, nullptr},
      {"https://h/.git", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    const std::optional<GitLabEndpoints> e = gitlab_endpoints(c.url);
    if (!c.host) {
      EXPECT_EQ(e, std::nullopt) << c.url;
      continue;
    }
    ASSERT_TRUE(e) << c.url;
    EXPECT_EQ(e->host, c.host) << c.url;
    EXPECT_EQ(e->api, std::string("https://") + c.host + "/api/v4") << c.url;
    EXPECT_EQ(e->path, c.path) << c.url;
  }
}

TEST(GitLabEndpoints, ProjectIdsEncodeOnlyTheSlashes) {
  EXPECT_EQ(project_id(*gitlab_endpoints("https://h:8443/group/project.git")), "group%2Fproject");
  EXPECT_EQ(project_id(*gitlab_endpoints("https://h/group/sub/project/")), "group%2Fsub%2Fproject");
  EXPECT_EQ(project_id(*gitlab_endpoints("https://h/my%20group/pro ject+x")), "my%20group%2Fpro ject+x");
}

TEST(GitLabEndpoints, QueryValuesKeepOnlyUnreservedBytes) {
  EXPECT_EQ(url_encode(""), "");
  EXPECT_EQ(url_encode("http://127.0.0.1:43117/callback"), "http%3A%2F%2F127.0.0.1%3A43117%2Fcallback");
  EXPECT_EQ(url_encode("AZaz09-._~ +&=/?#%"), "AZaz09-._~%20%2B%26%3D%2F%3F%23%25");
  EXPECT_EQ(url_encode("ä"), "%C3%A4");
}

TEST(GitLabSettings, TheApplicationIdComesFromTheVariableWhenItIsNotBlank) {
  const std::optional<std::string> built_in = client_id();
  ASSERT_TRUE(built_in);  // test builds carry one
  EXPECT_EQ(built_in->size(), 64u);
  for (const char* blank : {"", "   ", "\t\n"}) {
    ::setenv("PEXA_GITLAB_CLIENT_ID", blank, 1);
    EXPECT_EQ(client_id(), built_in) << "'" << blank << "'";
  }
  ::setenv("PEXA_GITLAB_CLIENT_ID", "  other-id \n", 1);
  EXPECT_EQ(client_id(), "other-id");
  ::setenv("PEXA_GITLAB_CLIENT_ID", "\xff\xfe", 1);  // not Unicode
  EXPECT_EQ(client_id(), built_in);
  ::unsetenv("PEXA_GITLAB_CLIENT_ID");
  EXPECT_EQ(client_id(), built_in);
  EXPECT_EQ(hosted_host(), "127.0.0.1:47444");
}

TEST(GitLabSettings, TheClockCanBeFixedInTestBuilds) {
  ::setenv("PEXA_TEST_NOW_S", "1700000000", 1);
  EXPECT_EQ(now_s(), 1700000000);
  ::unsetenv("PEXA_TEST_NOW_S");
  EXPECT_GT(now_s(), 1700000000);
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::make_shared<test::SteerableStore>();
    set_credential_store(store_);
    reset_connection_cache_for_tests();
  }
  void TearDown() override { reset_connection_cache_for_tests(); }
  std::optional<std::string> entry() { return store_->get(kAppIdentifier, kConnectionAccount); }
  std::shared_ptr<test::SteerableStore> store_;
};

TEST_F(ConnectionTest, TheStoredFormKeepsTableOrderAndLeavesAbsentFieldsOut) {
  const ProviderConnection pat{"h:8443", "ann", "pat", "glpat-1", std::nullopt, std::nullopt};
  store_provider_connection(pat);
  EXPECT_EQ(entry(),
            std::string(R"({"host":"h:8443","username":"ann","method":"pat","access_token":"glpat-1"})"));

  const ProviderConnection oauth{"h", "ann", "oauth", "a", "r", -5};
  store_provider_connection(oauth);
  EXPECT_EQ(entry(), std::string(R"({"host":"h","username":"ann","method":"oauth","access_token":"a",)"
                                 R"("refresh_token":"r","expires_at_s":-5})"));
  const ProviderConnection expiry_only{"h", "ann", "oauth", "a", std::nullopt, 1700000000};
  store_provider_connection(expiry_only);
  EXPECT_EQ(entry(), std::string(R"({"host":"h","username":"ann","method":"oauth","access_token":"a",)"
                                 R"("expires_at_s":1700000000})"));
  reset_connection_cache_for_tests();
  EXPECT_EQ(load_provider_connection(), expiry_only);
}

TEST_F(ConnectionTest, EntriesAreReadStrictly) {
  struct Case {
    const char* secret;
    std::optional<ProviderConnection> record;
  };
  const Case cases[] = {
      {R"({"access_token":"a","method":"whatever","x":[1],"username":"u","host":"h"})",
       ProviderConnection{"h", "u", "whatever", "a", std::nullopt, std::nullopt}},
      {R"({"host":"h","username":"u","method":"oauth","access_token":"a","refresh_token":null,"expires_at_s":null})",
       ProviderConnection{"h", "u", "oauth", "a", std::nullopt, std::nullopt}},
      {R"({"host":"h","username":"u","method":"oauth","access_token":"a","expires_at_s":9223372036854775807})",
       ProviderConnection{"h", "u", "oauth", "a", std::nullopt, INT64_MAX}},
      {R"({"host":"h","username":"u","method":"pat"})", std::nullopt},
      {R"({"host":"h","username":"u","method":"pat","access_token":7})", std::nullopt},
      {R"({"host":"h","username":"u","method":"pat","access_token":"a","refresh_token":1})", std::nullopt},
      {R"({"host":"h","username":"u","method":"pat","access_token":"a","expires_at_s":1.5})", std::nullopt},
      {R"({"host":"h","username":"u","method":"pat","access_token":"a","expires_at_s":9223372036854775808})",
       std::nullopt},
      {R"({"host":"h","username":"u","method":"pat","access_token":"a","host":"g"})", std::nullopt},
      {R"({"host":"h","username":"u","method":"pat","access_token":"a"} x)", std::nullopt},
      {"[]", std::nullopt},
  };
  for (const Case& c : cases) {
    reset_connection_cache_for_tests();
    store_->set(kAppIdentifier, kConnectionAccount, c.secret);
    if (c.record) {
      EXPECT_EQ(load_provider_connection(), c.record) << c.secret;
      continue;
    }
    EXPECT_EQ(test::kind_of([] { load_provider_connection(); }), ErrorKind::ReleaseInvalid) << c.secret;
    // The damaged entry is not cached, and deleting it needs no reading.
    EXPECT_EQ(test::kind_of([] { load_provider_connection(); }), ErrorKind::ReleaseInvalid) << c.secret;
    delete_provider_connection();
    EXPECT_EQ(load_provider_connection(), std::nullopt);
  }
}

TEST_F(ConnectionTest, TheCacheSparesTheStoreAndIsWrittenStoreFirst) {
  EXPECT_EQ(load_provider_connection(), std::nullopt);
  EXPECT_EQ(load_provider_connection(), std::nullopt);
  EXPECT_EQ(store_->gets, 2);  // no entry: asked each time

  const ProviderConnection first{"h", "ann", "pat", "t1", std::nullopt, std::nullopt};
  store_provider_connection(first);
  reset_connection_cache_for_tests();
  EXPECT_EQ(load_provider_connection(), first);
  EXPECT_EQ(load_provider_connection(), first);
  EXPECT_EQ(store_->gets, 3);

  store_->fail_set = true;
  EXPECT_EQ(test::kind_of([] {
              store_provider_connection({"h", "bob", "pat", "t2", {}, {}});
            }),
            ErrorKind::KeyStorageFailed);
  EXPECT_EQ(load_provider_connection(), first);
  store_->fail_set = false;

  // A failed delete has forgotten the record already; the next load finds the entry again.
  store_->fail_remove = true;
  EXPECT_EQ(test::kind_of([] { delete_provider_connection(); }), ErrorKind::KeyStorageFailed);
  store_->fail_remove = false;
  EXPECT_EQ(load_provider_connection(), first);
  EXPECT_EQ(store_->gets, 4);

  store_->fail_get = true;
  delete_provider_connection();
  EXPECT_EQ(test::kind_of([] { load_provider_connection(); }), ErrorKind::KeyStorageFailed);
}

}  // namespace
}  // namespace pexa::provider
