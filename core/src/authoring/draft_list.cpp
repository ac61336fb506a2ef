#include "authoring/draft_list.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/error.h"
#include "signing/verify.h"
#include "store/document.h"
#include "version_control/draft_branch.h"
#include "version_control/git.h"
#include "version_control/object_memo.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

// The commit id a branch points at directly, or nullopt (missing, symbolic or unreadable).
std::optional<git::Id> direct_tip(const OpenedRepository& repo, const std::string& name,
                                  git::BranchKind kind) {
  const std::optional<OpenedReference> ref = OpenedReference::branch_if_readable(repo, name, kind);
  if (!ref) return std::nullopt;
  return ref->target();
}

// Whether the remote-tracking draft of `doc_id` is a colleague's own draft that only shares the
// number with the local one (both created offline), rather than the local draft's earlier, later or
// elsewhere edited (even rebased) state. Anything unreadable counts as the same draft.
bool separate_drafts(const OpenedRepository& opened, const std::string& doc_id) {
  const git::RepositoryRef repo = opened.handle();
  const std::optional<git::Id> local = direct_tip(opened, draft_branch(doc_id), git::BranchKind::Local);
  const std::optional<git::Id> remote =
      direct_tip(opened, remote_draft_branch(doc_id), git::BranchKind::Remote);
  if (!local || !remote || *local == *remote) return false;
  if (git::descendant_of(repo, *local, *remote) != 0) return false;
  if (git::descendant_of(repo, *remote, *local) != 0) return false;
  return !same_draft(repo, *local, *remote);
}

// What the draft list shows of a draft's document head.
struct HeadFacts {
  std::optional<std::string> title;
  std::vector<std::string> addresses;
  std::vector<std::string> relates_to;
  std::optional<std::string> audit_scope;
  std::optional<std::string> audit_date;
  std::optional<std::string> auditor;
  std::optional<std::string> due;
};

// The head facts of "<doc_id>.md" at the top of the tree of the commit `tip` (empty when the file
// is missing, unreadable or no UTF-8). A commit never changes, so a draft whose tip did not move
// since the last list of this process is answered without reading its document again; a document
// that could not be read is tried again next time.
HeadFacts head_facts(git::RepositoryRef repo, const git::Id& tip, const std::string& doc_id) {
  static git::ObjectMemo<HeadFacts> memo(20000);
  if (std::optional<HeadFacts> known = memo.find(repo, tip, doc_id)) return *known;
  std::optional<std::string> text = draft_content_at(repo, tip, doc_id);
  DocumentMeta meta = text ? meta_from_content(*text) : DocumentMeta{};
  HeadFacts facts{std::move(meta.title),       std::move(meta.addresses),  std::move(meta.relates_to),
                  std::move(meta.audit_scope), std::move(meta.audit_date), std::move(meta.auditor),
                  std::move(meta.due)};
  if (text) memo.keep(repo, tip, doc_id, facts);
  return facts;
}

// The facts of the draft's head, into its summary.
void take_head(DraftSummary& s, HeadFacts facts) {
  s.title = std::move(facts.title);
  s.addresses = std::move(facts.addresses);
  s.relates_to = std::move(facts.relates_to);
  s.audit_scope = std::move(facts.audit_scope);
  s.audit_date = std::move(facts.audit_date);
  s.auditor = std::move(facts.auditor);
  s.due = std::move(facts.due);
}

// The author's name of the commit, where it is text.
void take_author(DraftSummary& s, const OpenedCommit& commit) {
  const std::optional<std::string_view> name = commit.author_name_view();
  if (name && is_valid_utf8(*name)) s.author = std::string(*name);
}

