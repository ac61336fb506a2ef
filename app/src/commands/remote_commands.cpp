// The remote and synchronisation commands: connecting and disconnecting the company remote with the
// settings file's record of it, the remote's status, and one synchronisation with the one credential
// refresh after a refused credential, and the restore of the company remote's main. The table's
// caller check (admin) runs before connect_remote, disconnect_remote and restore_company_main.
#include <cstdio>
#include <optional>
#include <string>
#include <variant>

#include "base/error.h"
#include "commands/answers.h"
#include "commands/binding.h"
#include "commands/credential_refresh.h"
#include "commands/pool.h"
#include "platform/runtime.h"
#include "shell/settings.h"
#include "sync/restore_main.h"
#include "sync/sync.h"
#include "version_control/network.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace pexa::cmd {
namespace {

namespace fs = std::filesystem;

// A synchronisation on the blocking pool: its report, or the failure to answer with. A job that
// fails outside the synchronisation's own errors answers "remote_unreachable".
std::variant<SyncReport, CoreError> sync_on_pool(const fs::path& repo) {
  try {
    return rt::blocking([&] {
      // Without a stored credential there is nothing to synchronise with, whatever the folder is.
      if (!load_credential()) fail(ErrorKind::NoRemote, "no stored credential");
      return sync(OpenedRepository(repo, ErrorKind::GitFailed));
    });
  } catch (const CoreError& e) {
    return e;
  } catch (...) {
    return CoreError(ErrorKind::RemoteUnreachable, "pool job failed");
  }
}

Answer answer_of(std::variant<SyncReport, CoreError>&& result) {
  if (auto* report = std::get_if<SyncReport>(&result)) return Json(*report);
  throw std::get<CoreError>(result);
}

// The company remote is an HTTPS address (a host, no user information) or, for a company folder
// shared on this computer or a mounted drive, the absolute path of a folder; anything else would
// be stored and fail only at the next sync, or send the token in clear.
void require_sync_address(const std::string& url) {
  if (!url.empty() && url.front() == '/') return;
  require_remote_url(url);
}

// A settings record that could not be written fails the command; the system's text goes to the log.
void require_settings_written(const std::optional<std::string>& error) {
  if (!error) return;
  std::fputs(("[pexa] settings: the remote's record was not saved: " + *error + "\n").c_str(), stderr);
  throw Rejection(RejectionCode::SettingsWriteFailed);
}

}  // namespace

PEXA_COMMANDS(bind_remote_commands) {
  b.command("connect_remote", writes("repoPath", [](const Args& a) -> Answer {
              const fs::path repo = a.path("repoPath");
              const std::string url = a.text("url");
              const std::string username = a.text("username");
              const std::string token = a.text("token");
              require_sync_address(url);
              if (token.empty()) {
                // Keeping the stored token is only right for the origin it was stored for.
                connect_keeping_credential(repo, url);
                return Json(nullptr);
              }
              // The settings record names the user the screen shows; written first, so a record
              // that cannot be written leaves the stored connection as it was.
              const app::AppConfig before = app::read_config();
              require_settings_written(app::update_config([&](app::AppConfig& c) {
                c.remote_credential_set = true;
                c.remote_username = username;
              }));
              try {
                connect(repo, url, username, token);
              } catch (...) {
                (void)app::update_config([&](app::AppConfig& c) {
                  c.remote_credential_set = before.remote_credential_set;
                  c.remote_username = before.remote_username;
                });
                throw;
              }
              return Json(nullptr);
            }));

  b.command("remote_status", [](const Args& a) -> Answer {
    std::optional<std::string> url = remote_url(a.path("repoPath"));
    const app::AppConfig config = app::read_config();
    if (url) url = redact_urls(*url);
    return Json(RemoteStatus{std::move(url), config.remote_credential_set, config.remote_username});
  });

  const Handler disconnect_under_lock = writes("repoPath", [](const Args& a) -> Answer {
    disconnect(a.path("repoPath"));
    require_settings_written(app::update_config([](app::AppConfig& c) {
      c.remote_credential_set = false;
      c.remote_username.reset();
    }));
    return Json(nullptr);
  });
  b.command("disconnect_remote", [disconnect_under_lock](const Args& a) -> Answer {
    // A synchronisation hanging on the remote being removed ends now, not when its limits pass.
    cancel_network_operations(a.path("repoPath"));
    return disconnect_under_lock(a);
  });

  // Like the synchronisation, the restore takes the write lock only for its own reference.
  b.command("restore_company_main", [](const Args& a) -> Answer {
    const fs::path repo = a.path("repoPath");
    return Json(
        rt::blocking([&] { return restore_company_main(OpenedRepository(repo, ErrorKind::GitFailed)); }));
  });

  // Works on what the last sync fetched: nothing is sent until the next one.
  b.command(
      "keep_company_main", writes("repoPath", [](const Args& a, const auto& repo) -> Answer {
        Json drafts = Json::array();
        const RepositoryOnFirstUse at(repo);
        for (const std::string& branch : keep_company_main(at.get(ErrorKind::GitFailed), a.text("created")))
          drafts.push_back(branch);
        return drafts;
      }));

  // The synchronisation takes the write lock itself, and only for its local half.
  b.command("sync_now", [](const Args& a) -> Answer {
    const fs::path repo = a.path("repoPath");
    auto first = sync_on_pool(repo);
    if (auto* error = std::get_if<CoreError>(&first); !error || error->kind() != ErrorKind::RemoteAuth)
      return answer_of(std::move(first));
    const RefreshResult refresh = refresh_shared_credential(repo);
    switch (refresh.outcome) {
      case RefreshOutcome::Refreshed:
        return answer_of(sync_on_pool(repo));
      case RefreshOutcome::NotRefreshed:
        return answer_of(std::move(first));
      case RefreshOutcome::Failed:
        if (refresh.failure && refresh.failure->kind == RejectionCode::AccountDeactivated)
          throw Rejection(RejectionCode::AccountDeactivated);
        return answer_of(std::move(first));
    }
    return answer_of(std::move(first));
  });
}

}  // namespace pexa::cmd
