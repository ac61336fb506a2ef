// Joining a company on a new computer: an invited person proves the address, the system clones
// the company repository and enrols this device.
#include <cerrno>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "account_commands/account.h"
#include "account_commands/join.h"
#include "account_commands/service.h"
#include "account_commands/shared_credential.h"
#include "accounts/company_folder.h"
#include "accounts/session.h"
#include "authoring/governance.h"
#include "base/error.h"
#include "base/files.h"
#include "base/text_limits.h"
#include "commands/binding.h"
#include "commands/pool.h"
#include "company/company.h"
#include "platform/host.h"
#include "shell/settings.h"
#include "signing/believed.h"
#include "signing/device_key.h"
#include "signing/identity.h"
#include "signing/registry.h"
#include "store/markdown.h"
#include "sync/sync.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace pexa::accounts {
namespace {

namespace fs = std::filesystem;
using cmd::Answer;
using cmd::Args;
using cmd::Json;
using cmd::Rejection;
using cmd::RejectionCode;
using OJson = nlohmann::ordered_json;

}  // namespace

// Whether `folder` itself (not a repository around it) is a work-tree root; links are not followed.
bool is_work_tree_root(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(folder, ec);
  if (ec || !fs::is_directory(own)) return false;
  return fs::exists(fs::symlink_status(folder / ".git", ec)) && !ec;
}

