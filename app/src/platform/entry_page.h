// What the program writes into the interface's entry page as it serves it: facts of this program
// build that the interface needs, so one interface build serves the test and the release program.
#pragma once

#include <string>
#include <string_view>

namespace pexa::app {

inline constexpr std::string_view kHostedGitLabMeta = "pexa-gitlab-host";

// `page` with a meta element naming `host` (GitLab's hosted service) placed before its first
// "</head>"; a page without one is answered unchanged.
std::string with_hosted_gitlab_host(std::string_view page, std::string_view host);

// The entry page as served: the stored page with this build's facts written in.
std::string served_entry_page(std::string_view page);

}  // namespace pexa::app
