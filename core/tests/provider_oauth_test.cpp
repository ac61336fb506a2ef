// The texts of GitLab's browser sign-in and of the team token: what the browser is sent to, what
// the code exchange posts, and the bodies and expiry of a minted project access token.
#include <gtest/gtest.h>

#include <string>

#include "provider/oauth.h"
#include "provider/team_token.h"

namespace pexa::provider {
namespace {

TEST(OAuthTexts, AuthorizationUrlKeepsTheKeyOrderAndEncodesEveryValue) {
  const std::string redirect = redirect_uri(43119);
  EXPECT_EQ(redirect, "http://127.0.0.1:43119/callback");
  EXPECT_EQ(authorization_url({"gitlab.example", "0a1b", redirect, "st-_~.X", "ch+/="}),
            "https://gitlab.example/oauth/authorize?client_id=0a1b"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A43119%2Fcallback&response_type=code&state=st-_~.X"
            "&scope=api&code_challenge=ch%2B%2F%3D&code_challenge_method=S256");
  // Bytes beyond ASCII travel as their UTF-8 bytes in upper-case hex; an empty value stays empty.
  EXPECT_EQ(authorization_url({"h:8443", "", "ü ", "", ""}),
            "https://h:8443/oauth/authorize?client_id=&redirect_uri=%C3%BC%20&response_type=code&state="
            "&scope=api&code_challenge=&code_challenge_method=S256");
}

TEST(TeamToken, ExpiryIs365DaysOfSecondsSoALeapDayMovesItBack) {
  const std::pair<std::int64_t, const char*> cases[] = {
      {1797404400, "2027-12-16"},  // 2026-12-16 07:00
      {1803859199, "2028-02-28"},  // 2027-02-28 23:59:59, before the leap day
      {1803859200, "2028-02-29"},  // 2027-03-01 00:00, across it: one day short of 2028-03-01
      {1830254400, "2028-12-30"},  // 2027-12-31 12:00
      {-5, "1971-01-01"},          // a clock before the epoch counts as the epoch
  };
  for (const auto& [now, date] : cases) EXPECT_EQ(team_token_expiry(now), date) << now;
}

TEST(TeamToken, RequestBodiesGoOutWithSortedKeys) {
  EXPECT_EQ(team_token_request("2027-12-16").dump(),
            R"({"access_level":30,"expires_at":"2027-12-16","name":"pexa team token",)"
            R"("scopes":["read_repository","write_repository"]})");
  EXPECT_EQ(rotation_request("2027-12-16").dump(), R"({"expires_at":"2027-12-16"})");
}

TEST(TeamToken, RepliesAreReadStrictly) {
  struct Case {
    const char* body;
    std::optional<MintedToken> token;
  };
  const Case cases[] = {
      {R"({"id":7,"token":"glpat-x","expires_at":"2027-12-01","name":"n"})",
       MintedToken{7, "glpat-x", "2027-12-01"}},
      {R"({"id":7,"token":"t","expires_at":null})", MintedToken{7, "t", std::nullopt}},
      {R"({"id":7,"token":"t"})", MintedToken{7, "t", std::nullopt}},
      {R"({"id":"7","token":"t"})", std::nullopt},
      {R"({"id":7.5,"token":"t"})", std::nullopt},
      {R"({"id":18446744073709551615,"token":"t"})", std::nullopt},
      {R"({"token":"t"})", std::nullopt},
      {R"({"id":7,"token":"t","expires_at":20271201})", std::nullopt},
      {R"([7,"t"])", std::nullopt},
      {R"("t")", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<MintedToken> got = minted_token_from(nlohmann::ordered_json::parse(c.body));
    ASSERT_EQ(got.has_value(), c.token.has_value()) << c.body;
    if (!got) continue;
    EXPECT_EQ(got->id, c.token->id) << c.body;
    EXPECT_EQ(got->token, c.token->token) << c.body;
    EXPECT_EQ(got->expires_at, c.token->expires_at) << c.body;
  }
}

}  // namespace
}  // namespace pexa::provider
