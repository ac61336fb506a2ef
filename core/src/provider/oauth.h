// The texts of GitLab's browser sign-in for a public client with PKCE: which loopback ports the
// redirect may come back to, the authorization address the browser opens and the fields of the
// code exchange. Nothing here talks to the network.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pexa::provider {

// The redirect listener tries these, in this order, on 127.0.0.1 only; the OAuth application is
// registered with exactly these redirect addresses.
inline constexpr std::array<int, 2> kOAuthPorts = {43117, 43119};

// "http://127.0.0.1:<port>/callback".
std::string redirect_uri(int port);

// What goes into the authorization address; every value is encoded as one query value.
struct AuthorizationRequest {
  std::string_view host;  // the hosted service's host
  std::string_view client_id;
  std::string_view redirect_uri;
  std::string_view state;
  std::string_view challenge;
};
std::string authorization_url(const AuthorizationRequest& request);

// The code exchange's five form fields in their order; `code` goes as it stood in the redirect.
std::vector<std::pair<std::string, std::string>> code_exchange_fields(std::string_view client_id,
                                                                      std::string_view code,
                                                                      std::string_view redirect_uri,
                                                                      std::string_view verifier);

}  // namespace pexa::provider
