// The commands of the GitLab connection that need no browser: its status, connecting with a
// personal access token, and disconnecting.
#include "base/error.h"
#include "base/text.h"
#include "commands/binding.h"
#include "commands/pool.h"
#include "provider_commands/gitlab.h"

namespace pexa::provider {
namespace {

using cmd::Answer;
using cmd::Args;
using cmd::Json;

}  // namespace

PEXA_COMMANDS(bind_provider_commands) {
  b.command("provider_status", [](const Args& a) -> Answer { return Json(status_for(a.path("repoPath"))); });

  b.command("disconnect_provider", [](const Args& a) -> Answer {
    cmd::on_pool(ErrorKind::KeyStorageFailed, [] { delete_provider_connection(); });
    return Json(status_for(a.path("repoPath")));
  });

  b.command("connect_gitlab_pat", [](const Args& a) -> Answer {
    const std::filesystem::path repo = a.path("repoPath");
    const GitLabEndpoints endpoints = require_endpoints(remote_https_url(repo));
    // A blank token is not refused here: GitLab's answer decides.
    const std::string token = trim_white_space(a.text("token"));
    std::string username = gitlab_username(endpoints.api, token);
    store_connection({endpoints.host, std::move(username), "pat", token, std::nullopt, std::nullopt});
    return Json(status_for(repo));
  });
}

}  // namespace pexa::provider
