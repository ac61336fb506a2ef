// The explanation pages: choosing a node by id and language (the locale's block, then English,
// then German), one page with its sections as safe HTML, and the clause overview that joins the
// model's clause tree with the nodes. Every call parses what it needs anew.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "knowledge/data.h"
#include "knowledge/nodes.h"

namespace pexa::knowledge {

struct KnowledgeSectionView {
  std::string key;
  std::optional<std::string> profile;
  std::string html;
};

struct KnowledgePage {
  std::string id;
  std::string title;
  std::vector<std::string> clauses;
  std::vector<KnowledgeSectionView> sections;
};

struct ClauseInfo {
  std::string clause;
  std::string title;
  std::optional<std::string> node_id;
  std::optional<std::string> node_title;
};

// The block a locale selects first: exactly "de", "fr", "it" or "es", else English.
std::span<const NodeText> block_for(const NodeSet& set, std::string_view locale);

// The node with exactly this id in the best available language; nullopt when no block holds it.
// Every text read on the way must parse (a faulty one stops the program).
std::optional<KnowledgeNode> resolve(const NodeSet& set, std::string_view id, std::string_view locale);
std::optional<KnowledgePage> knowledge_page(const NodeSet& set, std::string_view id, std::string_view locale);
// One entry per clause of the compiled-in model, in model order.
std::vector<ClauseInfo> knowledge_overview(const NodeSet& set, std::string_view locale);

// The same on the compiled-in node texts.
std::optional<KnowledgeNode> resolve(std::string_view id, std::string_view locale);
std::optional<KnowledgePage> knowledge_page(std::string_view id, std::string_view locale);
std::vector<ClauseInfo> knowledge_overview(std::string_view locale);

// JSON forms, keys in declaration order; absent values null.
nlohmann::ordered_json to_json(const KnowledgeSectionView& view);
nlohmann::ordered_json to_json(const KnowledgePage& page);
nlohmann::ordered_json to_json(const ClauseInfo& info);

}  // namespace pexa::knowledge
