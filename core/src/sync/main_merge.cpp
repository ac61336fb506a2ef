// Merging the company remote's released line into this computer's after both moved on (two
// releases on one day), and, where both changed one document, keeping the remote's line with this
// computer's text of that document brought back as a draft.
#include "sync/main_merge.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "base/crash_point.h"
#include "base/error.h"
#include "base/paths.h"
#include "company/company.h"
#include "signing/believed.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "store/document.h"
#include "sync/sync.h"
#include "version_control/branches.h"
#include "version_control/checkout_paths.h"
#include "version_control/commit_text.h"
#include "version_control/draft_branch.h"
#include "version_control/merge.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/reference_moves.h"
#include "version_control/tree_changes.h"
#include "version_control/versions.h"

namespace pexa {
namespace remote_detail {
namespace {

constexpr const char* kMainRef = "refs/heads/main";
constexpr const char* kRemoteMainRef = "refs/remotes/origin/main";
constexpr std::string_view kCommentFolder = ".pexa/comments";

bool inside_comments(std::string_view path) {
  if (path.substr(0, kCommentFolder.size()) != kCommentFolder) return false;
  return path.size() == kCommentFolder.size() || path[kCommentFolder.size()] == '/';
}

bool is_governance_file(std::string_view path) { return path == kSignersFile || path == kCompanyFile; }

// Who signs the merge: this device's key and its name in the released trust list.
struct MergeSigner {
  DeviceKey key;
  std::string name;

  static std::optional<MergeSigner> resolve(const OpenedRepository& opened, bool for_a_write) {
    try {
      DeviceKey key = for_a_write ? signing_key() : device_key();
      RepositoryOnFirstUse at(opened);
      std::optional<SignerView> me = my_signer(at, public_key_line(key));
      if (!me) return std::nullopt;
      return MergeSigner{key, me->name};
    } catch (const CoreError&) {
      if (for_a_write) throw;
      return std::nullopt;
    }
  }
};

// The paths one side changed since the merge base; false when a change names no path.
bool changed_paths(git::RepositoryRef repo, const OpenedTree& from, const OpenedTree& to,
                   std::set<std::string>& out) {
  for (const git::TreeChange& change : git::tree_changes(repo, from, to)) {
    using Kind = git::TreeChange::Kind;
    const bool has_old = change.kind != Kind::Added && change.old_path;
    const bool has_new = change.kind != Kind::Deleted && change.new_path;
    if (!has_old && !has_new) return false;
    if (has_old) out.insert(*change.old_path);
    if (has_new) out.insert(*change.new_path);
  }
  return true;
}

// The entry at `path` of `tree` as (id, mode); absent when the tree holds none there.
std::optional<std::pair<git::Id, git::FileMode>> entry_at(const OpenedTree& tree, const std::string& path) {
  const std::optional<git::TreeEntryFacts> entry = tree.entry(path);
  if (!entry) return std::nullopt;
  return std::make_pair(entry->id, entry->mode);
}

bool same_entry(const OpenedTree& a, const OpenedTree& b, const std::string& path) {
  const auto x = entry_at(a, path), y = entry_at(b, path);
  if (!x || !y) return !x && !y;
  return x->first == y->first && x->second == y->second;
}

// A colliding path as people name it: the document id of a document file at the top of the tree,
// the path itself otherwise.
std::string collision_name(const std::string& path) {
  constexpr std::string_view kExt = ".md";
  if (path.find('/') == std::string::npos && path.size() > kExt.size() && path.ends_with(kExt)) {
    const std::string id = path.substr(0, path.size() - kExt.size());
    if (is_safe_component(id)) return id;
  }
  return path;
}

// How the two released lines stand to each other since their merge base.
struct Divergence {
  OpenedCommit base, local, remote;
  OpenedTree base_tree, local_tree, remote_tree;
  bool readable = true;                 // every change names a path
  bool governance_changed = false;      // by this side
  bool comments_only = true;            // this side changed nothing else
  std::vector<std::string> local_only;  // paths only this side changed (or both to the same)
  std::vector<std::string> colliding;   // changed on both sides to different contents

