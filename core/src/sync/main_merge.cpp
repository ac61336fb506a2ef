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
#include "version_control/libgit2.h"  // TEMPORARY
#include "version_control/merge.h"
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
bool changed_paths(git_repository* repo, const git_tree* from, const git_tree* to,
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
std::optional<std::pair<git_oid, git_filemode_t>> entry_at(const git_tree* tree, const std::string& path) {
  git::TreeEntry entry = git::find_entry(tree, path);
  if (!entry) return std::nullopt;
  return std::make_pair(git::entry_id(entry.get()), git::entry_filemode(entry.get()));
}

bool same_entry(const git_tree* a, const git_tree* b, const std::string& path) {
  const auto x = entry_at(a, path), y = entry_at(b, path);
  if (!x || !y) return !x && !y;
  return git::same_id(x->first, y->first) && x->second == y->second;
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
  git::Commit base, local, remote;
  git::Tree base_tree, local_tree, remote_tree;
  bool readable = true;                 // every change names a path
  bool governance_changed = false;      // by this side
  bool comments_only = true;            // this side changed nothing else
  std::vector<std::string> local_only;  // paths only this side changed (or both to the same)
  std::vector<std::string> colliding;   // changed on both sides to different contents

  static std::optional<Divergence> of(git_repository* repo) {
    const std::optional<git_oid> local = git::direct_commit(repo, kMainRef);
    const std::optional<git_oid> remote = git::direct_commit(repo, kRemoteMainRef);
    if (!local || !remote || git::same_id(*local, *remote)) return std::nullopt;
    git_oid base;
    if (git::merge_base(base, repo, *local, *remote) < 0) return std::nullopt;
    if (git::same_id(base, *local) || git::same_id(base, *remote)) return std::nullopt;
    Divergence d;
    d.base = git::lookup_commit(repo, base, "merge base");
    d.local = git::lookup_commit(repo, *local, "local main");
    d.remote = git::lookup_commit(repo, *remote, "remote main");
    d.base_tree = git::commit_tree(d.base.get(), "merge base");
    d.local_tree = git::commit_tree(d.local.get(), "local main");
    d.remote_tree = git::commit_tree(d.remote.get(), "remote main");
    std::set<std::string> mine, theirs;
    d.readable = changed_paths(repo, d.base_tree.get(), d.local_tree.get(), mine) &&
                 changed_paths(repo, d.base_tree.get(), d.remote_tree.get(), theirs);
    if (mine.empty()) d.comments_only = false;
    for (const std::string& path : mine) {
      if (is_governance_file(path)) d.governance_changed = true;
      if (!inside_comments(path)) d.comments_only = false;
      if (theirs.count(path) && !same_entry(d.local_tree.get(), d.remote_tree.get(), path))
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
bool carries_remote_governance(const git_tree* merged, const git_tree* remote) {
  return same_entry(merged, remote, kSignersFile) && same_entry(merged, remote, kCompanyFile);
}

// The remote's tree with every file only this side changed as this side left it. "git_failed" when
// the two do not fit together (a file here where a folder is there).
git_oid remote_with_local_changes(git_repository* repo, const Divergence& d) {
  std::vector<git_tree_update> updates;
  for (const std::string& path : d.local_only) {
    if (same_entry(d.local_tree.get(), d.remote_tree.get(), path)) continue;  // both alike, or both gone
    const auto entry = entry_at(d.local_tree.get(), path);
    git_tree_update u{};
    u.action = entry ? GIT_TREE_UPDATE_UPSERT : GIT_TREE_UPDATE_REMOVE;
    if (entry) {
      u.id = entry->first;
      u.filemode = entry->second;
    }
    u.path = path.c_str();
    updates.push_back(u);
  }
  return git::updated_tree(repo, d.remote_tree.get(), updates, "remote tree with local changes");
}

// Writes the signed merge of `d` with `tree`, brings the work tree there when main is checked
// out, and moves main to it.
git_oid commit_merge(const OpenedRepository& opened, const Divergence& d, const git_oid& tree_id,
                     const MergeSigner& signer, const std::string& message, const char* reflog,
                     const std::optional<std::string>& head, git::WriteTransaction& transaction) {
  git_repository* repo = opened.handle();
  git::Tree merged_tree = git::lookup_tree(repo, tree_id, "find merged tree");
  git::Signature who = git::signature_now(person_name(signer.name), PEXA_NOREPLY_EMAIL, "signature");
  const git_oid merge_id = git::write_signed_merge(
      repo, who.get(), message, merged_tree.get(), {d.local.get(), d.remote.get()},
      [&](const std::string& commit_text) { return sign_commit_with(signer.key, commit_text); });
  testing_hooks::crash_point();

  const bool on_main = head && *head == "main";
  if (on_main) {
    transaction.checkout_changes(git::commit_tree_id(d.local.get()), tree_id);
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
  git_repository* repo = opened.handle();
  MainMerge out;
  const std::optional<Divergence> d = Divergence::of(repo);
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
  std::optional<git_oid> tree_id = git::merged_tree(repo, d->local.get(), d->remote.get());
  if (!tree_id) return out;
  // This side changed no governance file, so the remote's side holds the last change of both: they
  // are its, as its tree holds them, whatever the merge of two trees made of them.
  const git_oid remote_id = git::commit_id(d->remote.get());
  tree_id = tree_with_governance_of(opened, *tree_id, remote_id);
  git::Tree merged = git::lookup_tree(repo, *tree_id, "find merged tree");
  const git::Tree remote_believed = git::lookup_tree(
      repo, tree_with_governance_of(opened, git::commit_tree_id(d->remote.get()), remote_id), "remote tree");
  if (!carries_remote_governance(merged.get(), remote_believed.get())) return out;
  if (!d->comments_only) {
    // Each file as the one side that changed it left it, nothing the merge made up (a rename it
    // guessed would carry the remote's edit into a file nobody edited so).
    std::optional<git_oid> expected;
    try {
      expected = remote_with_local_changes(repo, *d);
    } catch (const CoreError& e) {
      if (e.kind() != ErrorKind::GitFailed) throw;
    }
    if (!expected || !git::same_id(*expected, *tree_id)) return out;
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
std::optional<std::string> version_past(git_repository* repo, const std::string& doc_id,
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

std::optional<std::string> text_at(git_repository* repo, const git_tree* tree, const std::string& path) {
  git::TreeEntry entry = git::find_entry(tree, path);
  if (!entry || git::entry_type(entry.get()) != GIT_OBJECT_BLOB) return std::nullopt;
  git::Blob blob = git::lookup_blob(repo, git::entry_id(entry.get()), "read document");
  return git::blob_bytes(blob.get());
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
  git_repository* repo = opened.handle();
  (void)opened.root();  // a bare repository has no drafts to bring back: "not_in_git_repo"
  const std::optional<Divergence> d = Divergence::of(repo);
  if (!d) fail(ErrorKind::MainNotKept, "the released line has not moved apart from the remote's");
  if (!d->readable || d->governance_changed)
    fail(ErrorKind::MainNotKept, "this computer's line changed a governance file");
  const git_oid local = git::commit_id(d->local.get()), remote = git::commit_id(d->remote.get());
  if (unsafe_checkout_path(repo, git::commit_tree_id(d->remote.get())) ||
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
  const git_oid tree_id = remote_detail::remote_with_local_changes(repo, *d);
  git::Tree kept = git::lookup_tree(repo, tree_id, "kept released line");
  if (!remote_detail::carries_remote_governance(kept.get(), d->remote_tree.get()))
    fail(ErrorKind::MainNotKept, "the kept line would change a governance file");

  const std::optional<std::string> head = git::head_branch_name(repo);
  git::WriteTransaction transaction(opened);
  const git_oid main_id =
      remote_detail::commit_merge(opened, *d, tree_id, *signer, "Keep the company remote's released line\n",
                                  "pexa: keep the company remote's main", head, transaction);

  std::vector<std::string> drafts;
  for (const auto& [doc_id, path] : documents) {
    const std::optional<std::string> mine = text_at(repo, d->local_tree.get(), path);
    if (!mine) continue;  // deleted here: the remote's text stands, there is nothing to bring back
    const std::optional<std::string> version =
        version_past(repo, doc_id, {mine, text_at(repo, d->remote_tree.get(), path)});
    if (!version) fail(ErrorKind::InvalidPath, "no version number left");
    const std::string text = draft_text(*mine, *version, signer->name, created);
    const git_oid blob = git::write_blob(repo, text, "draft document");
    git_tree_update u{};
    u.action = GIT_TREE_UPDATE_UPSERT;
    u.id = blob;
    u.filemode = GIT_FILEMODE_BLOB;
    u.path = path.c_str();
    const git_oid draft_tree = git::updated_tree(repo, kept.get(), {u}, "draft tree");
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
