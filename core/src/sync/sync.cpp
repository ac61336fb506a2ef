// One synchronisation with "origin": fetch, clean-up of released drafts, reconciling "main" by a
// fast-forward or a signed merge of comment-only divergence, and the push.
#include "sync/sync.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/crash_point.h"
#include "base/files.h"
#include "base/paths.h"
#include "signing/believed.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "sync/draft_table.h"
#include "sync/own_commits.h"
#include "version_control/checkout_paths.h"
#include "version_control/checkpoint.h"
#include "version_control/commit_text.h"
#include "version_control/fetch.h"
#include "version_control/local_transfer.h"
#include "version_control/merge.h"
#include "version_control/network.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/reference_moves.h"
#include "version_control/tree_changes.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using namespace remote_detail;

constexpr const char* kMainRef = "refs/heads/main";
constexpr const char* kRemoteMainRef = "refs/remotes/origin/main";
constexpr std::string_view kCommentFolder = ".pexa/comments";

std::vector<TagConflict> tag_conflicts_of(const std::vector<KeptReference>& kept) {
  std::vector<TagConflict> out;
  for (const KeptReference& k : kept) {
    std::string_view name = k.name;
    name.remove_prefix(std::string_view("refs/tags/").size());
    out.push_back({std::string(name), git::oid_hex(k.local), git::oid_hex(k.remote)});
  }
  std::sort(out.begin(), out.end(), [](const TagConflict& a, const TagConflict& b) { return a.tag < b.tag; });
  return out;
}

git::Commit find_commit(git_repository* repo, const git_oid& id) {
  return git::lookup_commit(repo, id, "find commit");
}

git::Tree tree_of(const git::Commit& commit) { return git::commit_tree(commit.get(), "commit tree"); }

void move_main(git_repository* repo, const git_oid& id, const char* reflog) {
  git::move_reference(repo, kMainRef, id, reflog, "move main");
  testing_hooks::crash_point();
}

bool inside_comments(std::string_view path) {
  if (path.substr(0, kCommentFolder.size()) != kCommentFolder) return false;
  return path.size() == kCommentFolder.size() || path[kCommentFolder.size()] == '/';
}

// Who signs the automatic merge: this device's key and its released trust-list name.
struct MergeSigner {
  DeviceKey key;
  std::string name;

  static std::optional<MergeSigner> resolve(const OpenedRepository& opened) {
    try {
      DeviceKey key = device_key();
      RepositoryOnFirstUse at(opened);
      std::optional<SignerView> me = my_signer(at, device_public_key());
      if (!me) return std::nullopt;
      return MergeSigner{key, me->name};
    } catch (...) {
      return std::nullopt;
    }
  }
};

bool try_comment_merge(const OpenedRepository& opened, const std::optional<std::string>& head,
                       git::Checkpoint& checkpoint) {
  git_repository* repo = opened.handle();
  std::optional<git_oid> local = git::direct_commit(repo, kMainRef);
  std::optional<git_oid> remote = git::direct_commit(repo, kRemoteMainRef);
  if (!local || !remote) return false;
  git_oid base;
  if (git::merge_base(base, repo, *local, *remote) < 0) return false;

  git::Commit base_commit = find_commit(repo, base);
  git::Tree base_tree = tree_of(base_commit);
  git::Commit local_commit = find_commit(repo, *local);
  git::Tree local_tree = tree_of(local_commit);
  const std::vector<git::TreeChange> changes = git::tree_changes(repo, base_tree.get(), local_tree.get());
  if (changes.empty()) return false;
  for (const git::TreeChange& change : changes) {
    using Kind = git::TreeChange::Kind;
    const std::optional<std::string>& old_path =
        change.kind == Kind::Added ? std::optional<std::string>() : change.old_path;
    const std::optional<std::string>& new_path =
        change.kind == Kind::Deleted ? std::optional<std::string>() : change.new_path;
    if (!old_path && !new_path) return false;
    if (old_path && !inside_comments(*old_path)) return false;
    if (new_path && !inside_comments(*new_path)) return false;
  }

  std::optional<MergeSigner> signer = MergeSigner::resolve(opened);
  if (!signer) return false;

  git::Commit remote_commit = find_commit(repo, *remote);
  const std::optional<git_oid> merged_id = git::merged_tree(repo, local_commit.get(), remote_commit.get());
  if (!merged_id) return false;
  // The local side changed only comments since the merge base, so the remote's side holds the last
  // change of both governance files: they are its, as its tree holds them, whatever the merge of
  // two trees that may name a file twice made of them.
  const git_oid tree_id = tree_with_governance_of(opened, *merged_id, *remote);
  git::Tree merged_tree = git::lookup_tree(repo, tree_id, "find merged tree");

  git::Signature who = git::signature_now(person_name(signer->name), PEXA_NOREPLY_EMAIL, "signature");
  const git_oid merge_id = git::write_signed_merge(
      repo, who.get(), "Merge team comments\n", merged_tree.get(), {local_commit.get(), remote_commit.get()},
      [&](const std::string& commit_text) { return sign_commit_with(signer->key, commit_text); });
  testing_hooks::crash_point();

  const bool on_main = head && *head == "main";
  if (on_main) {
    checkpoint.checked_out(merged_tree.get(),
                           [&] { git::checkout_safely(repo, local_tree.get(), merged_tree.get()); });
  }
  move_main(repo, merge_id, "pexa: merge team comments");
  if (on_main) git::set_head(repo, kMainRef, "set HEAD");
  testing_hooks::crash_point();
  return true;
}

