// The draft table of a synchronisation: for every local draft, whether the release of its document
// has overtaken it (cleaned when the remote has all of it, held back otherwise), whether the remote
// carried it further (brought forward unless uncommitted work stands on it), or whether the push
// decides.
#include "sync/draft_table.h"

#include <algorithm>
#include <memory>
#include <set>

#include "base/crash_point.h"
#include "base/error.h"
#include "base/paths.h"
#include "base/text.h"
#include "version_control/branches.h"
#include "version_control/draft_branch.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/reference_moves.h"
#include "version_control/released_branch.h"
#include "version_control/tree_changes.h"

namespace pexa::remote_detail {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBroughtForward = "pexa: bring the draft forward to the company remote";

// Whether `commit` is `ancestor` or holds it in its history; a history that does not read holds
// nothing.
bool holds(const OpenedRepository& opened, const git::Id& commit, const git::Id& ancestor) {
  return commit == ancestor || git::descends_from(opened, commit, ancestor);
}

OpenedTree tree_of_commit(const OpenedRepository& opened, const git::Id& id) {
  return OpenedCommit::lookup(opened, id, "find commit").tree("commit tree");
}

// Checks `to` out over the checked-out draft at `from`; false (nothing changed) when the work tree
// holds uncommitted changes or an untracked file stands in the way.
bool move_work_tree(const OpenedRepository& opened, git::WriteTransaction& transaction, const git::Id& from,
                    const git::Id& to) {
  const git::RepositoryRef repo = opened.handle();
  if (git::has_uncommitted_changes(repo)) return false;
  const OpenedTree from_tree = tree_of_commit(opened, from);
  const OpenedTree to_tree = tree_of_commit(opened, to);
  try {
    transaction.checkout_changes(from_tree, to_tree);
  } catch (const CoreError& e) {
    if (e.kind() != ErrorKind::GitFailed) throw;
    return false;
  }
  return true;
}

// The author of the newest save ("Update ...") that `remote` added on top of `tip` whose author is
// not the author of `tip`: the colleague who took the draft over. Absent when every save on top is
// the draft author's own (or there is none, as after an approval alone).
std::optional<std::string> taker(const OpenedRepository& opened, const git::Id& tip, const git::Id& remote) {
  try {
    const std::string mine = OpenedCommit::lookup(opened, tip, "find draft tip").author_name();
    git::Id at = remote;
    // The first-parent line from the remote's tip down to this computer's; a bound keeps a long
    // history from holding the synchronisation up.
    for (int step = 0; step < 1000 && at != tip; ++step) {
      const OpenedCommit commit = OpenedCommit::lookup(opened, at, "find draft commit");
      std::string name = commit.author_name();
      if (commit.message().starts_with("Update ") && !name.empty() && name != mine && is_valid_utf8(name))
        return name;
      const std::vector<git::Id> parents = commit.parent_ids();
      if (parents.empty()) break;
      at = parents.front();
    }
  } catch (const CoreError&) {
    // Who changed it is said only when the history reads.
  }
  return std::nullopt;
}

class Settler {
 public:
  Settler(const OpenedRepository& opened, const std::optional<std::string>& head,
          git::WriteTransaction& transaction, const DraftTips& before_fetch, SyncReport& report)
      : opened_(opened),
        repo_(opened.handle()),
        head_(head),
        transaction_(transaction),
        before_fetch_(before_fetch),
        report_(report) {
    const git::RepositoryRef repo = repo_;
    out_.released_heads = verified_draft_heads(opened, true);
    for (const VerifiedDraftHead& h : out_.released_heads) released_.insert({h.doc_id, h.head});
    for (const DraftBranch& d : remote_wip_branches(repo)) {
      const std::string branch = d.branch.substr(std::string_view("origin/").size());
      std::optional<git::Id> tip = git::direct_target(opened, "refs/remotes/" + d.branch);
      if (tip && is_safe_component(d.doc_id) && released_.count({d.doc_id, tip->hex()}))
        out_.remote_released.push_back(branch);
    }
    std::set<std::string> ids;
    for (const DraftBranch& d : wip_branches(repo)) {
      if (is_safe_component(d.doc_id)) drafts_.push_back(d);
      if (is_safe_component(d.doc_id)) ids.insert(d.doc_id);
    }
    for (const auto& [doc_id, commit] : latest_release_commits(opened, ids)) latest_.emplace(doc_id, commit);
  }

  DraftSettlement run() {
    for (const DraftBranch& d : drafts_) settle(d);
    return std::move(out_);
  }

