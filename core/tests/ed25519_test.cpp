// Every verifier of the program (SSH signatures, minisign signatures of updates, attestations)
// refuses the forms of an Ed25519 signature that plain verification lets through.
#include "signing/ed25519.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "base/hash.h"
#include "signing/keys.h"
#include "signing/minisign.h"
#include "signing/sshsig.h"
#include "signing/wire.h"
#include "support/attestation_signer.h"

namespace pexa {
namespace {

using Key = std::array<std::uint8_t, 32>;
using Signer = std::function<std::string(std::string_view to_sign)>;

// Reads two digits per byte, so "ee" at the start becomes k[0] = 0xee. The text must hold at least
// 64 hex digits, as nothing here checks its length.
Key key_of_hex(const char* hex) {
  Key k{};
  for (int i = 0; i < 32; ++i)
    k[i] = static_cast<std::uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
  return k;
}

// Derives the public half of the seed that the honest signer also uses, so that signer's output
// verifies under this key.
Key service_key() {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, test::kServiceSeed.data(), 32), EVP_PKEY_free);
  Key k{};
  // OpenSSL reads this as the room in the buffer and then writes back the length used, so it must
  // start at 32.
  std::size_t len = k.size();
  EXPECT_EQ(EVP_PKEY_get_raw_public_key(pkey.get(), k.data(), &len), 1);
  return k;
}

// The signature with the group order added to S: the same point equation, a second encoding.
std::string with_order_added(std::string sig) {
  // Lowest byte first, the way S is stored, so both can be added index by index; the last byte,
  // 0x10, stands for 2^252.
  static constexpr unsigned char kOrder[32] = {
      0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
      0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    // S is the second half of the signature. The cast keeps a byte such as 0xff from being added
    // as -1 where char is signed. For example, 0xff + 0xed = 0x1ec stores 0xec and carries 1. A
    // valid S is below the order, so the sum stays under 2^254 and no carry is lost after the last
    // byte.
    const unsigned v = static_cast<unsigned char>(sig[32 + i]) + kOrder[i] + carry;
    sig[32 + i] = static_cast<char>(v & 0xff);
    carry = v >> 8;
  }
  return sig;
}

// R as `r_hex` and S zero: with the neutral point as key, [S]B = R + [k]A holds for every message.
Signer neutral_forgery(const char* r_hex) {
  // The decoded R is captured by value, so the signer outlives this call. It ignores the message,
  // since with S zero and a neutral key both sides of the equation are the neutral point whatever
  // the hash k is.
  return [r = key_of_hex(r_hex)](std::string_view) {
    std::string sig(64, '\0');
    std::memcpy(sig.data(), r.data(), 32);
    return sig;
  };
}

constexpr const char* kNeutral = "0100000000000000000000000000000000000000000000000000000000000000";
// The neutral point's y = 1 written as p + 1, which decoders reduce without complaint.
constexpr const char* kNeutralAsPPlus1 = "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f";

std::string wire_string(std::string_view s) {
  std::string out;
  signing::wire::put_string(out, s);
  return out;
}

// Each verifier, given a key and what signs the bytes it checks.
struct Verifier {
  const char* name;
  std::function<bool(const Key&, const Signer&, std::string_view message)> accepts;
};

const Verifier kVerifiers[] = {
    {"ssh signature",
     [](const Key& key, const Signer& sign, std::string_view message) {
       // The same blob goes into the signature and into the expected key, so a key mismatch cannot
       // be the reason for a refusal.
       const std::string key_blob =
           wire_string("ssh-ed25519") +
           wire_string(std::string_view(reinterpret_cast<const char*>(key.data()), 32));
       // The magic goes in without a length prefix, unlike the parts after it. These bytes must
       // equal what the verifier rebuilds, or the valid case would fail too.
       std::string to_sign = "SSHSIG";
       for (std::string_view part : {std::string_view("git"), std::string_view(), std::string_view("sha512")})
         to_sign += wire_string(part);
       to_sign += wire_string(signing::sha512(message));
       std::string blob = "SSHSIG";
       signing::wire::put_u32(blob, 1);
       for (const std::string& part : {key_blob, std::string("git"), std::string(), std::string("sha512"),
                                       wire_string("ssh-ed25519") + wire_string(sign(to_sign))})
         blob += wire_string(part);
       return sshsig_verify(signing::wire::armour("SSH SIGNATURE", blob), "git", message,
                            PublicKey{"ssh-ed25519", key_blob, ""});
     }},
    {"minisign signature",
     [](const Key& key, const Signer& sign, std::string_view message) {
       signing::MinisignKey k{{1, 2, 3, 4, 5, 6, 7, 8}, key};
       signing::MinisignSignature s;
       // The id is arbitrary but must match the key's, so that the outcome hangs on the
       // signatures.
       s.key_id = k.key_id;
       s.signature = sign(message);
       s.trusted_comment = "timestamp:1";
       // Covers the signature followed by the comment, so it has to come after both are set.
       s.global_signature = sign(s.signature + s.trusted_comment);
       return signing::minisign_verify(k, s, message).has_value();
     }},
    {"attestation check",
     [](const Key& key, const Signer& sign, std::string_view message) {
       return ed25519_verify_strict(key, sign(message), message);
     }},
};

TEST(StrictEd25519, EveryVerifierRefusesNonCanonicalAndSmallOrderForms) {
  const Key real = service_key();
  const Signer honest = [](std::string_view m) { return test::ed25519_sign(test::kServiceSeed, m); };
  struct Case {
    const char* what;
    Key key;
    Signer sign;
    bool accepted;
  };
  // The valid signature is the control: without it, a verifier that refused everything would pass.
  const Case cases[] = {
      {"a valid signature", real, honest, true},
      {"S plus the group order", real, [&](std::string_view m) { return with_order_added(honest(m)); },
       false},
      {"neutral key and R, S zero", key_of_hex(kNeutral), neutral_forgery(kNeutral), false},
      {"neutral key written as p + 1", key_of_hex(kNeutralAsPPlus1), neutral_forgery(kNeutral), false},
      {"neutral R written as p + 1", key_of_hex(kNeutral), neutral_forgery(kNeutralAsPPlus1), false},
  };
  for (const Verifier& v : kVerifiers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(v.name) + ": " + c.what);
      EXPECT_EQ(v.accepts(c.key, c.sign, "the message"), c.accepted);
    }
  }
}

}  // namespace
}  // namespace pexa
