// minisign public keys and signatures (Ed25519), the signatures of update packages: parsing the
// two text files and verifying a signed file with OpenSSL. A signature counts only when its key id
// is the key's, its algorithm is "Ed" (the bytes themselves) or "ED" (their BLAKE2b-512), and both
// the signature and the global signature over signature and trusted comment verify.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pexa::signing {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature is over the BLAKE2b-512 of the file
  std::array<std::uint8_t, 8> key_id{};
  std::string signature;         // 64 bytes
  std::string trusted_comment;   // the text after "trusted comment: "
  std::string global_signature;  // 64 bytes
};

// A public-key file: an untrusted-comment line, then the Base64 of "Ed", key id and key. Line ends
// LF or CRLF; the last one may be missing. Anything else answers nullopt.
std::optional<MinisignKey> parse_minisign_key(std::string_view file_text);

// The compiled-in key setting: the Base64 text (152 characters) of a whole public-key file.
std::optional<MinisignKey> parse_minisign_key_setting(std::string_view base64_text);

// A signature file: untrusted comment, signature line, trusted comment, global signature.
std::optional<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Verifies `signature` of the bytes / of the file at `path` against `key`. On success answers the
// trusted comment; nullopt for a wrong key id, an unknown algorithm, a failing signature or global
// signature, or a file that cannot be read.
std::optional<std::string> minisign_verify(const MinisignKey& key, const MinisignSignature& signature,
                                           std::string_view bytes);
std::optional<std::string> minisign_verify_file(const MinisignKey& key, const MinisignSignature& signature,
                                                const std::filesystem::path& path);

}  // namespace pexa::signing
