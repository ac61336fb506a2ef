/*
 * Builds the texts of both sign-in steps without keeping any state between them. The caller must
 * carry values across: the exchange has to repeat the redirect address used for authorization, and
 * its verifier must be the one the challenge was derived from.
 */
#include "provider/oauth.h"

#include "provider/endpoints.h"

namespace pexa::provider {

std::string redirect_uri(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

std::string authorization_url(const AuthorizationRequest& r) {
  // The host goes in unencoded, because a port's colon must survive.
  return "https://" + std::string(r.host) + "/oauth/authorize?client_id=" + url_encode(r.client_id) +
         "&redirect_uri=" + url_encode(r.redirect_uri) + "&response_type=code&state=" + url_encode(r.state) +
         "&scope=api&code_challenge=" + url_encode(r.challenge) + "&code_challenge_method=S256";
}

std::vector<std::pair<std::string, std::string>> code_exchange_fields(std::string_view client_id,
                                                                      std::string_view code,
                                                                      std::string_view redirect,
                                                                      std::string_view verifier) {
  // These values stay raw; form encoding is left to the sender.
  return {{"client_id", std::string(client_id)},
          {"grant_type", "authorization_code"},
          {"code", std::string(code)},
          {"redirect_uri", std::string(redirect)},
          {"code_verifier", std::string(verifier)}};
}

}  // namespace pexa::provider
