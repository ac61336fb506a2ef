// The explanation pages: choosing a node by id and language (the locale's block, then English,
// then German), one page with its sections as safe HTML, and the clause overview that joins the
// model's clause tree with the nodes. Every call parses what it needs anew.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"
#include "knowledge/data.h"
#include "knowledge/nodes.h"

namespace pexa::knowledge {

struct KnowledgeSectionView {
  std::string key;
  std::optional<std::string> profile;
  std::string html;
};
constexpr auto describe(json::Type<KnowledgeSectionView>) {
  using V = KnowledgeSectionView;
  return json::record<V>("KnowledgeSectionView", json::field("key", &V::key),
                         json::field("profile", &V::profile), json::field("html", &V::html));
}

struct KnowledgePage {
  std::string id;
  std::string title;
  std::vector<std::string> clauses;
  std::vector<KnowledgeSectionView> sections;
};
constexpr auto describe(json::Type<KnowledgePage>) {
  using P = KnowledgePage;
  return json::record<P>("KnowledgePage", json::field("id", &P::id), json::field("title", &P::title),
                         json::field("clauses", &P::clauses), json::field("sections", &P::sections));
}

struct ClauseInfo {
  std::string clause;
  std::string title;
  std::optional<std::string> node_id;
  std::optional<std::string> node_title;
};
constexpr auto describe(json::Type<ClauseInfo>) {
  using C = ClauseInfo;
  return json::record<C>("ClauseInfo", json::field("clause", &C::clause), json::field("title", &C::title),
                         json::field("node_id", &C::node_id), json::field("node_title", &C::node_title));
}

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

}  // namespace pexa::knowledge
