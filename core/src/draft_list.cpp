/*
 * Builds the list of drafts in a repository, from its local and its remote-tracking draft
 * branches. list_drafts first gathers the heads of verified releases, drops each branch whose tip
 * is one of them, and has draft_summary read the rest; the result is sorted by document id. The
 * summaries then leave as JSON through either to_json or write_json, which spell out the same keys
 * separately.
 */
#include "draft_list.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "document.h"
#include "error.h"
#include "git.h"
#include "opened_repository.h"
#include "signing/verify.h"

namespace pexa {
namespace {

using Json = nlohmann::ordered_json;

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The commit id a branch points at directly, or nullopt (missing, symbolic or unreadable).
std::optional<std::string> direct_tip(git_repository* repo, const std::string& name, git_branch_t kind) {
  git_reference* raw = nullptr;
  if (git_branch_lookup(&raw, repo, name.c_str(), kind) < 0) return std::nullopt;
  git::Reference ref(raw);
  if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) return std::nullopt;
  const git_oid* target = git_reference_target(ref.get());
  if (!target) return std::nullopt;
  return git::oid_hex(*target);
}

}  // namespace

// Keys and their order must match write_json: ordered_json keeps insertion order, so a field
// added, renamed or moved in one function needs the same change in the other.
void to_json(Json& j, const DraftSummary& s) {
  j = Json::object();
  j["doc_id"] = s.doc_id;
  j["title"] = opt(s.title);
  j["branch"] = s.branch;
  j["addresses"] = s.addresses;
  j["relates_to"] = s.relates_to;
  j["audit_scope"] = opt(s.audit_scope);
  j["audit_date"] = opt(s.audit_date);
  j["auditor"] = opt(s.auditor);
  j["due"] = opt(s.due);
  j["remote"] = s.remote;
  j["author"] = opt(s.author);
}

void write_json(json::TextWriter& w, const DraftSummary& s) {
  w.begin_object();
  w.field("doc_id", s.doc_id);
  w.field("title", s.title);
  w.field("branch", s.branch);
  w.field("addresses", s.addresses);
  w.field("relates_to", s.relates_to);
  w.field("audit_scope", s.audit_scope);
  w.field("audit_date", s.audit_date);
  w.field("auditor", s.auditor);
  w.field("due", s.due);
  w.field("remote", s.remote);
  w.field("author", s.author);
  w.end_object();
}

DraftSummary draft_summary(git_repository* repo, const DraftBranch& draft, bool remote) noexcept {
  DraftSummary s;
  try {
    // These three are set before anything is read from the repository, so a throw further down
    // still leaves an entry that names its document and branch.
    s.doc_id = draft.doc_id;
    s.branch = draft.branch;
    s.remote = remote;
    std::optional<std::string> text = draft_content(repo, draft.branch, draft.doc_id);
    DocumentMeta meta = text ? meta_from_content(*text) : DocumentMeta{};
    s.title = meta.title;
    s.addresses = meta.addresses;
    s.relates_to = meta.relates_to;
    s.audit_scope = meta.audit_scope;
    s.audit_date = meta.audit_date;
    s.auditor = meta.auditor;
    s.due = meta.due;
    git::Reference ref = find_branch(repo, draft.branch, remote ? GIT_BRANCH_REMOTE : GIT_BRANCH_LOCAL);
    if (ref) {
      git::Commit tip = peel_commit(ref.get());
      const git_signature* author = git_commit_author(tip.get());
      // Git stores author names as raw bytes, and nlohmann's dump throws on invalid UTF-8 by
      // default; such a name leaves the author unset.
      if (author && author->name && is_valid_utf8(author->name)) s.author = std::string(author->name);
    }
  } catch (...) {
    // What could be read stays; a summary is always produced.
  }
  return s;
}

std::vector<DraftSummary> list_drafts(const std::filesystem::path& path) {
  // The temporary repository lives until the end of this full expression, so it outlasts the call
  // that borrows it.
  return list_drafts(OpenedRepository(path, ErrorKind::GitFailed), path);
}

std::vector<DraftSummary> list_drafts(const OpenedRepository& opened, const std::filesystem::path& path) {
  git_repository* repo = opened.handle();
  // Only heads named by records that verify may hide a draft: an unsigned tag naming a
  // colleague's tip must not make their work disappear from the list.
  std::set<std::pair<std::string, std::string>> released;
  for (VerifiedDraftHead& h : verified_draft_heads(repo, path))
    released.emplace(std::move(h.doc_id), std::move(h.head));
  const std::optional<std::string> current = discover(repo).branch;

  auto hidden = [&](const DraftBranch& d, git_branch_t kind) {
    // The checked-out branch stays listed even when its tip is a released head.
    if (current && *current == d.branch) return false;
    std::optional<std::string> tip = direct_tip(repo, d.branch, kind);
    // The pair must match as a whole: a commit released for document A does not hide a draft of B
    // at that same commit. Without a direct tip the draft is shown.
    return tip && released.count({d.doc_id, *tip}) > 0;
  };

  std::vector<DraftSummary> out;
  std::set<std::string> local_ids;
  const std::vector<DraftBranch> local = wip_branches(repo);
  // Ids are taken before the filter below, so a hidden local draft also keeps its remote
  // counterpart off the list.
  for (const DraftBranch& d : local) local_ids.insert(d.doc_id);
  for (const DraftBranch& d : local) {
    if (!hidden(d, GIT_BRANCH_LOCAL)) out.push_back(draft_summary(repo, d, false));
  }
  for (const DraftBranch& d : remote_wip_branches(repo)) {
    if (local_ids.count(d.doc_id) || hidden(d, GIT_BRANCH_REMOTE)) continue;
    out.push_back(draft_summary(repo, d, true));
  }
  // Ids compare as text, so "D-10" comes before "D-9"; drafts sharing an id keep the order in
  // which they were found.
  std::stable_sort(out.begin(), out.end(),
                   [](const DraftSummary& a, const DraftSummary& b) { return a.doc_id < b.doc_id; });
  return out;
}

}  // namespace pexa
