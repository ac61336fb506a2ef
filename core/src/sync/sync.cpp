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
#include "base/test_hook.h"
#include "signing/believed.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "signing/records.h"
#include "signing/registry.h"
#include "store/dates.h"
#include "sync/draft_table.h"
#include "sync/main_merge.h"
#include "sync/own_commits.h"
#include "sync/restore_main.h"
#include "version_control/checkout_paths.h"
#include "version_control/commit_text.h"
#include "version_control/company_transfer.h"
#include "version_control/lock_files.h"
#include "version_control/merge.h"
#include "version_control/network.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/reference_moves.h"
#include "version_control/tree_changes.h"
#include "version_control/write_transaction.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using namespace remote_detail;

constexpr const char* kMainRef = "refs/heads/main";
constexpr const char* kRemoteMainRef = "refs/remotes/origin/main";

std::vector<TagConflict> tag_conflicts_of(const std::vector<KeptTag>& kept) {
  std::vector<TagConflict> out;
  for (const KeptTag& k : kept) {
    std::string_view name = k.name;
    name.remove_prefix(std::string_view("refs/tags/").size());
    out.push_back({std::string(name), k.local.hex(), k.remote.hex()});
  }
  std::sort(out.begin(), out.end(), [](const TagConflict& a, const TagConflict& b) { return a.tag < b.tag; });
  return out;
}

OpenedCommit find_commit(const OpenedRepository& opened, const git::Id& id) {
  return OpenedCommit::lookup(opened, id, "find commit");
}

OpenedTree tree_of(const OpenedCommit& commit) { return commit.tree("commit tree"); }

void move_main(git::RepositoryRef repo, const git::Id& id, const char* reflog) {
  git::move_reference(repo, kMainRef, id, reflog, "move main");
  testing_hooks::crash_point();
}

// The references the intake checks refused, as the answer names them.
std::vector<RefusedIncoming> refused_incoming_of(const std::vector<RefusedReference>& refused) {
  std::vector<RefusedIncoming> out;
  for (const RefusedReference& r : refused) {
    constexpr std::string_view kTracking = "refs/remotes/origin/";
    const std::string name =
        r.ref.rfind(kTracking, 0) == 0 ? r.ref.substr(kTracking.size()) : short_ref(r.ref);
    out.push_back({name, r.commit.hex(), r.object.hex(), r.check, r.size});
  }
  return out;
}

// The remote main when the intake checks refused it.
std::optional<RefusedMain> main_refused_by_intake(const std::vector<RefusedReference>& refused) {
  for (const RefusedReference& r : refused) {
    if (r.ref != kRemoteMainRef) continue;
    RefusedMain m;
    m.path = utf8_lossy(r.entry);
    m.commit = r.tip.hex();
    m.author = utf8_lossy(r.author);
    m.reason = r.check == "too_large" ? "too_large" : "object_check";
    std::string detail = r.check + " in " + r.object.hex();
    if (r.size) detail += " (" + std::to_string(*r.size) + " bytes)";
    if (r.commit != r.tip) detail += ", brought by commit " + r.commit.hex();
    m.detail = std::move(detail);
    return m;
  }
  return std::nullopt;
}

// What the remote advertised as main when the intake checks refused it.
std::optional<git::Id> refused_main_tip(const std::vector<RefusedReference>& refused) {
  for (const RefusedReference& r : refused)
    if (r.ref == kRemoteMainRef) return r.tip;
  return std::nullopt;
}

#ifdef PEXA_TEST_BUILD
TestHook<> g_queued_hook;
#endif

// A synchronisation waits for another one of the same repository.
void queued_behind_another() {
#ifdef PEXA_TEST_BUILD
  g_queued_hook.fire();
#endif
}

