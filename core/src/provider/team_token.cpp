/*
 * Computes a token's expiry date, builds the JSON bodies that carry it, and reads the reply into a
 * MintedToken, or nullopt if a field has the wrong type.
 */
#include "provider/team_token.h"

#include <limits>

#include "store/dates.h"

namespace pexa::provider {

// At 0 this gives 1971-01-01, since 1970 has 365 days.
std::string team_token_expiry(std::int64_t now_s) {
  // A clock before the epoch counts as the epoch itself.
  return utc_date_of_epoch((now_s < 0 ? 0 : now_s) + kTeamTokenLifetimeS);
}

nlohmann::json team_token_request(const std::string& expiry) {
  // The key and value pairs make an object, while the two plain scope names make an array.
  return {{"access_level", 30},
          {"expires_at", expiry},
          {"name", "pexa team token"},
          {"scopes", {"read_repository", "write_repository"}}};
}

nlohmann::json rotation_request(const std::string& expiry) { return {{"expires_at", expiry}}; }

std::optional<MintedToken> minted_token_from(const nlohmann::ordered_json& reply) {
  if (!reply.is_object()) return std::nullopt;
  const auto id = reply.find("id");
  const auto token = reply.find("token");
  if (id == reply.end() || !id->is_number_integer() || token == reply.end() || !token->is_string())
    return std::nullopt;
  // An id beyond the signed 64-bit range is not one GitLab could mean.
  if (id->is_number_unsigned() &&
      id->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return std::nullopt;
  // The signed read is safe from wrapping only after the range check above.
  MintedToken out{id->get<std::int64_t>(), token->get<std::string>(), std::nullopt};
  if (const auto expires = reply.find("expires_at"); expires != reply.end() && !expires->is_null()) {
    // An absent or null expiry is accepted, but one of another type rejects the whole reply.
    if (!expires->is_string()) return std::nullopt;
    out.expires_at = expires->get<std::string>();
  }
  return out;
}

}  // namespace pexa::provider
