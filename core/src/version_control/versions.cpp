/*
 * Splits version texts at their dots into numbers, from which it builds keys and successors. That
 * reading is lenient: a piece that is no number gets a default, and text after a second dot is
 * ignored. The release check is strict instead and refuses such texts.
 */
#include "version_control/versions.h"

#include <limits>

#include "version_control/libgit2.h"

namespace pexa {
namespace {

// Both views point into the caller's text, which must outlive them.
struct Pieces {
  std::string_view first;
  std::optional<std::string_view> second;
};

Pieces split(std::string_view version) {
  const std::size_t dot = version.find('.');
  if (dot == std::string_view::npos) return {version, std::nullopt};
  std::string_view rest = version.substr(dot + 1);
  // "1.2.3" gives "1" and "2"; "1." gives an empty second piece, not an absent one.
  return {version.substr(0, dot), rest.substr(0, rest.find('.'))};
}

constexpr std::uint32_t kMax = std::numeric_limits<std::uint32_t>::max();

}  // namespace

std::optional<std::uint32_t> read_version_number(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap; "4294967296" gives nullopt.
    if (v > kMax) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

bool is_release_version(std::string_view version) noexcept {
  const std::size_t dot = version.find('.');
  if (dot == std::string_view::npos) return false;
  // The second piece runs to the end, so "1.2.3" fails on its second dot.
  for (std::string_view piece : {version.substr(0, dot), version.substr(dot + 1)})
    if (piece.empty() || piece.front() == '+' || !read_version_number(piece)) return false;
  return true;
}

VersionKey version_key(std::string_view version) {
  const Pieces p = split(version);
  VersionKey key;
  key.major = read_version_number(p.first).value_or(0);
  if (p.second) key.minor = read_version_number(*p.second).value_or(0);
  return key;
}

std::optional<std::string> next_version(std::string_view current, std::string_view bump) {
  const Pieces p = split(current);
  // An unreadable major counts as 1 here but 0 in version_key: a minor bump of "x" gives "1.1".
  const std::uint32_t major = read_version_number(p.first).value_or(1);
  const std::uint32_t minor = p.second ? read_version_number(*p.second).value_or(0) : 0;
  if (bump == "major") {
    if (major == kMax) return std::nullopt;
    return std::to_string(major + 1) + ".0";
  }
  if (minor == kMax) return std::nullopt;
  return std::to_string(major) + "." + std::to_string(minor + 1);
}

std::string release_version(std::string_view draft) {
  // Only the major decides: "0.3" becomes "1.0", "2.3" stays.
  const auto major = read_version_number(draft.substr(0, draft.find('.')));
  if (major && *major != 0) return std::string(draft);
  return "1.0";
}

}  // namespace pexa
