// The synchronisation with the company remote (fetch, clean-up of released drafts, fast-forward
// or signed comment merge of "main", push under the push rules) and the deletion of a remote draft.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"
#include "signing/verify.h"
#include "version_control/opened_repository.h"
#include "version_control/push_transfer.h"
#include "version_control/remote.h"

namespace pexa {

// --- Synchronisation --------------------------------------------------------------------------

// Why the sync did not send a draft of this computer:
// - Diverged: the same draft was changed here and on another computer (their histories share
//   draft commits, also when the other side rebased them);
// - NumberTaken: a colleague's different draft holds the same number on the remote, as when
//   both created that number while offline (only this kind is mended by renumbering);
// - Released: the document was released since this draft began, and the draft holds commits
//   the remote never had; it stays here and is never sent;
// - DeletedOnRemote: the remote had this draft at the last synchronisation and no longer has
//   it, and no release explains it: someone deleted it there. It stays here and is sent again only
//   when the person says so (send_draft_again).
enum class RefusalKind { Diverged, NumberTaken, Released, DeletedOnRemote };
// The word of each on the wire, in the enum's order.
inline constexpr std::array<std::string_view, 4> kRefusalKindWords = {"diverged", "number_taken", "released",
                                                                      "deleted_on_remote"};
constexpr std::string_view to_text(RefusalKind kind) noexcept {
  return kRefusalKindWords[static_cast<std::size_t>(kind)];
}

// A draft of this computer the sync did not send, and why (`kind`). The titles are those of this
// computer's draft and of the remote's, and `changed_by` the author of the remote draft's tip; each
// absent when unreadable or when there is no remote draft.
struct RefusedDraft {
  std::string doc_id;
  std::optional<std::string> title;
  std::optional<std::string> remote_title;
  RefusalKind kind = RefusalKind::NumberTaken;
  std::optional<std::string> changed_by;
  bool operator==(const RefusedDraft&) const = default;
};
constexpr auto describe(json::Type<RefusedDraft>) {
  using D = RefusedDraft;
  return json::record<D>(
      "RefusedDraft", json::field("doc_id", &D::doc_id), json::field("title", &D::title),
      json::field("remote_title", &D::remote_title),
      json::converted("kind", &D::kind, [](RefusalKind k) { return to_text(k); }).words(kRefusalKindWords),
      json::field("changed_by", &D::changed_by));
}

// A draft of this computer that a colleague took over on another one and saved: `by` is the author
// of the newest save among the commits the remote added on top of this computer's tip.
struct TakenOverDraft {
  std::string doc_id;
  std::string by;
  bool operator==(const TakenOverDraft&) const = default;
};
constexpr auto describe(json::Type<TakenOverDraft>) {
  using D = TakenOverDraft;
  return json::record<D>("TakenOverDraft", json::field("doc_id", &D::doc_id), json::field("by", &D::by));
}

// A release tag the remote holds with another object than this computer's tag of the same name.
// The local tag stays: a signed release is never replaced. Targets are full object ids.
struct TagConflict {
  std::string tag;  // "release/POL-001/1.0"
  std::string local_target;
  std::string remote_target;
  bool operator==(const TagConflict&) const = default;
};
constexpr auto describe(json::Type<TagConflict>) {
  using C = TagConflict;
  return json::record<C>("TagConflict", json::field("tag", &C::tag),
                         json::field("local_target", &C::local_target),
                         json::field("remote_target", &C::remote_target));
}

// The remote's main the sync did not take, and why (`reason`):
// - "unsafe_path": a path of its tree cannot be checked out safely on this computer (`path`, shown
//   with ill-formed UTF-8 replaced);
// - "other_root": it brings in a root commit this clone's line does not hold, or lies outside this
//   clone's trust root;
// - "dated_ahead": a commit dated more than a day after this computer's clock;
// - "unseen_merge": a merge none of whose sides saw the others, signed by no administrator of
//   every side;
// - "object_check", "too_large": an object it brings failed the checks of what is taken in.
// `commit` is the commit that was refused (for "unsafe_path" the remote main) and `author` its
// author's name; `detail` says what arrived (the root commit, the commit's date, the check), in
// plain text.
struct RefusedMain {
  std::string path;
  std::string commit;
  std::string author;
  std::string reason = "unsafe_path";
  std::optional<std::string> detail;
  bool operator==(const RefusedMain&) const = default;
};
constexpr auto describe(json::Type<RefusedMain>) {
  using M = RefusedMain;
  return json::record<M>(
      "RefusedMain", json::field("path", &M::path), json::field("commit", &M::commit),
      json::field("author", &M::author),
      json::field("reason", &M::reason)
          .typed(
              "'unsafe_path' | 'other_root' | 'dated_ahead' | 'unseen_merge' | 'object_check' | 'too_large'"),
      json::field("detail", &M::detail));
}

// A reference of the remote the sync did not take, because an object new to this computer among
// what it leads to fails git's object checks or is larger than a document may be: `ref` is its
// short name ("main", "wip/POL-001", "release/POL-001/1.0"), `commit` the nearest commit above the
// failing object (the reference's own target when there is none), `object` the failing object,
// `check` the check it fails ("too_large", "duplicate_entries", "has_dotgit", "bad_email", ...),
// and `size` its size in bytes with "too_large".
struct RefusedIncoming {
  std::string ref;
  std::string commit;
  std::string object;
  std::string check;
  std::optional<std::uint64_t> size;
  bool operator==(const RefusedIncoming&) const = default;
};
constexpr auto describe(json::Type<RefusedIncoming>) {
  using I = RefusedIncoming;
  return json::record<I>("RefusedIncoming", json::field("ref", &I::ref), json::field("commit", &I::commit),
                         json::field("object", &I::object), json::field("check", &I::check),
                         json::field("size", &I::size).omitted_when_absent());
}

// A reference the company remote's server refused during the push, with the server's own text
// ("pre-receive hook declined", "protected branch"): the remote's rule, not a change made elsewhere.
struct PushRefusal {
  std::string ref;  // short name: "main", "wip/POL-001", "release/POL-001/1.0"
  std::string message;
  bool operator==(const PushRefusal&) const = default;
};
constexpr auto describe(json::Type<PushRefusal>) {
  using P = PushRefusal;
  return json::record<P>("PushRefusal", json::field("ref", &P::ref), json::field("message", &P::message));
}

// Why the released line may not move from `local` to `remote` (its descendant, or a line diverged
// from it): a path that cannot be checked out, a root commit this line does not hold, a line outside
// the trust root, an unseen merge or a commit dated more than a day after `now`; nullopt when it
// may move.
std::optional<RefusedMain> refused_main(const OpenedRepository& repo, const git::Id& local,
                                        const git::Id& remote, std::int64_t now);

struct SyncReport {
  std::vector<std::string> pushed;
  std::vector<std::string> rejected;
  bool main_fast_forwarded = false;
  bool main_diverged = false;
  std::vector<std::string> cleaned;
  bool comments_merged = false;
  std::vector<RefusedDraft> refused_drafts;  // one per "wip/<id>" in `rejected`, in that order
  std::vector<TagConflict> tag_conflicts;    // in the order of the tag names
  std::optional<RefusedMain> main_refused;
  // "wip/<id>" of drafts the remote carried further (a colleague's approval or edits on top) that
  // this computer now stands on, and of those it could not move because they are checked out with
  // uncommitted changes.
  std::vector<std::string> brought_forward;
  std::vector<std::string> behind;
  std::vector<RefusedIncoming> refused_incoming;  // in the order of the local reference names
  // The remote's released line was merged into this computer's (both had moved on, each changing
  // other files than the other); its releases and documents are here now.
  bool main_merged = false;
  // With main_diverged: what keeps the two released lines apart, changed on both sides (document
  // ids, other files by path). keep_company_main resolves it.
  std::vector<std::string> main_collisions;
  // The references among `rejected` that the remote's server refused with a text of its own; their
  // drafts are not in `refused_drafts`.
  std::vector<PushRefusal> push_refused;
  // The release tags ("release/<id>/<version>", sorted) whose commits this sync brought onto the
  // local "main": the releases and retirements it took in. Empty when "main" took in other changes
  // only (trust list, company settings, comments) or did not move.
  std::vector<std::string> releases_taken_in;
  // Drafts among `brought_forward` and `behind` that someone else saved on another computer after
  // taking them over, in the order of the local draft names.
  std::vector<TakenOverDraft> taken_over;
  bool operator==(const SyncReport&) const = default;
};
constexpr auto describe(json::Type<SyncReport>) {
  using R = SyncReport;
  return json::record<R>(
      "SyncReport", json::field("pushed", &R::pushed), json::field("rejected", &R::rejected),
      json::field("main_fast_forwarded", &R::main_fast_forwarded),
      json::field("main_diverged", &R::main_diverged), json::field("cleaned", &R::cleaned),
      json::field("comments_merged", &R::comments_merged), json::field("refused_drafts", &R::refused_drafts),
      json::field("tag_conflicts", &R::tag_conflicts), json::field("main_refused", &R::main_refused),
      json::field("brought_forward", &R::brought_forward), json::field("behind", &R::behind),
      json::field("refused_incoming", &R::refused_incoming), json::field("main_merged", &R::main_merged),
      json::field("main_collisions", &R::main_collisions), json::field("push_refused", &R::push_refused),
      json::field("releases_taken_in", &R::releases_taken_in), json::field("taken_over", &R::taken_over));
}

// The RefusedDraft of every "wip/<id>" among `rejected`, in order; those in `deleted` are of kind
// "deleted_on_remote", the other ones in `released` of kind "released".
std::vector<RefusedDraft> refused_drafts(const OpenedRepository& repo,
                                         const std::vector<std::string>& rejected,
                                         const std::set<std::string>& released = {},
                                         const std::set<std::string>& deleted = {});

// Lifts the hold on a draft someone deleted on the company remote: the next synchronisation sends
// it again. "invalid_path" (unsafe id), "not_a_draft" (no such local draft).
void send_draft_again(const OpenedRepository& repo, std::string_view doc_id);

// One synchronisation of `repo` with "origin". "no_remote", "git_failed",
// "key_storage_failed", "release_invalid", "not_in_git_repo", "remote_auth", "remote_unreachable",
// "remote_push_failed", "signing_failed". `cloned_from` is what the remote advertised to the clone
// that made this repository moments before: that clone received and checked everything it names,
// so the synchronisation fetches nothing and its push is held against that advertisement.
// `local_half_done`, when given, is called once the local half has ended well: from then on the
// synchronisation reads and writes only the object store, the references and the remote, never
// the index or the work tree.
SyncReport sync(const OpenedRepository& repo, const std::map<std::string, git::Id>* cloned_from = nullptr,
                const std::function<void()>& local_half_done = {}, PushConnection* connected = nullptr);

#ifdef PEXA_TEST_BUILD
// Test builds only: called on a synchronisation's thread when it must wait for another one of the
// same repository to end, just before it waits.
void set_sync_queued_hook_for_tests(std::function<void()> hook);
#endif

// Drafts ("wip/<id>") the push leaves out although the rules below would send them.
struct DraftHolds {
  std::set<std::string> silent;   // nothing to say: a released draft that stays checked out
  std::set<std::string> refused;  // named in `rejected`
  std::set<std::string> deleted;  // of those, drafts someone deleted on the remote
};

struct PushResult {
  std::vector<std::string> pushed;
  std::vector<std::string> rejected;
  std::vector<PushRefusal> refused_by_server;  // among `rejected`
};
// Pushes "main", the draft branches and the release tags the remote lacks, never forcing; a draft
// whose tip is a verified released draft head of its document is never pushed again, nor one
// `holds` names, and one the remote's draft already contains needs nothing. What the remote holds
// is `advertised` (full name → object, as the synchronisation's fetch heard it moments before) or,
// without it, asked of the remote; with `connected`, the push goes over that connection. "git_failed",
// "remote_auth", "remote_unreachable", "remote_push_failed".
PushResult push(const OpenedRepository& repo, const Credential& credential,
                const std::vector<VerifiedDraftHead>& released_heads, const DraftHolds& holds = {},
                const std::map<std::string, git::Id>* advertised = nullptr,
                PushConnection* connected = nullptr);

// Keeps the company remote's released line where both lines changed the same documents: main
// becomes a signed merge of both that takes every colliding file (and both governance files) from
// the remote's line and the rest of this computer's changes from its own, so every release tag on
// either line stays on main; each colliding document's text of this computer comes back as a new
// draft "wip/<id>" on top of it (its head opened as a new version past every version named, dated
// `created`), for the ordinary review and release. Nothing is signed as released, no tag moves,
// nothing is sent until the next sync. Answers the drafts made. "main_not_kept" (the lines have
// not moved apart, this computer's line changed a governance file, or the remote's line is one this
// computer may not take), "draft_exists", "device_key_changed", "git_failed", "signing_failed".
std::vector<std::string> keep_company_main(const OpenedRepository& repo, std::string_view created);

// Deletes "wip/<doc_id>" on "origin" and its remote-tracking branch. "invalid_path" (unsafe id),
// "no_remote", "key_storage_failed", "release_invalid", "git_failed", "remote_auth",
// "remote_push_failed".
void delete_remote_draft(const OpenedRepository& repo, std::string_view doc_id);

}  // namespace pexa
