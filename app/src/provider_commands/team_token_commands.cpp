// The company's shared repository credential minted at GitLab: a project access token on the
// repository's project, created or rotated with the administrator's connection and handed to the
// accounts service as the shared credential, with what a later rotation needs to find it again.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "account_commands/service.h"
#include "account_commands/shared_credential.h"
#include "base/credential_store.h"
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

// Whether the service holds this token as the shared credential: a hand-over can fail after the
// service took it (the local connection, or a reply lost on the way back).
bool service_holds(const std::filesystem::path& repo, std::int64_t token_id) {
  try {
    const accounts::SharedCredentialStatus status = accounts::shared_credential_status(repo);
    return status.present && status.provider == "gitlab" && status.provider_token_id.is_number_integer() &&
           status.provider_token_id.get<std::int64_t>() == token_id;
  } catch (const Rejection&) {
    return false;
  }
}

// A rotated token whose hand-over failed: GitLab has already retired the one before it, so this
// computer's keyring keeps the new one until the service has it.
constexpr const char* kPendingAccount = "gitlab-team-token-pending";

struct PendingToken {
  std::string url;
  MintedToken minted;
  std::string requested_expiry;
};

void keep_pending(const PendingToken& p) {
  OJson j;
  j["url"] = p.url;
  j["id"] = p.minted.id;
  j["token"] = p.minted.token;
  j["expires_at"] = p.minted.expires_at.value_or(p.requested_expiry);
  credential_store().set(kAppIdentifier, kPendingAccount, j.dump());
}

std::optional<PendingToken> pending_token() {
  const std::optional<std::string> text = credential_store().get(kAppIdentifier, kPendingAccount);
  if (!text) return std::nullopt;
  const OJson j = OJson::parse(*text, nullptr, false);
  if (!j.is_object() || !j.contains("url") || !j["url"].is_string() || !j.contains("id") ||
      !j["id"].is_number_integer() || !j.contains("token") || !j["token"].is_string() ||
      !j.contains("expires_at") || !j["expires_at"].is_string())
    return std::nullopt;
  PendingToken p;
  p.url = j["url"].get<std::string>();
  p.minted.id = j["id"].get<std::int64_t>();
  p.minted.token = j["token"].get<std::string>();
  p.requested_expiry = j["expires_at"].get<std::string>();
  return p;
}

// Hands a kept token over; it leaves the keyring once the service holds it.
void hand_over_kept(const std::filesystem::path& repo, const PendingToken& p) {
  try {
    hand_over(repo, p.url, p.minted, p.requested_expiry);
  } catch (const Rejection&) {
    if (!service_holds(repo, p.minted.id)) throw Rejection(RejectionCode::TeamTokenKept);
  }
  credential_store().remove(kAppIdentifier, kPendingAccount);
}

Answer create_team_token(const Args& a) {
  const std::filesystem::path repo = a.path("repoPath");
  const std::string url = remote_https_url(repo);
  const GitLabEndpoints endpoints = require_endpoints(url);
  const std::string bearer = fresh_bearer(endpoints.host);
  // A token is minted only once the session and the service are known to be there to take it.
  (void)accounts::shared_credential_status(repo);
  const std::string expiry = team_token_expiry(now_s());
  const std::string tokens_path = endpoints.api + "/projects/" + project_id(endpoints) + "/access_tokens";
  const MintedToken minted = minted_from(send("POST", tokens_path, bearer, team_token_request(expiry)));
  try {
    hand_over(repo, url, minted, expiry);
  } catch (const Rejection&) {
    // A write token that nobody holds must not stay alive at GitLab.
    if (!service_holds(repo, minted.id)) {
      try {
        (void)send("DELETE", tokens_path + "/" + std::to_string(minted.id), bearer, std::nullopt);
      } catch (const Rejection&) {
        std::fputs("[pexa] team token: revoking a token that was not handed over failed\n", stderr);
      }
    }
    throw;
  }
  return Json(nullptr);
}

Answer rotate_team_token(const Args& a) {
  const std::filesystem::path repo = a.path("repoPath");
  // A token rotated before whose hand-over failed goes first: rotating again would retire it unseen.
  if (const std::optional<PendingToken> kept = pending_token()) {
    hand_over_kept(repo, *kept);
    return Json(nullptr);
  }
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
  const PendingToken rotated{address, minted_from(reply), expiry};
  keep_pending(rotated);
  hand_over_kept(repo, rotated);
  return Json(nullptr);
}

}  // namespace

PEXA_COMMANDS(bind_team_token_commands) {
  b.command("create_team_token", create_team_token);
  b.command("rotate_team_token", rotate_team_token);
}

}  // namespace pexa::provider