  Divergence(OpenedCommit base_commit, OpenedCommit local_commit, OpenedCommit remote_commit)
      : base(std::move(base_commit)),
        local(std::move(local_commit)),
        remote(std::move(remote_commit)),
        base_tree(base.tree("merge base")),
        local_tree(local.tree("local main")),
        remote_tree(remote.tree("remote main")) {}

  static std::optional<Divergence> of(const OpenedRepository& opened) {
    const git::RepositoryRef repo = opened.handle();
    const std::optional<git::Id> local = git::direct_commit(opened, kMainRef);
    const std::optional<git::Id> remote = git::direct_commit(opened, kRemoteMainRef);
    if (!local || !remote || *local == *remote) return std::nullopt;
    const std::optional<git::Id> base = git::merge_base(opened, *local, *remote);
    if (!base || *base == *local || *base == *remote) return std::nullopt;
    OpenedCommit base_commit = OpenedCommit::lookup(opened, *base, "merge base");
    OpenedCommit local_commit = OpenedCommit::lookup(opened, *local, "local main");
    OpenedCommit remote_commit = OpenedCommit::lookup(opened, *remote, "remote main");
    Divergence d(std::move(base_commit), std::move(local_commit), std::move(remote_commit));
    std::set<std::string> mine, theirs;
    d.readable = changed_paths(repo, d.base_tree, d.local_tree, mine) &&
                 changed_paths(repo, d.base_tree, d.remote_tree, theirs);
    if (mine.empty()) d.comments_only = false;
    for (const std::string& path : mine) {
      if (is_governance_file(path)) d.governance_changed = true;
      if (!inside_comments(path)) d.comments_only = false;
      if (theirs.count(path) && !same_entry(d.local_tree, d.remote_tree, path))
        d.colliding.push_back(path);
      else
        d.local_only.push_back(path);
    }
    return d;
  }

