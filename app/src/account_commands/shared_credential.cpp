/*
 * Stores a company's repository credential at the service, reports on it and fetches it for
 * synchronisation. Storing goes from the remote check to the service, then to this computer's
 * repository and last to the settings file, and a step that throws stops the ones after it.
 * Fetching runs as an installed callback, so it reports rejections and core errors in its answer
 * where the other functions throw them. Remote checks and repository changes run on the blocking
 * pool.
 */
#include "account_commands/shared_credential.h"

#include "account_commands/service.h"
#include "accounts/session.h"
#include "base/error.h"
#include "commands/binding.h"
#include "commands/pool.h"
#include "shell/settings.h"
#include "signing/registry.h"
#include "store/markdown.h"
#include "version_control/remote.h"

namespace pexa::accounts {
namespace {

using cmd::Rejection;
using cmd::RejectionCode;
using OJson = nlohmann::ordered_json;

void connect_on_pool(const std::filesystem::path& repo, const std::string& url, const std::string& username,
                     const std::string& secret) {
  cmd::on_pool(ErrorKind::GitFailed, [&] {
    // The lock is taken inside the pool job, so any waiting for it happens there, and the guard
    // holds it until connect has returned.
    auto guard = cmd::lock_for_writing(repo);
    connect(repo, url, username, secret);
  });
}

// An absent key and null are both absent; any other value must be of the kind named.
const OJson* present_value(const OJson& record, std::string_view key, bool integer) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return nullptr;
  // The type is strict: with `integer` set, the text "42" is undecodable, and so is a number where
  // text is expected.
  if (integer ? !it->is_number_integer() : !it->is_string()) undecodable();
  // Points into `record`, so the pointer is valid only while the record lives unchanged.
  return &*it;
}

std::optional<std::string> optional_string(const OJson& record, std::string_view key) {
  const OJson* value = present_value(record, key, false);
  return value ? std::optional(value->get<std::string>()) : std::nullopt;
}

}  // namespace

void put_shared_credential(const std::filesystem::path& repo, const std::string& url,
                           const std::string& username, const std::string& secret,
                           const std::optional<ProviderTokenInfo>& provider) {
  // The trimmed address and user name are used for the check, the service, the connection and the
  // settings alike. The secret is passed on exactly as given, since white space could belong to
  // it.
  const std::string clean_url = trimmed(url), clean_user = trimmed(username);
  require_remote_url(clean_url);
  const ResolvedApi api = resolve_api(repo);
  const AccountSession session = require_session();
  // Every member would be handed an address or credential that does not work (a second address
  // pasted after the first reads as one long path): it is tried against the remote first.
  cmd::on_pool(ErrorKind::RemoteUnreachable,
               [&] { check_remote_access(repo, clean_url, clean_user, secret); });
  Body body = {{"secret", secret}, {"url", clean_url}, {"username", clean_user}};
  // The provider keys are left out entirely, not sent as null, when the credential has no provider
  // facts.
  if (provider) {
    body["provider"] = provider->provider;
    body["providerExpiresAt"] = provider->expires_at;
    body["providerTokenId"] = provider->token_id;
  }
  expect_success(send("PUT", api.base, "/v1/companies/repo-credential", session.token, body));
  // Reached only once the service has accepted the credential. If connecting fails, the service
  // still holds it, while the settings below remain unchanged.
  connect_on_pool(repo, clean_url, clean_user, secret);
  // The store stands even when the settings file cannot be written.
  (void)app::update_config([&](app::AppConfig& config) {
    config.remote_credential_set = true;
    config.remote_username = clean_user;
  });
}

SharedCredentialStatus shared_credential_status(const std::filesystem::path& repo) {
  const ResolvedApi api = resolve_api(repo);
  const AccountSession session = require_session();
  const OJson reply =
      read_reply(send("GET", api.base, "/v1/companies/repo-credential/status", session.token, std::nullopt));
  auto present = reply.find("present");
  // `present` is the one required field; the others may be missing or null and then stay empty.
  if (present == reply.end() || !present->is_boolean()) undecodable();
  SharedCredentialStatus status;
  status.present = present->get<bool>();
  status.url = optional_string(reply, "url");
  status.updated_at = optional_string(reply, "updatedAt");
  status.updated_by = optional_string(reply, "updatedBy");
  status.provider = optional_string(reply, "provider");
  const OJson* token_id = present_value(reply, "providerTokenId", true);
  // Kept as a JSON value so that the integer is passed on without conversion; a missing one
  // becomes null.
  status.provider_token_id = token_id ? *token_id : OJson(nullptr);
  status.provider_expires_at = optional_string(reply, "providerExpiresAt");
  return status;
}

cmd::SharedCredentialAnswer deliver_shared_credential(const std::filesystem::path& repo) {
  using Kind = cmd::SharedCredentialAnswer::Kind;
  try {
    const ResolvedApi api = resolve_api(repo);
    // Without this test a company with no binding would be asked about at the default base, which
    // resolve_api returns in that case.
    if (!api.binding) return {Kind::NotRefreshed, std::nullopt, {}};
    // load_session is used instead of require_session because a missing session counts as not
    // refreshed here; the rejection would be reported as a failure.
    const std::optional<AccountSession> session = load_session();
    if (!session) return {Kind::NotRefreshed, std::nullopt, {}};
    const http::Response reply =
        send("GET", api.base, "/v1/companies/repo-credential", session->token, std::nullopt);
    // Must come before read_reply, which rejects every status outside 2xx and would turn "nothing
    // stored" into a failure.
    if (reply.status == 404) return {Kind::NotRefreshed, std::nullopt, {}};
    const OJson delivered = read_reply(reply);
    cmd::DeliveredCredential credential{text_of(delivered, "url"), text_of(delivered, "username"),
                                        text_of(delivered, "secret")};
    // A delivered address has to pass the same check as one entered in put_shared_credential; a
    // refusal here becomes a Failed answer through the handlers below.
    require_remote_url(credential.url);
    return {Kind::Delivered, std::move(credential), {}};
  } catch (const Rejection& r) {
    return {Kind::Failed, std::nullopt, r.what()};
  } catch (const CoreError& e) {
    return {Kind::Failed, std::nullopt, std::string(e.code())};
  }
}

void install_shared_credential_source() { cmd::set_shared_credential_source(deliver_shared_credential); }

}  // namespace pexa::accounts
