/*
 * Serves the explanation pages from sets of node texts. A lookup picks the locale's block, parses
 * its texts until the id matches, and falls back to other languages; the page view then renders
 * the sections it found to HTML. The overview uses the same lookup to attach nodes to the clauses
 * of the model. The short overloads at the end run the same code on the compiled-in texts.
 */
#include "knowledge/pages.h"

#include <algorithm>

#include "knowledge/defect.h"
#include "knowledge/model.h"
#include "store/markdown.h"

namespace pexa::knowledge {

namespace {

// Parses texts in block order up to the first match, so a text after the match is not checked
// here.
std::optional<KnowledgeNode> find_in(std::span<const NodeText> block, std::string_view id) {
  for (const NodeText& t : block) {
    KnowledgeNode node = parse(t.text);
    if (node.id == id) return node;
  }
  return std::nullopt;
}

}  // namespace

std::span<const NodeText> block_for(const NodeSet& set, std::string_view locale) {
  if (locale == "de") return set.de;
  if (locale == "fr") return set.fr;
  if (locale == "it") return set.it;
  if (locale == "es") return set.es;
  return set.en;
}

std::optional<KnowledgeNode> resolve(const NodeSet& set, std::string_view id, std::string_view locale) {
  const std::span<const NodeText> first = block_for(set, locale);
  if (auto node = find_in(first, id)) return node;
  // A block already searched has nothing more to give.
  for (std::span<const NodeText> fallback : {set.en, set.de}) {
    // Blocks are compared by address and length, not content. For "de" the search runs German,
    // then English, and skips the second German pass.
    if (fallback.data() == first.data() && fallback.size() == first.size()) continue;
    if (auto node = find_in(fallback, id)) return node;
  }
  return std::nullopt;
}

std::optional<KnowledgePage> knowledge_page(const NodeSet& set, std::string_view id,
                                            std::string_view locale) {
  std::optional<KnowledgeNode> node = resolve(set, id, locale);
  if (!node) return std::nullopt;
  KnowledgePage page{std::move(node->id), std::move(node->title), std::move(node->clauses), {}};
  for (const KnowledgeSection& s : node->sections)
    page.sections.push_back({s.key, s.profile, render_markdown(s.body)});
  return page;
}

// The German block decides which nodes exist here; a node found only in another language is left
// out. The locale affects only the texts shown.
std::vector<ClauseInfo> knowledge_overview(const NodeSet& set, std::string_view locale) {
  std::vector<KnowledgeNode> nodes;
  for (const NodeText& t : set.de) {
    std::optional<KnowledgeNode> node = resolve(set, parse(t.text).id, locale);
    if (!node) defect("every source node resolves");
    nodes.push_back(std::move(*node));
  }
  std::vector<ClauseInfo> out;
  for (const ClauseEntry& entry : clause_model().clauses) {
    ClauseInfo info{entry.clause, localized(entry.titles, entry.title, locale), std::nullopt, std::nullopt};
    for (const KnowledgeNode& node : nodes) {
      // The first node that lists the clause wins. If a node lists "5.1" and "5.1.1" in that
      // order, the entry for "5.1" gets its id and title, and "5.1.1" gets the id alone.
      auto at = std::find(node.clauses.begin(), node.clauses.end(), entry.clause);
      if (at == node.clauses.end()) continue;
      info.node_id = node.id;
      if (at == node.clauses.begin()) info.node_title = node.title;
      break;
    }
    out.push_back(std::move(info));
  }
  return out;
}

std::optional<KnowledgeNode> resolve(std::string_view id, std::string_view locale) {
  return resolve(data::nodes(), id, locale);
}
std::optional<KnowledgePage> knowledge_page(std::string_view id, std::string_view locale) {
  return knowledge_page(data::nodes(), id, locale);
}
std::vector<ClauseInfo> knowledge_overview(std::string_view locale) {
  return knowledge_overview(data::nodes(), locale);
}

}  // namespace pexa::knowledge
