// Naming the drafts a sync did not send, so the person learns which of their drafts did not reach
// the company remote, why, and who stands behind the remote's draft of that number.
#include "base/error.h"
#include "base/paths.h"
#include "base/text.h"
#include "store/document.h"
#include "sync/sync.h"
#include "version_control/branches.h"
#include "version_control/draft_branch.h"
#include "version_control/objects.h"
#include "version_control/reference_moves.h"

namespace pexa {
namespace {

std::optional<git_oid> branch_tip(git_repository* repo, const std::string& name, git_branch_t kind) {
  git::Reference ref = find_branch(repo, name, kind);
  if (!ref || !git::is_direct(ref.get())) return std::nullopt;
  const git_oid* id = git::reference_target(ref.get());
  if (!id) return std::nullopt;
  return *id;
}

// Two drafts that share no work only share their number; whatever cannot be told apart counts as
// one draft changed in two places, for which renumbering would be the wrong mend.
RefusalKind conflict_kind(git_repository* repo, const std::string& branch) {
  std::optional<git_oid> local = branch_tip(repo, branch, GIT_BRANCH_LOCAL);
  std::optional<git_oid> remote = branch_tip(repo, "origin/" + branch, GIT_BRANCH_REMOTE);
  // Refused although this computer knew no draft of that number on the remote: someone created
  // one there meanwhile, a lost race for the number.
  if (local && !remote) return RefusalKind::NumberTaken;
  if (!local || !remote || git::same_id(*local, *remote)) return RefusalKind::Diverged;
  return same_draft(repo, *local, *remote) ? RefusalKind::Diverged : RefusalKind::NumberTaken;
}

std::optional<std::string> tip_author(git_repository* repo, const std::string& remote_branch) {
  try {
    git::Commit tip = tip_of(repo, remote_branch, false);
    if (!tip) return std::nullopt;
    const git_signature* author = git::commit_author(tip.get());
    if (!author || !author->name || !is_valid_utf8(author->name)) return std::nullopt;
    return std::string(author->name);
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<RefusedDraft> refused_drafts(const OpenedRepository& opened,
                                         const std::vector<std::string>& rejected,
                                         const std::set<std::string>& released,
                                         const std::set<std::string>& deleted) {
  git_repository* repo = opened.handle();
  std::vector<RefusedDraft> out;
  for (const std::string& name : rejected) {
    if (name.size() <= kDraftPrefix.size() || !is_draft_branch(name)) continue;
    RefusedDraft d;
    d.doc_id = name.substr(kDraftPrefix.size());
    if (std::optional<std::string> text = draft_content(repo, name, d.doc_id))
      d.title = meta_from_content(*text).title;
    const std::string remote = "origin/" + name;
    const bool has_remote = branch_tip(repo, remote, GIT_BRANCH_REMOTE).has_value();
    if (has_remote) {
      if (std::optional<std::string> text = draft_content(repo, remote, d.doc_id))
        d.remote_title = meta_from_content(*text).title;
      d.changed_by = tip_author(repo, remote);
    }
    d.kind = deleted.count(name)    ? RefusalKind::DeletedOnRemote
             : released.count(name) ? RefusalKind::Released
                                    : conflict_kind(repo, name);
    out.push_back(std::move(d));
  }
  return out;
}

void send_draft_again(const OpenedRepository& opened, std::string_view doc_id) {
  if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, "unsafe document id");
  git_repository* repo = opened.handle();
  if (!git::reference_exists(repo, draft_ref(doc_id))) fail(ErrorKind::NotADraft, "no such draft here");
  git::delete_reference_if_present(repo, deleted_on_remote_ref(doc_id));
}

}  // namespace pexa