  std::vector<std::string> collision_names() const {
    std::vector<std::string> out;
    for (const std::string& path : colliding) {
      std::string name = collision_name(path);
      if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(std::move(name));
    }
    return out;
  }
};

// A merged tree carries the remote's governance files byte for byte: this side changed neither.
bool carries_remote_governance(const OpenedTree& merged, const OpenedTree& remote) {
  return same_entry(merged, remote, kSignersFile) && same_entry(merged, remote, kCompanyFile);
}

// The remote's tree with every file only this side changed as this side left it. "git_failed" when
// the two do not fit together (a file here where a folder is there).
git::Id remote_with_local_changes(const Divergence& d) {
  std::vector<git::TreeUpdate> updates;
  for (const std::string& path : d.local_only) {
    if (same_entry(d.local_tree, d.remote_tree, path)) continue;  // both alike, or both gone
    const auto entry = entry_at(d.local_tree, path);
    git::TreeUpdate u = git::TreeUpdate::remove(path);
    if (entry) {
      u.action = git::TreeUpdate::Action::Upsert;
      u.blob = entry->first;
      u.mode = entry->second;
    }
    updates.push_back(std::move(u));
  }
  return d.remote_tree.updated(updates, "remote tree with local changes");
}

// Writes the signed merge of `d` with `tree`, brings the work tree there when main is checked
// out, and moves main to it.
git::Id commit_merge(const OpenedRepository& opened, const Divergence& d, const git::Id& tree_id,
                     const MergeSigner& signer, const std::string& message, const char* reflog,
                     const std::optional<std::string>& head, git::WriteTransaction& transaction) {
  const git::RepositoryRef repo = opened.handle();
  const OpenedTree merged_tree = OpenedTree::lookup(opened, tree_id, "find merged tree");
  const git::Id merge_id = git::write_signed_merge(
      opened, person_name(signer.name), PEXA_NOREPLY_EMAIL, message, merged_tree, {&d.local, &d.remote},
      [&](const std::string& commit_text) { return sign_commit_with(signer.key, commit_text); });
  testing_hooks::crash_point();

  const bool on_main = head && *head == "main";
  if (on_main) {
    const OpenedTree local_tree = d.local.tree("local main");
    transaction.checkout_changes(local_tree, merged_tree);
  }
  git::move_reference(repo, kMainRef, merge_id, reflog, "move main");
  testing_hooks::crash_point();
  if (on_main) git::set_head(repo, kMainRef, "set HEAD");
  testing_hooks::crash_point();
  return merge_id;
}

}  // namespace

MainMerge merge_company_main(const OpenedRepository& opened, const std::optional<std::string>& head,
                             git::WriteTransaction& transaction) {
  MainMerge out;
  const std::optional<Divergence> d = Divergence::of(opened);
  if (!d || !d->readable || d->governance_changed) return out;
  out.comments_only = d->comments_only;
  // Comments merge line by line as they always did; any other file changed on both sides waits
  // for an administrator.
  if (!d->comments_only && !d->colliding.empty()) {
    out.collisions = d->collision_names();
    return out;
  }
  std::optional<MergeSigner> signer = MergeSigner::resolve(opened, false);
  if (!signer) return out;
  std::optional<git::Id> tree_id = git::merged_tree(opened, d->local, d->remote);
  if (!tree_id) return out;
  // This side changed no governance file, so the remote's side holds the last change of both: they
  // are its, as its tree holds them, whatever the merge of two trees made of them.
  const git::Id remote_id = d->remote.id();
  tree_id = tree_with_governance_of(opened, *tree_id, remote_id);
  const OpenedTree merged = OpenedTree::lookup(opened, *tree_id, "find merged tree");
  const OpenedTree remote_believed = OpenedTree::lookup(
      opened, tree_with_governance_of(opened, d->remote.tree_id(), remote_id), "remote tree");
  if (!carries_remote_governance(merged, remote_believed)) return out;
  if (!d->comments_only) {
    // Each file as the one side that changed it left it, nothing the merge made up (a rename it
    // guessed would carry the remote's edit into a file nobody edited so).
    std::optional<git::Id> expected;
    try {
      expected = remote_with_local_changes(*d);
    } catch (const CoreError& e) {
      if (e.kind() != ErrorKind::GitFailed) throw;
    }
    if (!expected || *expected != *tree_id) return out;
  }
  if (d->comments_only)
    commit_merge(opened, *d, *tree_id, *signer, "Merge team comments\n", "pexa: merge team comments", head,
                 transaction);
  else
    commit_merge(opened, *d, *tree_id, *signer, "Merge the company remote's released line\n",
                 "pexa: merge the company remote's main", head, transaction);
  out.merged = true;
  return out;
}

}  // namespace remote_detail

namespace {

using remote_detail::Divergence;

// The version a draft brought back after a collision starts at: past every version either line or
// a release tag of the document names, so its release takes no name a signed tag holds.
std::optional<std::string> version_past(git::RepositoryRef repo, const std::string& doc_id,
                                        const std::vector<std::optional<std::string>>& texts) {
  std::string greatest = "1.0";
  auto consider = [&](const std::string& v) {
    if (version_key(v) > version_key(greatest)) greatest = v;
  };
  for (const std::optional<std::string>& text : texts) {
    if (!text) continue;
    if (std::optional<std::string> v = meta_from_content(*text).version) consider(*v);
  }
  const std::string prefix = "release/" + doc_id + "/";
  for (const std::string& tag : git::tag_names(repo, (prefix + "*").c_str(), "list release tags"))
    if (tag.starts_with(prefix)) consider(tag.substr(prefix.size()));
  return next_version(greatest, "minor");
}

std::optional<std::string> text_at(const OpenedRepository& opened, const OpenedTree& tree,
                                   const std::string& path) {
  const std::optional<git::TreeEntryFacts> entry = tree.entry(path);
  if (!entry || entry->kind != git::ObjectKind::Blob) return std::nullopt;
  return OpenedBlob::lookup(opened, entry->id, "read document").bytes();
}

// This computer's text of a document as a new draft's file: the body as it stands, the head opened
// again as a new version is.
std::string draft_text(const std::string& text, const std::string& version, const std::string& author,
                       std::string_view created) {
  ParsedDocument doc;
  try {
    doc = parse(text);
  } catch (const CoreError&) {
    return text;  // a head this program cannot read is left to the review as it stands
  }
  DocumentMeta& meta = doc.meta;
  meta.version = version;
  meta.status = DocStatus::Draft;
  meta.author = author;
  meta.created = std::string(created);
  meta.reviewed_by.reset();
  meta.reviewed_at.reset();
  meta.approved_by.reset();
  meta.approved_at.reset();
  meta.also_approved_by.clear();
  meta.next_review.reset();
  meta.change_note.reset();
  return meta_to_head(meta) + doc.body;
}

}  // namespace

std::vector<std::string> keep_company_main(const OpenedRepository& opened, std::string_view created) {
  const git::RepositoryRef repo = opened.handle();
  (void)opened.root();  // a bare repository has no drafts to bring back: "not_in_git_repo"
  const std::optional<Divergence> d = Divergence::of(opened);
  if (!d) fail(ErrorKind::MainNotKept, "the released line has not moved apart from the remote's");
  if (!d->readable || d->governance_changed)
    fail(ErrorKind::MainNotKept, "this computer's line changed a governance file");
  const git::Id local = d->local.id(), remote = d->remote.id();
  if (unsafe_checkout_path(repo, d->remote.tree_id()) ||
      !believed::refused_incoming(opened, local, remote, std::time(nullptr)).empty())
    fail(ErrorKind::MainNotKept, "the remote's released line is not one this computer may take");

  // Every draft this brings back must be new, before anything is written.
  std::vector<std::pair<std::string, std::string>> documents;  // doc id, path
  for (const std::string& path : d->colliding) {
    const std::string name = remote_detail::collision_name(path);
    if (name == path) continue;
    for (const DraftBranch& b : wip_branches(repo))
      if (b.doc_id == name) fail(ErrorKind::DraftExists, b.branch);
    documents.emplace_back(name, path);
  }
  const std::optional<remote_detail::MergeSigner> signer = remote_detail::MergeSigner::resolve(opened, true);
  if (!signer) fail(ErrorKind::MainNotKept, "this device's key is not in the trust list");

  // The remote's line with what only this computer changed on top: each colliding file is the
  // remote's, as are both governance files.
  const git::Id tree_id = remote_detail::remote_with_local_changes(*d);
  const OpenedTree kept = OpenedTree::lookup(opened, tree_id, "kept released line");
  if (!remote_detail::carries_remote_governance(kept, d->remote_tree))
    fail(ErrorKind::MainNotKept, "the kept line would change a governance file");

  const std::optional<std::string> head = git::head_branch_name(repo);
  git::WriteTransaction transaction(opened);
  const git::Id main_id =
      remote_detail::commit_merge(opened, *d, tree_id, *signer, "Keep the company remote's released line\n",
                                  "pexa: keep the company remote's main", head, transaction);

  std::vector<std::string> drafts;
  for (const auto& [doc_id, path] : documents) {
    const std::optional<std::string> mine = text_at(opened, d->local_tree, path);
    if (!mine) continue;  // deleted here: the remote's text stands, there is nothing to bring back
    const std::optional<std::string> version =
        version_past(repo, doc_id, {mine, text_at(opened, d->remote_tree, path)});
    if (!version) fail(ErrorKind::InvalidPath, "no version number left");
    const std::string text = draft_text(*mine, *version, signer->name, created);
    const git::Id blob = git::write_blob(opened, text, "draft document");
    const git::Id draft_tree = kept.updated({git::TreeUpdate::upsert(path, blob)}, "draft tree");
    write_signed_commit(opened, draft_ref(doc_id), draft_tree, {main_id},
                        "Bring back this computer's text of " + doc_id + " as v" + *version + "\n",
                        signer->name, signer->key);
    testing_hooks::crash_point();
    drafts.push_back(draft_branch(doc_id));
  }
  transaction.commit();
  return drafts;
}

}  // namespace pexa
