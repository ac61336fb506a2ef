// Proving a company e-mail domain by a DNS TXT record: a start issues and commits a token, a
// check reads the domain's TXT records and commits the verification when one carries the token.
#include <string>

#include "accounts/dns.h"
#include "authoring/governance.h"
#include "base/error.h"
#include "commands/binding.h"
#include "commands/pool.h"
#include "company/company.h"
#include "signing/believed.h"
#include "version_control/opened_repository.h"

namespace pexa::accounts {
namespace {

using cmd::Answer;
using cmd::Args;
using cmd::Json;
using cmd::Rejection;
using cmd::RejectionCode;

}  // namespace

PEXA_COMMANDS(bind_domain_commands) {
  b.command("start_domain_verification", cmd::writes("repoPath", [](const Args& a) -> Answer {
              const std::string token = governance::generate_domain_token();
              // A name the company does not list gets no token, so no TXT value is handed out for it.
              if (!governance::set_domain_token(OpenedRepository(a.path("repoPath"), ErrorKind::GitFailed),
                                                a.text("domain"), token))
                throw Rejection(RejectionCode::NoToken);
              return Json(std::string(governance::kDomainProofPrefix) + token);
            }));

  b.command("verify_domain", [](const Args& a) -> Answer {
    const std::filesystem::path repo = a.path("repoPath");
    const std::string domain = a.text("domain");
    const CompanySettings company = read_company_released(OpenedRepository(repo, ErrorKind::GitFailed));
    const Domain* listed = nullptr;
    for (const Domain& d : company.domains) {
      if (d.domain == domain) {
        listed = &d;
        break;
      }
    }
    if (!listed || !listed->token) throw Rejection(RejectionCode::NoToken);
    const std::string token = *listed->token;
    const std::optional<std::vector<std::string>> texts =
        cmd::on_pool(ErrorKind::ReadFailed, [&] { return lookup_txt(domain); });
    if (!texts) throw Rejection(RejectionCode::DnsFailed);
    if (!governance::domain_token_matches(*texts, token)) return Json(false);
    cmd::on_pool(ErrorKind::GitFailed, [&] {
      auto guard = cmd::lock_for_writing(repo);
      governance::mark_domain_verified(OpenedRepository(repo, ErrorKind::GitFailed), domain,
                                       a.text("verifiedOn"));
    });
    return Json(true);
  });
}

}  // namespace pexa::accounts
