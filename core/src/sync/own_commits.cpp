#include "sync/own_commits.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/crash_point.h"
#include "base/error.h"
#include "signing/believed.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "version_control/git.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/reference_moves.h"
#include "version_control/tree_changes.h"

namespace pexa {
namespace {

enum class OwnKind { Added, Rejoined, Edited };

// What one of this device's commits did to its own entry.
struct OwnChange {
  OwnKind kind = OwnKind::Edited;
  Signer entry;           // the entry as the commit left it
  bool identity = false;  // it attached (or replaced) an attested e-mail
};

struct Step {
  OwnChange change;
  std::string message;
  std::string author;
};

std::vector<Signer> entries(const std::vector<Signer>& list, const PublicKey& key, bool mine) {
  std::vector<Signer> out;
  for (const Signer& s : list)
    if (signer_key_matches(s, key) == mine) out.push_back(s);
  return out;
}

// The trust list a tree holds (an empty one when it has none); absent when it does not read.
std::optional<std::vector<Signer>> signers_in(const OpenedRepository& opened, const OpenedTree& tree) {
  const std::optional<git::TreeEntryFacts> entry = tree.top_entry(kSignersFile);
  if (!entry || entry->kind != git::ObjectKind::Blob) return std::vector<Signer>{};
  const OpenedBlob blob = OpenedBlob::lookup(opened, entry->id, "read trust list");
  return try_signers_from_text(blob.view());
}

bool changes_only_signers(git::RepositoryRef repo, const OpenedTree& from, const OpenedTree& to) {
  const std::vector<git::TreeChange> changes = git::tree_changes(repo, from, to);
  if (changes.size() != 1) return false;
  const git::TreeChange& change = changes[0];
  return change.kind == git::TreeChange::Kind::Modified && change.new_path == kSignersFile &&
         change.old_path == kSignersFile;
}

// The change of this device's entries from `before` to `after`, when it is one the program's own
// writers make; `believed` is the believed list before it, which aligning the file to it writes.
std::optional<OwnChange> own_change(const std::vector<Signer>& before, const std::vector<Signer>& after,
                                    const std::vector<Signer>* believed, const PublicKey& key) {
  const std::vector<Signer> others = entries(after, key, false);
  if (others != entries(before, key, false) && (!believed || others != entries(*believed, key, false)))
    return std::nullopt;
  const std::vector<Signer> was_all = entries(before, key, true);
  const std::vector<Signer> now_all = entries(after, key, true);
  if (was_all.empty()) {
    if (now_all.size() != 1) return std::nullopt;
    return OwnChange{OwnKind::Added, now_all[0], now_all[0].email && now_all[0].attestation};
  }
  if (now_all.size() != was_all.size() ||
      !std::equal(was_all.begin() + 1, was_all.end(), now_all.begin() + 1))
    return std::nullopt;
  const Signer& was = was_all[0];
  const Signer& now = now_all[0];
  const bool attested = now.email && now.attestation;
  const bool identity = was.email != now.email || was.attestation != now.attestation;
  if (was.public_key != now.public_key || (identity && !attested)) return std::nullopt;
  if (was.valid_until && !was.revoked_at && !now.valid_until && !now.revoked_at &&
      was.valid_from == now.valid_from && attested)
    return OwnChange{OwnKind::Rejoined, now, true};
  if (was.name != now.name || was.valid_from != now.valid_from || was.valid_until != now.valid_until ||
      was.revoked_at != now.revoked_at)
    return std::nullopt;
  if (was.role != now.role) {
    // Only the role the believed list held: what a writer that starts from the believed list
    // commits for an invited role that still waited for an administrator.
    const Signer* held = believed ? first_signer_with_key(*believed, key) : nullptr;
    if (!held || held->role != now.role || role_rank(now.role) > role_rank(was.role)) return std::nullopt;
  }
  return OwnChange{OwnKind::Edited, now, identity};
}

// `onto` with the change made again. A role is never carried over: what the remote's list holds
// (an administrator's confirmation, say) stands. A revoked entry, or an ended one that the change
// does not rejoin, stays as it is.
std::vector<Signer> remade(std::vector<Signer> onto, const OwnChange& change, const PublicKey& key) {
  auto there =
      std::find_if(onto.begin(), onto.end(), [&](const Signer& s) { return signer_key_matches(s, key); });
  if (there == onto.end()) {
    if (change.kind != OwnKind::Edited) onto.push_back(change.entry);
    return onto;
  }
  if (there->revoked_at) return onto;
  if (there->valid_until) {
    if (change.kind != OwnKind::Rejoined) return onto;
    there->name = change.entry.name;
    there->role = change.entry.role;
    there->valid_until.reset();
  }
  if (change.identity) {
    there->email = change.entry.email;
    there->attestation = change.entry.attestation;
  }
  return onto;
}

// The commits of `local` since its merge base with `remote`, oldest first, with the merge base in
// front, when they form one line of commits that each change nothing but the trust list.
std::optional<std::vector<git::Id>> trust_list_line(const OpenedRepository& opened, const git::Id& local,
                                                    const git::Id& remote) {
  const git::RepositoryRef repo = opened.handle();
  const std::optional<git::Id> base = git::merge_base(opened, local, remote);
  if (!base) return std::nullopt;
  std::vector<git::Id> line = git::commits_not_in(opened, local, remote);
  if (line.empty()) return std::nullopt;
  line.push_back(*base);
  std::reverse(line.begin(), line.end());
  for (std::size_t i = 1; i < line.size(); ++i) {
    const OpenedCommit commit = OpenedCommit::lookup(opened, line[i], "own commit");
    const std::vector<git::Id> parents = commit.parent_ids();
    if (parents.size() != 1 || parents[0] != line[i - 1]) return std::nullopt;
    const OpenedCommit before = OpenedCommit::lookup(opened, line[i - 1], "own commit's parent");
    const OpenedTree before_tree = before.tree("own commit's parent");
    const OpenedTree after_tree = commit.tree("own commit");
    if (!changes_only_signers(repo, before_tree, after_tree)) return std::nullopt;
  }
  return line;
}

// What each commit of the line did, when every one is signed with `own` and is its own change.
std::optional<std::vector<Step>> own_steps(const OpenedRepository& opened, const std::vector<git::Id>& line,
                                           const PublicKey& own) {
  const git::RepositoryRef repo = opened.handle();
  std::vector<Step> steps;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const std::optional<git::CommitSignature> signed_commit = git::commit_signature(repo, line[i]);
    const std::optional<PublicKey> signer = signed_commit ? commit_signer(*signed_commit) : std::nullopt;
    if (!signer || !same_key(*signer, own)) return std::nullopt;
    const OpenedCommit commit = OpenedCommit::lookup(opened, line[i], "own commit");
    const OpenedCommit before = OpenedCommit::lookup(opened, line[i - 1], "own commit's parent");
    const OpenedTree before_tree = before.tree("own commit's parent");
    const OpenedTree after_tree = commit.tree("own commit");
    const std::optional<std::vector<Signer>> was = signers_in(opened, before_tree);
    const std::optional<std::vector<Signer>> now = signers_in(opened, after_tree);
    if (!was || !now) return std::nullopt;
    const std::shared_ptr<const believed::State> state = believed::state_at(opened, line[i - 1]);
    const std::vector<Signer>* held =
        state && state->signers && state->signers->established ? &state->signers->list : nullptr;
    std::optional<OwnChange> change = own_change(*was, *now, held, own);
    if (!change) return std::nullopt;
    steps.push_back({std::move(*change), commit.message(), commit.author_name()});
  }
  return steps;
}

}  // namespace

