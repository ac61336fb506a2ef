/*
 * Inserts a meta element carrying the GitLab host into the entry page's HTML, just before the
 * closing head tag. served_entry_page supplies the host configured in the provider code.
 */
#include "platform/entry_page.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"
#include "provider/endpoints.h"

namespace pexa::app {

std::string with_hosted_gitlab_host(std::string_view page, std::string_view host) {
  static constexpr std::string_view kClose = "</head>";
  // Only the page's characters are lowered, so "</HEAD>" matches too, but kClose itself must stay
  // lower case.
  auto at = std::search(page.begin(), page.end(), kClose.begin(), kClose.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
  if (at == page.end()) return std::string(page);
  const auto cut = static_cast<std::size_t>(at - page.begin());
  std::string out(page.substr(0, cut));
  out += "<meta name=\"";
  out += kHostedGitLabMeta;
  out += "\" content=\"";
  out += escape_html_attribute(host);
  out += "\">";
  out += page.substr(cut);
  return out;
}

std::string served_entry_page(std::string_view page) {
  return with_hosted_gitlab_host(page, provider::hosted_host());
}

}  // namespace pexa::app
