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
#include "signing/device_key.h"
#include "signing/registry.h"
#include "sync/draft_table.h"
#include "sync/own_commits.h"
#include "version_control/checkpoint.h"
#include "version_control/commit_text.h"
#include "version_control/fetch.h"
#include "version_control/local_transfer.h"
#include "version_control/network.h"
#include "version_control/opened_repository.h"
#include "version_control/transport.h"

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

// The short name of the branch HEAD points to (also when it is unborn); nullopt otherwise.
std::optional<std::string> head_branch(git_repository* repo) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, "HEAD") < 0) return std::nullopt;
  git::Reference head(raw);
  if (git_reference_type(head.get()) != GIT_REFERENCE_SYMBOLIC) return std::nullopt;
  const char* target = git_reference_symbolic_target(head.get());
  if (!target) return std::nullopt;
  std::string_view t(target);
  if (t.substr(0, 11) != "refs/heads/") return std::nullopt;
  return std::string(t.substr(11));
}

std::optional<git_oid> direct_commit(git_repository* repo, const char* name) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, name) < 0) return std::nullopt;
  git::Reference ref(raw);
  if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) return std::nullopt;
  const git_oid* oid = git_reference_target(ref.get());
  if (!oid) return std::nullopt;
  git_object* obj = nullptr;
  if (git_object_lookup(&obj, repo, oid, GIT_OBJECT_COMMIT) < 0) return std::nullopt;
  git::Object commit(obj);
  return *oid;
}

git::Commit find_commit(git_repository* repo, const git_oid& id) {
  git_commit* raw = nullptr;
  git::check(git_commit_lookup(&raw, repo, &id), "find commit");
  return git::Commit(raw);
}

git::Tree tree_of(const git::Commit& commit) {
  git_tree* raw = nullptr;
  git::check(git_commit_tree(&raw, commit.get()), "commit tree");
  return git::Tree(raw);
}

// The paths that differ between the trees, each with the folders above it: a safe checkout of a
// folder's file must still see an untracked file standing where the folder goes.
std::vector<std::string> changed_paths(git_repository* repo, git_tree* from, git_tree* to) {
  git_diff* raw = nullptr;
  git::check(git_diff_tree_to_tree(&raw, repo, from, to, nullptr), "diff");
  git::Diff diff(raw);
  std::set<std::string> paths;
  for (size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    for (const char* p : {d->old_file.path, d->new_file.path}) {
      if (!p) continue;
      std::string path(p);
      paths.insert(path);
      for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        paths.insert(path.substr(0, slash));
    }
  }
  return {paths.begin(), paths.end()};
}

}  // namespace

// Moves the work tree from HEAD's tree `from` to `to` with the safe strategy, which never
// overwrites uncommitted changes. Paths the two trees share are left to themselves by that
// strategy, so the checkout is limited to the paths that differ: a one-file change then costs one
// file, not a look at every file of the work tree.
void remote_detail::checkout_safely(git_repository* repo, git_tree* from, git_tree* to) {
  std::vector<std::string> paths = changed_paths(repo, from, to);
  if (paths.empty()) return;
  std::vector<char*> pointers;
  pointers.reserve(paths.size());
  for (std::string& p : paths) pointers.push_back(p.data());
  git_checkout_options options = GIT_CHECKOUT_OPTIONS_INIT;
  options.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  options.paths = {pointers.data(), pointers.size()};
#ifdef PEXA_TEST_BUILD
  options.progress_cb = [](const char*, size_t, size_t, void*) { testing_hooks::crash_point(); };
#endif
  git::check(git_checkout_tree(repo, reinterpret_cast<const git_object*>(to), &options), "checkout");
  testing_hooks::crash_point();
}

namespace {

void move_main(git_repository* repo, const git_oid& id, const char* reflog) {
  git_reference* raw = nullptr;
  git::check(git_reference_create(&raw, repo, kMainRef, &id, 1, reflog), "move main");
  git::Reference moved(raw);
  testing_hooks::crash_point();
}

bool inside_comments(std::string_view path) {
  if (path.substr(0, kCommentFolder.size()) != kCommentFolder) return false;
  return path.size() == kCommentFolder.size() || path[kCommentFolder.size()] == '/';
}

std::string drop_armour_newline(std::string armour) {
  // libgit2 ends the header field with its own line feed.
  if (!armour.empty() && armour.back() == '\n') armour.pop_back();
  return armour;
}

// Who signs the automatic merge: this device's key and its released trust-list name.
struct MergeSigner {
  DeviceKey key;
  std::string name;