// The remote main when its tree holds a path that cannot be checked out here; nullopt otherwise.
std::optional<RefusedMain> refused_main(git_repository* repo, const git_oid& remote_main) {
  git::Commit commit = find_commit(repo, remote_main);
  std::optional<std::string> path = unsafe_checkout_path(repo, git::commit_tree_id(commit.get()));
  if (!path) return std::nullopt;
  const git_signature* author = git::commit_author(commit.get());
  return RefusedMain{utf8_lossy(*path), git::oid_hex(remote_main),
                     utf8_lossy(author && author->name ? author->name : "")};
}

// One synchronisation of a repository at a time in this process, keyed by its common git folder.
std::shared_ptr<std::mutex> sync_lock_for(git_repository* repo) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  std::error_code ec;
  const char* common = git::common_folder(repo);
  const std::string key = common ? fs::weakly_canonical(common, ec).lexically_normal().string() : "";
  std::lock_guard guard(registry_mutex);
  std::shared_ptr<std::mutex> lock = registry[key].lock();
  if (!lock) registry[key] = lock = std::make_shared<std::mutex>();
  return lock;
}

// What the local half leaves for the network half after it.
struct LocalOutcome {
  DraftSettlement drafts;
};

// The local half of a synchronisation (fast-forward or merge of "main", then the drafts): it stands
// or falls as one, under the write lock.
LocalOutcome reconcile_locally(const OpenedRepository& opened, const DraftTips& before_fetch,
                               SyncReport& report) {
  git_repository* repo = opened.handle();
  (void)opened.root();  // a bare repository has no work tree to reconcile: "not_in_git_repo"
  LocalOutcome outcome;
  const std::optional<std::string> head = git::head_branch_name(repo);
  git::Checkpoint checkpoint(repo);

  std::optional<git_oid> local = git::direct_commit(repo, kMainRef);
  std::optional<git_oid> remote = git::direct_commit(repo, kRemoteMainRef);
  if (local && remote && !git::same_id(*local, *remote)) {
    int ahead = git::descendant_of(repo, *remote, *local);
    git::check(ahead, "descendant test");
    int behind = ahead == 1 ? 0 : git::descendant_of(repo, *local, *remote);
    git::check(behind, "descendant test");
    if (behind != 1) report.main_refused = refused_main(repo, *remote);
    if (report.main_refused) {
      // The local main and the work tree stay; drafts and releases still travel.
    } else if (behind != 1 &&
               !believed::refused_incoming(opened, *local, *remote, std::time(nullptr)).empty()) {
      // A line outside this clone's trust root, a merge none of whose sides saw the others, or a
      // commit dated more than a day ahead is not taken; governance_changes shows which.
      report.main_diverged = true;
    } else if (ahead == 1) {
      const bool on_main = head && *head == "main";
      if (on_main) {
        git::Commit current = find_commit(repo, *local);
        git::Tree current_tree = tree_of(current);
        git::Commit target = find_commit(repo, *remote);
        git::Tree tree = tree_of(target);
        checkpoint.checked_out(tree.get(),
                               [&] { git::checkout_safely(repo, current_tree.get(), tree.get()); });
      }
      move_main(repo, *remote, "pexa: fast-forward main to the company remote");
      report.main_fast_forwarded = true;
      if (on_main) git::set_head(repo, kMainRef, "set HEAD");
    } else if (behind != 1 && remake_own_trust_list_commits(
                                  opened, *local, *remote, [&](const OpenedTree& from, const OpenedTree& to) {
                                    if (head && *head == "main")
                                      checkpoint.checked_out(to,
                                                             [&] { git::checkout_safely(repo, from, to); });
                                  })) {
      // Only this device's own trust-list changes kept the lines apart; they stand on the remote's now.
      if (head && *head == "main") git::set_head(repo, kMainRef, "set HEAD");
      report.main_fast_forwarded = true;
    } else if (behind != 1) {
      report.comments_merged = try_comment_merge(opened, head, checkpoint);
      report.main_diverged = !report.comments_merged;
    }
  }
  // After "main": a released draft that is checked out makes way for the newest released line.
  outcome.drafts = settle_drafts(opened, head, checkpoint, before_fetch, report);
  checkpoint.done();
  return outcome;
}