// One synchronisation of a repository at a time in this process, keyed by its common git folder.
std::shared_ptr<std::mutex> sync_lock_for(git::RepositoryRef repo) {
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
  const git::RepositoryRef repo = opened.handle();
  (void)opened.root();  // a bare repository has no work tree to reconcile: "not_in_git_repo"
  LocalOutcome outcome;
  const std::optional<std::string> head = git::head_branch_name(repo);
  git::WriteTransaction transaction(opened);

  std::optional<git::Id> local = git::direct_commit(opened, kMainRef);
  std::optional<git::Id> remote = git::direct_commit(opened, kRemoteMainRef);
  if (local && remote && *local != *remote) {
    const bool ahead = git::is_descendant(opened, *remote, *local, "descendant test");
    const bool behind = !ahead && git::is_descendant(opened, *local, *remote, "descendant test");
    if (!behind) report.main_refused = refused_main(opened, *local, *remote, std::time(nullptr));
    if (report.main_refused) {
      // The local main and the work tree stay; drafts and releases still travel.
    } else if (ahead) {
      const bool on_main = head && *head == "main";
      if (on_main) {
        const OpenedCommit current = find_commit(opened, *local);
        const OpenedTree current_tree = tree_of(current);
        const OpenedCommit target = find_commit(opened, *remote);
        const OpenedTree tree = tree_of(target);
        transaction.checkout_changes(current_tree, tree);
      }
      move_main(repo, *remote, "pexa: fast-forward main to the company remote");
      report.main_fast_forwarded = true;
      if (on_main) git::set_head(repo, kMainRef, "set HEAD");
    } else if (!behind && remake_own_trust_list_commits(opened, *local, *remote,
                                                        [&](const OpenedTree& from, const OpenedTree& to) {
                                                          if (head && *head == "main")
                                                            transaction.checkout_changes(from, to);
                                                        })) {
      // Only this device's own trust-list changes kept the lines apart; they stand on the remote's now.
      if (head && *head == "main") git::set_head(repo, kMainRef, "set HEAD");
      report.main_fast_forwarded = true;
    } else if (!behind) {
      MainMerge merge = merge_company_main(opened, head, transaction);
      (merge.comments_only ? report.comments_merged : report.main_merged) = merge.merged;
      report.main_diverged = !merge.merged;
      report.main_collisions = std::move(merge.collisions);
    }
  }
  // Whatever moved "main" (a fast-forward, this device's trust-list commits made again on the
  // remote's line, a merge), the releases it took in are those tagging the commits it gained.
  if (local) {
    std::optional<git::Id> now = git::direct_commit(opened, kMainRef);
    if (now && *now != *local) report.releases_taken_in = releases_between(repo, *local, *now);
  }
  // After "main": a released draft that is checked out makes way for the newest released line.
  outcome.drafts = settle_drafts(opened, head, transaction, before_fetch, report);
  transaction.commit();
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
  std::vector<std::string> tracking = {"packed-refs"};
  for (const std::string& b : drafts) tracking.push_back("refs/remotes/origin/" + b);
  git::LockNote note(opened.handle(), git::common_folder(opened.handle()), tracking);
  for (const std::string& b : drafts) {
    git::delete_reference_if_present(opened.handle(), "refs/remotes/origin/" + b);
    if (std::find(report.cleaned.begin(), report.cleaned.end(), b) == report.cleaned.end())
      report.cleaned.push_back(b);
  }
}

