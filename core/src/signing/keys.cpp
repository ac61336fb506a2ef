/*
 * Makes Ed25519 keys and converts them between raw bytes, OpenSSH private-key text and public-key
 * lines. Both text forms are built around the same public blob, which is also what keys are
 * compared and fingerprinted by. Public lines have two readers: read_public_key tolerates extra
 * white space and other algorithms, while read_trust_key_line builds on it and accepts one exact
 * spelling. Buffers that hold the secret are wiped as soon as they have been used.
 */
#include "signing/keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>
#include <vector>

#include "base/error.h"
#include "base/hash.h"
#include "base/resources.h"
#include "base/text.h"
#include "signing/wire.h"

namespace pexa {
namespace {

constexpr std::string_view kEd25519 = "ssh-ed25519";
// The length is given because the magic ends in a zero byte that belongs to it: 14 characters and
// the zero. A view made from the literal alone would stop before it.
constexpr std::string_view kMagic{"openssh-key-v1\0", 15};
constexpr std::string_view kPrivateLabel = "OPENSSH PRIVATE KEY";

std::string as_string(const std::array<unsigned char, 32>& a) {
  return std::string(reinterpret_cast<const char*>(a.data()), a.size());
}

// The public half of a seed; nullopt when OpenSSL refuses it.
std::optional<std::array<unsigned char, 32>> derive_public(const std::array<unsigned char, 32>& seed) {
  PKey pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
  if (!pkey) return std::nullopt;
  std::array<unsigned char, 32> pub{};
  size_t len = pub.size();
  // `len` goes in as the room available and comes back as the bytes written, so anything but 32 is
  // refused.
  if (EVP_PKEY_get_raw_public_key(pkey.get(), pub.data(), &len) != 1 || len != pub.size())
    return std::nullopt;
  return pub;
}

// Two SSH strings, each with a 4-byte length in front: 4 + 11 + 4 + 32 = 51 bytes.
std::string public_blob(const std::array<unsigned char, 32>& pub) {
  std::string blob;
  signing::wire::put_string(blob, kEd25519);
  signing::wire::put_string(blob, as_string(pub));
  return blob;
}

bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Unicode white space as UTF-8 sequences beyond ASCII (no-break space, ogham, the U+2000 block,
// separators, narrow and medium spaces, ideographic space); answers the length of the one at i or 0.
size_t unicode_space_at(std::string_view s, size_t i) {
  // The cast matters where char is signed: bytes from 0x80 up would otherwise be negative and
  // equal none of the constants.
  auto u = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  if (is_blank(u(i)) || u(i) == 0x1c || u(i) == 0x1d || u(i) == 0x1e || u(i) == 0x1f) return 1;
  if (u(i) == 0xc2 && i + 1 < s.size() && (u(i + 1) == 0x85 || u(i + 1) == 0xa0)) return 2;
  // A sequence cut off by the end of the text is not read past it and counts as no space. The lead
  // bytes tested here never occur inside another UTF-8 character, so callers may step byte by
  // byte.
  if (i + 2 < s.size()) {
    if (u(i) == 0xe1 && u(i + 1) == 0x9a && u(i + 2) == 0x80) return 3;
    if (u(i) == 0xe2 && u(i + 1) == 0x80 &&
        ((u(i + 2) >= 0x80 && u(i + 2) <= 0x8a) || u(i + 2) == 0xa8 || u(i + 2) == 0xa9 || u(i + 2) == 0xaf))
      return 3;
    if (u(i) == 0xe2 && u(i + 1) == 0x81 && u(i + 2) == 0x9f) return 3;
    if (u(i) == 0xe3 && u(i + 1) == 0x80 && u(i + 2) == 0x80) return 3;
  }
  return 0;
}

// Answers at most `max_tokens` words and ignores the rest: "a b c" with 2 gives "a" and "b". The
// views point into `s`, which read_public_key uses to find where the comment starts.
std::vector<std::string_view> tokens(std::string_view s, size_t max_tokens) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size() && out.size() < max_tokens) {
    size_t w;
    while (i < s.size() && (w = unicode_space_at(s, i)) > 0) i += w;
    if (i >= s.size()) break;
    size_t start = i;
    while (i < s.size() && unicode_space_at(s, i) == 0) ++i;
    out.push_back(s.substr(start, i - start));
  }
  return out;
}

std::string_view trim(std::string_view s) {
  size_t w;
  while (!s.empty() && (w = unicode_space_at(s, 0)) > 0) s.remove_prefix(w);
  // Trailing: scan from the front to find where trailing white space starts.
  size_t last_end = 0, i = 0;
  // `last_end` moves only past bytes that are not white space: for "ab" and two spaces it stays at
  // 2. Blank text leaves it at 0 and gives an empty view.
  while (i < s.size()) {
    size_t sw = unicode_space_at(s, i);
    if (sw > 0) {
      i += sw;
    } else {
      ++i;
      last_end = i;
    }
  }
  return s.substr(0, last_end);
}

[[noreturn]] void bad_key(const char* why) {
  fail(ErrorKind::SigningFailed, std::string("private key: ") + why);
}

}  // namespace

