// The compiled-in content of the standard: the model text and the explanation pages' node texts,
// embedded at build time from core/data (the generated source defines the functions below).
#pragma once

#include <span>
#include <string_view>

namespace pexa::knowledge {

// One node text and the name of the file it came from ("05-leadership-and-commitment.md").
struct NodeText {
  std::string_view name;
  std::string_view text;
};

// The five language blocks, each in file-name order. Tests build their own sets.
struct NodeSet {
  std::span<const NodeText> en, de, fr, it, es;
};

namespace data {

// The model of the standard as one JSON text.
std::string_view model_text();
// The node texts of the program.
const NodeSet& nodes();
// The languages whose block must be complete (read by the build check only).
std::span<const std::string_view> complete_languages();

}  // namespace data
}  // namespace pexa::knowledge