// The summary; with `listed`, the draft's branch is known to be the branch tip_of reads and to name
// that id, so a commit there is the tip and the branch's own commit both.
DraftSummary summary_of(const OpenedRepository& opened, const DraftBranch& draft, bool remote,
                        const std::optional<git::Id>& listed) noexcept {
  const git::RepositoryRef repo = opened.handle();
  DraftSummary s;
  try {
    s.doc_id = draft.doc_id;
    s.branch = draft.branch;
    s.remote = remote;
    if (listed) {
      if (const std::optional<OpenedCommit> tip = OpenedCommit::find(opened, *listed)) {
        take_head(s, head_facts(repo, *listed, draft.doc_id));
        take_author(s, *tip);
        return s;
      }
    }
    // The document is read at the tip, the branch looked up as a local branch first.
    std::optional<OpenedCommit> tip;
    try {
      tip = tip_of(opened, draft.branch);
    } catch (...) {
      // An unreadable tip leaves the head empty; the author is still looked for.
    }
    const std::optional<git::Id> tip_id = tip ? std::optional<git::Id>(tip->id()) : std::nullopt;
    take_head(s, tip_id ? head_facts(repo, *tip_id, draft.doc_id) : HeadFacts{});
    const std::optional<OpenedReference> ref =
        find_branch(opened, draft.branch, remote ? git::BranchKind::Remote : git::BranchKind::Local);
    if (ref) {
      const std::optional<git::Id> target = ref->target();
      if (tip && target && *target == *tip_id)
        take_author(s, *tip);
      else
        take_author(s, ref->commit());
    }
  } catch (...) {
    // What could be read stays; a summary is always produced.
  }
  return s;
}

}  // namespace

DraftSummary draft_summary(const OpenedRepository& opened, const DraftBranch& draft, bool remote) noexcept {
  return summary_of(opened, draft, remote, std::nullopt);
}

std::vector<DraftSummary> list_drafts(const OpenedRepository& opened) {
  const git::RepositoryRef repo = opened.handle();

  // Only heads named by records that verify may hide a draft: an unsigned tag naming a
  // colleague's tip must not make their work disappear from the list.
  std::set<std::pair<std::string, std::string>> released;
  // A draft sent before its last edits and released since stays behind as the company remote's
  // copy until the next sync removes it: released all the same, not in progress.
  for (VerifiedDraftHead& h : verified_draft_heads(opened, true))
    released.emplace(std::move(h.doc_id), std::move(h.head));
  const std::optional<std::string> current = discover(repo).branch;

  auto hidden = [&](const DraftBranch& d, git::BranchKind kind) {
    if (current && *current == d.branch) return false;
    const std::optional<git::Id> tip = d.target ? d.target : direct_tip(opened, d.branch, kind);
    return tip && released.count({d.doc_id, tip->hex()}) > 0;
  };
  // A remote draft's tip is read as a local branch of its name first; where none can be, the listed
  // id is the tip.
  std::optional<std::set<std::string>> shadowing;
  if (auto names = git::reference_names_in_folder(opened, "refs/heads/" + std::string(kRemoteDraftPrefix))) {
    shadowing.emplace();
    for (const std::string& name : *names)
      shadowing->insert(name.substr(std::string_view("refs/heads/").size()));
  }

  std::vector<DraftSummary> out;
  std::set<std::string> local_ids;
  const std::vector<DraftBranch> local = wip_branches(repo);
  for (const DraftBranch& d : local) local_ids.insert(d.doc_id);
  for (const DraftBranch& d : local) {
    if (!hidden(d, git::BranchKind::Local)) out.push_back(summary_of(opened, d, false, d.target));
  }
  // A remote twin is the same draft and shows once, as local; a colleague's draft that only took
  // the same number while both worked offline shows beside it, read-only, until one is renumbered.
  for (const DraftBranch& d : remote_wip_branches(repo)) {
    if (local_ids.count(d.doc_id) && !separate_drafts(opened, d.doc_id)) continue;
    if (hidden(d, git::BranchKind::Remote)) continue;
    const bool alone = shadowing && !shadowing->count(d.branch);
    out.push_back(summary_of(opened, d, true, alone ? d.target : std::nullopt));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const DraftSummary& a, const DraftSummary& b) { return a.doc_id < b.doc_id; });
  return out;
}

}  // namespace pexa
