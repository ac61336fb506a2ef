/*
 * Decides which service address a repository may use, sends requests there and turns the replies
 * into values or rejections. A command usually calls resolve_api, then require_session, then send,
 * and hands the reply to read_reply or expect_success. The transport and the judging of the status
 * are left to pexa::web, which gets kAccountsService and through it calls back into api_error for
 * the wording of a refusal. The record readers throw on a wrong shape, so code that builds values
 * from a reply needs no checks of its own. Variable parts of a path must go through path_segment
 * before send, which joins base and path unchanged.
 */
#include "account_commands/service.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "account_commands/web_request.h"
#include "base/error.h"
#include "base/json_util.h"
#include "base/text_limits.h"
#include "commands/binding.h"
#include "signing/believed.h"
#include "store/markdown.h"
#include "version_control/opened_repository.h"

namespace pexa::accounts {
namespace {

using cmd::Rejection;
using cmd::RejectionCode;
using OJson = nlohmann::ordered_json;

std::string without_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

#ifdef PEXA_TEST_BUILD
// "prod,staging" loopback ports; the defaults when the variable is absent or unreadable.
std::string test_base(bool prod) {
  int ports[2] = {47101, 47102};
  if (const char* env = std::getenv("PEXA_TEST_ACCOUNTS_PORTS"); env && *env) {
    std::string text(env);
    const std::size_t comma = text.find(',');
    if (comma != std::string::npos) {
      const int p = std::atoi(text.substr(0, comma).c_str());
      const int s = std::atoi(text.substr(comma + 1).c_str());
      // The two ports are replaced together or not at all. atoi gives 0 for text that is no
      // number, so "47201,x" fails the range test and both defaults stay.
      if (p > 0 && p < 65536 && s > 0 && s < 65536) ports[0] = p, ports[1] = s;
    }
  }
  return "https://127.0.0.1:" + std::to_string(ports[prod ? 0 : 1]);
}
#endif

}  // namespace

std::string default_api_base() {
#ifdef PEXA_TEST_BUILD
  return test_base(true);
#else
  return without_trailing_slashes(PEXA_ACCOUNTS_PROD_BASE);
#endif
}

std::string staging_api_base() {
#ifdef PEXA_TEST_BUILD
  return test_base(false);
#else
  return without_trailing_slashes(PEXA_ACCOUNTS_STAGING_BASE);
#endif
}

ResolvedApi resolve_api(const std::filesystem::path& repo) {
  return resolve_api(OpenedRepository(repo, ErrorKind::GitFailed));
}

ResolvedApi resolve_api(const OpenedRepository& repo) {
  CompanySettings company = read_company_released(repo);
  // The empty binding tells callers that the company has none, even though a usable base is
  // returned; deliver_shared_credential depends on that difference.
  if (!company.accounts) return {default_api_base(), std::nullopt};
  const std::string base = without_trailing_slashes(company.accounts->api_base);
  // The address comes from the repository's settings, and callers send the session token to
  // whatever is returned here. The comparison must therefore stay ahead of any request.
  if (base != default_api_base() && base != staging_api_base())
    throw Rejection(RejectionCode::BackendNotAllowed);
  return {base, company.accounts};
}

AccountSession require_session() {
  std::optional<AccountSession> session = load_session();
  if (!session) throw Rejection(RejectionCode::Unauthorized);
  return *session;
}

// The codes the accounts service itself sends. Any other `error` is the service's own words: were
// it taken as a code, a service (or whoever answers in its place) could make the window show one of
// this program's own messages ("device_key_changed") or pour markup into it.
constexpr std::array<RejectionCode, 7> kServiceCodes = {
    RejectionCode::CodeInvalid,   RejectionCode::RateLimited,          RejectionCode::EmailTaken,
    RejectionCode::PasskeyExists, RejectionCode::CannotDeactivateSelf, RejectionCode::AccountDeactivated,
    RejectionCode::Unauthorized};

// Picks the text a refusal is reported with. A body that is too large, not strict JSON, not an
// object or without a text `error` yields the status alone, such as "backend_status_502".
std::string api_error(const http::Response& reply) {
  const std::string fallback = "backend_status_" + std::to_string(reply.status);
  if (reply.too_large) return fallback;
  std::optional<json::Json> body = json::parse_strict(reply.body);
  if (!body || !body->is_object()) return fallback;
  auto it = body->find("error");
  if (it == body->end() || !it->is_string()) return fallback;
  std::string said = it->get<std::string>();
  const cmd::RejectionKind kind = cmd::RejectionKind::of_code(said);
  if (said.empty() ||
      std::any_of(kServiceCodes.begin(), kServiceCodes.end(), [&](RejectionCode c) { return kind == c; }))
    return said;
  // The service's own words are quoted and put behind the status, so for status 409 the result
  // starts with "backend_status_409: " and cannot equal a bare code.
  return fallback + ": " + quoted_outside_text(said);
}

namespace {
const web::Service kAccountsService{RejectionCode::BackendUnreachable, &api_error};
}  // namespace

http::Response send(std::string_view method, const std::string& base, const std::string& path,
                    const std::optional<std::string>& bearer, const std::optional<Body>& body) {
  http::Request request = web::request(method, base + path);
  // Without a bearer no Authorization header is sent, as in the sign-in requests made before a
  // session exists. Without a body there is no Content-Type either.
  if (bearer) web::add_bearer(request, *bearer);
  if (body) web::add_json(request, *body);
  return web::transmit(kAccountsService, request);
}

// Always throws. The readers below rely on that: they dereference the iterator right after the
// check, with no return in between.
void undecodable() { web::undecodable(); }

OJson read_reply(const http::Response& reply) { return web::read_object(kAccountsService, reply); }

void expect_success(const http::Response& reply) { web::expect_success(kAccountsService, reply); }

std::string text_of(const OJson& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_string()) undecodable();
  return it->get<std::string>();
}

std::optional<std::string> optional_text_of(const OJson& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) undecodable();
  return it->get<std::string>();
}

// The result refers into `record`, which must outlive it; array_of works the same way.
const OJson& object_of(const OJson& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_object()) undecodable();
  return *it;
}

const OJson& array_of(const OJson& record, std::string_view key) {
  auto it = record.find(key);
  if (it == record.end() || !it->is_array()) undecodable();
  return *it;
}

std::string path_segment(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Bytes are taken as unsigned because a signed char of 0x80 or more would give a negative index
  // into kHex. Text outside ASCII is encoded byte by byte, so "é" in UTF-8 becomes "%C3%A9".
  for (unsigned char c : text) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            c == '-' || c == '_' || c == '~';  // '.' too, so ".." stays a name
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits come first, then the low four: "/" is 0x2F, which gives 2 and 15 and so
      // "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

std::string device_label(std::string_view name) { return std::string(name) + " (linux)"; }

}  // namespace pexa::accounts
