/*
 * Writes and checks SSHSIG signatures made with Ed25519 keys. Signing and verifying both build the
 * signed bytes with one helper, so the two sides agree byte for byte. Verifying first splits the
 * armour into its fields, then compares namespace and key with what the caller expects, and only
 * then does the Ed25519 check. An armour that does not read gives nullopt or false, while a
 * failure to sign is raised as an error.
 */
#include "signing/sshsig.h"

#include <openssl/evp.h>

#include <memory>

#include "base/error.h"
#include "base/hash.h"
#include "base/resources.h"
#include "signing/ed25519.h"
#include "signing/wire.h"

namespace pexa {
namespace {

using signing::wire::put_string;
using signing::wire::put_u32;

constexpr std::string_view kMagic = "SSHSIG";
constexpr std::string_view kLabel = "SSH SIGNATURE";
constexpr std::string_view kHash = "sha512";
constexpr std::string_view kEd25519 = "ssh-ed25519";

// What the key signs: the magic, namespace, reserved field, hash name and the message's digest.
std::string signed_data(std::string_view ns, std::string_view hash_alg, std::string_view message) {
  // Any name but "sha256" is hashed as SHA-512, so a caller must rule out other names first, as
  // `sshsig_verify` does.
  std::string digest = hash_alg == "sha256" ? signing::sha256(message) : signing::sha512(message);
  // The magic goes in raw, without a length. For namespace "git" and "sha512" the result is 6 +
  // (4+3) + 4 + (4+6) + (4+64) = 95 bytes.
  std::string data(kMagic);
  put_string(data, ns);
  put_string(data, "");
  put_string(data, hash_alg);
  put_string(data, digest);
  return data;
}

// Owns copies of the fields, since the views `parse` reads point into a buffer that ends with it.
struct Parsed {
  PublicKey key;
  std::string ns;
  std::string hash_alg;
  std::string sig_type;
  std::string sig;
};

std::optional<Parsed> parse(std::string_view armour) {
  auto bytes = signing::wire::dearmour(kLabel, armour);
  if (!bytes) return std::nullopt;
  signing::wire::Reader r(*bytes);
  std::string_view magic, pub, ns, reserved, hash_alg, sig_blob;
  uint32_t version = 0;
  if (!r.raw(kMagic.size(), magic) || magic != kMagic || !r.u32(version) || version != 1) return std::nullopt;
  // Bytes left over after the last field make the whole armour unreadable.
  if (!r.string(pub) || !r.string(ns) || !r.string(reserved) || !r.string(hash_alg) || !r.string(sig_blob) ||
      !r.empty()) {
    return std::nullopt;
  }
  signing::wire::Reader kr(pub);
  std::string_view algorithm, key_bytes;
  if (!kr.string(algorithm) || !kr.string(key_bytes)) return std::nullopt;
  signing::wire::Reader sr(sig_blob);
  std::string_view sig_type, sig;
  if (!sr.string(sig_type) || !sr.string(sig) || !sr.empty()) return std::nullopt;
  return Parsed{PublicKey{std::string(algorithm), std::string(pub), {}}, std::string(ns),
                std::string(hash_alg), std::string(sig_type), std::string(sig)};
}

}  // namespace

std::string sshsig_sign(const DeviceKey& key, std::string_view ns, std::string_view message) {
  std::string data = signed_data(ns, kHash, message);
  PKey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.seed.data(), key.seed.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  unsigned char sig[64];
  size_t sig_len = sizeof sig;
  // No digest is named because Ed25519 does its own hashing; it signs the data in a single call.
  if (!pkey || !ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), sig, &sig_len, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1 ||
      sig_len != sizeof sig) {
    fail(ErrorKind::SigningFailed, "ed25519 signature");
  }
  std::string sig_blob;
  put_string(sig_blob, kEd25519);
  put_string(sig_blob, std::string_view(reinterpret_cast<const char*>(sig), sig_len));

  std::string blob(kMagic);
  // The version and public key travel in the blob but are not part of the signed data.
  put_u32(blob, 1);
  put_string(blob, public_key_of(key).blob);
  put_string(blob, ns);
  put_string(blob, "");
  put_string(blob, kHash);
  put_string(blob, sig_blob);
  return signing::wire::armour(kLabel, blob);
}

std::optional<PublicKey> sshsig_public_key(std::string_view armour) {
  auto parsed = parse(armour);
  if (!parsed) return std::nullopt;
  return parsed->key;
}

bool sshsig_verify(std::string_view armour, std::string_view ns, std::string_view message,
                   const PublicKey& signer) {
  try {
    auto parsed = parse(armour);
    // Comparing the namespace keeps a signature made for "git" from passing as a release or an
    // approval.
    if (!parsed || parsed->ns != ns || !same_key(parsed->key, signer)) return false;
    if (parsed->hash_alg != "sha512" && parsed->hash_alg != "sha256") return false;
    if (parsed->key.algorithm != kEd25519 || parsed->sig_type != kEd25519 || parsed->sig.size() != 64)
      return false;
    signing::wire::Reader kr(parsed->key.blob);
    std::string_view algorithm, key_bytes;
    // The strict check gets the bare 32-byte key, so it is taken out of the blob, which must hold
    // nothing more.
    if (!kr.string(algorithm) || !kr.string(key_bytes) || key_bytes.size() != 32 || !kr.empty()) return false;
    return ed25519_verify_strict(key_bytes, parsed->sig, signed_data(parsed->ns, parsed->hash_alg, message));
  } catch (const CoreError&) {
    return false;
  }
}

bool sshsig_verify(std::string_view armour, std::string_view ns, std::string_view message,
                   std::string_view public_key_line) {
  auto key = read_public_key(public_key_line);
  return key && sshsig_verify(armour, ns, message, *key);
}

}  // namespace pexa