// Runs for every copy of a key, so each clears its own seed. OPENSSL_cleanse is used because a
// plain memset of memory about to be released may be optimised away.
DeviceKey::~DeviceKey() { OPENSSL_cleanse(seed.data(), seed.size()); }

DeviceKey generate_key() {
  DeviceKey key;
  unsigned char check[4];
  if (RAND_bytes(check, sizeof check) != 1 || RAND_bytes(key.seed.data(), key.seed.size()) != 1) {
    fail(ErrorKind::SigningFailed, "random source");
  }
  key.check = (uint32_t{check[0]} << 24) | (uint32_t{check[1]} << 16) | (uint32_t{check[2]} << 8) | check[3];
  auto pub = derive_public(key.seed);
  if (!pub) fail(ErrorKind::SigningFailed, "derive public key");
  key.public_key = *pub;
  return key;
}

std::string private_key_text(const DeviceKey& key) {
  using namespace signing::wire;
  std::string priv;
  // The same number twice: read_private_key_text refuses the text when the two differ.
  put_u32(priv, key.check);
  put_u32(priv, key.check);
  put_string(priv, kEd25519);
  put_string(priv, as_string(key.public_key));
  // The secret field is the seed followed by the public half, 64 bytes in all.
  std::string secret = as_string(key.seed) + as_string(key.public_key);
  put_string(priv, secret);
  wipe(secret);
  put_string(priv, key.comment);
  // Pads with 1, 2, 3 and so on up to a multiple of 8. With an empty comment the fields take 8 +
  // 15 + 36 + 68 + 4 = 131 bytes, so 1 to 5 are added to reach 136.
  for (unsigned char pad = 1; priv.size() % 8 != 0; ++pad) priv += static_cast<char>(pad);

  std::string file(kMagic);
  // Cipher and key derivation are both "none": the text holds the key unencrypted, and the
  // returned string is the caller's to wipe.
  put_string(file, "none");
  put_string(file, "none");
  put_string(file, "");
  put_u32(file, 1);
  put_string(file, public_blob(key.public_key));
  put_string(file, priv);
  wipe(priv);
  std::string text = armour(kPrivateLabel, file);
  wipe(file);
  return text;
}

// Accepts only the form private_key_text writes: unencrypted, one Ed25519 key, nothing left over.
// Each failed check ends in bad_key, which names the part that did not fit and never returns.
DeviceKey read_private_key_text(std::string_view text) {
  using namespace signing::wire;
  std::optional<std::string> file = dearmour(kPrivateLabel, text);
  if (!file) bad_key("armour");
  // Wipes the decoded file on every return and also when an exception unwinds. The readers and
  // views below point into that buffer, so whatever is kept must be copied into `key`.
  struct Wipe {
    std::string& s;
    ~Wipe() { wipe(s); }
  } wipe_file{*file};

  Reader r(*file);
  std::string_view magic, cipher, kdf, kdf_options, pub_blob, priv;
  uint32_t count = 0;
  if (!r.raw(kMagic.size(), magic) || magic != kMagic) bad_key("magic");
  if (!r.string(cipher) || cipher != "none") bad_key("cipher");
  if (!r.string(kdf) || kdf != "none") bad_key("key derivation");
  if (!r.string(kdf_options) || !kdf_options.empty()) bad_key("key derivation options");
  if (!r.u32(count) || count != 1) bad_key("key count");
  if (!r.string(pub_blob) || !r.string(priv) || !r.empty()) bad_key("layout");
  if (priv.size() % 8 != 0) bad_key("padding");

  Reader p(priv);
  uint32_t check1 = 0, check2 = 0;
  std::string_view type, pub, secret, comment;
  if (!p.u32(check1) || !p.u32(check2) || check1 != check2) bad_key("check integers");
  if (!p.string(type) || type != kEd25519) bad_key("key type");
  if (!p.string(pub) || pub.size() != 32) bad_key("public half");
  // The size is tested first because substr(32) throws on a shorter string.
  if (!p.string(secret) || secret.size() != 64 || secret.substr(32) != pub) bad_key("secret half");
  if (!p.string(comment)) bad_key("comment");
  std::string_view padding = p.rest();
  for (size_t i = 0; i < padding.size(); ++i) {
    if (static_cast<unsigned char>(padding[i]) != i + 1) bad_key("padding");
  }

  DeviceKey key;
  key.check = check1;
  key.comment = std::string(comment);
  std::copy(secret.begin(), secret.begin() + 32, key.seed.begin());
  std::copy(pub.begin(), pub.end(), key.public_key.begin());
  // The public half is derived again from the seed. Were a wrong one accepted, the key would sign
  // but its signatures would not verify under the public key it shows.
  auto derived = derive_public(key.seed);
  if (!derived || *derived != key.public_key) bad_key("public half does not belong to the secret");
  // The file names the public key outside the private part as well; that copy must agree too.
  if (pub_blob != public_blob(key.public_key)) bad_key("public key blob");
  return key;
}

PublicKey public_key_of(const DeviceKey& key) {
  return PublicKey{std::string(kEd25519), public_blob(key.public_key), key.comment};
}

