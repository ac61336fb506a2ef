// The compiled-in template texts, one table per language, all in the same order.
#pragma once

#include <array>
#include <string_view>

namespace pexa::templates::texts {

inline constexpr std::size_t kCount = 19;
using Table = std::array<std::string_view, kCount>;

extern const Table en;
extern const Table de;
extern const Table fr;
extern const Table it;
extern const Table es;

}  // namespace pexa::templates::texts
