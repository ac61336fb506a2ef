// The GitLab connection on the hosted service's host, whose fixed port the test build names: a
// token connects there too, and only there is the browser sign-in offered.
#include "provider_fixture.h"

namespace {

using namespace pexa::testing;

const bool kHostedOnFixedPort = (pexa::test::FakeServices::bind_fixed_gitlab_port(), true);

using Hosted = ProviderTest;

TEST_F(Hosted, ATokenConnectsOnTheHostedServiceAndMatchesIt) {
  ASSERT_TRUE(kHostedOnFixedPort);
  ASSERT_EQ(host(true), pexa::provider::hosted_host());
  become("admin");
  gitlab_remote("group/project", true);
  EXPECT_EQ(ok("provider_status").json["oauth_available"], true);
  fakes().gitlab_seed({{"users", {{"glpat-h", "hanna"}}}}, true);
  const Json s = ok("connect_gitlab_pat", {{"token", "glpat-h"}}).json;
  EXPECT_EQ(s, Json::parse(R"({"remote_host":"127.0.0.1:47444","oauth_available":true,"connected":true,)"
                           R"("username":"hanna","method":"pat","host_matches":true})"));
  EXPECT_EQ(entry(),
            R"({"host":"127.0.0.1:47444","username":"hanna","method":"pat","access_token":"glpat-h"})");
  EXPECT_EQ(gitlab_calls(true), std::vector<std::string>{"GET /api/v4/user"});
  EXPECT_TRUE(gitlab_log(false).empty());
}

}  // namespace
