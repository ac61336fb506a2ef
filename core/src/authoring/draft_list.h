// The list of open drafts: every local "wip/" branch and every "origin/wip/" branch that is not the
// local draft's own twin (a colleague's draft of the same number is listed beside it), leaving out
// drafts whose tip a verified release record names as its draft head (unless it is the checked-out
// branch), each with the summary the draft list shows. Reads only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json_fields.h"
#include "version_control/branches.h"

namespace pexa {

class OpenedRepository;

// One open draft as the draft list shows it; JSON keys in declaration order, absent values null.
struct DraftSummary {
  std::string doc_id;
  std::optional<std::string> title;
  std::string branch;
  std::vector<std::string> addresses;
  std::vector<std::string> relates_to;
  std::optional<std::string> audit_scope;
  std::optional<std::string> audit_date;
  std::optional<std::string> auditor;
  std::optional<std::string> due;
  bool remote = false;
  std::optional<std::string> author;
};
constexpr auto describe(json::Type<DraftSummary>) {
  using S = DraftSummary;
  return json::record<S>(
      "DraftSummary", json::field("doc_id", &S::doc_id), json::field("title", &S::title),
      json::field("branch", &S::branch), json::field("addresses", &S::addresses),
      json::field("relates_to", &S::relates_to), json::field("audit_scope", &S::audit_scope),
      json::field("audit_date", &S::audit_date), json::field("auditor", &S::auditor),
      json::field("due", &S::due), json::field("remote", &S::remote), json::field("author", &S::author));
}

// The summary of one draft; never fails (unreadable parts are empty or absent).
DraftSummary draft_summary(const OpenedRepository& repo, const DraftBranch& draft, bool remote) noexcept;

// Sorted by doc_id byte by byte (stably). "git_failed" when the branches cannot be listed; failures
// of reading the release tags and of discover.
std::vector<DraftSummary> list_drafts(const OpenedRepository& repo);

}  // namespace pexa
