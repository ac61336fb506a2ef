#include "version_control/handles.h"

#include <git2.h>

#include <type_traits>

#include "version_control/libgit2.h"

namespace pexa::git {

static_assert(sizeof(git_oid) == Id::kBytes && std::is_standard_layout_v<git_oid>,
              "an id is libgit2's id byte for byte");

Id::Id(const git_oid& oid) noexcept { std::memcpy(bytes_.data(), oid.id, kBytes); }

Id::operator const git_oid&() const noexcept {
  // git_oid is a struct of exactly these bytes; libgit2 only ever reads them as bytes.
  return *reinterpret_cast<const git_oid*>(bytes_.data());
}

std::optional<Id> Id::from_hex(std::string_view hex) noexcept {
  if (hex.size() != kHexLength) return std::nullopt;
  Id id;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < kBytes; ++i) {
    int hi = digit(hex[2 * i]), lo = digit(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id.bytes_[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return id;
}

std::string Id::hex() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(kHexLength, '0');
  for (std::size_t i = 0; i < kBytes; ++i) {
    out[2 * i] = kDigits[bytes_[i] >> 4];
    out[2 * i + 1] = kDigits[bytes_[i] & 0xf];
  }
  return out;
}

}  // namespace pexa::git
