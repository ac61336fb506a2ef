// This computer's signing key: loaded from the credential store or created there on first use, then
// kept in one process-wide cache that is never emptied. Everything the system signs is signed here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "signing/keys.h"
#include "signing/sshsig.h"

namespace pexa {

// Credential-store entry of the key (service kAppIdentifier).
inline constexpr const char* kDeviceKeyAccount = "device-signing-key";

// A copy of the device key. The first successful call in the process reads the credential store or,
// when it holds no entry, creates and stores a key; the lock is held throughout, so concurrent first
// calls create exactly one key. "key_storage_failed" when the store fails (nothing is cached, the
// next call tries again), "signing_failed" when the stored text is not a readable private key (the
// entry is left as it is).
DeviceKey device_key();
// The same; `created` tells whether this very call made the key (and stored it).
DeviceKey device_key(bool& created);

// The OpenSSH public-key line of the device key (creating the key if needed).
std::string device_public_key();

// Digest text of the normalized line of device_public_key().
std::string device_public_key_fingerprint();

// Stores a new key in place of the old one and then replaces the cached key; answers its public-key
// line. A failure to store keeps the old key in the cache.
std::string regenerate_device_key();

// Where the program keeps the public-key line its identity was set up with (its settings file);
// nullopt when it keeps none. Installed once at start-up; until then no key is expected.
using ExpectedDeviceKey = std::function<std::optional<std::string>()>;
void set_expected_device_key(ExpectedDeviceKey source);

// The device key for a signed write. "device_key_changed" when an expected key is kept and it is
// not the credential store's key (the store was reset and made a new one): whatever is signed
// then would carry a key nobody gave a role, so the identity has to be set up again first.
DeviceKey signing_key();

// The SSHSIG armour in namespace "git" of a commit object's text; "signing_failed" on failure.
std::string sign_commit_with(const DeviceKey& key, std::string_view commit_text);

#ifdef PEXA_TEST_BUILD
// Empties the cache so one test process can act as a second computer. Test builds only.
void reset_device_key_cache_for_tests();
#endif

}  // namespace pexa
