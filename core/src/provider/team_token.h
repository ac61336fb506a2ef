// The project access token that stands as the company's shared repository credential: the
// request bodies that mint and rotate it and GitLab's reply to both.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace pexa::provider {

// 365 days of 86,400 seconds; leap days are not counted.
inline constexpr std::int64_t kTeamTokenLifetimeS = 31'536'000;

// The requested expiry date ("YYYY-MM-DD", UTC) for a token made at `now_s`.
std::string team_token_expiry(std::int64_t now_s);

// The JSON bodies; nlohmann::json writes their keys in byte order.
nlohmann::json team_token_request(const std::string& expiry);
nlohmann::json rotation_request(const std::string& expiry);

struct MintedToken {
  std::int64_t id = 0;
  std::string token;
  std::optional<std::string> expires_at;
};

// GitLab's reply, already read as one JSON value: nullopt unless it is an object with a signed
// 64-bit `id`, a text `token` and an optional text (or null) `expires_at`; other keys are ignored.
std::optional<MintedToken> minted_token_from(const nlohmann::ordered_json& reply);

}  // namespace pexa::provider
