/*
 * Works out where audits, corrective actions and process coverage stand, and when the next
 * management review falls due. The two functions ending in _of compute on inputs already read,
 * while their namesakes first read a repository's released state and its drafts. Audits and
 * corrective actions are collected from released records and drafts together, sorted, then linked
 * by id. Process coverage comes after the audits because it relies on their sorted order. Dates
 * are compared as text throughout, so the results hold only for a zero-padded, year-first form.
 */
#include "compliance/audit.h"

#include <algorithm>

#include "authoring/draft_list.h"
#include "signing/believed.h"
#include "store/dates.h"
#include "store/status.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

// Compliance records are REC documents; the id test is the same for released records and drafts.
bool qualifies(std::string_view doc_id) { return doc_id.size() >= 4 && doc_id.starts_with("REC-"); }

// The whole string must match: "9.2.1" does not count as "9.2". It also serves to look up document
// ids in relates_to.
bool addresses(const std::vector<std::string>& list, std::string_view clause) {
  return std::find(list.begin(), list.end(), clause) != list.end();
}

bool is_released(const DocumentSummary& d) { return d.status == DocStatus::Released; }

// Dates and today compare as text, byte by byte; std::string's comparison does exactly that.
bool before(const std::string& date, std::string_view today) { return std::string_view(date) < today; }

// Drafts go in first, so that the second loop can leave out a released record whose id is already
// there. The capas lists stay empty until audit_capa_status_of fills them.
std::vector<AuditSummary> collect_audits(const std::vector<const DocumentSummary*>& records,
                                         const std::vector<DraftSummary>& drafts, std::string_view today) {
  std::vector<AuditSummary> out;
  for (const DraftSummary& d : drafts) {
    if (!qualifies(d.doc_id) || !addresses(d.addresses, "9.2") || (!d.audit_scope && !d.audit_date)) continue;
    // Strictly later than today: with today "2025-03-10", a draft dated "2025-03-11" is planned,
    // while one dated "2025-03-10" or without a date is in progress.
    bool planned = d.audit_date && std::string_view(*d.audit_date) > today;
    out.push_back(AuditSummary{d.doc_id,
                               d.title,
                               d.audit_scope,
                               d.audit_date,
                               d.auditor,
                               planned ? "planned" : "in_progress",
                               std::nullopt,
                               d.branch,
                               {}});
  }
  // Taken before released records are appended, so the duplicate check below looks at drafts only.
  // It is a count, not an iterator, because push_back may reallocate the vector.
  const std::size_t from_drafts = out.size();
  for (const DocumentSummary* r : records) {
    if (!addresses(r->addresses, "9.2") || (!r->audit_scope && !r->audit_date)) continue;
    // An audit with an open draft is shown as the draft: that is where its facts are changing.
    bool drafted = std::any_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(from_drafts),
                               [&](const AuditSummary& a) { return a.doc_id == r->doc_id; });
    if (drafted) continue;
    out.push_back(AuditSummary{r->doc_id,
                               r->title,
                               r->audit_scope,
                               r->audit_date,
                               r->auditor,
                               "completed",
                               r->path,
                               std::nullopt,
                               {}});
  }
  // Dated audits come first, oldest to newest, then undated ones by id. Equal dates compare as
  // equal, so the stable sort keeps drafts ahead of released records; coverage_of builds on this
  // order.
  std::stable_sort(out.begin(), out.end(), [](const AuditSummary& a, const AuditSummary& b) {
    if (a.date && b.date) return *a.date < *b.date;
    if (a.date || b.date) return a.date.has_value();
    return a.doc_id < b.doc_id;
  });
  return out;
}

// Here released records go first, the reverse of collect_audits, because a draft is merged into
// the released entry of the same id instead of replacing it.
std::vector<CapaSummary> collect_capas(const std::vector<const DocumentSummary*>& records,
                                       const std::vector<DraftSummary>& drafts, std::string_view today) {
  std::vector<CapaSummary> out;
  for (const DocumentSummary* r : records) {
    if (!addresses(r->addresses, "10.2")) continue;
    if (r->relates_to.empty() && !r->due && !r->effectiveness_on && !r->closed_on) continue;
    CapaSummary c;
    c.doc_id = r->doc_id;
    c.title = r->title;
    c.owner = r->author;
    c.due = r->due;
    c.relates_to = r->relates_to;
    // The presence of a closing date is enough; its value is not compared with today.
    c.closed = r->closed_on.has_value();
    c.overdue = !c.closed && c.due && before(*c.due, today);
    c.path = r->path;
    out.push_back(std::move(c));
  }
  for (const DraftSummary& d : drafts) {
    if (!qualifies(d.doc_id) || !addresses(d.addresses, "10.2") || (d.relates_to.empty() && !d.due)) continue;
    // The search also covers entries added by earlier drafts, so a second draft with the same id
    // adds no entry and only overwrites the branch.
    auto known =
        std::find_if(out.begin(), out.end(), [&](const CapaSummary& c) { return c.doc_id == d.doc_id; });
    if (known != out.end()) {
      // The released values stand until the draft is released; the draft only marks the work.
      known->draft = true;
      known->branch = d.branch;
      continue;
    }
    // Without a released entry the draft supplies the values itself. Owner and path stay absent,
    // and closed stays false.
    CapaSummary c;
    c.doc_id = d.doc_id;
    c.title = d.title;
    c.due = d.due;
    c.relates_to = d.relates_to;
    c.overdue = c.due && before(*c.due, today);
    c.draft = true;
    c.branch = d.branch;
    out.push_back(std::move(c));
  }
  // Open actions precede closed ones; within each group the earliest due date leads, undated ones
  // follow, and the id settles ties.
  std::stable_sort(out.begin(), out.end(), [](const CapaSummary& a, const CapaSummary& b) {
    if (a.closed != b.closed) return !a.closed;
    if (a.due && b.due && *a.due != *b.due) return *a.due < *b.due;
    if (a.due.has_value() != b.due.has_value()) return a.due.has_value();
    return a.doc_id < b.doc_id;
  });
  return out;
}

