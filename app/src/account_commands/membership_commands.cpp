// Invitations and the member list at the accounts service. Only invite_member decides anything
// here (the caller's role and the company's verified domains); the service decides the rest.
#include <string>
#include <vector>

#include "account_commands/account.h"
#include "account_commands/service.h"
#include "accounts/session.h"
#include "base/text.h"
#include "commands/binding.h"
#include "company/company.h"
#include "signing/identity.h"
#include "signing/registry.h"
#include "signing/roles.h"
#include "store/markdown.h"
#include "version_control/opened_repository.h"

namespace pexa::accounts {
namespace {

using cmd::Answer;
using cmd::Args;
using cmd::Json;
using cmd::Rejection;
using cmd::RejectionCode;
using OJson = nlohmann::ordered_json;

// With verified domains, the part after the last "@" must be one of them (ASCII case aside).
void require_invitable(const CompanySettings& company, std::string_view email) {
  bool any_verified = false;
  const std::size_t at = email.rfind('@');
  // Without the npos case, at + 1 would wrap to 0 and the whole text would count as the domain, so
  // a bare "example.com" would match the verified domain example.com.
  const std::string_view domain = at == std::string_view::npos ? std::string_view() : email.substr(at + 1);
  for (const Domain& d : company.domains) {
    if (!d.verified_at) continue;
    any_verified = true;
    if (ascii_iequal(domain, d.domain)) return;
  }
  if (any_verified) throw Rejection(RejectionCode::InviteDomainNotAllowed);
}

std::int64_t int64_of(const OJson& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_number_integer()) undecodable();
  // A JSON integer may be held as unsigned, and is_number_integer accepts that too.
  // 9223372036854775808 is one above INT64_MAX and would come out negative from the conversion
  // below, so it is refused first.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
    undecodable();
  return it->get<std::int64_t>();
}

// Every field is required. One malformed record throws, so list_invites fails as a whole instead
// of returning a shortened list.
InviteInfo invite_from(const OJson& item) {
  if (!item.is_object()) undecodable();
  InviteInfo invite;
  invite.id = text_of(item, "id");
  invite.name = text_of(item, "name");
  invite.email = text_of(item, "email");
  invite.role = text_of(item, "role");
  invite.created_at_s = int64_of(item, "createdAtS");
  invite.expires_at_s = int64_of(item, "expiresAtS");
  return invite;
}

MemberInfo member_from(const OJson& item) {
  if (!item.is_object()) undecodable();
  // The values are matched to the members of MemberInfo by position, so their order here must
  // follow its declaration.
  return MemberInfo{text_of(item, "id"), text_of(item, "name"), text_of(item, "email"), text_of(item, "role"),
                    text_of(item, "status")};
}

}  // namespace

PEXA_COMMANDS(bind_membership_commands) {
  b.command("invite_member", [](const Args& a) -> Answer {
    const std::filesystem::path repo = a.path("repoPath");
    const SignerView* caller = a.caller<SignerView>();
    // The local checks, caller first and then the address, come before the session is loaded and
    // anything is sent, so a refused invitation never reaches the service.
    if (!caller) throw Rejection(RejectionCode::NoIdentity);
    if (caller->role != Role::Admin) throw Rejection(RejectionCode::CannotManage);
    // The normalized address is both checked and sent, so the domain rule judges exactly the text
    // that the service receives.
    const std::string email = normalized_email(a.text("email"));
    require_invitable(read_company(OpenedRepository(repo)), email);
    const ResolvedApi api = resolve_api(repo);
    const AccountSession session = require_session();
    Body body = {{"email", email},
                 {"locale", a.text("locale")},
                 {"name", trimmed(a.text("name"))},
                 {"role", a.text("role")}};
    expect_success(send("POST", api.base, "/v1/invites", session.token, body));
    return Json(nullptr);
  });

  b.command("list_invites", [](const Args& a) -> Answer {
    const ResolvedApi api = resolve_api(a.path("repoPath"));
    const AccountSession session = require_session();
    // The reply needs a name of its own: array_of returns a reference into it, which the loop
    // below walks while building the list.
    const OJson reply = read_reply(send("GET", api.base, "/v1/invites", session.token, std::nullopt));
    std::vector<InviteInfo> invites;
    for (const OJson& item : array_of(reply, "invites")) invites.push_back(invite_from(item));
    return cmd::list_json(invites);
  });

  b.command("cancel_invite", [](const Args& a) -> Answer {
    const ResolvedApi api = resolve_api(a.path("repoPath"));
    const AccountSession session = require_session();
    // The identifier comes from the command's arguments and is encoded as one segment: "a/b" goes
    // out as "a%2Fb" and cannot address another path.
    expect_success(send("DELETE", api.base, "/v1/invites/" + path_segment(a.text("inviteId")), session.token,
                        std::nullopt));
    return Json(nullptr);
  });

  b.command("list_members", [](const Args& a) -> Answer {
    const ResolvedApi api = resolve_api(a.path("repoPath"));
    const AccountSession session = require_session();
    const OJson reply =
        read_reply(send("GET", api.base, "/v1/companies/members", session.token, std::nullopt));
    std::vector<MemberInfo> members;
    // member_from copies the texts out of each record, so the list no longer depends on the reply.
    for (const OJson& item : array_of(reply, "members")) members.push_back(member_from(item));
    return cmd::list_json(members);
  });
}

}  // namespace pexa::accounts
