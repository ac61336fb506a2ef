// The build check of the compiled-in content: the model reads in both views with its 75 clauses and
// 19 requirements in every language, and every node text parses and follows the writing rules of
// core/data/knowledge/README.md. The build runs it on the program's own data; tests run it on
// fixtures too.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "knowledge/data.h"

namespace pexa::knowledge {

// One row of the node table every language block follows.
struct NodePlan {
  std::string_view id;
  std::string_view english_title;
  std::string_view clauses;  // separated by ", "
  bool service_example;      // a second worked example with profile "service"
};
extern const std::array<NodePlan, 30> kNodePlan;

// The first defect of a model text, or nullopt.
std::optional<std::string> check_model(std::string_view model_text);

// The first defect of a node set, or nullopt. `complete` names the languages whose block must
// hold all 30 nodes. Clause citations are checked against the compiled-in model.
std::optional<std::string> check_nodes(const NodeSet& set, std::span<const std::string_view> complete);

// Both checks on the program's own data.
std::optional<std::string> check_compiled_in();

}  // namespace pexa::knowledge
