/*
 * Computes digests with OpenSSL's one-shot EVP_Digest, as hexadecimal text for content hashes and
 * as raw bytes for signature formats. Both helpers throw SigningFailed when OpenSSL reports an
 * error, so callers never receive a partial digest.
 */
#include "base/hash.h"

#include <openssl/evp.h>

#include <array>

#include "base/error.h"

namespace pexa {
namespace {

std::string sha256_hex(const void* data, std::size_t size) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // EVP_Digest only fails on allocation failure; a hash that cannot be computed is no answer.
  if (EVP_Digest(data, size, digest.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32) {
    fail(ErrorKind::SigningFailed, "sha256");
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(64, '0');
  for (unsigned int i = 0; i < length; ++i) {
    // Each byte fills two places, high half first: 0x3f at index 1 puts "3" in out[2] and "f" in
    // out[3].
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 0xf];
  }
  return out;
}

}  // namespace

std::string hash_bytes(std::span<const std::uint8_t> bytes) { return sha256_hex(bytes.data(), bytes.size()); }

std::string hash_bytes(std::string_view bytes) { return sha256_hex(bytes.data(), bytes.size()); }

}  // namespace pexa

namespace pexa::signing {
namespace {

std::string digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1) {
    fail(ErrorKind::SigningFailed, "digest");
  }
  // The length is passed explicitly because a raw digest may contain zero bytes, which would cut a
  // C string short.
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

std::string sha256(std::string_view bytes) { return digest(EVP_sha256(), bytes); }
std::string sha512(std::string_view bytes) { return digest(EVP_sha512(), bytes); }

}  // namespace pexa::signing
