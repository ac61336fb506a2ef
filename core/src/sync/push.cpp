// Writing to the company remote: the push that ends every synchronisation (only new references and
// fast-forwards, never forced) and the deletion of one remote draft.
#include <cstdio>
#include <map>
#include <set>

#include "base/files.h"
#include "base/json_util.h"
#include "base/paths.h"
#include "sync/sync.h"
#include "version_control/company_transfer.h"
#include "version_control/draft_branch.h"
#include "version_control/lock_files.h"
#include "version_control/network.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/opened_objects.h"
#include "version_control/opened_repository.h"
#include "version_control/push_transfer.h"
#include "version_control/reference_moves.h"

namespace pexa {
namespace {

using namespace remote_detail;

bool is_utf8(std::string_view text) {
  try {
    (void)json::Json(std::string(text)).dump();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string quoted_list(const std::vector<std::string>& names) {
  std::string out = "[";
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += '"';
    for (char c : names[i]) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  return out + "]";
}

// The server's texts for a reference that changed there between the listing and the push.
bool lost_race(std::string_view text) {
  for (std::string_view race : {"failed to update ref", "failed to lock", "cannot lock ref", "already exists",
                                "fetch first", "non-fast-forward", "stale info"})
    if (text.find(race) != std::string_view::npos) return true;
  return false;
}

// A main that would hand the remote a root commit its main does not hold (merged in by stock git
// here, say): the company's line never takes in another history.
bool brings_new_root(const OpenedRepository& opened, const git::Id& local, const git::Id& remote) {
  // A remote main this clone never received cannot be walked; the remote refuses what does not
  // build on it anyway.
  if (!OpenedCommit::find(opened, remote)) return false;
  for (const git::Id& id : git::commits_not_in(opened, local, remote))
    if (OpenedCommit::lookup(opened, id, "read commit").parent_count() == 0) return true;
  return false;
}

}  // namespace

PushResult push(const OpenedRepository& opened, const Credential& credential,
                const std::vector<VerifiedDraftHead>& released_heads, const DraftHolds& holds,
                const std::map<std::string, git::Id>* heard, PushConnection* connected) {
  const git::RepositoryRef repo = opened.handle();
  std::optional<Origin> origin = Origin::of(repo);
  if (!origin) fail(ErrorKind::GitFailed, "no remote origin");
  NetworkOperation network(opened);
  // The push itself is never forced, so an advertisement a moment old decides nothing the remote
  // would not refuse; asking again would cost a whole advertisement of every tag.
  std::map<std::string, git::Id> asked;
  if (!heard) asked = origin->references(credential);
  const std::map<std::string, git::Id>& advertised = heard ? *heard : asked;

  std::set<std::pair<std::string, std::string>> released;
  for (const VerifiedDraftHead& h : released_heads) released.insert({h.doc_id, h.head});

  std::vector<std::string> candidates;
  if (git::reference_exists(repo, "refs/heads/main")) candidates.push_back("refs/heads/main");
  for (const std::string& name : git::local_branch_names(repo)) {
    std::string_view n(name);
    if (!is_utf8(n) || !is_draft_branch(n)) continue;
    candidates.push_back("refs/heads/" + name);
  }

  std::vector<std::string> push_list, rejected;
  std::map<std::string, git::Id> sent;  // the tip each pushed branch carries
  for (const std::string& candidate : candidates) {
    std::optional<git::Id> local = git::direct_target(opened, candidate);
    if (!local) continue;
    const bool is_main = candidate == "refs/heads/main";
    if (!is_main) {
      const std::string doc_id = candidate.substr(draft_ref("").size());
      if (released.count({doc_id, local->hex()})) continue;
      const std::string name = short_ref(candidate);
      if (holds.silent.count(name)) continue;
      if (holds.refused.count(name)) {
        rejected.push_back(name);
        continue;
      }
    }
    auto remote_ref = advertised.find(candidate);
    if (remote_ref == advertised.end()) {
      push_list.push_back(candidate);
      sent[candidate] = *local;
      continue;
    }
    if (remote_ref->second == *local) continue;
    if (is_main && brings_new_root(opened, *local, remote_ref->second)) {
      rejected.push_back("main");
      continue;
    }
    if (git::descends_from(opened, *local, remote_ref->second)) {
      push_list.push_back(candidate);
      sent[candidate] = *local;
    } else if (!is_main && !git::descends_from(opened, remote_ref->second, *local)) {
      // A remote draft that already holds this one has nothing to receive from it.
      rejected.push_back(short_ref(candidate));
    }
  }

  // One walk over the release tags' names, each held against the remote's advertisement.
  for (std::string& full : git::tag_names(repo, "release/*", "list release tags")) {
    full.insert(0, "refs/tags/");
    if (is_utf8(full) && !advertised.count(full)) push_list.push_back(std::move(full));
  }

  PushResult result;
  if (push_list.empty()) {
    result.rejected = std::move(rejected);
    return result;
  }
  const std::string line = "[pexa] sync: pushing " + std::to_string(push_list.size()) +
                           " ref(s): " + quoted_list(push_list) + "\n";
  std::fputs(line.c_str(), stderr);

  std::vector<std::string> specs;
  for (const std::string& name : push_list) specs.push_back(name + ":" + name);
  std::vector<std::string> refusals;
  std::optional<Origin> push_origin = Origin::of(repo);
  if (!push_origin) fail(ErrorKind::GitFailed, "no remote origin");
  if (std::optional<std::filesystem::path> folder = push_origin->folder()) {
    for (const std::string& refused : push_to_folder(repo, *folder, specs))
      refusals.push_back(short_ref(refused));
    // As a network push does: the remote-tracking branches show what the remote now holds, so a
    // later sync knows this computer's drafts reached it even when the remote drops them meanwhile.
    const std::set<std::string> refused(refusals.begin(), refusals.end());
    RepositoryWriteGuard guard(opened);
    std::vector<std::string> tracking_names;
    for (const auto& [name, id] : sent)
      tracking_names.push_back("refs/remotes/origin/" + name.substr(std::string_view("refs/heads/").size()));
    git::LockNote note(repo, git::common_folder(repo), tracking_names);
    for (const auto& [name, id] : sent) {
      if (refused.count(short_ref(name))) continue;
      const std::string tracking =
          "refs/remotes/origin/" + name.substr(std::string_view("refs/heads/").size());
      (void)git::try_move_reference(repo, tracking, id, "update by push");
    }
  } else {
    std::vector<std::string> texts;
    refusals = push_origin->push(specs, credential, connected, &texts);
    for (std::size_t i = 0; i < refusals.size() && i < texts.size(); ++i) {
      // A reference someone else moved or created meanwhile is a race the other fields name (a
      // draft's number taken, main moved on); any other refusal is the server's own rule.
      if (!lost_race(texts[i])) result.refused_by_server.push_back({refusals[i], utf8_lossy(texts[i])});
    }
  }

  for (std::string& refusal : refusals) rejected.push_back(std::move(refusal));
  const std::set<std::string> refused(rejected.begin(), rejected.end());
  for (const std::string& name : push_list) {
    std::string s = short_ref(name);
    if (!refused.count(s)) result.pushed.push_back(std::move(s));
  }
  result.rejected = std::move(rejected);
  return result;
}

void delete_remote_draft(const OpenedRepository& opened, std::string_view doc_id) {
  if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, "unsafe document id");
  std::optional<Credential> credential = load_credential();
  if (!credential) fail(ErrorKind::NoRemote, "no stored credential");
  std::optional<Origin> origin = Origin::of(opened.handle());
  if (!origin) fail(ErrorKind::NoRemote, "no remote origin");
  NetworkOperation network(opened);
  origin->delete_references({draft_ref(doc_id)}, *credential);

  // Only the local change needs the write lock; the push above ran without it.
  RepositoryWriteGuard guard(opened);
  git::LockNote note(opened.handle(), git::common_folder(opened.handle()),
                     {remote_draft_ref(doc_id), "packed-refs"});
  git::delete_reference_if_present(opened.handle(), remote_draft_ref(doc_id));
}

}  // namespace pexa
