/*
 * Converts the connection record to JSON and back, and keeps one decoded copy in front of the
 * credential store. A load that misses the cache reads and decodes the store's entry, and caches
 * it only if decoding succeeded. Because the mutex is not held across that read, two threads that
 * miss together may both ask the store.
 */
#include "provider/connection.h"

#include <limits>
#include <mutex>

#include "base/credential_store.h"
#include "base/error.h"
#include "base/json_util.h"

namespace pexa::provider {
namespace {

// CONNECTION: held only while the copy is read or replaced, never across a store call.
std::mutex g_mu;
std::optional<ProviderConnection> g_cache;

// Returns a copy made under the lock, so no caller keeps a reference into a cache that another
// thread may replace.
std::optional<ProviderConnection> cached() {
  std::lock_guard lock(g_mu);
  return g_cache;
}

void set_cache(std::optional<ProviderConnection> value) {
  std::lock_guard lock(g_mu);
  g_cache = std::move(value);
}

[[noreturn]] void undecodable(const char* why) { fail(ErrorKind::ReleaseInvalid, why); }

}  // namespace

std::string connection_secret(const ProviderConnection& c) {
  json::Json j = json::Json::object();
  j["host"] = c.host;
  j["username"] = c.username;
  j["method"] = c.method;
  j["access_token"] = c.access_token;
  if (c.refresh_token) j["refresh_token"] = *c.refresh_token;
  if (c.expires_at_s) j["expires_at_s"] = *c.expires_at_s;
  return json::compact(j);
}

ProviderConnection decode_connection(std::string_view secret) {
  std::optional<json::Json> value = json::parse_strict(secret);
  if (!value || !value->is_object()) undecodable("connection record is not a JSON object");
  ProviderConnection out;
  // Pairs each required key with the member it fills. A missing or non-text value fails, while an
  // empty string is accepted.
  for (auto [key, field] : {std::pair{"host", &out.host}, std::pair{"username", &out.username},
                            std::pair{"method", &out.method}, std::pair{"access_token", &out.access_token}}) {
    auto it = value->find(key);
    if (it == value->end() || !it->is_string()) undecodable("connection record lacks a text field");
    *field = it->get<std::string>();
  }
  if (auto it = value->find("refresh_token"); it != value->end() && !it->is_null()) {
    if (!it->is_string()) undecodable("refresh_token is not text");
    out.refresh_token = it->get<std::string>();
  }
  if (auto it = value->find("expires_at_s"); it != value->end() && !it->is_null()) {
    // The parser keeps non-negative integers as unsigned, so the upper bound is tested before the
    // signed read, which would otherwise wrap: 9223372036854775807 passes and 9223372036854775808
    // is refused. Negative integers pass through the other branch, and a fraction such as 1.5
    // fails there.
    if (it->is_number_unsigned()) {
      if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        undecodable("expires_at_s outside 64 bits");
    } else if (!it->is_number_integer()) {
      undecodable("expires_at_s is not an integer");
    }
    out.expires_at_s = it->get<std::int64_t>();
  }
  return out;
}

std::optional<ProviderConnection> load_provider_connection() {
  if (std::optional<ProviderConnection> hit = cached()) return hit;
  std::optional<std::string> secret = credential_store().get(kAppIdentifier, kConnectionAccount);
  if (!secret) return std::nullopt;
  ProviderConnection record = decode_connection(*secret);
  set_cache(record);
  return record;
}

void store_provider_connection(const ProviderConnection& connection) {
  credential_store().set(kAppIdentifier, kConnectionAccount, connection_secret(connection));
  set_cache(connection);
}

void delete_provider_connection() {
  set_cache(std::nullopt);
  credential_store().remove(kAppIdentifier, kConnectionAccount);
}

void reset_connection_cache_for_tests() { set_cache(std::nullopt); }

}  // namespace pexa::provider
