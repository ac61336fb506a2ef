// SSH wire encoding, strict Base64 and PEM-style armour shared by the OpenSSH key formats and
// SSHSIG. Internal to the signing module.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pexa::signing::wire {

// Appends a big-endian 32-bit integer / a length-prefixed string.
void put_u32(std::string& out, uint32_t v);
void put_string(std::string& out, std::string_view s);

// Reads the same forms from the front of `in`, consuming them; false when the data run short.
class Reader {
 public:
  explicit Reader(std::string_view data) : rest_(data) {}
  bool u32(uint32_t& v);
  bool string(std::string_view& s);
  bool raw(size_t n, std::string_view& s);
  bool empty() const { return rest_.empty(); }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

// Standard Base64 with padding.
std::string base64_encode(std::string_view bytes);
// Strict standard Base64: only the alphabet, length a multiple of four, padding only at the end.
std::optional<std::string> base64_decode(std::string_view text);
// Unpadded standard Base64 (OpenSSH fingerprints).
std::string base64_unpadded(std::string_view bytes);

// "-----BEGIN <label>-----\n", Base64 in lines of 70 characters, "-----END <label>-----\n".
std::string armour(std::string_view label, std::string_view bytes);
// The bytes inside such an armour. Line ends may be LF or CRLF, the last one may be missing;
// surrounding white space is ignored; any other text around or inside it refuses.
std::optional<std::string> dearmour(std::string_view label, std::string_view text);

// Overwrites the bytes of a secret before its memory is released.
void wipe(std::string& secret);

}  // namespace pexa::signing::wire
