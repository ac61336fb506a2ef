// The status of the internal-audit programme, the corrective actions and process coverage, and of
// the management review, computed afresh from the work tree's documents, the open drafts and the
// work tree's company settings. `today` is the caller's text; no clock is read here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/draft_list.h"
#include "base/json_fields.h"
#include "company/company.h"
#include "store/repository.h"

namespace pexa {

// Field order is the key order of the JSON forms; absent values are null.
struct AuditSummary {
  std::string doc_id;
  std::optional<std::string> title;
  std::optional<std::string> scope;
  std::optional<std::string> date;
  std::optional<std::string> auditor;
  std::string state;  // "planned", "in_progress" or "completed"
  std::optional<std::string> path;
  std::optional<std::string> branch;
  std::vector<std::string> capas;
  friend bool operator==(const AuditSummary&, const AuditSummary&) = default;
};

struct CapaSummary {
  std::string doc_id;
  std::optional<std::string> title;
  std::optional<std::string> owner;
  std::optional<std::string> due;
  std::vector<std::string> relates_to;
  bool closed = false;
  bool overdue = false;
  bool draft = false;
  std::optional<std::string> path;
  std::optional<std::string> branch;
  friend bool operator==(const CapaSummary&, const CapaSummary&) = default;
};

struct ProcessCoverage {
  std::string process;
  std::string state;  // the covering audit's state, or "unscheduled"
  std::optional<std::string> doc_id;
  friend bool operator==(const ProcessCoverage&, const ProcessCoverage&) = default;
};

struct AuditCapaStatus {
  std::uint32_t cycle_months = 12;
  std::vector<ProcessCoverage> processes;
  std::vector<AuditSummary> audits;
  std::vector<CapaSummary> capas;
  bool auditors_recorded = true;
};

struct LastReview {
  std::string doc_id;
  std::optional<std::string> version;
  std::string approved_at;
  std::string path;
  friend bool operator==(const LastReview&, const LastReview&) = default;
};

struct ReviewDraft {
  std::string doc_id;
  std::string branch;
  friend bool operator==(const ReviewDraft&, const ReviewDraft&) = default;
};

struct ManagementReviewStatus {
  std::uint32_t cadence_months = 12;
  std::optional<LastReview> last_review;
  std::optional<std::string> due_on;
  bool overdue = false;
  std::optional<ReviewDraft> draft;
};

constexpr auto describe(json::Type<AuditSummary>) {
  using R = AuditSummary;
  return json::record<R>("AuditSummary", json::field("doc_id", &R::doc_id), json::field("title", &R::title),
                         json::field("scope", &R::scope), json::field("date", &R::date),
                         json::field("auditor", &R::auditor), json::field("state", &R::state),
                         json::field("path", &R::path), json::field("branch", &R::branch),
                         json::field("capas", &R::capas));
}
constexpr auto describe(json::Type<CapaSummary>) {
  using R = CapaSummary;
  return json::record<R>("CapaSummary", json::field("doc_id", &R::doc_id), json::field("title", &R::title),
                         json::field("owner", &R::owner), json::field("due", &R::due),
                         json::field("relates_to", &R::relates_to), json::field("closed", &R::closed),
                         json::field("overdue", &R::overdue), json::field("draft", &R::draft),
                         json::field("path", &R::path), json::field("branch", &R::branch));
}
constexpr auto describe(json::Type<ProcessCoverage>) {
  using R = ProcessCoverage;
  return json::record<R>("ProcessCoverage", json::field("process", &R::process),
                         json::field("state", &R::state), json::field("doc_id", &R::doc_id));
}
constexpr auto describe(json::Type<AuditCapaStatus>) {
  using R = AuditCapaStatus;
  return json::record<R>("AuditCapaStatus", json::field("cycle_months", &R::cycle_months),
                         json::field("processes", &R::processes), json::field("audits", &R::audits),
                         json::field("capas", &R::capas),
                         json::field("auditors_recorded", &R::auditors_recorded));
}
constexpr auto describe(json::Type<LastReview>) {
  using R = LastReview;
  return json::record<R>("LastReview", json::field("doc_id", &R::doc_id), json::field("version", &R::version),
                         json::field("approved_at", &R::approved_at), json::field("path", &R::path));
}
constexpr auto describe(json::Type<ReviewDraft>) {
  using R = ReviewDraft;
  return json::record<R>("ReviewDraft", json::field("doc_id", &R::doc_id), json::field("branch", &R::branch));
}
constexpr auto describe(json::Type<ManagementReviewStatus>) {
  using R = ManagementReviewStatus;
  return json::record<R>("ManagementReviewStatus", json::field("cadence_months", &R::cadence_months),
                         json::field("last_review", &R::last_review), json::field("due_on", &R::due_on),
                         json::field("overdue", &R::overdue), json::field("draft", &R::draft));
}

// The computations on inputs already read: documents sorted by doc_id as the scan answers them,
// drafts sorted by doc_id as the draft list answers them.
AuditCapaStatus audit_capa_status_of(const CompanySettings& settings,
                                     const std::vector<DocumentSummary>& documents,
                                     const std::vector<DraftSummary>& drafts, std::string_view today);
ManagementReviewStatus management_review_status_of(const CompanySettings& settings,
                                                   const std::vector<DocumentSummary>& documents,
                                                   const std::vector<DraftSummary>& drafts,
                                                   std::string_view today);

// Read the released settings, scan the released documents and list the drafts, in this order, and
// fail with the first failure of these; no partial status is answered.
AuditCapaStatus audit_capa_status(const OpenedRepository& repo, std::string_view today);
ManagementReviewStatus management_review_status(const OpenedRepository& repo, std::string_view today);

}  // namespace pexa