bool remake_own_trust_list_commits(
    const OpenedRepository& opened, const git::Id& local, const git::Id& remote,
    const std::function<void(const OpenedTree& from, const OpenedTree& to)>& check_out) {
  const git::RepositoryRef repo = opened.handle();
  // The shape first: an ordinary divergence never loads the device key.
  const std::optional<std::vector<git::Id>> line = trust_list_line(opened, local, remote);
  if (!line) return false;
  DeviceKey key;
  try {
    key = signing_key();
  } catch (const CoreError&) {
    return false;  // a key nobody gave a role signs nothing; main stays diverged
  }
  const PublicKey own = public_key_of(key);
  const std::optional<std::vector<Step>> steps = own_steps(opened, *line, own);
  if (!steps) return false;

  OpenedCommit remote_commit = OpenedCommit::lookup(opened, remote, "remote main");
  OpenedTree tree = remote_commit.tree("remote main");
  // Made again on what the remote's line believes, never on its file as it stands: a change there
  // nobody may have made is not signed over by this device.
  const std::shared_ptr<const believed::State> there = believed::state_at(opened, remote);
  if (!there || !there->rooted || !there->signers->established) return false;
  std::optional<std::vector<Signer>> list = there->signers->list;
  // Every tree first, so the work tree moves before any reference does.
  std::vector<std::pair<OpenedTree, const Step*>> planned;
  for (const Step& step : *steps) {
    std::vector<Signer> next = remade(*list, step.change, own);
    if (next == *list) continue;
    const git::Id blob = git::write_blob(opened, signers_pretty(next), "trust list");
    const git::Id tree_id = tree.updated({git::TreeUpdate::upsert(kSignersFile, blob)}, "re-made trust list");
    tree = OpenedTree::lookup(opened, tree_id, "re-made trust list");
    planned.emplace_back(OpenedTree::lookup(opened, tree_id, "re-made trust list"), &step);
    *list = std::move(next);
  }
  const OpenedTree local_tree = OpenedCommit::lookup(opened, local, "local main").tree("local main");
  check_out(local_tree, OpenedTree::lookup(opened, tree.id(), "re-made trust list"));

  OpenedCommit parent = std::move(remote_commit);
  for (const auto& [step_tree, step] : planned) {
    const git::Id id =
        write_signed_commit(opened, "refs/heads/main", step_tree.id(), {parent.id()}, step->message,
                            step->author, key, nullptr, GovernanceFiles::TrustList);
    parent = OpenedCommit::lookup(opened, id, "re-made commit");
  }
  if (planned.empty()) {
    git::move_reference(repo, "refs/heads/main", remote, "pexa: fast-forward main to the company remote",
                        "move main");
    testing_hooks::crash_point();
  }
  return true;
}

}  // namespace pexa
