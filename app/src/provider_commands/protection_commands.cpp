// The protection of the released branch "main" at the company's GitLab project: setting it and
// reading it.
#include <optional>
#include <string>

#include "commands/binding.h"
#include "provider_commands/gitlab.h"

namespace pexa::provider {
namespace {

using cmd::Answer;
using cmd::Args;
using cmd::Json;
using cmd::Rejection;
using cmd::RejectionCode;

const Body kProtectionRequest = {
    {"allow_force_push", false}, {"merge_access_level", 30}, {"name", "main"}, {"push_access_level", 30}};

struct Project {
  GitLabEndpoints endpoints;
  std::string id;
  std::string token;
};

// The remote's GitLab project and the token to send there.
Project project_of(const std::filesystem::path& repo) {
  GitLabEndpoints endpoints = require_endpoints(remote_https_url(repo));
  std::string token = fresh_bearer(endpoints.host);
  std::string id = project_id(endpoints);
  return {std::move(endpoints), std::move(id), std::move(token)};
}

Answer protect_main(const std::filesystem::path& repo) {
  const Project p = project_of(repo);
  const std::string branch = p.endpoints.api + "/projects/" + p.id + "/protected_branches";
  // Delete and create even when the protection already fits: one way to reach the wanted state.
  if (read_protection(p.endpoints.api, p.id, p.token)) {
    const http::Response removed = send("DELETE", branch + "/main", p.token, std::nullopt);
    if (removed.status != 404) expect_success(removed);
  }
  expect_success(send("POST", branch, p.token, kProtectionRequest));
  const std::optional<ProtectionStatus> now = read_protection(p.endpoints.api, p.id, p.token);
  if (!now) throw Rejection(RejectionCode::ProviderNotFound);
  return Json(*now);
}

}  // namespace

PEXA_COMMANDS(bind_protection_commands) {
  b.command("protect_main", [](const Args& a) -> Answer { return protect_main(a.path("repoPath")); });

  b.command("protection_status", [](const Args& a) -> Answer {
    const Project p = project_of(a.path("repoPath"));
    const std::optional<ProtectionStatus> status = read_protection(p.endpoints.api, p.id, p.token);
    return status ? Json(*status) : Json(nullptr);
  });
}

}  // namespace pexa::provider
