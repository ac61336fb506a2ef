// Certification readiness: for each mandatory documented-information requirement of the compiled-in
// model, whether a released document in force meets it (and whether its review is overdue), only a
// draft, nothing, or whether the company excluded the clause; and one percentage. A pure reading of
// the checked-out work tree, its open drafts and the company's exclusions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"

namespace pexa {

class OpenedRepository;

struct RequirementStatus {
  std::string clause;
  std::string title;    // in the requested language, English when it has none
  std::string summary;  // likewise
  std::string kind;
  bool conditional = false;
  std::string group;  // the clause before its first "."
  std::string state;  // "covered", "at_risk", "draft", "missing" or "na"
  std::optional<std::string> doc_id;
  std::optional<std::string> justification;  // only for "na"
};
constexpr auto describe(json::Type<RequirementStatus>) {
  using S = RequirementStatus;
  return json::record<S>("RequirementStatus", json::field("clause", &S::clause),
                         json::field("title", &S::title), json::field("summary", &S::summary),
                         json::field("kind", &S::kind), json::field("conditional", &S::conditional),
                         json::field("group", &S::group), json::field("state", &S::state),
                         json::field("doc_id", &S::doc_id), json::field("justification", &S::justification));
}

struct ReadinessReport {
  std::string standard;
  std::string title;
  std::uint32_t covered = 0;
  std::uint32_t applicable = 0;
  std::uint8_t percent = 0;
  std::vector<RequirementStatus> requirements;
};
constexpr auto describe(json::Type<ReadinessReport>) {
  using R = ReadinessReport;
  return json::record<R>("ReadinessReport", json::field("standard", &R::standard),
                         json::field("title", &R::title), json::field("covered", &R::covered),
                         json::field("applicable", &R::applicable), json::field("percent", &R::percent),
                         json::field("requirements", &R::requirements));
}

// `today` is "YYYY-MM-DD" and is compared byte-wise with `next_review`, unchecked; `locale` picks
// the texts ("de", "fr", "it", "es" exactly; anything else gives English). The errors of
// scan_documents, list_drafts and read_company pass through.
ReadinessReport readiness(const OpenedRepository& repo, std::string_view today, std::string_view locale);

// (covered × 100 + applicable ÷ 2) ÷ applicable, 0 when nothing is applicable.
std::uint8_t readiness_percent(std::uint32_t covered, std::uint32_t applicable);

}  // namespace pexa