// Of the released drafts ("wip/<id>"), those whose release the remote's main now holds (the main
// this push sent, or the one the fetch brought): a release whose record names the remote draft's
// tip or a later state of it, else, for a draft another release overtook, its document's latest.
std::vector<std::string> released_on_remote_main(const OpenedRepository& opened,
                                                 const std::vector<std::string>& drafts,
                                                 const std::vector<std::string>& pushed) {
  if (drafts.empty()) return {};
  const git::RepositoryRef repo = opened.handle();
  const bool sent = std::find(pushed.begin(), pushed.end(), "main") != pushed.end();
  const std::optional<git::Id> remote_main = git::direct_commit(opened, sent ? kMainRef : kRemoteMainRef);
  if (!remote_main) return {};
  auto on_main = [&](const git::Id& commit) {
    return commit == *remote_main || git::descends_from(opened, *remote_main, commit);
  };
  std::map<std::string, git::Id> tips;  // doc id to the remote draft's tip
  for (const std::string& b : drafts)
    if (std::optional<git::Id> tip = git::direct_target(opened, "refs/remotes/origin/" + b))
      tips[b.substr(std::string_view("wip/").size())] = *tip;
  std::set<std::string> recorded, held;
  for (const ReleaseTag& tag : release_tag_messages(repo)) {
    const std::optional<ReleaseTextParts> parts = split_release_text(tag.message);
    const std::optional<ReleaseRecord> record = parts ? read_release_record(parts->record) : std::nullopt;
    if (!record || !record->doc_id || !record->draft_head) continue;
    const auto tip = tips.find(*record->doc_id);
    const std::optional<git::Id> head = git::leading_id(*record->draft_head);
    if (tip == tips.end() || !head) continue;
    if (*head != tip->second && !git::descends_from(opened, *head, tip->second)) continue;
    recorded.insert(tip->first);
    const std::optional<git::Id> commit = git::revision_commit(opened, "refs/tags/" + tag.name);
    if (commit && on_main(*commit)) held.insert(tip->first);
  }
  std::set<std::string> overtaken;
  for (const auto& [id, tip] : tips)
    if (!recorded.count(id)) overtaken.insert(id);
  for (const auto& [id, commit] : latest_release_commits(opened, overtaken))
    if (on_main(commit)) held.insert(id);
  std::vector<std::string> out;
  for (const std::string& b : drafts)
    if (held.count(b.substr(std::string_view("wip/").size()))) out.push_back(b);
  return out;
}

}  // namespace

std::optional<RefusedMain> refused_main(const OpenedRepository& opened, const git::Id& local,
                                        const git::Id& remote, std::int64_t now) {
  const git::RepositoryRef repo = opened.handle();
  auto author_of = [&](const git::Id& id) { return utf8_lossy(find_commit(opened, id).author_name()); };
  {
    const OpenedCommit commit = find_commit(opened, remote);
    if (std::optional<std::string> path = unsafe_checkout_path(repo, commit.tree_id()))
      return RefusedMain{utf8_lossy(*path), remote.hex(), author_of(remote), "unsafe_path", std::nullopt};
  }
  // The first refusal names the line; governance_changes lists them all.
  for (const believed::UnbelievedChange& held : believed::refused_incoming(opened, local, remote, now)) {
    if (held.what.empty()) continue;
    RefusedMain out{"", held.commit, utf8_lossy(held.author), "", std::nullopt};
    switch (held.what.front().kind) {
      case believed::ChangeKind::OtherRoot:
        out.reason = "other_root";
        out.detail = find_commit(opened, *git::Id::from_hex(held.commit)).parent_count() == 0
                         ? "root commit " + held.commit
                         : "outside this computer's trust root";
        break;
      case believed::ChangeKind::DatedAhead:
        out.reason = "dated_ahead";
        out.detail = "dated " + utc_date_of_epoch(held.time);
        break;
      default:
        out.reason = "unseen_merge";
        out.detail = "merge commit " + held.commit;
        break;
    }
    return out;
  }
  return std::nullopt;
}

