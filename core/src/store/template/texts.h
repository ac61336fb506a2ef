// The compiled-in template texts, one table per language, all in the same order. The build
// generates them from core/data/templates/<lang>/NN-<id>.md (tools/embed_standard.cpp).
#pragma once

#include <array>
#include <string_view>

namespace pexa::templates::texts {

inline constexpr std::size_t kCount = 19;
using Table = std::array<std::string_view, kCount>;

// The data file of each entry ("NN-<id>.md"), the same in every language's folder.
extern const std::array<std::string_view, kCount> file_names;

extern const Table en;
extern const Table de;
extern const Table fr;
extern const Table it;
extern const Table es;

}  // namespace pexa::templates::texts
