// Connecting GitLab's hosted service through the system browser: the authorization-code grant of
// a public client with PKCE (S256). The browser comes back to a plain-HTTP listener on 127.0.0.1;
// the code is exchanged for tokens, which become this computer's connection. The verifier, the
// state, the code and the tokens live only in this command and are never logged.
#include <limits>
#include <memory>
#include <string>

#include "account_commands/service.h"
#include "accounts/loopback.h"
#include "accounts/session.h"
#include "base/error.h"
#include "commands/binding.h"
#include "commands/pool.h"
#include "platform/forward_page.h"
#include "platform/host.h"
#include "provider/oauth.h"
#include "provider_commands/gitlab.h"

namespace pexa::provider {
namespace {

using cmd::Answer;
using cmd::Args;
using cmd::Json;
using cmd::Rejection;
using cmd::RejectionCode;
using OJson = nlohmann::ordered_json;

// The first of the registered redirect ports that can be bound; why a bind failed is not told.
std::unique_ptr<accounts::LoopbackListener> bind_redirect_listener() {
  for (const int port : kOAuthPorts) {
    auto listener = std::make_unique<accounts::LoopbackListener>(port);
    if (!listener->failure()) return listener;
  }
  throw Rejection(RejectionCode::OauthPortBusy);
}

struct Tokens {
  std::string access_token;
  std::optional<std::string> refresh_token;
  std::optional<std::int64_t> expires_in;
};

Tokens tokens_from(const OJson& reply) {
  Tokens tokens{accounts::text_of(reply, "access_token"), accounts::optional_text_of(reply, "refresh_token"),
                std::nullopt};
  if (auto it = reply.find("expires_in"); it != reply.end() && !it->is_null()) {
    if (!it->is_number_integer() ||
        (it->is_number_unsigned() &&
         it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())))
      accounts::undecodable();
    tokens.expires_in = it->get<std::int64_t>();
  }
  return tokens;
}

// now + lifetime, held at the ends of the range rather than wrapping round.
std::int64_t expiry_after(std::int64_t now, std::int64_t lifetime) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(now, lifetime, &sum)) return sum;
  return lifetime > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

Answer connect_gitlab(const Args& a) {
  const std::filesystem::path repo = a.path("repoPath");
  const std::string locale = a.text("locale");
  const GitLabEndpoints endpoints = require_endpoints(remote_https_url(repo));
  const std::string host = hosted_host();
  // Self-managed hosts have no application of ours registered; they connect with a token.
  if (endpoints.host != host) throw Rejection(RejectionCode::OauthHostedOnly);
  const std::optional<std::string> application = client_id();
  if (!application) throw Rejection(RejectionCode::OauthUnconfigured);

  std::unique_ptr<accounts::LoopbackListener> listener = bind_redirect_listener();
  const std::string redirect = redirect_uri(listener->port());
  const accounts::PkcePair pkce = accounts::pkce_pair();
  const std::string state = accounts::pkce_pair().verifier;
  const std::string url = authorization_url({host, *application, redirect, state, pkce.challenge});
  std::optional<std::string> failure;
  const app::ForwardPage page = app::open_privately(url, failure);
  if (failure) throw Rejection(*failure);

  const std::optional<accounts::OAuthCallback> back = cmd::on_pool(ErrorKind::ReadFailed, [&] {
    std::optional<accounts::OAuthCallback> got =
        accounts::wait_for_oauth_callback(listener->fd(), state, locale, accounts::ceremony_deadline());
    listener->close();
    return got;
  });
  if (!back) throw Rejection(RejectionCode::BrowserTimeout);
  if (!back->code)
    throw Rejection(back->error.value_or(cmd::rejection_text(RejectionCode::OauthAccessDenied)));

  const Tokens tokens = tokens_from(
      read_object(post_form("https://" + host + "/oauth/token",
                            code_exchange_fields(*application, *back->code, redirect, pkce.verifier))));
  const std::string username = gitlab_username(endpoints.api, tokens.access_token);
  std::optional<std::int64_t> expires_at;
  if (tokens.expires_in) expires_at = expiry_after(now_s(), *tokens.expires_in);
  store_connection({host, username, "oauth", tokens.access_token, tokens.refresh_token, expires_at});
  return Json(status_for(repo));
}

}  // namespace

PEXA_COMMANDS(bind_oauth_commands) { b.command("connect_gitlab", connect_gitlab); }

}  // namespace pexa::provider
