/*
 * Computes raw SHA-2 digests with OpenSSL's one-shot EVP call, through one helper that takes the
 * algorithm.
 */
#include "signing/sha.h"

#include <openssl/evp.h>

#include "base/error.h"

namespace pexa::signing {
namespace {

std::string digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out, &len, md, nullptr) != 1) {
    fail(ErrorKind::SigningFailed, "digest");
  }
  // `len` cuts the buffer to the real size: 32 bytes for SHA-256, 64 for SHA-512.
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace

std::string sha256(std::string_view bytes) { return digest(EVP_sha256(), bytes); }
std::string sha512(std::string_view bytes) { return digest(EVP_sha512(), bytes); }

}  // namespace pexa::signing