  static std::optional<MergeSigner> resolve(const fs::path& repo_path) {
    try {
      DeviceKey key = device_key();
      RepositoryOnFirstUse at(repo_path);
      std::optional<SignerView> me = my_signer(at, device_public_key());
      if (!me) return std::nullopt;
      return MergeSigner{std::move(key), me->name};
    } catch (...) {
      return std::nullopt;
    }
  }
};

bool try_comment_merge(git_repository* repo, const fs::path& repo_path,
                       const std::optional<std::string>& head, git::Checkpoint& checkpoint) {
  std::optional<git_oid> local = direct_commit(repo, kMainRef);
  std::optional<git_oid> remote = direct_commit(repo, kRemoteMainRef);
  if (!local || !remote) return false;
  git_oid base;
  if (git_merge_base(&base, repo, &*local, &*remote) < 0) return false;

  git::Commit base_commit = find_commit(repo, base);
  git::Tree base_tree = tree_of(base_commit);
  git::Commit local_commit = find_commit(repo, *local);
  git::Tree local_tree = tree_of(local_commit);
  git_diff* raw_diff = nullptr;
  git::check(git_diff_tree_to_tree(&raw_diff, repo, base_tree.get(), local_tree.get(), nullptr), "diff");
  git::Diff diff(raw_diff);
  const size_t deltas = git_diff_num_deltas(diff.get());
  if (deltas == 0) return false;
  for (size_t i = 0; i < deltas; ++i) {
    const git_diff_delta* d = git_diff_get_delta(diff.get(), i);
    const char* old_path = d->status == GIT_DELTA_ADDED ? nullptr : d->old_file.path;
    const char* new_path = d->status == GIT_DELTA_DELETED ? nullptr : d->new_file.path;
    if (!old_path && !new_path) return false;
    if (old_path && !inside_comments(old_path)) return false;
    if (new_path && !inside_comments(new_path)) return false;
  }

  std::optional<MergeSigner> signer = MergeSigner::resolve(repo_path);
  if (!signer) return false;

  git::Commit remote_commit = find_commit(repo, *remote);
  git_index* raw_index = nullptr;
  git::check(git_merge_commits(&raw_index, repo, local_commit.get(), remote_commit.get(), nullptr), "merge");
  git::Index index(raw_index);
  if (git_index_has_conflicts(index.get())) return false;
  git_oid tree_id;
  git::check(git_index_write_tree_to(&tree_id, index.get(), repo), "write merged tree");
  git_tree* raw_tree = nullptr;
  git::check(git_tree_lookup(&raw_tree, repo, &tree_id), "find merged tree");
  git::Tree merged_tree(raw_tree);

  git_signature* raw_sig = nullptr;
  git::check(git_signature_now(&raw_sig, person_name(signer->name).c_str(), PEXA_NOREPLY_EMAIL), "signature");
  git::Signature who(raw_sig);
  const git_commit* parents[] = {local_commit.get(), remote_commit.get()};
  git::Buf text;
  git::check(git_commit_create_buffer(&text, repo, who.get(), who.get(), nullptr, "Merge team comments\n",
                                      merged_tree.get(), 2, parents),
             "merge commit text");
  const std::string commit_text = text.str();
  const std::string signature = drop_armour_newline(sign_commit_with(signer->key, commit_text));
  git_oid merge_id;
  git::check(
      git_commit_create_with_signature(&merge_id, repo, commit_text.c_str(), signature.c_str(), "gpgsig"),
      "signed merge commit");
  testing_hooks::crash_point();

  const bool on_main = head && *head == "main";
  if (on_main) {
    checkpoint.checked_out(merged_tree.get(),
                           [&] { checkout_safely(repo, local_tree.get(), merged_tree.get()); });
  }
  move_main(repo, merge_id, "pexa: merge team comments");
  if (on_main) git::check(git_repository_set_head(repo, kMainRef), "set HEAD");
  testing_hooks::crash_point();
  return true;
}

// The remote main when its tree holds a path that cannot be checked out here; nullopt otherwise.
std::optional<RefusedMain> refused_main(git_repository* repo, const git_oid& remote_main) {
  git::Commit commit = find_commit(repo, remote_main);
  std::optional<std::string> path = unsafe_checkout_path(repo, *git_commit_tree_id(commit.get()));
  if (!path) return std::nullopt;
  const git_signature* author = git_commit_author(commit.get());
  return RefusedMain{utf8_lossy(*path), git::oid_hex(remote_main),
                     utf8_lossy(author && author->name ? author->name : "")};
}

// One synchronisation of a repository at a time in this process, keyed by its common git folder.
std::shared_ptr<std::mutex> sync_lock_for(git_repository* repo) {
  static std::mutex registry_mutex;
  static std::map<std::string, std::weak_ptr<std::mutex>> registry;
  std::error_code ec;
  const char* common = git_repository_commondir(repo);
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
LocalOutcome reconcile_locally(const OpenedRepository& opened, const fs::path& repo_path,
                               const DraftTips& before_fetch, SyncReport& report) {
  git_repository* repo = opened.handle();
  LocalOutcome outcome;
  const std::optional<std::string> head = head_branch(repo);
  git::Checkpoint checkpoint(repo);

  std::optional<git_oid> local = direct_commit(repo, kMainRef);
  std::optional<git_oid> remote = direct_commit(repo, kRemoteMainRef);
  if (local && remote && !git_oid_equal(&*local, &*remote)) {
    int ahead = git_graph_descendant_of(repo, &*remote, &*local);
    git::check(ahead, "descendant test");
    int behind = ahead == 1 ? 0 : git_graph_descendant_of(repo, &*local, &*remote);
    git::check(behind, "descendant test");
    if (behind != 1) report.main_refused = refused_main(repo, *remote);
    if (report.main_refused) {
      // The local main and the work tree stay; drafts and releases still travel.
    } else if (behind != 1 &&
               !believed::refused_incoming(repo, *local, *remote, std::time(nullptr)).empty()) {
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
        checkpoint.checked_out(tree.get(), [&] { checkout_safely(repo, current_tree.get(), tree.get()); });
      }
      move_main(repo, *remote, "pexa: fast-forward main to the company remote");
      report.main_fast_forwarded = true;
      if (on_main) git::check(git_repository_set_head(repo, kMainRef), "set HEAD");
    } else if (behind != 1 &&
               remake_own_trust_list_commits(opened, *local, *remote, [&](git_tree* from, git_tree* to) {
                 if (head && *head == "main")
                   checkpoint.checked_out(to, [&] { checkout_safely(repo, from, to); });
               })) {
      // Only this device's own trust-list changes kept the lines apart; they stand on the remote's now.
      if (head && *head == "main") git::check(git_repository_set_head(repo, kMainRef), "set HEAD");
      report.main_fast_forwarded = true;
    } else if (behind != 1) {
      report.comments_merged = try_comment_merge(repo, repo_path, head, checkpoint);
      report.main_diverged = !report.comments_merged;
    }
  }
  // After "main": a released draft that is checked out makes way for the newest released line.
  outcome.drafts = settle_drafts(opened, head, checkpoint, before_fetch, report);
  checkpoint.done();
  return outcome;
}

// Deletes the released drafts on the remote; a failure is only logged (the next sync tries again).
void delete_released_remote_drafts(git_repository* repo, const fs::path& repo_path,
                                   const Credential& credential, const std::vector<std::string>& drafts,
                                   SyncReport& report) {
  git::Remote remote = lookup_origin(repo);
  if (!remote) fail(ErrorKind::GitFailed, "no remote origin");
  std::vector<std::string> texts;
  for (const std::string& b : drafts) texts.push_back(":refs/heads/" + b);
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  git_strarray specs{pointers.data(), pointers.size()};
  CredentialPayload payload{&credential};
  git_push_options options = GIT_PUSH_OPTIONS_INIT;
  options.callbacks.credentials = credential_callback;
  options.callbacks.payload = &payload;
  int rc = git_remote_push(remote.get(), &specs, &options);
  if (rc < 0) {
    std::string message = capture_failure(rc).message;
    if (message.empty() && payload.refused) message = "the remote refused the stored credential";
    const std::string line =
        "[pexa] sync: released-draft cleanup push failed: " + redact_urls(message) + "\n";
    std::fputs(line.c_str(), stderr);
    return;
  }
  RepositoryWriteGuard guard(repo_path);
  for (const std::string& b : drafts) {
    git_reference* raw = nullptr;
    if (git_reference_lookup(&raw, repo, ("refs/remotes/origin/" + b).c_str()) == 0) {
      git::Reference tracking(raw);
      (void)git_reference_delete(tracking.get());
    }
    if (std::find(report.cleaned.begin(), report.cleaned.end(), b) == report.cleaned.end())
      report.cleaned.push_back(b);
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const SyncReport& r) {
  j = nlohmann::ordered_json::object();
  j["pushed"] = r.pushed;
  j["rejected"] = r.rejected;
  j["main_fast_forwarded"] = r.main_fast_forwarded;
  j["main_diverged"] = r.main_diverged;
  j["cleaned"] = r.cleaned;
  j["comments_merged"] = r.comments_merged;
  j["refused_drafts"] = nlohmann::ordered_json::array();
  for (const RefusedDraft& d : r.refused_drafts) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["doc_id"] = d.doc_id;
    entry["title"] = d.title ? nlohmann::ordered_json(*d.title) : nlohmann::ordered_json(nullptr);
    entry["remote_title"] =
        d.remote_title ? nlohmann::ordered_json(*d.remote_title) : nlohmann::ordered_json(nullptr);
    entry["kind"] = d.kind;
    entry["changed_by"] =
        d.changed_by ? nlohmann::ordered_json(*d.changed_by) : nlohmann::ordered_json(nullptr);
    j["refused_drafts"].push_back(std::move(entry));
  }
  j["tag_conflicts"] = nlohmann::ordered_json::array();
  for (const TagConflict& c : r.tag_conflicts) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["tag"] = c.tag;
    entry["local_target"] = c.local_target;
    entry["remote_target"] = c.remote_target;
    j["tag_conflicts"].push_back(std::move(entry));
  }
  if (r.main_refused) {
    j["main_refused"] = {{"path", r.main_refused->path},
                         {"commit", r.main_refused->commit},
                         {"author", r.main_refused->author}};
  } else {
    j["main_refused"] = nullptr;
  }
  j["brought_forward"] = r.brought_forward;
  j["behind"] = r.behind;
}

