// The company's shared repository credential minted at GitLab: a project access token on the
// repository's project, created or rotated with the administrator's connection and handed to the
// accounts service as the shared credential, with what a later rotation needs to find it again.
#include <string>

#include "account_commands/service.h"
#include "account_commands/shared_credential.h"
#include "commands/binding.h"
#include "provider/team_token.h"
#include "provider_commands/gitlab.h"
#include "version_control/remote.h"

namespace pexa::provider {
namespace {

using cmd::Answer;
using cmd::Args;
using cmd::Json;
using cmd::Rejection;
using cmd::RejectionCode;
using OJson = nlohmann::ordered_json;

constexpr const char* kTeamUser = "pexa-team";

MintedToken minted_from(const http::Response& reply) {
  std::optional<MintedToken> minted = minted_token_from(read_object(reply));
  if (!minted) accounts::undecodable();
  return *minted;
}

// A token written into the remote address must reach neither the service nor every member, so
// the address goes without its user information.
void hand_over(const std::filesystem::path& repo, const std::string& url, const MintedToken& minted,
               const std::string& requested_expiry) {
  accounts::put_shared_credential(
      repo, redact_urls(url), kTeamUser, minted.token,
      accounts::ProviderTokenInfo{"gitlab", minted.id, minted.expires_at.value_or(requested_expiry)});
}

Answer create_team_token(const Args& a) {
  const std::filesystem::path repo = a.path("repoPath");
  const std::string url = remote_https_url(repo);
  const GitLabEndpoints endpoints = require_endpoints(url);
  const std::string bearer = fresh_bearer(endpoints.host);
  const std::string expiry = team_token_expiry(now_s());
  const http::Response reply =
      send("POST", endpoints.api + "/projects/" + project_id(endpoints) + "/access_tokens", bearer,
           team_token_request(expiry));
  hand_over(repo, url, minted_from(reply), expiry);
  return Json(nullptr);
}

Answer rotate_team_token(const Args& a) {
  const std::filesystem::path repo = a.path("repoPath");
  const accounts::SharedCredentialStatus status = accounts::shared_credential_status(repo);
  const OJson& token_id = status.provider_token_id;
  // A credential typed in by hand has no token at GitLab to rotate.
  if (!status.url || !token_id.is_number_integer() || status.provider != "gitlab")
    throw Rejection(RejectionCode::RotateManual);
  const std::string address = *status.url;
  const GitLabEndpoints endpoints = require_endpoints(address);
  const std::string bearer = fresh_bearer(endpoints.host);
  const std::string expiry = team_token_expiry(now_s());
  const http::Response reply = send("POST",
                                    endpoints.api + "/projects/" + project_id(endpoints) + "/access_tokens/" +
                                        std::to_string(token_id.get<std::int64_t>()) + "/rotate",
                                    bearer, rotation_request(expiry));
  if (reply.status == 404) throw Rejection(RejectionCode::ProviderTokenGone);
  hand_over(repo, address, minted_from(reply), expiry);
  return Json(nullptr);
}

}  // namespace

PEXA_COMMANDS(bind_team_token_commands) {
  b.command("create_team_token", create_team_token);
  b.command("rotate_team_token", rotate_team_token);
}

}  // namespace pexa::provider
