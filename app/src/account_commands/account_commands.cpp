// The account commands: sign-in by e-mailed code, device-key attestation, status, sign-out, the
// account's credentials and company registration. Requests go through the service frame; the
// repository is touched only by the governance operations, under the repository's write lock.
#include <string>

#include "account_commands/account.h"
#include "account_commands/service.h"
#include "accounts/session.h"
#include "authoring/governance.h"
#include "base/error.h"
#include "commands/binding.h"
#include "commands/pool.h"
#include "company/company.h"
#include "signing/device_key.h"
#include "signing/identity.h"
#include "signing/registry.h"
#include "signing/roles.h"
#include "store/markdown.h"
#include "version_control/opened_repository.h"

namespace pexa::accounts {
namespace {

using cmd::Answer;
using cmd::Args;
using cmd::Json;
using cmd::Rejection;
using cmd::RejectionCode;

const SignerView& caller_of(const Args& a) {
  const SignerView* caller = a.caller<SignerView>();
  if (!caller) throw Rejection(RejectionCode::NoIdentity);
  return *caller;
}

// The fingerprint of this device's key, null when the key cannot be read or made.
Json this_device_fingerprint() {
  try {
    return Json(cmd::on_pool(ErrorKind::KeyStorageFailed, [] { return device_public_key_fingerprint(); }));
  } catch (...) {
    return Json(nullptr);
  }
}

Json passkey_json(const nlohmann::ordered_json& item) {
  if (!item.is_object()) undecodable();
  Json j = Json::object();
  j["id"] = text_of(item, "id");
  j["transports"] = text_of(item, "transports");
  std::optional<std::string> created = optional_text_of(item, "createdAt");
  std::optional<std::string> used = optional_text_of(item, "lastUsedAt");
  j["created_at"] = created ? Json(*created) : Json(nullptr);
  j["last_used_at"] = used ? Json(*used) : Json(nullptr);
  return j;
}

Json device_key_json(const nlohmann::ordered_json& item) {
  if (!item.is_object()) undecodable();
  Json j = Json::object();
  j["id"] = text_of(item, "id");
  j["label"] = text_of(item, "label");
  j["fingerprint"] = text_of(item, "fingerprint");
  std::optional<std::string> created = optional_text_of(item, "createdAt");
  j["created_at"] = created ? Json(*created) : Json(nullptr);
  return j;
}

Json binding_json(const std::optional<AccountsBinding>& binding) {
  if (!binding) return Json(nullptr);
  Json j = Json::object();
  j["company_id"] = binding->company_id;
  j["api_base"] = binding->api_base;
  return j;
}

Json status_json(const ResolvedApi& api, bool signed_in, bool offline, bool deactivated,
                 const std::optional<AccountInfo>& account, const std::optional<AccountSession>& cached) {
  Json j = Json::object();
  j["binding"] = binding_json(api.binding);
  j["signed_in"] = signed_in;
  j["offline"] = offline;
  j["deactivated"] = deactivated;
  j["account"] = account ? account_info_json(*account) : Json(nullptr);
  j["cached_name"] = cached ? Json(cached->name) : Json(nullptr);
  j["cached_email"] = cached ? Json(cached->email) : Json(nullptr);
  return j;
}

}  // namespace

PEXA_COMMANDS(bind_account_commands) {
  b.command("request_login_code", [](const Args& a) -> Answer {
    const ResolvedApi api = resolve_api(a.path("repoPath"));
    Body body = {{"email", normalized_email(a.text("email"))}, {"locale", a.text("locale")}};
    expect_success(send("POST", api.base, "/v1/auth/code/request", std::nullopt, body));
    return Json(nullptr);
  });

  b.command("verify_login_code", [](const Args& a) -> Answer {
    const std::filesystem::path repo = a.path("repoPath");
    const SignerView& caller = caller_of(a);
    const ResolvedApi api = resolve_api(repo);
    Body body = {{"code", trimmed(a.text("code"))},
                 {"deviceLabel", device_label(caller.name)},
                 {"email", normalized_email(a.text("email"))}};
    const nlohmann::ordered_json reply =
        read_reply(send("POST", api.base, "/v1/auth/code/verify", std::nullopt, body));
    const std::string token = text_of(reply, "token");
    const AccountInfo account = account_info_from(object_of(reply, "account"));
    store_session({token, account.email, account.name});

    if (!api.binding && caller.role == Role::Admin) {
      cmd::on_pool(ErrorKind::GitFailed, [&] {
        auto guard = cmd::lock_for_writing(repo);
        CompanySettings company = read_company(OpenedRepository(repo));
        company.accounts = AccountsBinding{account.company_id, api.base};
        governance::save_company(repo, company);
      });
    }
    try {
      attach_account_identity(repo, api.base, token, account.email, account.name);
    } catch (...) {
      // The sign-in stands without the attestation; the accounts tab offers it again.
    }
    return account_info_json(account);
  });

  b.command("attest_identity", [](const Args& a) -> Answer {
    const std::filesystem::path repo = a.path("repoPath");
    const ResolvedApi api = resolve_api(repo);
    const AccountSession session = require_session();
    return Json(attach_account_identity(repo, api.base, session.token, session.email, session.name));
  });

  b.command("accounts_status", [](const Args& a) -> Answer {
    const ResolvedApi api = resolve_api(a.path("repoPath"));
    const std::optional<AccountSession> session = load_session();
    if (!session) return status_json(api, false, false, false, std::nullopt, std::nullopt);
    http::Response reply;
    try {
      reply = send("GET", api.base, "/v1/me", session->token, std::nullopt);
    } catch (const Rejection&) {
      return status_json(api, true, true, false, std::nullopt, session);
    }
    if (reply.status >= 200 && reply.status <= 299) {
      const AccountInfo account = account_info_from(read_reply(reply));
      return status_json(api, true, false, false, account, session);
    }
    if (reply.status == 401) {
      if (api_error(reply) == cmd::rejection_code(RejectionCode::AccountDeactivated))
        return status_json(api, false, false, true, std::nullopt, std::nullopt);
      delete_session();
      return status_json(api, false, false, false, std::nullopt, std::nullopt);
    }
    return status_json(api, true, true, false, std::nullopt, session);
  });

  b.command("account_sign_out", [](const Args& a) -> Answer {
    const ResolvedApi api = resolve_api(a.path("repoPath"));
    if (const std::optional<AccountSession> session = load_session()) {
      try {
        send("POST", api.base, "/v1/auth/signout", session->token, std::nullopt);
      } catch (const Rejection&) {
        // Signed out here whether or not the service heard it.
      }
    }
    delete_session();
    return Json(nullptr);
  });

  b.command("account_credentials", [](const Args& a) -> Answer {
    const ResolvedApi api = resolve_api(a.path("repoPath"));
    const AccountSession session = require_session();
    const nlohmann::ordered_json reply =
        read_reply(send("GET", api.base, "/v1/me/credentials", session.token, std::nullopt));
    Json passkeys = Json::array(), device_keys = Json::array();
    for (const auto& item : array_of(reply, "passkeys")) passkeys.push_back(passkey_json(item));
    for (const auto& item : array_of(reply, "deviceKeys")) device_keys.push_back(device_key_json(item));
    Json j = Json::object();
    j["passkeys"] = std::move(passkeys);
    j["device_keys"] = std::move(device_keys);
    j["this_device_fingerprint"] = this_device_fingerprint();
    return j;
  });

  b.command("enable_accounts", [](const Args& a) -> Answer {
    const std::filesystem::path repo = a.path("repoPath");
    const SignerView& caller = caller_of(a);
    if (caller.role != Role::Admin) throw Rejection(RejectionCode::CannotManage);
    const CompanySettings company = read_company(OpenedRepository(repo));
    if (company.accounts) throw Rejection(RejectionCode::AccountsAlreadyBound);
    const std::string name = trimmed(company.name);
    if (name.empty()) throw Rejection(RejectionCode::CompanyNameMissing);
    Body body = {{"adminName", caller.name},
                 {"email", normalized_email(a.text("email"))},
                 {"locale", a.text("locale")},
                 {"name", name}};
    const nlohmann::ordered_json reply =
        read_reply(send("POST", default_api_base(), "/v1/companies", std::nullopt, body));
    return Json(text_of(reply, "companyId"));
  });
}

}  // namespace pexa::accounts
