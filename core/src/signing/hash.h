// SHA-256 of a byte sequence as 64 lower-case hexadecimal characters: the one content hash of
// approvals, imported originals and asset names.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pexa {

std::string hash_bytes(std::span<const std::uint8_t> bytes);
std::string hash_bytes(std::string_view bytes);

}  // namespace pexa
