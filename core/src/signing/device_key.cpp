/*
 * Keeps this device's signing key in the credential store, with one copy cached for the process.
 * The first request reads the stored key, or generates and stores one if there is none; later
 * requests use the cache. Commits should get their key from signing_key, which also compares it
 * with the key the registered source expects. The cache and that source have separate locks.
 */
#include "signing/device_key.h"

#include <exception>
#include <mutex>
#include <optional>

#include "base/credential_store.h"
#include "base/error.h"
#include "base/hash.h"
#include "signing/wire.h"

namespace pexa {
namespace {

std::mutex g_device_key_mu;
std::optional<DeviceKey> g_device_key;

std::mutex g_expected_mu;
ExpectedDeviceKey g_expected;

// Store implementations report CoreError(KeyStorageFailed); anything else they throw means the
// same to the caller.
template <class Fn>
auto with_store(Fn&& fn) {
  try {
    return fn(credential_store());
  } catch (const CoreError& e) {
    // Rethrown as it is, so an error that already has the right kind does not get its code put in
    // front of its detail.
    if (e.kind() == ErrorKind::KeyStorageFailed) throw;
    fail(ErrorKind::KeyStorageFailed, std::string(e.code()) + ": " + e.detail());
  } catch (const std::exception& e) {
    fail(ErrorKind::KeyStorageFailed, e.what());
  }
}

// Wipes the private key text on every way out of the scope, including when a store call throws.
struct WipedText {
  std::string text;
  ~WipedText() { signing::wire::wipe(text); }
};

}  // namespace

DeviceKey device_key() {
  bool created = false;
  return device_key(created);
}

DeviceKey device_key(bool& created) {
  created = false;
  // Held across the store read, the generation and the store write, so two first callers cannot
  // each create a key and overwrite the other's.
  std::lock_guard lock(g_device_key_mu);
  if (g_device_key) return *g_device_key;

  std::optional<std::string> stored =
      with_store([](CredentialStore& s) { return s.get(kAppIdentifier, kDeviceKeyAccount); });
  if (stored) {
    WipedText secret{std::move(*stored)};
    signing::wire::wipe(*stored);
    g_device_key = read_private_key_text(secret.text);
    return *g_device_key;
  }
  DeviceKey key = generate_key();
  WipedText secret{private_key_text(key)};
  with_store([&](CredentialStore& s) {
    s.set(kAppIdentifier, kDeviceKeyAccount, secret.text);
    return 0;
  });
  // Cached only once the store has accepted it: after a failed write the next call starts over,
  // and no key is used that would be gone after a restart.
  g_device_key = key;
  created = true;
  return key;
}

void set_expected_device_key(ExpectedDeviceKey source) {
  std::lock_guard lock(g_expected_mu);
  g_expected = std::move(source);
}

DeviceKey signing_key() {
  ExpectedDeviceKey source;
  {
    // The source is copied under the lock and called after its release, so it may take its time or
    // replace itself without a deadlock.
    std::lock_guard lock(g_expected_mu);
    source = g_expected;
  }
  DeviceKey key = device_key();
  const std::optional<std::string> expected = source ? source() : std::nullopt;
  if (!expected) return key;
  const std::optional<PublicKey> kept = read_public_key(*expected);
  // An expected key that does not read counts as a mismatch; only an absent one skips the check.
  if (!kept || !same_key(*kept, public_key_of(key)))
    fail(ErrorKind::DeviceKeyChanged, "the credential store holds another key than the identity's");
  return key;
}

std::string device_public_key() { return public_key_line(device_key()); }

std::string device_public_key_fingerprint() { return hash_bytes(normalized_key_line(device_public_key())); }

std::string regenerate_device_key() {
  DeviceKey key = generate_key();
  {
    WipedText secret{private_key_text(key)};
    // The store comes first: if it throws, the cache still holds the previous key.
    with_store([&](CredentialStore& s) {
      s.set(kAppIdentifier, kDeviceKeyAccount, secret.text);
      return 0;
    });
  }
  std::string line = public_key_line(key);
  std::lock_guard lock(g_device_key_mu);
  g_device_key = key;
  return line;
}

std::string sign_commit_with(const DeviceKey& key, std::string_view commit_text) {
  // commit_signer verifies under the same namespace, so the two must change together.
  return sshsig_sign(key, kGitNamespace, commit_text);
}

#ifdef PEXA_TEST_BUILD
void reset_device_key_cache_for_tests() {
  std::lock_guard lock(g_device_key_mu);
  g_device_key.reset();
}
#endif

}  // namespace pexa
