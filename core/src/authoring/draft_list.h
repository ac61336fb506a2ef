// The list of open drafts: every local "wip/" branch and every "origin/wip/" branch that is not the
// local draft's own twin (a colleague's draft of the same number is listed beside it), leaving out
// drafts whose tip a verified release record names as its draft head (unless it is the checked-out
// branch), each with the summary the draft list shows. Reads only.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/json_util.h"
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
void to_json(nlohmann::ordered_json& j, const DraftSummary& s);
// The same JSON, written straight as text.
void write_json(json::TextWriter& w, const DraftSummary& s);

// The summary of one draft; never fails (unreadable parts are empty or absent).
DraftSummary draft_summary(const OpenedRepository& repo, const DraftBranch& draft, bool remote) noexcept;

// Sorted by doc_id byte by byte (stably). "git_failed" when the branches cannot be listed; failures
// of reading the release tags and of discover.
std::vector<DraftSummary> list_drafts(const OpenedRepository& repo);

}  // namespace pexa
