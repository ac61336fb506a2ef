#include "provider/oauth.h"

namespace pexa::provider {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool alnum(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

void percent(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 0x0f];
}

// One query value: only RFC 3986's unreserved characters stay as they are.
std::string query_value(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (alnum(c) || c == '-' || c == '.' || c == '_' || c == '~')
      out += ch;
    else
      percent(out, c);
  }
  return out;
}

// The form serializer's byte rules: "*-._" and alphanumerics stay, a blank becomes "+".
std::string form_value(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (alnum(c) || c == '*' || c == '-' || c == '.' || c == '_')
      out += ch;
    else if (c == ' ')
      out += '+';
    else
      percent(out, c);
  }
  return out;
}

}  // namespace

std::string redirect_uri(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

std::string authorization_url(const AuthorizationRequest& r) {
  return "https://" + std::string(r.host) + "/oauth/authorize?client_id=" + query_value(r.client_id) +
         "&redirect_uri=" + query_value(r.redirect_uri) +
         "&response_type=code&state=" + query_value(r.state) +
         "&scope=api&code_challenge=" + query_value(r.challenge) + "&code_challenge_method=S256";
}

std::string form_body(const std::vector<std::pair<std::string_view, std::string_view>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += form_value(name);
    out += '=';
    out += form_value(value);
  }
  return out;
}

std::string code_exchange_body(std::string_view client_id, std::string_view code, std::string_view redirect,
                               std::string_view verifier) {
  return form_body({{"client_id", client_id},
                    {"grant_type", "authorization_code"},
                    {"code", code},
                    {"redirect_uri", redirect},
                    {"code_verifier", verifier}});
}

}  // namespace pexa::provider
