// The one Ed25519 check every signature of the program goes through: SSH signatures, the
// minisign signatures of updates and the accounts service's attestations.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace pexa {

// Strict Ed25519 verification: refuses a key or an R of small order (in any encoding, the
// non-canonical ones included) and an S not below the group order, which OpenSSL accepts, then
// verifies with OpenSSL. So no key can sign every message and no signature has a second form.
bool ed25519_verify_strict(const std::array<std::uint8_t, 32>& public_key, std::string_view signature,
                           std::string_view message) noexcept;
// The same for a key given as 32 bytes of text; false for any other length.
bool ed25519_verify_strict(std::string_view public_key, std::string_view signature,
                           std::string_view message) noexcept;

// Whether the 32-byte encoding `point` is one of a point of small order.
bool ed25519_small_order(const std::uint8_t* point) noexcept;

}  // namespace pexa