std::string public_key_line(const DeviceKey& key) {
  std::string line = std::string(kEd25519) + " " + signing::wire::base64_encode(public_blob(key.public_key));
  if (!key.comment.empty()) line += " " + key.comment;
  return line;
}

// Takes the first two words as algorithm and Base64 and the trimmed rest as the comment, which may
// contain spaces. Missing words, bad Base64 or a blob that does not fit give nullopt.
std::optional<PublicKey> read_public_key(std::string_view line) {
  std::string_view t = trim(line);
  std::vector<std::string_view> parts = tokens(t, 2);
  if (parts.size() < 2) return std::nullopt;
  auto blob = signing::wire::base64_decode(parts[1]);
  if (!blob) return std::nullopt;
  signing::wire::Reader r(*blob);
  std::string_view algorithm, key_bytes;
  // The blob names its algorithm itself, and this must be the word in front of it; otherwise a
  // line could claim one type and carry another.
  if (!r.string(algorithm) || algorithm != parts[0] || !r.string(key_bytes)) return std::nullopt;
  // Ed25519 is the only algorithm the system makes; others are kept as opaque blobs for comparison.
  if (algorithm == kEd25519 && (key_bytes.size() != 32 || !r.empty())) return std::nullopt;
  PublicKey key{std::string(algorithm), *blob, {}};
  // parts[1] is a view into `t`, so the distance from its end to the end of `t` is the length of
  // the rest.
  const char* end_of_blob = parts[1].data() + parts[1].size();
  key.comment = std::string(trim(std::string_view(end_of_blob, t.data() + t.size() - end_of_blob)));
  return key;
}

std::optional<PublicKey> read_trust_key_line(std::string_view line) {
  const std::string_view algorithm = kEd25519;
  // The length test comes first, so that reading the character after the algorithm stays inside
  // the line. Leading white space, or a tab in place of the space, is refused.
  if (line.size() <= algorithm.size() + 1 || line.substr(0, algorithm.size()) != algorithm ||
      line[algorithm.size()] != ' ')
    return std::nullopt;
  std::string_view rest = line.substr(algorithm.size() + 1);
  const std::size_t blank = rest.find(' ');
  const std::string_view b64 = rest.substr(0, blank);
  // Only the algorithm and the Base64 are passed on, so the tolerant reader never sees the
  // comment; it is checked separately below.
  std::optional<PublicKey> key = read_public_key(std::string(algorithm) + " " + std::string(b64));
  // Only the one canonical spelling of the key: the Base64 must be what encoding its blob gives.
  if (!key || key->algorithm != algorithm || signing::wire::base64_encode(key->blob) != b64)
    return std::nullopt;
  if (blank == std::string_view::npos) return key;
  const std::string_view comment = rest.substr(blank + 1);
  // An empty comment here means the line ended in a space after the Base64, which is not the one
  // accepted spelling.
  if (comment.empty() || !is_valid_utf8(comment)) return std::nullopt;
  for (std::size_t i = 0; i < comment.size();) {
    const Decoded d = decode_utf8(comment, i);
    const char32_t c = d.cp;
    // Refuses control characters and the Unicode line and paragraph separators, so the entry stays
    // on one line. The test for a zero length also guarantees that the loop moves on.
    if (d.len == 0 || c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029) return std::nullopt;
    i += d.len;
  }
  // The comment is free text, but never blank at either end.
  if (comment.front() == ' ' || comment.back() == ' ') return std::nullopt;
  key->comment = std::string(comment);
  return key;
}

// The comment is left out: the same key under another comment is still the same key.
bool same_key(const PublicKey& a, const PublicKey& b) {
  return a.algorithm == b.algorithm && a.blob == b.blob;
}

// Two lines that cannot be read do not match, even when their text is identical.
bool openssh_keys_match(std::string_view a, std::string_view b) {
  auto ka = read_public_key(a);
  auto kb = read_public_key(b);
  return ka && kb && same_key(*ka, *kb);
}

// Works on the text alone and decodes nothing, so it accepts any input. Extra spaces and the
// comment are dropped; text of fewer than two words is only trimmed.
std::string normalized_key_line(std::string_view text) {
  std::vector<std::string_view> parts = tokens(text, 2);
  if (parts.size() >= 2) return std::string(parts[0]) + " " + std::string(parts[1]);
  return std::string(trim(text));
}

// Hashes the normalized text of the line, whereas fingerprint() hashes the decoded blob, so the
// two values are not interchangeable.
std::string key_sha256_hex(std::string_view text) { return hash_bytes(normalized_key_line(text)); }

std::string fingerprint(const PublicKey& key) {
  // Base64 without padding turns the 32-byte digest into 43 characters, the form OpenSSH shows.
  return "SHA256:" + signing::wire::base64_unpadded(signing::sha256(key.blob));
}

std::optional<std::string> fingerprint(std::string_view public_key_line) {
  auto key = read_public_key(public_key_line);
  if (!key) return std::nullopt;
  return fingerprint(*key);
}

}  // namespace pexa
