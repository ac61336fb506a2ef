// Naming the drafts a sync did not send, so the person learns which of their drafts did not reach
// the company remote, why, and who stands behind the remote's draft of that number.
#include "base/error.h"
#include "base/paths.h"
#include "base/text.h"
#include "store/document.h"
#include "sync/sync.h"
#include "version_control/branches.h"
#include "version_control/draft_branch.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/reference_moves.h"

namespace pexa {
namespace {

std::optional<git::Id> branch_tip(const OpenedRepository& opened, const std::string& name,
                                  git::BranchKind kind) {
  const std::optional<OpenedReference> ref = find_branch(opened, name, kind);
  if (!ref) return std::nullopt;
  return ref->target();
}

// Two drafts that share no work only share their number; whatever cannot be told apart counts as
// one draft changed in two places, for which renumbering would be the wrong mend.
RefusalKind conflict_kind(const OpenedRepository& opened, const std::string& branch) {
  std::optional<git::Id> local = branch_tip(opened, branch, git::BranchKind::Local);
  std::optional<git::Id> remote = branch_tip(opened, "origin/" + branch, git::BranchKind::Remote);
  // Refused although this computer knew no draft of that number on the remote: someone created
  // one there meanwhile, a lost race for the number.
  if (local && !remote) return RefusalKind::NumberTaken;
  if (!local || !remote || *local == *remote) return RefusalKind::Diverged;
  return same_draft(opened.handle(), *local, *remote) ? RefusalKind::Diverged : RefusalKind::NumberTaken;
}

std::optional<std::string> tip_author(const OpenedRepository& opened, const std::string& remote_branch) {
  try {
    const std::optional<OpenedCommit> tip = tip_of(opened, remote_branch, false);
    if (!tip) return std::nullopt;
    const std::optional<std::string_view> author = tip->author_name_view();
    if (!author || !is_valid_utf8(*author)) return std::nullopt;
    return std::string(*author);
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<RefusedDraft> refused_drafts(const OpenedRepository& opened,
                                         const std::vector<std::string>& rejected,
                                         const std::set<std::string>& released,
                                         const std::set<std::string>& deleted) {
  const git::RepositoryRef repo = opened.handle();
  std::vector<RefusedDraft> out;
  for (const std::string& name : rejected) {
    if (name.size() <= kDraftPrefix.size() || !is_draft_branch(name)) continue;
    RefusedDraft d;
    d.doc_id = name.substr(kDraftPrefix.size());
    if (std::optional<std::string> text = draft_content(repo, name, d.doc_id))
      d.title = meta_from_content(*text).title;
    const std::string remote = "origin/" + name;
    const bool has_remote = branch_tip(opened, remote, git::BranchKind::Remote).has_value();
    if (has_remote) {
      if (std::optional<std::string> text = draft_content(repo, remote, d.doc_id))
        d.remote_title = meta_from_content(*text).title;
      d.changed_by = tip_author(opened, remote);
    }
    d.kind = deleted.count(name)    ? RefusalKind::DeletedOnRemote
             : released.count(name) ? RefusalKind::Released
                                    : conflict_kind(opened, name);
    out.push_back(std::move(d));
  }
  return out;
}

void send_draft_again(const OpenedRepository& opened, std::string_view doc_id) {
  if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, "unsafe document id");
  const git::RepositoryRef repo = opened.handle();
  if (!git::reference_exists(repo, draft_ref(doc_id))) fail(ErrorKind::NotADraft, "no such draft here");
  git::delete_reference_if_present(repo, deleted_on_remote_ref(doc_id));
}

}  // namespace pexa