bool company_folder_reusable(const fs::path& destination, const std::string& url) {
  std::error_code ec;
  const fs::file_status there = fs::symlink_status(destination, ec);
  if (!fs::exists(there) && !fs::is_symlink(there)) return false;
  if (!is_work_tree_root(destination)) throw Rejection(RejectionCode::JoinFolderExists);
  std::optional<std::string> origin;
  try {
    origin = remote_url(destination);
  } catch (const CoreError&) {
  }
  if (origin != url) throw Rejection(RejectionCode::JoinFolderExists);
  return true;
}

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
    return account_info_json(account);
  });

  b.command("join_company", [](const Args& a) -> Answer {
    const std::string base = default_api_base();
    const AccountSession session = require_session();
    // The credential is asked for while the account is read; the account's answer is judged
    // first, as the account comes first.
    const auto delivery_slot = std::make_shared<std::optional<http::Response>>();
    cmd::PoolJob asked([delivery_slot, base, token = session.token] {
      delivery_slot->emplace(send("GET", base, "/v1/companies/repo-credential", token, std::nullopt));
    });
    const AccountInfo account =
        account_info_from(read_reply(send("GET", base, "/v1/me", session.token, std::nullopt)));
    // The service's name goes into the trust list; a name that reads otherwise than it is stored
    // stops the join before anything is cloned.
    require_shown_name(account.name);
    asked.finish(ErrorKind::RemoteUnreachable);
    const http::Response& delivery = **delivery_slot;
    if (delivery.status == 404) throw Rejection(RejectionCode::NoCredential);
    const OJson delivered = read_reply(delivery);
    const std::string url = text_of(delivered, "url");
    const std::string username = text_of(delivered, "username");
    const std::string secret = text_of(delivered, "secret");
    require_remote_url(url);

    const fs::path destination =
        app::host().data_dir() / "companies" / company_folder_slug(account.company_name);
    // A new clone stays in its private folder until the join has enrolled this computer there:
    // the steps below need only the object store, the references, the index and the two
    // governance files, so the rest of the work tree is written while the enrolment is pushed.
    std::shared_ptr<StagedClone> clone;
    // A key this join makes itself is in no trust list, so its registration needs nothing of the
    // clone: it goes while the clone is made, and its answer counts where a registration's does.
    const auto registered_early = std::make_shared<std::optional<IdentityAttestation>>();
    cmd::PoolJob registering;
    if (!company_folder_reusable(destination, url)) {
      std::error_code ec;
      fs::create_directories(destination.parent_path(), ec);
      if (ec) throw Rejection(ec.message());
      bool made_now = false;
      std::string key_line;
      try {
        cmd::on_pool(ErrorKind::KeyStorageFailed,
                     [&] { key_line = public_key_line(public_key_of(device_key(made_now))); });
      } catch (...) {
        made_now = false;  // the key check after the clone meets the failure again and answers it
      }
      if (made_now) {
        registering =
            cmd::PoolJob([registered_early, base, token = session.token, key_line, name = account.name] {
              registered_early->emplace(register_device_key(base, token, name, key_line));
            });
      }
      cmd::on_pool(ErrorKind::RemoteUnreachable, [&] {
        clone = std::make_shared<StagedClone>(url, username, secret, destination,
                                              std::vector<std::string>{kSignersFile, kCompanyFile});
      });
    }
    const fs::path repo = clone ? clone->folder() : destination;
    cmd::PoolJob rest_of_work_tree;
    // The clone is whole and in place before the join answers, whatever the answer: a failure
    // of its own comes first, as the clone comes before every other step.
    auto place_clone = [&] {
      if (!clone) return;
      if (rest_of_work_tree.running())
        rest_of_work_tree.finish(ErrorKind::RemoteUnreachable);
      else
        cmd::on_pool(ErrorKind::RemoteUnreachable, [&] { clone->check_out_rest(); });
      cmd::on_pool(ErrorKind::RemoteUnreachable, [&] { clone->place(); });
    };
    try {
      if (clone) cmd::on_pool(ErrorKind::RemoteUnreachable, [&] { clone->store_credential(); });
      // The push's connection is opened while this computer is enrolled, so the remote's answer to
      // it is at hand when the entry is ready to go. Without it the push connects by itself.
      const auto ahead = std::make_shared<std::unique_ptr<PushConnection>>();
      cmd::PoolJob connecting;
      if (clone) {
        connecting = cmd::PoolJob([clone, ahead] {
          try {
            *ahead = std::make_unique<PushConnection>(clone->folder());
          } catch (...) {
            // The push tries again and answers for itself.
          }
        });
      }
      resolve_api(repo);  // a binding outside the allow-list stops the join

      bool regenerated = false;
      cmd::on_pool(ErrorKind::KeyStorageFailed, [&] {
        if (device_key_revoked(OpenedRepository(repo))) {
          regenerate_device_key();
          regenerated = true;
        }
      });
      const bool early = registering.running() && !regenerated;
      if (early) registering.finish(ErrorKind::KeyStorageFailed);
      const IdentityAttestation attestation =
          early ? **registered_early : register_device_key(base, session.token, account.name);
      cmd::on_pool_locked(repo, [&] {
        return governance::join_company_trust_list(repo, account.name, account.role, account.email,
                                                   attestation, a.text("today"));
      });
      // The joined entry holds the key the store has now (a rejoin makes a new one): it is this
      // computer's identity from here on, also for the signed writes of the synchronisation below.
      const std::string joined_key = device_public_key();
      (void)app::update_config([&](app::AppConfig& config) { config.device_public_key = joined_key; });
      try {
        // The synchronisation takes the write lock itself, for its local half only. After a clone
        // of moments ago it only pushes, against what the clone heard: the push is never forced, so
        // a remote that moved meanwhile refuses it and a later synchronisation carries the entry.
        // Its pushing touches neither the index nor the work tree: the rest of the work tree is
        // written meanwhile, on a repository handle of its own.
        const std::function<void()> write_rest = [&] {
          if (clone) rest_of_work_tree = cmd::PoolJob([clone] { clone->check_out_rest(); });
        };
        if (connecting.running()) connecting.finish(ErrorKind::RemoteUnreachable);
        cmd::on_pool(ErrorKind::RemoteUnreachable,
                     [&] { return sync(repo, clone ? &clone->heard() : nullptr, write_rest, ahead->get()); });
      } catch (...) {
        // A later synchronisation carries the enrolment to the remote.
      }
    } catch (...) {
      place_clone();
      throw;
    }
    place_clone();
    (void)app::update_config([&](app::AppConfig& config) {
      config.remote_credential_set = true;
      config.remote_username = username;
    });
    return Json(utf8_lossy(destination.string()));
  });
}

}  // namespace pexa::accounts