SyncReport sync(const OpenedRepository& opened, const std::map<std::string, git::Id>* cloned_from,
                const std::function<void()>& local_half_done, PushConnection* connected) {
  std::optional<Credential> credential = load_credential();
  if (!credential) fail(ErrorKind::NoRemote, "no stored credential");
  const git::RepositoryRef repo = opened.handle();
  if (!Origin::of(repo)) fail(ErrorKind::NoRemote, "no remote origin");

  std::shared_ptr<std::mutex> one_at_a_time = sync_lock_for(repo);
  std::unique_lock serial(*one_at_a_time, std::try_to_lock);
  if (!serial.owns_lock()) {
    queued_behind_another();
    serial.lock();
  }
  // A remote disconnected while this one waited behind another synchronisation is gone for it too.
  credential = load_credential();
  if (!credential || !Origin::of(repo)) fail(ErrorKind::NoRemote, "disconnected while waiting");
  // What this computer last had of the remote's drafts, before the fetch prunes any of them.
  const DraftTips before_fetch = remote_draft_tips(opened);
  NetworkOperation network(opened);
  // Fetching and pushing run without the write lock: a writer waits at most for the local half.
  // Right after a clone a fetch would only hear the same advertisement again.
  const CompanyFetch fetched = cloned_from ? CompanyFetch{} : fetch_from_company(repo, *credential);
  const std::map<std::string, git::Id>* advertised = cloned_from;
  if (!advertised && fetched.advertised) advertised = &*fetched.advertised;

  SyncReport report;
  report.tag_conflicts = tag_conflicts_of(fetched.kept);
  LocalOutcome outcome;
  {
    RepositoryWriteGuard guard(opened);
    pack_loose_references(repo);
    // What the remote named as main when its objects were refused is what a restore replaces.
    if (!cloned_from) note_refused_main(opened, refused_main_tip(fetched.refused));
    outcome = reconcile_locally(opened, before_fetch, report);
  }
  // The remote's main the intake refused is the one this sync heard of; the local line stays.
  if (std::optional<RefusedMain> refused = main_refused_by_intake(fetched.refused))
    report.main_refused = refused;
  report.refused_incoming = refused_incoming_of(fetched.refused);
  if (local_half_done) local_half_done();
  // What the remote already holds cannot be taken back, so the pushes come after the local half.
  const DraftSettlement& drafts = outcome.drafts;
  PushResult pushed = push(opened, *credential, drafts.released_heads, drafts.holds, advertised, connected);
  report.pushed = std::move(pushed.pushed);
  report.rejected = std::move(pushed.rejected);
  // A released draft leaves the remote only once the remote's main holds its release: until then
  // the draft is all the remote has of that work besides a tag off its line.
  const std::vector<std::string> gone =
      released_on_remote_main(opened, drafts.remote_released, report.pushed);
  if (!gone.empty()) delete_released_remote_drafts(opened, *credential, gone, report);
  // A new draft of this computer that only the released copy just deleted held back (this
  // computer's text brought back after keeping the remote's line) goes now, against the remote's
  // references as they stand.
  const bool held_back = std::any_of(gone.begin(), gone.end(), [&](const std::string& b) {
    auto listed = [&](const std::vector<std::string>& names) {
      return std::find(names.begin(), names.end(), b) != names.end();
    };
    return listed(report.rejected) && listed(report.cleaned) &&
           git::reference_exists(repo, "refs/heads/" + b);
  });
  if (held_back) {
    PushResult again = push(opened, *credential, drafts.released_heads, drafts.holds);
    for (std::string& name : again.pushed)
      if (std::find(report.pushed.begin(), report.pushed.end(), name) == report.pushed.end())
        report.pushed.push_back(std::move(name));
    report.rejected = std::move(again.rejected);
    for (PushRefusal& r : again.refused_by_server) pushed.refused_by_server.push_back(std::move(r));
  }
  report.push_refused = std::move(pushed.refused_by_server);
  // What the server refused by a rule of its own is no draft changed elsewhere.
  std::vector<std::string> unexplained;
  for (const std::string& name : report.rejected)
    if (std::none_of(report.push_refused.begin(), report.push_refused.end(),
                     [&](const PushRefusal& p) { return p.ref == name; }))
      unexplained.push_back(name);
  report.refused_drafts = refused_drafts(opened, unexplained, drafts.holds.refused, drafts.holds.deleted);
  return report;
}

#ifdef PEXA_TEST_BUILD
void set_sync_queued_hook_for_tests(std::function<void()> hook) { g_queued_hook.set(std::move(hook)); }
#endif

}  // namespace pexa
