/*
 * Reads minisign key and signature texts into fixed-size fields and checks Ed25519 signatures over
 * bytes in memory or over a file. The parsers test each decoded length before copying, so every
 * offset used here lies inside the decoded data. Both verifiers compare key ids first, then check
 * the signature over the data, and hand out the trusted comment only once the global signature
 * holds too. The `prehashed` flag set by the parser decides whether the signed message is the
 * bytes or their BLAKE2b-512 digest.
 */
#include "signing/minisign.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/resources.h"
#include "signing/ed25519.h"
#include "signing/wire.h"

namespace pexa::signing {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

// The lines of a small text file: LF or CRLF ends, the last one optional, no empty file.
std::optional<std::vector<std::string_view>> lines_of(std::string_view text) {
  // Empty text gives an empty list, not nullopt; the callers turn it down by their line counts.
  // The views point into `text`, which has to outlive them.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Just one CR is taken off, so a line ending in two still holds one and fails the next check.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos || line.find('\0') != std::string_view::npos)
      return std::nullopt;
    lines.push_back(line);
    // "a\nb" stops here with two lines; "a\nb\n" also gives two, because the remaining text is
    // then empty. A further line feed would add an empty third line.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// A failed step sticks in `ok_` and surfaces as nullopt from finish(), so callers need not check
// each update. finish() finalizes the context: one object serves one digest.
class Blake2b512 {
 public:
  Blake2b512() : ctx_(EVP_MD_CTX_new()) {
    ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_blake2b512(), nullptr) == 1;
  }
  void update(const void* data, size_t n) { ok_ = ok_ && EVP_DigestUpdate(ctx_.get(), data, n) == 1; }
  std::optional<std::string> finish() {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!ok_ || EVP_DigestFinal_ex(ctx_.get(), out, &n) != 1 || n != 64) return std::nullopt;
    return std::string(reinterpret_cast<char*>(out), n);
  }

 private:
  MdCtx ctx_;
  bool ok_ = false;
};

// The checks after the signature over the data itself has verified.
std::optional<std::string> check_global(const MinisignKey& key, const MinisignSignature& sig) {
  // The signed message is the 64 signature bytes followed directly by the comment without its
  // prefix, which ties the comment to this one signature.
  if (!ed25519_verify_strict(key.public_key, sig.global_signature, sig.signature + sig.trusted_comment))
    return std::nullopt;
  return sig.trusted_comment;
}

bool key_matches(const MinisignKey& key, const MinisignSignature& sig) { return key.key_id == sig.key_id; }

}  // namespace

std::optional<MinisignKey> parse_minisign_key(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (!lines || lines->size() != 2 || (*lines)[0].substr(0, kUntrusted.size()) != kUntrusted)
    return std::nullopt;
  auto raw = wire::base64_decode((*lines)[1]);
  // 42 bytes are 2 of algorithm, 8 of key id (from offset 2) and 32 of key (from offset 10); the
  // exact size keeps both copies in bounds.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return std::nullopt;
  MinisignKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.public_key.data(), raw->data() + 10, 32);
  return key;
}

std::optional<MinisignKey> parse_minisign_key_setting(std::string_view base64_text) {
  // 152 characters are 38 groups of four, so at most 114 bytes of file. The key line takes 56 of
  // them (42 bytes in Base64), which leaves at most 58 for the comment line and the line ends.
  if (base64_text.size() != 152) return std::nullopt;
  auto file = wire::base64_decode(base64_text);
  if (!file) return std::nullopt;
  return parse_minisign_key(*file);
}

std::optional<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  auto lines = lines_of(file_text);
  if (!lines || lines->size() != 4) return std::nullopt;
  const auto& l = *lines;
  if (l[0].substr(0, kUntrusted.size()) != kUntrusted || l[2].substr(0, kTrusted.size()) != kTrusted)
    return std::nullopt;
  auto raw = wire::base64_decode(l[1]);
  auto global = wire::base64_decode(l[3]);
  // 74 bytes are 2 of algorithm, 8 of key id and the 64 signature bytes that substr(10) takes
  // below.
  if (!raw || raw->size() != 74 || !global || global->size() != 64) return std::nullopt;
  MinisignSignature sig;
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  // The two words differ only in case, and the case selects what was signed. Key files carry "Ed"
  // for both kinds of signature.
  if (algorithm == "ED")
    sig.prehashed = true;
  else if (algorithm != "Ed")
    return std::nullopt;
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  sig.signature = raw->substr(10);
  sig.trusted_comment = std::string(l[2].substr(kTrusted.size()));
  sig.global_signature = *global;
  return sig;
}

std::optional<std::string> minisign_verify(const MinisignKey& key, const MinisignSignature& sig,
                                           std::string_view bytes) {
  if (!key_matches(key, sig)) return std::nullopt;
  if (sig.prehashed) {
    Blake2b512 hash;
    hash.update(bytes.data(), bytes.size());
    auto digest = hash.finish();
    // The message is the 64 raw digest bytes, not their hex text.
    if (!digest || !ed25519_verify_strict(key.public_key, sig.signature, *digest)) return std::nullopt;
  } else if (!ed25519_verify_strict(key.public_key, sig.signature, bytes)) {
    return std::nullopt;
  }
  return check_global(key, sig);
}

std::optional<std::string> minisign_verify_file(const MinisignKey& key, const MinisignSignature& sig,
                                                const std::filesystem::path& path) {
  if (!key_matches(key, sig)) return std::nullopt;
  // O_NOFOLLOW makes the open fail when the last path component is a symbolic link. The type check
  // then uses the open descriptor, so it concerns the very file that is read; a directory opens
  // but is turned down there.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat st {};
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  const auto size = static_cast<size_t>(st.st_size);
  if (sig.prehashed) {
    // Streamed: the package may be large.
    Blake2b512 hash;
    std::vector<char> buf(1 << 16);
    for (;;) {
      ssize_t n = ::read(fd.get(), buf.data(), buf.size());
      // Short reads do no harm, since the digest does not depend on how the data is cut; an error
      // discards the whole hash.
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      hash.update(buf.data(), static_cast<size_t>(n));
    }
    auto digest = hash.finish();
    if (!digest || !ed25519_verify_strict(key.public_key, sig.signature, *digest)) return std::nullopt;
    return check_global(key, sig);
  }
  // Plain Ed25519 needs the whole message at once; a mapping spares a copy of it.
  if (size == 0) return minisign_verify(key, sig, std::string_view());
  // mmap refuses a length of zero, which is why an empty file is handled before this.
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (map == MAP_FAILED) return std::nullopt;
  // The result owns its string, so nothing points into the mapping once it is gone.
  auto result = minisign_verify(key, sig, std::string_view(static_cast<const char*>(map), size));
  ::munmap(map, size);
  return result;
}

}  // namespace pexa::signing
