/*
 * Judges every requirement of the model against the company's exclusions, the documents and the
 * drafts, in that order of precedence, and sums the result up as a percentage. The superseded ids
 * are gathered in a full pass beforehand, because a document may be replaced by one that comes
 * later in the scan.
 */
#include "compliance/readiness.h"

#include <algorithm>
#include <unordered_set>

#include "authoring/draft_list.h"
#include "base/text.h"
#include "company/company.h"
#include "knowledge/model.h"
#include "store/document.h"
#include "store/repository.h"
#include "store/status.h"
#include "version_control/opened_repository.h"

namespace pexa {

namespace {

bool addresses_clause(const std::vector<std::string>& addresses, const std::string& clause) {
  return std::find(addresses.begin(), addresses.end(), clause) != addresses.end();
}

}  // namespace

// Adding half the divisor rounds to the nearest whole: 2 of 3 gives (200 + 1) / 3 = 67. So 199 of
// 200 already shows 100. The zero test prevents a division by zero.
std::uint8_t readiness_percent(std::uint32_t covered, std::uint32_t applicable) {
  if (applicable == 0) return 0;
  return static_cast<std::uint8_t>((covered * 100u + applicable / 2u) / applicable);
}

ReadinessReport readiness(const OpenedRepository& repo, std::string_view today, std::string_view locale) {
  const std::vector<DocumentSummary> documents = scan_documents(repo);
  const std::vector<DraftSummary> drafts = list_drafts(repo);
  const std::vector<Exclusion> exclusions = read_company(repo).exclusions;
  const knowledge::RequirementModel model = knowledge::requirement_model();

  // Named by a released or retired document's supersedes: no longer in force.
  std::unordered_set<std::string> superseded;
  for (const DocumentSummary& d : documents) {
    if (!was_released(d.status) || !d.supersedes) continue;
    std::string word = superseded_id(*d.supersedes);
    if (!word.empty()) superseded.insert(std::move(word));
  }

  ReadinessReport report{model.standard, model.title, 0, 0, 0, {}};
  for (const knowledge::Requirement& r : model.requirements) {
    RequirementStatus s;
    s.clause = r.clause;
    s.title = knowledge::localized(r.titles, r.title, locale);
    s.summary = knowledge::localized(r.summaries, r.summary, locale);
    s.kind = r.kind;
    s.conditional = r.conditional;
    // "10.2" gives "10"; a clause without a dot is its own group, since substr then takes the
    // whole string.
    s.group = r.clause.substr(0, r.clause.find('.'));

    auto excluded = std::find_if(exclusions.begin(), exclusions.end(),
                                 [&](const Exclusion& e) { return e.clause == r.clause; });
    // An excluded clause is listed but skips both counters, so it neither raises nor lowers the
    // percentage.
    if (excluded != exclusions.end()) {
      s.state = "na";
      s.justification = excluded->justification;
      report.requirements.push_back(std::move(s));
      continue;
    }
    ++report.applicable;

    // The first match in scan order decides both the id shown and the state.
    auto released = std::find_if(documents.begin(), documents.end(), [&](const DocumentSummary& d) {
      return d.status == DocStatus::Released && !superseded.contains(d.doc_id) &&
             addresses_clause(d.addresses, r.clause);
    });
    if (released != documents.end()) {
      ++report.covered;
      s.doc_id = released->doc_id;
      // An overdue review changes only the state; the requirement has already been counted as
      // covered. An empty date counts as none, and a review due today is not overdue.
      const bool overdue = released->next_review && !released->next_review->empty() &&
                           std::string_view(*released->next_review) < today;
      s.state = overdue ? "at_risk" : "covered";
    } else if (auto draft = std::find_if(
                   drafts.begin(), drafts.end(),
                   [&](const DraftSummary& d) { return addresses_clause(d.addresses, r.clause); });
               draft != drafts.end()) {
      s.state = "draft";
      s.doc_id = draft->doc_id;
    } else {
      s.state = "missing";
    }
    report.requirements.push_back(std::move(s));
  }
  report.percent = readiness_percent(report.covered, report.applicable);
  return report;
}

}  // namespace pexa
