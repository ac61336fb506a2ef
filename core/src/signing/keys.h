// The device key and OpenSSH key texts: the unencrypted OpenSSH private-key file format, public-key
// lines, the two fingerprint forms and key identity by key data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pexa {

// An Ed25519 private key with its public half. The secret seed is overwritten when the key is
// destroyed, so copies handed out by the cache do not linger in freed memory.
struct DeviceKey {
  std::array<unsigned char, 32> seed{};
  std::array<unsigned char, 32> public_key{};
  uint32_t check = 0;   // the private-key file's check integer, kept so the text round-trips
  std::string comment;  // empty for keys made by the system

  DeviceKey() = default;
  DeviceKey(const DeviceKey&) = default;
  DeviceKey& operator=(const DeviceKey&) = default;
  ~DeviceKey();
};

// An OpenSSH public key as read from a public-key line.
struct PublicKey {
  std::string algorithm;  // e.g. "ssh-ed25519"
  std::string blob;       // the SSH wire encoding (algorithm name and key bytes)
  std::string comment;
};

// A new key from the operating system's random source; "signing_failed" when it cannot be made.
DeviceKey generate_key();

// The OpenSSH private-key text of the key: no cipher, no key derivation, one key, 70-character
// Base64 lines, LF line ends, a line feed after the closing line. The caller wipes it after use.
std::string private_key_text(const DeviceKey& key);
// Reads such a text (from us or from ssh-keygen); "signing_failed" for anything else: bad armour
// or Base64, wrong magic, a cipher or key derivation, not exactly one key, not Ed25519, mismatching
// check integers or public halves, bad padding, trailing data.
DeviceKey read_private_key_text(std::string_view text);

// "ssh-ed25519 <base64>" and, only with a non-empty comment, " <comment>".
std::string public_key_line(const DeviceKey& key);
// The public half as a parsed key (comment included).
PublicKey public_key_of(const DeviceKey& key);

// Reads "<algorithm> <base64 blob> [comment]"; nullopt when the text is not such a line or the
// blob's algorithm differs from the first token.
std::optional<PublicKey> read_public_key(std::string_view line);

// A trust-list key line read strictly: exactly "ssh-ed25519", one blank, the canonical Base64 of
// one Ed25519 key, and optionally one blank and a comment of UTF-8 without control characters or
// line separators. Anything else (another algorithm, options, a second key, a line feed, white
// space around it) is nullopt: an entry holding it is unreadable and matches no key, so no text
// that another tool would read as more than one key can stand for an entry.
std::optional<PublicKey> read_trust_key_line(std::string_view line);

// Same key when algorithm and key bytes are equal; comments and white space never count.
bool same_key(const PublicKey& a, const PublicKey& b);
// Both texts read as public-key lines and hold the same key; false otherwise.
bool openssh_keys_match(std::string_view a, std::string_view b);

// The first two white-space separated tokens joined by one blank; fewer tokens: the text trimmed.
std::string normalized_key_line(std::string_view text);
// hash_bytes of the normalized key line (names approval files).
std::string key_sha256_hex(std::string_view text);

// "SHA256:" and the unpadded Base64 of the SHA-256 of the key blob, as ssh-keygen -l shows it.
std::string fingerprint(const PublicKey& key);
// The same for a public-key line; nullopt when the line does not read.
std::optional<std::string> fingerprint(std::string_view public_key_line);

}  // namespace pexa
