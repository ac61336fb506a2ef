#include "authoring/draft_list.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "error.h"
#include "git.h"
#include "opened_repository.h"
#include "signing/verify.h"

namespace pexa {
namespace {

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

std::vector<DraftSummary> list_drafts(const std::filesystem::path& path) {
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
    if (current && *current == d.branch) return false;
    std::optional<std::string> tip = direct_tip(repo, d.branch, kind);
    return tip && released.count({d.doc_id, *tip}) > 0;
  };

  std::vector<DraftSummary> out;
  std::set<std::string> local_ids;
  const std::vector<DraftBranch> local = wip_branches(repo);
  for (const DraftBranch& d : local) local_ids.insert(d.doc_id);
  for (const DraftBranch& d : local) {
    if (!hidden(d, GIT_BRANCH_LOCAL)) out.push_back(draft_summary(repo, d, false));
  }
  for (const DraftBranch& d : remote_wip_branches(repo)) {
    if (local_ids.count(d.doc_id) || hidden(d, GIT_BRANCH_REMOTE)) continue;
    out.push_back(draft_summary(repo, d, true));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const DraftSummary& a, const DraftSummary& b) { return a.doc_id < b.doc_id; });
  return out;
}

}  // namespace pexa
