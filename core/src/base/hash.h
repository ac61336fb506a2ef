// SHA-256 of a byte sequence as 64 lower-case hexadecimal characters: the one content hash of
// approvals, imported originals and asset names; and the raw SHA-256 and SHA-512 digests the
// signature formats are built on.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pexa {

std::string hash_bytes(std::span<const std::uint8_t> bytes);
std::string hash_bytes(std::string_view bytes);

}  // namespace pexa

namespace pexa::signing {

// The digests as raw bytes (32 and 64 of them), not as text.
std::string sha256(std::string_view bytes);
std::string sha512(std::string_view bytes);

}  // namespace pexa::signing