// Picks the one audit that speaks for a process: its scope must equal the process name exactly.
// The window includes both ends, and an absent bound leaves that side open.
ProcessCoverage coverage_of(const ProcessEntry& process, const std::vector<AuditSummary>& audits,
                            const std::optional<std::string>& lower,
                            const std::optional<std::string>& upper) {
  const AuditSummary* best = nullptr;
  for (const AuditSummary& a : audits) {
    if (!a.scope || *a.scope != process.name) continue;
    // Only dated audits are held to the window. With a lower bound of "2024-06-15", an audit of
    // that day still counts and one of "2024-06-14" does not; an undated audit passes as a
    // fallback.
    if (a.date && ((lower && *a.date < *lower) || (upper && *a.date > *upper))) continue;
    // Walking the sorted list, a later candidate wins its ties; a dated one always beats an undated one.
    bool better = !best || (a.date && !best->date) || (a.date && best->date && *a.date >= *best->date) ||
                  (!a.date && !best->date);
    if (better) best = &a;
  }
  if (!best) return ProcessCoverage{process.name, "unscheduled", std::nullopt};
  return ProcessCoverage{process.name, best->state, best->doc_id};
}

}  // namespace

AuditCapaStatus audit_capa_status_of(const CompanySettings& settings,
                                     const std::vector<DocumentSummary>& documents,
                                     const std::vector<DraftSummary>& drafts, std::string_view today) {
  AuditCapaStatus status;
  status.cycle_months = settings.review_policy.audit_cycle_months;
  // These point into the caller's documents, which must stay unchanged while the collectors run.
  // Filtering here is why the collectors test status and id prefix on drafts alone or not at all.
  std::vector<const DocumentSummary*> records;
  for (const DocumentSummary& d : documents)
    if (is_released(d) && qualifies(d.doc_id)) records.push_back(&d);

  status.audits = collect_audits(records, drafts, today);
  status.capas = collect_capas(records, drafts, today);
  // The link is stored on the action's side, so it is turned round here. Each audit's list follows
  // the sorted order of the actions, and actions known only from drafts are included.
  for (AuditSummary& a : status.audits)
    for (const CapaSummary& c : status.capas)
      if (addresses(c.relates_to, a.doc_id)) a.capas.push_back(c.doc_id);

  // Made signed before it is negated: an unsigned 32-bit 12 would wrap to 4294967284 instead of
  // giving -12.
  const auto cycle = static_cast<std::int64_t>(status.cycle_months);
  const std::optional<std::string> lower = shift_months(today, -cycle);
  const std::optional<std::string> upper = shift_months(today, cycle);
  for (const ProcessEntry& p : settings.processes)
    status.processes.push_back(coverage_of(p, status.audits, lower, upper));

  // True for an empty list as well, since all_of finds no audit without an auditor.
  status.auditors_recorded = std::all_of(status.audits.begin(), status.audits.end(),
                                         [](const AuditSummary& a) { return a.auditor.has_value(); });
  return status;
}

ManagementReviewStatus management_review_status_of(const CompanySettings& settings,
                                                   const std::vector<DocumentSummary>& documents,
                                                   const std::vector<DraftSummary>& drafts,
                                                   std::string_view today) {
  ManagementReviewStatus status;
  status.cadence_months = settings.review_policy.management_review_cadence_months;
  const DocumentSummary* last = nullptr;
  for (const DocumentSummary& d : documents) {
    // Requiring approved_at here is what makes the dereferences below valid.
    if (!is_released(d) || !qualifies(d.doc_id) || !addresses(d.addresses, "9.3") || !d.approved_at) continue;
    // Equal dates: the later one in scan order, the greater id, is the last review.
    if (!last || *d.approved_at >= *last->approved_at) last = &d;
  }
  // With no earlier review, due_on stays absent and overdue stays false.
  if (last) {
    status.last_review = LastReview{last->doc_id, last->version, *last->approved_at, last->path};
    status.due_on = shift_months(*last->approved_at, static_cast<std::int64_t>(status.cadence_months));
    // The due day itself is not overdue: a review due "2025-05-10" becomes overdue when today is
    // "2025-05-11". If no due date could be computed, the flag is false.
    status.overdue = status.due_on && before(*status.due_on, today);
  }
  // Any document type counts as the review in preparation: what matters is the clause it serves.
  for (const DraftSummary& d : drafts) {
    if (!addresses(d.addresses, "9.3")) continue;
    status.draft = ReviewDraft{d.doc_id, d.branch};
    // The first matching draft in list order is the one reported.
    break;
  }
  return status;
}

// Both read the released line whatever is checked out: a draft's work tree lacks what was
// released since it began, and its own changes are not released.
AuditCapaStatus audit_capa_status(const OpenedRepository& repo, std::string_view today) {
  CompanySettings settings = read_company_released(repo);
  std::vector<DocumentSummary> documents = scan_documents_released(repo);
  std::vector<DraftSummary> drafts = list_drafts(repo);
  return audit_capa_status_of(settings, documents, drafts, today);
}

ManagementReviewStatus management_review_status(const OpenedRepository& repo, std::string_view today) {
  CompanySettings settings = read_company_released(repo);
  std::vector<DocumentSummary> documents = scan_documents_released(repo);
  std::vector<DraftSummary> drafts = list_drafts(repo);
  return management_review_status_of(settings, documents, drafts, today);
}

}  // namespace pexa
