// Joining a company on a new computer: an invited person proves the address, then the join
// (accounts/join.h) clones the company repository and enrols this device. This side hands it the
// service's requests, the blocking pool and the settings file.
#include <filesystem>
#include <optional>
#include <string>

#include "account_commands/account.h"
#include "account_commands/service.h"
#include "account_commands/steps.h"
#include "accounts/join.h"
#include "accounts/session.h"
#include "base/files.h"
#include "commands/binding.h"
#include "platform/host.h"
#include "shell/settings.h"
#include "signing/believed.h"
#include "signing/identity.h"
#include "store/markdown.h"
#include "version_control/opened_repository.h"

namespace pexa::accounts {
namespace {

namespace fs = std::filesystem;
using cmd::Answer;
using cmd::Args;
using cmd::Json;
using cmd::Rejection;
using cmd::RejectionCode;
using OJson = nlohmann::ordered_json;

// The join's requests through the service frame, with the signed-in session's token.
class ServiceRequests final : public JoinService {
 public:
  ServiceRequests(std::string base, std::string token) : base_(std::move(base)), token_(std::move(token)) {}

  AccountInfo account() override {
    return account_info_from(read_reply(send("GET", base_, "/v1/me", token_, std::nullopt)));
  }

  std::optional<RepositoryCredential> repository_credential() override {
    const http::Response delivery = send("GET", base_, "/v1/companies/repo-credential", token_, std::nullopt);
    if (delivery.status == 404) return std::nullopt;
    const OJson delivered = read_reply(delivery);
    return RepositoryCredential{text_of(delivered, "url"), text_of(delivered, "username"),
                                text_of(delivered, "secret")};
  }

  IdentityAttestation register_key(std::string_view name, const std::string& key) override {
    return register_device_key(base_, token_, name, key);
  }

  void require_allowed_binding(const OpenedRepository& clone) override { resolve_api(clone); }

 private:
  std::string base_;
  std::string token_;
};

}  // namespace

PEXA_COMMANDS(bind_join_commands) {
  b.command("join_request_code", [](const Args& a) -> Answer {
    Body body = {{"email", normalized_email(a.text("email"))}, {"locale", a.text("locale")}};
    expect_success(send("POST", default_api_base(), "/v1/auth/code/request", std::nullopt, body));
    return Json(nullptr);
  });

  b.command("join_verify_code", [](const Args& a) -> Answer {
    Body body = {{"code", trimmed(a.text("code"))},
                 {"deviceLabel", device_label("pexa")},
                 {"email", normalized_email(a.text("email"))}};
    const OJson reply =
        read_reply(send("POST", default_api_base(), "/v1/auth/code/verify", std::nullopt, body));
    const std::string token = text_of(reply, "token");
    const AccountInfo account = account_info_from(object_of(reply, "account"));
    store_session({token, account.email, account.name});
    return Json(account);
  });

  b.command("join_company", [](const Args& a) -> Answer {
    const std::string base = default_api_base();
    const AccountSession session = require_session();
    ServiceRequests service(base, session.token);
    PoolSteps steps;
    JoinRequest request;
    request.companies = app::host().data_dir() / "companies";
    request.today = a.text("today");
    request.enrolled = [](const std::string& key) {
      (void)app::update_config([&](app::AppConfig& config) { config.device_public_key = key; });
    };
    JoinedCompany joined;
    try {
      joined = join_company(request, service, steps);
    } catch (const FolderFailure& f) {
      throw Rejection(f.what());
    }
    (void)app::update_config([&](app::AppConfig& config) {
      config.remote_credential_set = true;
      config.remote_username = joined.username;
    });
    // The clone pinned its trust root as every clone does; the newcomer sees where it begins.
    believed::TrustOrigin trust;
    try {
      trust = believed::trust_origin(OpenedRepository(joined.folder, ErrorKind::GitFailed));
    } catch (const CoreError&) {
      // The company is joined; the People screen shows the same once the history reads.
    }
    return Json(JoinAnswer{utf8_lossy(joined.folder.string()), std::move(trust)});
  });
}

}  // namespace pexa::accounts
