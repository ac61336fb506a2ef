// Knowledge nodes: the text format of one explanation page (a YAML head with id, title and clause
// list, then eight marked sections) and its strict parser. Every format violation of a
// compiled-in text is a defect of the build.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexa::knowledge {

// The section keys in their required order.
inline constexpr std::array<std::string_view, 8> kSectionKeys = {"in_plain_words",
                                                                 "why_it_exists",
                                                                 "what_good_looks_like",
                                                                 "minimum_to_pass",
                                                                 "evidence_an_auditor_asks_for",
                                                                 "common_traps",
                                                                 "worked_example",
                                                                 "how_pexa_covers_it"};

// The standard whose clause list a node carries.
inline constexpr std::string_view kEdition = "iso9001-2015";

struct NodeHead {
  std::string id;
  std::string title;
  std::map<std::string, std::vector<std::string>> editions;
};

struct KnowledgeSection {
  std::string key;
  std::optional<std::string> profile;
  std::string body;  // trimmed, ending with exactly one line feed
};

struct KnowledgeNode {
  std::string id;
  std::string title;
  std::vector<std::string> clauses;  // the head's editions entry for kEdition, else empty
  std::vector<KnowledgeSection> sections;
};

// The node, or the message of the first format violation (`node` empty then).
struct NodeParse {
  std::optional<KnowledgeNode> node;
  std::string defect;
};
NodeParse parse_checked(std::string_view text);

// The node of a compiled-in text; a violation stops the program with its message.
KnowledgeNode parse(std::string_view text);

// A marker line's key and profile (the profile empty when none is given); nullopt for a line that
// is content. Exposed for the build check, which also looks at how markers are written.
struct Marker {
  std::string key;
  std::optional<std::string> profile;
};
std::optional<Marker> read_marker(std::string_view line);

}  // namespace pexa::knowledge
