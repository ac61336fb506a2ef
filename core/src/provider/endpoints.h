// What a repository's remote address says about GitLab, and the small fixed facts every GitLab
// request needs: the hosted service's host, the OAuth application id, the clock, query encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pexa::provider {

struct GitLabEndpoints {
  std::string host;  // as written in the URL: letter case and a port kept
  std::string api;   // "https://" + host + "/api/v4"
  std::string path;  // namespace/…/project, no trailing "/" nor ".git"
  bool operator==(const GitLabEndpoints&) const = default;
};

// nullopt unless the trimmed URL is "https://" + authority + "/" + a project path with a
// namespace. User information is dropped from the authority only: an "@" anywhere after the
// first "/" makes the address unsupported, since taking the host from there would send the
// token to a host that git never talks to.
std::optional<GitLabEndpoints> gitlab_endpoints(std::string_view url);

// The project path as GitLab's REST paths name it: every "/" written "%2F", nothing else encoded.
std::string project_id(const GitLabEndpoints& endpoints);

// The host of GitLab's hosted service (a build setting; "127.0.0.1:47444" in test builds).
std::string hosted_host();

// PEXA_GITLAB_CLIENT_ID trimmed when set and not blank (read on every call), else the built-in
// OAuth application id; nullopt only when the build carries none.
std::optional<std::string> client_id();

// Whole Unix seconds now, 0 before the epoch. Test builds take PEXA_TEST_NOW_S when it is set.
std::int64_t now_s();

// Percent-encoding of one query value: RFC 3986's unreserved bytes stay, every other byte
// becomes "%" and two upper-case hex digits.
std::string url_encode(std::string_view text);

}  // namespace pexa::provider
