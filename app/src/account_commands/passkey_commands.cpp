// The passkey ceremony in the system browser: start it at the service, open the service's page,
// and wait on 127.0.0.1 for the browser to come back. The passkey itself never passes through the
// program; registration only learns the outcome, sign-in exchanges a one-time code and the PKCE
// verifier for a session. Removing a passkey is one request to the service.

#include <string>

#include "account_commands/account.h"
#include "account_commands/service.h"
#include "accounts/loopback.h"
#include "accounts/session.h"
#include "base/error.h"
#include "commands/binding.h"
#include "commands/pool.h"
#include "platform/forward_page.h"
#include "platform/host.h"
#include "signing/registry.h"

namespace pexa::accounts {
namespace {

using cmd::Answer;
using cmd::Args;
using cmd::Json;
using cmd::Rejection;
using cmd::RejectionCode;

struct Ceremony {
  std::string id;
  std::string verifier;
  LoopbackResult result;
};

Ceremony browser_ceremony(const std::string& base, const std::optional<std::string>& bearer,
                          std::string_view purpose, const std::string& locale) {
  // Bound before the start request, so the browser can never come back before something listens.
  LoopbackListener listener(0);
  if (listener.failure()) throw Rejection(*listener.failure());
  const PkcePair pkce = pkce_pair();
  Body body = {{"challenge", pkce.challenge},
               {"locale", locale},
               {"port", listener.port()},
               {"purpose", std::string(purpose)}};
  const nlohmann::ordered_json started =
      read_reply(send("POST", base, "/v1/auth/browser/start", bearer, body));
  const std::string id = text_of(started, "id");
  const std::string url = text_of(started, "url");
  // Only the service's own secure pages are handed to the browser.
  if (url.rfind("https://", 0) != 0) throw Rejection(RejectionCode::BrowserLoginInvalid);
  std::optional<std::string> failure;
  const app::ForwardPage page = app::open_privately(url, failure);
  if (failure) throw Rejection(*failure);

  std::optional<LoopbackResult> result = cmd::on_pool(ErrorKind::ReadFailed, [&] {
    std::optional<LoopbackResult> got = wait_for_loopback(listener.fd(), id, locale, ceremony_deadline());
    listener.close();
    return got;
  });
  if (!result) throw Rejection(RejectionCode::BrowserTimeout);
  return {id, pkce.verifier, *result};
}

}  // namespace

PEXA_COMMANDS(bind_passkey_commands) {
  b.command("begin_passkey_registration", [](const Args& a) -> Answer {
    const ResolvedApi api = resolve_api(a.path("repoPath"));
    const AccountSession session = require_session();
    const Ceremony ceremony = browser_ceremony(api.base, session.token, "register", a.text("locale"));
    if (ceremony.result.outcome != std::optional<std::string>("registered"))
      throw Rejection(RejectionCode::PasskeyFailed);
    return Json(nullptr);
  });

  b.command("begin_passkey_signin", [](const Args& a) -> Answer {
    const std::filesystem::path repo = a.path("repoPath");
    const SignerView* caller = a.caller<SignerView>();
    if (!caller) throw Rejection(RejectionCode::NoIdentity);
    const ResolvedApi api = resolve_api(repo);
    const Ceremony ceremony = browser_ceremony(api.base, std::nullopt, "signin", a.text("locale"));
    if (!ceremony.result.code) throw Rejection(RejectionCode::BrowserLoginInvalid);
    Body body = {{"code", *ceremony.result.code},
                 {"deviceLabel", device_label(caller->name)},
                 {"id", ceremony.id},
                 {"verifier", ceremony.verifier}};
    const nlohmann::ordered_json reply =
        read_reply(send("POST", api.base, "/v1/auth/browser/exchange", std::nullopt, body));
    const std::string token = text_of(reply, "token");
    const AccountInfo account = account_info_from(object_of(reply, "account"));
    store_session({token, account.email, account.name});
    try {
      attach_account_identity(repo, api.base, token, account.email, account.name);
    } catch (...) {
      // The sign-in stands without the attestation; the accounts tab offers it again.
    }
    return Json(account);
  });

  b.command("remove_passkey", [](const Args& a) -> Answer {
    const ResolvedApi api = resolve_api(a.path("repoPath"));
    const AccountSession session = require_session();
    expect_success(send("DELETE", api.base, "/v1/me/passkeys/" + path_segment(a.text("credentialId")),
                        session.token, std::nullopt));
    return Json(nullptr);
  });
}

}  // namespace pexa::accounts