SyncReport sync(const fs::path& repo_path, const std::map<std::string, git_oid>* cloned_from,
                const std::function<void()>& local_half_done, PushConnection* connected) {
  std::optional<Credential> credential = load_credential();
  if (!credential) fail(ErrorKind::NoRemote, "no stored credential");
  // Adopted as found, as the remote's opening has always been: what a writer left half-done is
  // undone under the write lock below.
  const OpenedRepository repo(discover_for_remote(repo_path));
  if (!lookup_origin(repo.handle())) fail(ErrorKind::NoRemote, "no remote origin");

  std::shared_ptr<std::mutex> one_at_a_time = sync_lock_for(repo.handle());
  std::lock_guard serial(*one_at_a_time);
  // A remote disconnected while this one waited behind another synchronisation is gone for it too.
  credential = load_credential();
  if (!credential || !lookup_origin(repo.handle())) fail(ErrorKind::NoRemote, "disconnected while waiting");
  // What this computer last had of the remote's drafts, before the fetch prunes any of them.
  const DraftTips before_fetch = remote_draft_tips(repo.handle());
  NetworkOperation network(repo_path);
  // Fetching and pushing run without the write lock: a writer waits at most for the local half.
  // Right after a clone a fetch would only hear the same advertisement again.
  const FetchResult fetched = cloned_from ? FetchResult{} : fetch_company(repo.handle(), *credential);
  const std::map<std::string, git_oid>* advertised = cloned_from;
  if (!advertised && fetched.advertised) advertised = &*fetched.advertised;

  SyncReport report;
  report.tag_conflicts = tag_conflicts_of(fetched.kept);
  LocalOutcome outcome;
  {
    RepositoryWriteGuard guard(repo_path);
    pack_loose_refs(repo.handle());
    outcome = reconcile_locally(repo, repo_path, before_fetch, report);
  }
  if (local_half_done) local_half_done();
  // What the remote already holds cannot be taken back, so the pushes come after the local half.
  const DraftSettlement& drafts = outcome.drafts;
  if (!drafts.remote_released.empty())
    delete_released_remote_drafts(repo.handle(), repo_path, *credential, drafts.remote_released, report);
  PushResult pushed =
      push(repo.handle(), *credential, drafts.released_heads, drafts.holds, advertised, connected);
  report.pushed = std::move(pushed.pushed);
  report.rejected = std::move(pushed.rejected);
  report.refused_drafts = refused_drafts(repo.handle(), report.rejected, drafts.holds.refused);
  return report;
}

}  // namespace pexa
