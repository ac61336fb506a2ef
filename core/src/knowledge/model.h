// The compiled-in model of the standard: the clause tree (for teaching and navigation) and the
// mandatory documented-information requirements (the denominator of readiness), read as two
// views of one JSON text. Both are parsed anew on every call; a text that does not read is a
// defect of the build and stops the program.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexa::knowledge {

// Language code → text ("de", "fr", "it", "es").
using Localized = std::map<std::string, std::string, std::less<>>;

struct ClauseEntry {
  std::string clause;  // "4", "7.1.5.1"
  std::string title;   // English
  Localized titles;
};

struct Requirement {
  std::string clause;
  std::string title;
  Localized titles;
  std::string summary;
  Localized summaries;
  std::string kind;  // "document" or "record", carried as text
  bool conditional = false;
};

struct ClauseModel {
  std::vector<ClauseEntry> clauses;
  // The entry whose clause text is exactly `clause`, or nullptr.
  const ClauseEntry* find(std::string_view clause) const;
};

struct RequirementModel {
  std::string standard;
  std::string title;
  std::vector<Requirement> requirements;
  const Requirement* find(std::string_view clause) const;
};

// The text under exactly `locale` in `texts`, else `english` (also for "en", "pt" or "de-CH").
const std::string& localized(const Localized& texts, const std::string& english, std::string_view locale);

// The stop messages of the two views.
inline constexpr std::string_view kClauseModelDefect =
    "bundled ISO 9001:2015 model must carry a valid clause tree";
inline constexpr std::string_view kRequirementModelDefect =
    "bundled ISO 9001:2015 requirements model must be valid JSON";

// The views of a model text; nullopt when the text breaks the reading rules (not JSON, a required
// key missing, a value of the wrong type). Keys a view does not name are ignored.
std::optional<ClauseModel> read_clause_model(std::string_view text);
std::optional<RequirementModel> read_requirement_model(std::string_view text);

// The views of the compiled-in model.
ClauseModel clause_model();
RequirementModel requirement_model();

}  // namespace pexa::knowledge
