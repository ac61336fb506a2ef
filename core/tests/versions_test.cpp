/*
 * Pins down how version texts are read, ordered, raised and released, mostly through tables of
 * input and expected result. The key made from a text carries the ordering, so the sort test
 * relies on the same reading rules as the key table. Unreadable text is expected to give a usable
 * result, while a number that cannot grow gives nullopt.
 */
#include "version_control/versions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace pexa {
namespace {

TEST(VersionKey, Table) {
  // Each part fails alone: "4294967296.1" exceeds 32 bits in the major part, which becomes 0, yet
  // the minor stays 1.
  const std::tuple<const char*, std::uint32_t, std::uint32_t> cases[] = {
      {"1.10", 1, 10},
      {"2", 2, 0},
      {"", 0, 0},
      {"1.x", 1, 0},
      {"1.2.3", 1, 2},
      {"01.02", 1, 2},
      {"x", 0, 0},
      {"+3.+4", 3, 4},
      {"-1.5", 0, 5},
      {"4294967295.4294967295", 4294967295u, 4294967295u},
      {"4294967296.1", 0, 1},
      {"1.", 1, 0},
      {".7", 0, 7},
      {"++1.2", 0, 2},
      {" 1.2", 0, 2},
  };
  for (const auto& [text, major, minor] : cases) {
    EXPECT_EQ(version_key(text), (VersionKey{major, minor})) << text;
  }
}

TEST(VersionKey, OrdersNumericallyAndSortsStably) {
  EXPECT_GT(version_key("1.10"), version_key("1.9"));
  EXPECT_GT(version_key("2.0"), version_key("1.10"));
  std::vector<std::string> versions = {"1.9", "x", "2.0", "1.10", "y", "0.1", "01.10"};
  // "1.10" and "01.10" share the key {1, 10}, and "x" and "y" share {0, 0}, so only a stable sort
  // guarantees the expected order.
  std::stable_sort(versions.begin(), versions.end(),
                   [](const auto& a, const auto& b) { return version_key(a) > version_key(b); });
  EXPECT_EQ(versions, (std::vector<std::string>{"2.0", "1.10", "01.10", "1.9", "0.1", "x", "y"}));
}

TEST(NextVersion, Table) {
  // Text without a leading number counts as 1.0, so "abc" gives 1.1 or 2.0, but a written 0 stays:
  // "0.3" goes to 1.0. Any bump here other than exactly "major" raises the minor.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"1.0", "minor", "1.1"},
      {"1.9", "minor", "1.10"},
      {"1.4", "major", "2.0"},
      {"3", "minor", "3.1"},
      {"abc", "minor", "1.1"},
      {"abc", "major", "2.0"},
      {"0.3", "Major", "0.4"},
      {"", "minor", "1.1"},
      {"", "major", "2.0"},
      {"0.3", "major", "1.0"},
      {"2.x", "minor", "2.1"},
      {"01.09", "minor", "1.10"},
      {"1.4", " major", "1.5"},
      {"1.4294967295", "major", "2.0"},
      {"4294967295.3", "minor", "4294967295.4"},
  };
  for (const auto& [current, bump, want] : cases) {
    EXPECT_EQ(next_version(current, bump), std::optional<std::string>(want)) << current << " " << bump;
  }
}

TEST(NextVersion, RefusesToWrapAtTheLargestNumber) {
  EXPECT_EQ(next_version("4294967295.0", "major"), std::nullopt);
  EXPECT_EQ(next_version("1.4294967295", "minor"), std::nullopt);
}

TEST(ReleaseVersion, Table) {
  // Drafts below 1.0 become "1.0"; others keep their spelling, so "+2.5" is not normalised.
  const std::pair<const char*, const char*> cases[] = {
      {"0.1", "1.0"}, {"1.1", "1.1"},   {"2.0", "2.0"},  {"draft", "1.0"},        {"", "1.0"},
      {"3", "3"},     {"+2.5", "+2.5"}, {"00.4", "1.0"}, {"4294967296.1", "1.0"}, {"-1.0", "1.0"},
  };
  for (const auto& [draft, want] : cases) EXPECT_EQ(release_version(draft), want) << draft;
}

}  // namespace
}  // namespace pexa
