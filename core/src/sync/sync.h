// The synchronisation with the company remote (fetch, clean-up of released drafts, fast-forward
// or signed comment merge of "main", push under the push rules) and the deletion of a remote draft.
#pragma once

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

// A draft of this computer the sync did not send. `kind` says why:
// - "diverged": the same draft was changed here and on another computer (their histories share
//   draft commits, also when the other side rebased them);
// - "number_taken": a colleague's different draft holds the same number on the remote, as when
//   both created that number while offline (only this kind is mended by renumbering);
// - "released": the document was released since this draft began, and the draft holds commits
//   the remote never had; it stays here and is never sent.
// The titles are those of this computer's draft and of the remote's, and `changed_by` the author
// of the remote draft's tip; each absent when unreadable or when there is no remote draft.
struct RefusedDraft {
  std::string doc_id;
  std::optional<std::string> title;
  std::optional<std::string> remote_title;
  std::string kind = "number_taken";
  std::optional<std::string> changed_by;
  bool operator==(const RefusedDraft&) const = default;
};
constexpr auto describe(json::Type<RefusedDraft>) {
  using D = RefusedDraft;
  return json::record<D>("RefusedDraft", json::field("doc_id", &D::doc_id), json::field("title", &D::title),
                         json::field("remote_title", &D::remote_title),
                         json::field("kind", &D::kind).typed("'diverged' | 'number_taken' | 'released'"),
                         json::field("changed_by", &D::changed_by));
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

// The remote's main the sync did not take. `reason` says why: "unsafe_path", a path of its tree
// cannot be checked out safely on this computer; "object_check", an object it brings fails git's
// object checks; "too_large", it brings an object larger than a document may be. `path` is the
// path or tree entry concerned (empty when none), shown with ill-formed UTF-8 replaced; `commit` is
// the remote main's id and `author` its author's name; `detail` names the check and the object.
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
      json::field("refused_incoming", &R::refused_incoming));
}

// The RefusedDraft of every "wip/<id>" among `rejected`, in order; those in `released` are of
// kind "released".
std::vector<RefusedDraft> refused_drafts(const OpenedRepository& repo,
                                         const std::vector<std::string>& rejected,
                                         const std::set<std::string>& released = {});

// One synchronisation of `repo` with "origin". "no_remote", "git_failed",
// "key_storage_failed", "release_invalid", "not_in_git_repo", "remote_auth", "remote_unreachable",
// "remote_push_failed", "signing_failed". `cloned_from` is what the remote advertised to the clone
// that made this repository moments before: that clone received and checked everything it names,
// so the synchronisation fetches nothing and its push is held against that advertisement.
// `local_half_done`, when given, is called once the local half has ended well: from then on the
// synchronisation reads and writes only the object store, the references and the remote, never
// the index or the work tree.
SyncReport sync(const OpenedRepository& repo, const std::map<std::string, git_oid>* cloned_from = nullptr,
                const std::function<void()>& local_half_done = {}, PushConnection* connected = nullptr);

// Drafts ("wip/<id>") the push leaves out although the rules below would send them.
struct DraftHolds {
  std::set<std::string> silent;   // nothing to say: a released draft that stays checked out
  std::set<std::string> refused;  // named in `rejected`
};

struct PushResult {
  std::vector<std::string> pushed;
  std::vector<std::string> rejected;
};
// Pushes "main", the draft branches and the release tags the remote lacks, never forcing; a draft
// whose tip is a verified released draft head of its document is never pushed again, nor one
// `holds` names, and one the remote's draft already contains needs nothing. What the remote holds
// is `advertised` (full name → object, as the synchronisation's fetch heard it moments before) or,
// without it, asked of the remote; with `connected`, the push goes over that connection. "git_failed",
// "remote_auth", "remote_unreachable", "remote_push_failed".
PushResult push(const OpenedRepository& repo, const Credential& credential,
                const std::vector<VerifiedDraftHead>& released_heads, const DraftHolds& holds = {},
                const std::map<std::string, git_oid>* advertised = nullptr,
                PushConnection* connected = nullptr);

// Deletes "wip/<doc_id>" on "origin" and its remote-tracking branch. "invalid_path" (unsafe id),
// "no_remote", "key_storage_failed", "release_invalid", "git_failed", "remote_auth",
// "remote_push_failed".
void delete_remote_draft(const OpenedRepository& repo, std::string_view doc_id);

}  // namespace pexa
