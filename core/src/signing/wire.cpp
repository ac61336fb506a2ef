/*
 * Turns integers and strings into a length-prefixed binary form and back, and wraps bytes in
 * Base64 and labelled text armour. Reader works on a shrinking view, so the views it hands out
 * point into the caller's buffer and must not outlive it. Armouring encodes first and then splits
 * the text into lines; dearmouring checks the marker lines, joins the lines between them and
 * decodes. Both wipe the Base64 text they hold in between.
 */
#include "signing/wire.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace pexa::signing::wire {

void put_u32(std::string& out, uint32_t v) {
  out += static_cast<char>((v >> 24) & 0xff);
  out += static_cast<char>((v >> 16) & 0xff);
  out += static_cast<char>((v >> 8) & 0xff);
  out += static_cast<char>(v & 0xff);
}

void put_string(std::string& out, std::string_view s) {
  // The prefix counts bytes and leaves itself out: "abc" becomes 00 00 00 03 61 62 63.
  put_u32(out, static_cast<uint32_t>(s.size()));
  out.append(s);
}

bool Reader::u32(uint32_t& v) {
  if (rest_.size() < 4) return false;
  // Going through unsigned char keeps a byte of 0x80 or more from being sign-extended into the
  // higher bits of the result.
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(rest_[i])); };
  v = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  rest_.remove_prefix(4);
  return true;
}

bool Reader::raw(size_t n, std::string_view& s) {
  if (rest_.size() < n) return false;
  s = rest_.substr(0, n);
  rest_.remove_prefix(n);
  return true;
}

bool Reader::string(std::string_view& s) {
  uint32_t n = 0;
  // u32 may already have consumed the prefix when raw finds the body short; restoring this copy
  // makes a failed call consume nothing.
  Reader save = *this;
  if (!u32(n) || !raw(n, s)) {
    *this = save;
    return false;
  }
  return true;
}

std::string base64_encode(std::string_view bytes) {
  // Four characters per started group of three bytes, plus one for the NUL that EVP_EncodeBlock
  // appends: 4 bytes need 4 * 2 + 1 = 9. The resize below drops the NUL again.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::string base64_unpadded(std::string_view bytes) {
  std::string s = base64_encode(bytes);
  while (!s.empty() && s.back() == '=') s.pop_back();
  return s;
}

namespace {
bool is_b64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}
}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = (text.size() >= 2 && text[text.size() - 2] == '=') ? 2 : 1;
  // An '=' before the counted padding fails here, as in "A=BC" or "A===".
  for (size_t i = 0; i < text.size() - pad; ++i) {
    if (!is_b64(text[i])) return std::nullopt;
  }
  if (text.empty()) return std::string();
  std::string out(3 * (text.size() / 4), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0 || static_cast<size_t>(n) != out.size()) return std::nullopt;
  // EVP_DecodeBlock counts padding as zero bytes: "QQ==" gives 3 bytes, and removing 2 leaves "A".
  out.resize(out.size() - pad);
  return out;
}

std::string armour(std::string_view label, std::string_view bytes) {
  std::string b64 = base64_encode(bytes);
  std::string out = "-----BEGIN " + std::string(label) + "-----\n";
  for (size_t i = 0; i < b64.size(); i += 70) {
    out.append(b64, i, 70);
    out += '\n';
  }
  out += "-----END " + std::string(label) + "-----\n";
  wipe(b64);
  return out;
}

std::optional<std::string> dearmour(std::string_view label, std::string_view text) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  std::string begin = "-----BEGIN " + std::string(label) + "-----";
  std::string end = "-----END " + std::string(label) + "-----";
  // The length test comes first so that the two markers cannot overlap and the sizes subtracted
  // below cannot wrap.
  if (text.size() < begin.size() + end.size() || text.substr(0, begin.size()) != begin ||
      text.substr(text.size() - end.size()) != end) {
    return std::nullopt;
  }
  std::string_view body = text.substr(begin.size(), text.size() - begin.size() - end.size());
  std::string b64;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t nl = body.find('\n', pos);
    if (nl == std::string_view::npos) return std::nullopt;  // the end line must start a line
    std::string_view line = body.substr(pos, nl - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (pos != 0 || !line.empty()) {
      if (pos == 0) return std::nullopt;  // text after the begin line on the same line
      b64.append(line);
    }
    pos = nl + 1;
  }
  auto bytes = base64_decode(b64);
  wipe(b64);
  if (!bytes || bytes->empty()) return std::nullopt;
  return bytes;
}

void wipe(std::string& secret) {
  // OPENSSL_cleanse, unlike a plain memset, is not optimised away when the buffer is not read
  // again.
  if (!secret.empty()) OPENSSL_cleanse(secret.data(), secret.size());
  secret.clear();
}

}  // namespace pexa::signing::wire
