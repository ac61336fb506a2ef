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
#include "version_control/draft_branch.h"
#include "version_control/git.h"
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

// The fingerprint of this device's key, absent when the key cannot be read or made.
std::optional<std::string> this_device_fingerprint() {
  try {
    return cmd::on_pool(ErrorKind::KeyStorageFailed, [] { return device_public_key_fingerprint(); });
  } catch (...) {
    return std::nullopt;
  }
}

PasskeyInfo passkey_from(const nlohmann::ordered_json& item) {
  if (!item.is_object()) undecodable();
  PasskeyInfo p;
  p.id = text_of(item, "id");
  p.transports = text_of(item, "transports");
  p.created_at = optional_text_of(item, "createdAt");
  p.last_used_at = optional_text_of(item, "lastUsedAt");
  return p;
}

DeviceKeyInfo device_key_from(const nlohmann::ordered_json& item) {
  if (!item.is_object()) undecodable();
  DeviceKeyInfo k;
  k.id = text_of(item, "id");
  k.label = text_of(item, "label");
  k.fingerprint = text_of(item, "fingerprint");
  k.created_at = optional_text_of(item, "createdAt");
  return k;
}

Json status_json(const ResolvedApi& api, bool signed_in, bool offline, bool deactivated,
                 const std::optional<AccountInfo>& account, const std::optional<AccountSession>& cached) {
  return Json(AccountsStatus{api.binding, signed_in, offline, deactivated, account,
                             cached ? std::optional(cached->name) : std::nullopt,
                             cached ? std::optional(cached->email) : std::nullopt});
}

// The first sign-in by code writes the company's binding on the released line: with a draft in
// view it could not, so that is said before a code is mailed or spent, not after the account is made.
void refuse_with_draft_in_view(const std::filesystem::path& repo) {
  const RepoInfo info = discover(repo);
  if (info.branch && is_draft_branch(*info.branch))
    fail(ErrorKind::NotOnReleasedBranch, "a draft is in view; the binding is written on the released line");
}

}  // namespace

PEXA_COMMANDS(bind_account_commands) {
  b.command("request_login_code", [](const Args& a) -> Answer {
    const std::filesystem::path repo = a.path("repoPath");
    const ResolvedApi api = resolve_api(repo);
    // The first sign-in writes the binding on the released line: a draft in view is named before
    // anything is mailed, not after the account is made.
    if (!api.binding) refuse_with_draft_in_view(repo);
    Body body = {{"email", normalized_email(a.text("email"))}, {"locale", a.text("locale")}};
    expect_success(send("POST", api.base, "/v1/auth/code/request", std::nullopt, body));
    return Json(nullptr);
  });

  b.command("verify_login_code", [](const Args& a) -> Answer {
    const std::filesystem::path repo = a.path("repoPath");
    const SignerView& caller = caller_of(a);
    const ResolvedApi api = resolve_api(repo);
    // Checked before the code is spent: the binding below needs the released line in view.
    if (!api.binding && caller.role == Role::Admin) refuse_with_draft_in_view(repo);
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
        const OpenedRepository opened(repo);
        CompanySettings company = read_company(opened);
        company.accounts = AccountsBinding{account.company_id, api.base};
        governance::save_company(opened, company);
      });
    }
    try {
      attach_account_identity(repo, api.base, token, account.email, account.name);
    } catch (...) {
      // The sign-in stands without the attestation; the accounts tab offers it again.
    }
    return Json(account);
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
      if (cmd::RejectionValue::from_text(api_error(reply)).kind == RejectionCode::AccountDeactivated)
        return status_json(api, false, false, true, std::nullopt, std::nullopt);
      delete_session();
      return status_json(api, false, false, false, std::nullopt, std::nullopt);
    }
    return status_json(api, true, true, false, std::nullopt, session);
  });

  b.command("account_sign_out", [](const Args& a) -> Answer {
    const ResolvedApi api = resolve_api(a.path("repoPath"));
    std::optional<AccountSession> session;
    try {
      session = load_session();
    } catch (const CoreError& e) {
      // A session entry that no longer reads holds no token to send; it is removed all the same.
      if (e.kind() != ErrorKind::ReleaseInvalid) throw;
    }
    if (session) {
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
    AccountCredentials credentials;
    for (const auto& item : array_of(reply, "passkeys")) credentials.passkeys.push_back(passkey_from(item));
    for (const auto& item : array_of(reply, "deviceKeys"))
      credentials.device_keys.push_back(device_key_from(item));
    credentials.this_device_fingerprint = this_device_fingerprint();
    return Json(credentials);
  });

  b.command("enable_accounts", [](const Args& a) -> Answer {
    const std::filesystem::path repo = a.path("repoPath");
    const SignerView& caller = caller_of(a);
    if (caller.role != Role::Admin) throw Rejection(RejectionCode::CannotManage);
    const OpenedRepository opened(repo);
    const CompanySettings company = read_company(opened);
    if (company.accounts) throw Rejection(RejectionCode::AccountsAlreadyBound);
    // The account is made and the code mailed only where the sign-in can then bind the company.
    refuse_with_draft_in_view(repo);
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