 private:
  void settle(const DraftBranch& d) {
    const std::optional<git::Id> tip = git::direct_target(opened_, "refs/heads/" + d.branch);
    if (!tip) return;
    const std::optional<git::Id> remote = git::direct_target(opened_, "refs/remotes/origin/" + d.branch);
    const auto last = before_fetch_.find(d.branch);

    // A release of the document that this draft does not build on has overtaken it.
    const bool released_tip = released_.count({d.doc_id, tip->hex()}) > 0;
    const auto latest = latest_.find(d.doc_id);
    if (released_tip || (latest != latest_.end() && !holds(opened_, *tip, latest->second))) {
      const bool nothing_new = released_tip || (remote && holds(opened_, *remote, *tip)) ||
                               (last != before_fetch_.end() && holds(opened_, last->second, *tip));
      if (nothing_new) {
        // The remote's copy of it, sent back after the release, goes too; newer work there stays.
        if (remote && holds(opened_, *tip, *remote) &&
            std::find(out_.remote_released.begin(), out_.remote_released.end(), d.branch) ==
                out_.remote_released.end())
          out_.remote_released.push_back(d.branch);
        clean(d, *tip);
      } else {
        out_.holds.refused.insert(d.branch);
      }
      return;
    }

    if (deleted_on_remote(d, remote.has_value(), last != before_fetch_.end(), *tip)) return;

    const bool remote_goes = std::find(out_.remote_released.begin(), out_.remote_released.end(), d.branch) !=
                             out_.remote_released.end();
    if (!remote || remote_goes || *remote == *tip) return;
    if (!git::descends_from(opened_, *remote, *tip)) return;  // ahead, or changed in two places
    bring_forward(d, *tip, *remote);
  }

  // A draft the remote had at the last synchronisation and has no longer, where no release explains
  // it, was deleted there by someone: it is held and named, and its mark keeps it held in later
  // synchronisations, until the person sends it again or discards it. Once the remote holds the
  // draft again (she sent it from another computer) the mark goes.
  bool deleted_on_remote(const DraftBranch& d, bool on_remote, bool was_on_remote, const git::Id& tip) {
    const std::string mark = deleted_on_remote_ref(d.doc_id);
    const bool marked = git::reference_exists(repo_, mark);
    if (on_remote) {
      if (marked) git::delete_reference_if_present(repo_, mark);
      return false;
    }
    if (!marked && !was_on_remote) return false;
    if (!marked) {
      git::move_reference(repo_, mark, tip, "pexa: the draft was deleted on the company remote",
                          "mark a draft deleted on the remote");
      testing_hooks::crash_point();
    }
    out_.holds.refused.insert(d.branch);
    out_.holds.deleted.insert(d.branch);
    return true;
  }

  void clean(const DraftBranch& d, const git::Id& tip) {
    if (head_ && *head_ == d.branch) {
      // The released line takes the draft's place in the work tree; uncommitted work keeps it.
      const std::string line_name = find_released_branch(repo_).value_or("");
      const std::optional<git::Id> line =
          line_name.empty() ? std::nullopt : git::direct_target(opened_, "refs/heads/" + line_name);
      if (!line || !move_work_tree(opened_, transaction_, tip, *line)) {
        out_.holds.silent.insert(d.branch);
        return;
      }
      git::set_head(repo_, "refs/heads/" + line_name, "point HEAD at the released line");
      testing_hooks::crash_point();
    }
    if (std::optional<OpenedReference> ref = find_branch(opened_, d.branch, git::BranchKind::Local))
      ref->delete_branch("delete released draft");
    testing_hooks::crash_point();
    report_.cleaned.push_back(d.branch);
  }

  void bring_forward(const DraftBranch& d, const git::Id& tip, const git::Id& remote) {
    if (std::optional<std::string> by = taker(opened_, tip, remote))
      report_.taken_over.push_back({d.doc_id, std::move(*by)});
    if (head_ && *head_ == d.branch && !move_work_tree(opened_, transaction_, tip, remote)) {
      report_.behind.push_back(d.branch);
      return;
    }
    git::move_reference(repo_, "refs/heads/" + d.branch, remote, kBroughtForward, "bring draft forward");
    testing_hooks::crash_point();
    report_.brought_forward.push_back(d.branch);
  }

  const OpenedRepository& opened_;
  git::RepositoryRef repo_;
  const std::optional<std::string>& head_;
  git::WriteTransaction& transaction_;
  const DraftTips& before_fetch_;
  SyncReport& report_;
  DraftSettlement out_;
  std::set<std::pair<std::string, std::string>> released_;
  std::vector<DraftBranch> drafts_;
  std::map<std::string, git::Id> latest_;
};

}  // namespace

DraftTips remote_draft_tips(const OpenedRepository& opened) {
  const git::RepositoryRef repo = opened.handle();
  DraftTips out;
  for (const DraftBranch& d : remote_wip_branches(repo)) {
    if (std::optional<git::Id> tip = git::direct_target(opened, "refs/remotes/" + d.branch))
      out[d.branch.substr(std::string_view("origin/").size())] = *tip;
  }
  return out;
}

DraftSettlement settle_drafts(const OpenedRepository& repo, const std::optional<std::string>& head,
                              git::WriteTransaction& transaction, const DraftTips& before_fetch,
                              SyncReport& report) {
  return Settler(repo, head, transaction, before_fetch, report).run();
}

}  // namespace pexa::remote_detail
