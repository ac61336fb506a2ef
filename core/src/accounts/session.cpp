/*
 * Keeps one account session in the credential store and in a process-wide cache, and makes PKCE
 * pairs. A load answers from the cache if it can; otherwise it reads the store, decodes the JSON
 * and fills the cache. Storing writes the store before the cache and deleting clears the cache
 * before the store, so a store call that throws cannot leave a refused or deleted session cached
 * by that same call.
 */
#include "accounts/session.h"

#include <sys/random.h>

#include <mutex>

#include "base/credential_store.h"
#include "base/error.h"
#include "base/hash.h"
#include "base/json_util.h"
#include "signing/registry.h"

namespace pexa::accounts {
namespace {

// Held only while the cache is read or replaced, never across a credential-store call.
std::mutex g_mu;
std::optional<AccountSession> g_cache;

std::optional<AccountSession> cached() {
  std::lock_guard lock(g_mu);
  return g_cache;
}

void set_cache(std::optional<AccountSession> value) {
  std::lock_guard lock(g_mu);
  g_cache = std::move(value);
}

// Extra keys are ignored and empty strings pass, but a missing or non-text field throws, so a
// half-filled session is not returned.
AccountSession decode(std::string_view text) {
  std::optional<json::Json> value = json::parse_strict(text);
  if (!value || !value->is_object()) fail(ErrorKind::ReleaseInvalid, "account session is not a JSON object");
  AccountSession out;
  for (auto [key, field] :
       {std::pair{"token", &out.token}, std::pair{"email", &out.email}, std::pair{"name", &out.name}}) {
    auto it = value->find(key);
    if (it == value->end() || !it->is_string())
      fail(ErrorKind::ReleaseInvalid, "account session lacks a text field");
    *field = it->get<std::string>();
  }
  return out;
}

}  // namespace

std::string session_secret(const AccountSession& session) {
  json::Json j = json::Json::object();
  j["token"] = session.token;
  j["email"] = session.email;
  j["name"] = session.name;
  return json::compact(j);
}

std::optional<AccountSession> load_session() {
  if (std::optional<AccountSession> hit = cached()) return hit;
  std::optional<std::string> secret = credential_store().get(kAppIdentifier, kSessionAccount);
  // Absence is not cached: while no session exists, each load asks the store again.
  if (!secret) return std::nullopt;
  AccountSession session = decode(*secret);
  set_cache(session);
  return session;
}

void store_session(const AccountSession& session) {
  credential_store().set(kAppIdentifier, kSessionAccount, session_secret(session));
  set_cache(session);
}

void delete_session() {
  set_cache(std::nullopt);
  credential_store().remove(kAppIdentifier, kSessionAccount);
}

std::string pkce_challenge(std::string_view verifier) { return base64url_encode(signing::sha256(verifier)); }

PkcePair pkce_pair() {
  unsigned char bytes[32];
  std::size_t got = 0;
  // getrandom may deliver fewer bytes than asked, so each round fills on from `got`.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n <= 0) fail(ErrorKind::SigningFailed, "random source");
    got += static_cast<std::size_t>(n);
  }
  PkcePair pair;
  // 32 bytes are 256 bits, which at 6 bits a character give 43 characters without padding.
  pair.verifier = base64url_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
  pair.challenge = pkce_challenge(pair.verifier);
  return pair;
}

void reset_session_cache_for_tests() { set_cache(std::nullopt); }

}  // namespace pexa::accounts