// Deletes the released drafts on the remote; a failure is only logged (the next sync tries again).
void delete_released_remote_drafts(const OpenedRepository& opened, const Credential& credential,
                                   const std::vector<std::string>& drafts, SyncReport& report) {
  std::optional<Origin> origin = Origin::of(opened.handle());
  if (!origin) fail(ErrorKind::GitFailed, "no remote origin");
  std::vector<std::string> names;
  for (const std::string& b : drafts) names.push_back("refs/heads/" + b);
  if (std::optional<std::string> message = origin->try_delete_references(names, credential)) {
    const std::string line =
        "[pexa] sync: released-draft cleanup push failed: " + redact_urls(*message) + "\n";
    std::fputs(line.c_str(), stderr);
    return;
  }
  RepositoryWriteGuard guard(opened);
  for (const std::string& b : drafts) {
    git::delete_reference_if_present(opened.handle(), "refs/remotes/origin/" + b);
    if (std::find(report.cleaned.begin(), report.cleaned.end(), b) == report.cleaned.end())
      report.cleaned.push_back(b);
  }
}

}  // namespace

SyncReport sync(const OpenedRepository& opened, const std::map<std::string, git_oid>* cloned_from,
                const std::function<void()>& local_half_done, PushConnection* connected) {
  std::optional<Credential> credential = load_credential();
  if (!credential) fail(ErrorKind::NoRemote, "no stored credential");
  git_repository* repo = opened.handle();
  if (!Origin::of(repo)) fail(ErrorKind::NoRemote, "no remote origin");

  std::shared_ptr<std::mutex> one_at_a_time = sync_lock_for(repo);
  std::lock_guard serial(*one_at_a_time);
  // A remote disconnected while this one waited behind another synchronisation is gone for it too.
  credential = load_credential();
  if (!credential || !Origin::of(repo)) fail(ErrorKind::NoRemote, "disconnected while waiting");
  // What this computer last had of the remote's drafts, before the fetch prunes any of them.
  const DraftTips before_fetch = remote_draft_tips(opened);
  NetworkOperation network(opened);
  // Fetching and pushing run without the write lock: a writer waits at most for the local half.
  // Right after a clone a fetch would only hear the same advertisement again.
  const FetchResult fetched = cloned_from ? FetchResult{} : fetch_company(repo, *credential);
  const std::map<std::string, git_oid>* advertised = cloned_from;
  if (!advertised && fetched.advertised) advertised = &*fetched.advertised;

  SyncReport report;
  report.tag_conflicts = tag_conflicts_of(fetched.kept);
  LocalOutcome outcome;
  {
    RepositoryWriteGuard guard(opened);
    pack_loose_refs(repo);
    outcome = reconcile_locally(opened, before_fetch, report);
  }
  if (local_half_done) local_half_done();
  // What the remote already holds cannot be taken back, so the pushes come after the local half.
  const DraftSettlement& drafts = outcome.drafts;
  if (!drafts.remote_released.empty())
    delete_released_remote_drafts(opened, *credential, drafts.remote_released, report);
  PushResult pushed = push(opened, *credential, drafts.released_heads, drafts.holds, advertised, connected);
  report.pushed = std::move(pushed.pushed);
  report.rejected = std::move(pushed.rejected);
  report.refused_drafts = refused_drafts(opened, report.rejected, drafts.holds.refused);
  return report;
}

}  // namespace pexa
