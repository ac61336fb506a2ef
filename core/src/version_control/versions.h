// Version texts ("1.10"): their numeric order, the version of a document's next draft and the
// version a draft is released as. Pure functions.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pexa {

// (major, minor), compared major first: 1.10 sorts after 1.9.
struct VersionKey {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;

  // NOLINTNEXTLINE(modernize-use-nullptr): the check reads the comparison category's literal 0 as a pointer
  friend auto operator<=>(const VersionKey&, const VersionKey&) = default;
};

// One piece of a version: an optional single "+" and at least one ASCII digit, at most 4294967295.
std::optional<std::uint32_t> read_version_number(std::string_view piece);

// A version as a release names it: two pieces of ASCII digits joined by "." ("1.0", "2.10"),
// each at most 4294967295. A tag named otherwise is no release a reader may choose.
bool is_release_version(std::string_view version) noexcept;

// The sort key of a version text; an unreadable or missing piece counts 0. Sort stably with it.
VersionKey version_key(std::string_view version);

// The version of the next draft after `current`: "major" (exactly) gives major + 1 and ".0", any
// other bump keeps the major and adds one to the minor. An unreadable major counts 1, a missing or
// unreadable minor 0. nullopt when the number to be raised is already 4294967295: the caller must
// refuse to create the version rather than let it wrap.
std::optional<std::string> next_version(std::string_view current, std::string_view bump);

// The version a draft is released as: `draft` unchanged when its major part (before the first ".")
// is a readable number other than zero, else "1.0" ("0.1" gives "1.0", "2.3" stays "2.3").
std::string release_version(std::string_view draft);

}  // namespace pexa
