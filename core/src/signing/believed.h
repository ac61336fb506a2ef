// The believed governance state of the released line: which trust list and company settings the
// signed history of ".pexa-signers.json" and ".pexa-company.json" supports, the changes it does
// not support, and joins whose invited role still waits for an administrator. Computed once per
// released tip (cached by the tip's commit id); the released readers take their answers from here.
// Each repository keeps its own cache behind its own lock: calls on two repositories run at once,
// and calls on one from two threads take turns and give the same answers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"
#include "company/company.h"
#include "signing/commits.h"
#include "signing/keys.h"
#include "signing/registry.h"
#include "store/dates.h"
#include "version_control/handles.h"

namespace pexa::believed {

// Trailers of a commit that vouches for the files' contents as they stand in that commit (the
// digest text of the file's bytes, or "absent"), and names the commits it accepts.
inline constexpr std::string_view kAcceptTrustListTrailer = "Pexa-Accept-Trust-List";
inline constexpr std::string_view kAcceptCompanyTrailer = "Pexa-Accept-Company";
inline constexpr std::string_view kAcceptedCommitTrailer = "Pexa-Accepted-Commit";

// What one thing a change did is, named in answers as to_text gives it ("added", "removed",
// "role", ..., "file_removed", "review_policy", "other_root", "dated_ahead"). Merge: a merge none
// of whose sides saw the others, signed by no administrator of every side; OtherRoot: a history
// that does not descend from this clone's trust root; DatedAhead: a commit dated more than a day
// after this computer's clock; Key: an entry's key line written otherwise for the same key (its
// comment, or anything hidden in it), from and to the lines with control characters written out.
enum class ChangeKind {
  Added,
  Removed,
  Role,
  Validity,
  Identity,
  Renamed,
  FileRemoved,
  Unreadable,
  Details,
  Domains,
  ReviewPolicy,
  Exclusions,
  Processes,
  Accounts,
  Merge,
  OtherRoot,
  DatedAhead,
  Key,
};
std::string_view to_text(ChangeKind kind) noexcept;

// One thing a change did, for people; `name` the entry's name where it concerns one.
struct ChangeItem {
  ChangeKind kind;
  std::string name;
  std::string from;
  std::string to;
  bool operator==(const ChangeItem&) const = default;
};
constexpr auto describe(json::Type<ChangeItem>) {
  using C = ChangeItem;
  return json::record<C>(
      "ChangeItem", json::converted("kind", &C::kind, [](ChangeKind k) { return to_text(k); }),
      json::field("name", &C::name), json::field("from", &C::from), json::field("to", &C::to));
}

// A commit whose change of a governance file is not believed.
struct UnbelievedChange {
  std::string commit;     // full id
  std::string short_ref;  // its first seven digits
  std::string author;
  std::int64_t time = 0;  // committer time, Unix seconds
  std::string file;       // ".pexa-signers.json" or ".pexa-company.json"
  std::vector<ChangeItem> what;
};
// Shown with its committer date rather than its time.
constexpr auto describe(json::Type<UnbelievedChange>) {
  using C = UnbelievedChange;
  return json::record<C>("UnsignedChange", json::field("commit", &C::commit),
                         json::field("short_ref", &C::short_ref), json::field("author", &C::author),
                         json::field("date", [](const C& c) { return utc_date_of_epoch(c.time); }),
                         json::field("file", &C::file), json::field("what", &C::what));
}

// A member who joined by invitation with a role above what a join may grant alone.
struct PendingRole {
  std::string public_key;
  std::string name;
  std::string email;
  RoleWord role = Role::Reader;  // the invited role
  std::string commit;
};
constexpr auto describe(json::Type<PendingRole>) {
  using P = PendingRole;
  return json::record<P>("PendingRole", json::field("public_key", &P::public_key),
                         json::field("name", &P::name), json::field("email", &P::email),
                         json::converted("role", &P::role, &RoleWord::text));
}

struct SignersPart {
  bool established = false;  // a trust list is believed
  std::vector<Signer> list;
  std::vector<UnbelievedChange> unbelieved;
  std::vector<PendingRole> pending_roles;
};

struct CompanyPart {
  std::optional<CompanySettings> settings;
  std::vector<UnbelievedChange> unbelieved;
};

struct State {
  std::shared_ptr<const SignersPart> signers;
  std::shared_ptr<const CompanyPart> company;
  // False for a commit that does not descend from this clone's trust root: it trusts nobody.
  bool rooted = true;
  // A merge none of whose sides saw the others, that no administrator of every side signed: the
  // released line does not move onto it by a sync.
  bool refused = false;
  // The latest committer time of the commit and all its ancestors: nothing that descends from a
  // change counts as made before it.
  std::int64_t effective_time = 0;
  // One more than the deepest parent's: answers most "does it descend from" questions at once.
  std::uint32_t generation = 0;
};

// The believed state at the released tip ("main", else "master"); null when that line has no
// commit. "git_failed" when the history cannot be read.
std::shared_ptr<const State> released_state(const OpenedRepository& repo);
// The believed state at any commit (a release tag's target). Commits off the released line's own
// first-parent history get no trust on first use.
std::shared_ptr<const State> state_at(const OpenedRepository& repo, const git::Id& commit);

// Whether the released tip is `commit` or descends from it, when the kept walk knows (it was
// made for that tip and holds the commit); absent otherwise: ask git.
std::optional<bool> released_line_holds(const OpenedRepository& repo, const git::Id& commit);

// The commit this clone trusts on first use: the first believed trust list, recorded once in the
// git folder. Absent while the released line holds no trust list.
std::optional<git::Id> trust_root(const OpenedRepository& repo);

// What keeps a sync from moving the released line from `local` to `remote` (its descendant or a
// merge of the two): a tip outside the trust root's history, a refused merge, or a commit dated
// more than a day after `now`, each commit once; empty when the line may move.
std::vector<UnbelievedChange> refused_incoming(const OpenedRepository& repo, const git::Id& local,
                                               const git::Id& remote, std::int64_t now);

// One place trust can begin: the commit of a first trust list, the first administrator it names
// (else its first entry) with that key's fingerprint, and the commit's date. A newcomer compares
// it with what a colleague's people screen shows.
struct TrustStart {
  std::string commit;  // full id
  std::string name;
  std::string fingerprint;  // "SHA256:…", empty when the key line does not read
  std::string date;         // committer date, YYYY-MM-DD
  bool operator==(const TrustStart&) const = default;
};
constexpr auto describe(json::Type<TrustStart>) {
  using T = TrustStart;
  return json::record<T>("TrustStart", json::field("commit", &T::commit), json::field("name", &T::name),
                         json::field("fingerprint", &T::fingerprint), json::field("date", &T::date));
}

// Where this clone's trust begins. `root` is the pinned trust root; when first use could not pin
// one because the released line reaches more than one root commit or its first trust list does
// not read, `nobody` is set and `roots` lists what each root's line would start from.
struct TrustOrigin {
  bool nobody = false;
  std::optional<TrustStart> root;
  std::vector<TrustStart> roots;
  bool operator==(const TrustOrigin&) const = default;
};
constexpr auto describe(json::Type<TrustOrigin>) {
  using T = TrustOrigin;
  return json::record<T>("TrustOrigin", json::field("nobody", &T::nobody), json::field("root", &T::root),
                         json::field("roots", &T::roots));
}
TrustOrigin trust_origin(const OpenedRepository& repo);

// Pins the trust root of a clone that believes nobody to `commit` (a full id, or a prefix of at
// least seven digits), one of the starts trust_origin lists: the root a colleague's people screen
// shows. "not_a_trust_root" when it names none of them; "trust_root_pinned" when this clone
// already trusts another root (naming its own is answered as done).
TrustStart pin_trust_root(const OpenedRepository& repo, std::string_view commit);

// What a people or company screen shows an administrator: the unbelieved changes of each file
// whose released content differs from its believed content, the joins waiting for a role, and
// what kept the last sync from taking the remote's line; and to everyone where trust begins.
struct Report {
  std::vector<UnbelievedChange> changes;
  std::vector<PendingRole> pending_roles;
  TrustOrigin trust;
};
constexpr auto describe(json::Type<Report>) {
  return json::record<Report>("GovernanceReport", json::field("changes", &Report::changes),
                              json::field("pending_roles", &Report::pending_roles),
                              json::field("trust", &Report::trust));
}
Report report(const OpenedRepository& repo);

// When the released line is checked out and the work tree's file says other than the believed
// state, writes the believed content there (a company file nobody may have written is removed),
// so a governance write starts from what is believed.
void align_work_tree(const OpenedRepository& repo, std::string_view file);

// Commits one governance file on the checked-out branch as commit_file_if_changed does; when the
// tree would not change but the content is not believed (an administrator writing exactly what
// an unsigned change wrote), commits it anyway with the trailer vouching for it.
void commit_governance_file(const OpenedRepository& repo, std::string_view file, std::string_view message,
                            std::string_view author, const DeviceKey& key,
                            IndexUpdate index = IndexUpdate::Staged);

// One commit on the released line that vouches for the contents of both files as they stand and
// names every unbelieved change. "not_on_released_branch"; false (no commit) when nothing waits.
bool accept_changes(const OpenedRepository& repo, std::string_view author, const DeviceKey& key);

// The bytes of a governance file (kSignersFile or kCompanyFile) at the released tip ("main", else
// "master"), as released_tip_file reads them; absent when that line has no commit or the file is
// no blob there. Which blob a commit's root tree names is kept with the tree facts, so a large
// company's root tree is not read again for every answer. "git_failed" when the tip's tree does
// not read.
std::optional<std::string> released_governance_file(const OpenedRepository& repo, std::string_view file);
// The UTF-8 text of a governance file in the root tree of `commit` (a release tag's target);
// absent on any failure, when the file is no blob there or is not UTF-8.
std::optional<std::string> governance_file_at(const OpenedRepository& repo, const git::Id& commit,
                                              std::string_view file);

// The content a writer gives a governance file whose parent tree names it twice: the believed list
// or settings at `commit` as the program writes them; absent when nothing is believed there.
std::optional<std::string> believed_file_text(const OpenedRepository& repo, const git::Id& commit,
                                              std::string_view file);

// Forgets every cached state (tests that rewrite history in place).
void clear_cache();

#ifdef PEXA_TEST_BUILD
// Test builds only: called inside the set-up of every call above, while the call holds its
// repository's state, with that repository's common git folder.
void set_setup_hook_for_tests(std::function<void(const std::filesystem::path& common_folder)> hook);
#endif

}  // namespace pexa::believed

namespace pexa {

// The released view of the company settings (the work-tree view is read_company): the tip of
// local "main", else "master", else the work tree. It lives with the believed state because the
// released settings are the believed ones.
CompanySettings read_company_released(const OpenedRepository& repo);

}  // namespace pexa
