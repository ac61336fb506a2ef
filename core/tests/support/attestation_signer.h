// The accounts service's side of an identity attestation, for tests: claims signed with the test
// build's trusted service key, whose private half exists only here.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "signing/registry.h"

namespace pexa::test {

// Seed of the key whose public half test builds trust.
inline constexpr std::array<unsigned char, 32> kServiceSeed = {
    0xcc, 0x91, 0x14, 0x01, 0x19, 0xfb, 0x2b, 0x2b, 0xde, 0x6c, 0xc9, 0x38, 0x62, 0x8d, 0x9e, 0x32,
    0xe9, 0x65, 0x4c, 0x2b, 0x78, 0x4d, 0x40, 0x75, 0x50, 0xf5, 0x57, 0x60, 0xec, 0x6c, 0x9d, 0x58};

// Raw 64-byte Ed25519 signature of `message` with `seed`.
inline std::string ed25519_sign(const std::array<unsigned char, 32>& seed, std::string_view message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t len = sig.size();
  if (!key || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("ed25519 signing failed");
  return sig;
}

// The claims text as the service would issue it.
inline std::string claims_json(std::string_view company, std::string_view email, std::string_view key_line,
                               int schema = 1) {
  json::Json j = json::Json::object();
  j["schema"] = schema;
  j["company"] = std::string(company);
  j["email"] = std::string(email);
  j["public_key"] = std::string(key_line);
  return json::compact(j);
}

// An attestation over `payload` signed with `seed` (the trusted service key by default).
inline IdentityAttestation attest(std::string payload,
                                  const std::array<unsigned char, 32>& seed = kServiceSeed) {
  std::string sig = ed25519_sign(seed, payload);
  return IdentityAttestation{std::move(payload), base64url_encode(sig)};
}

}  // namespace pexa::test
