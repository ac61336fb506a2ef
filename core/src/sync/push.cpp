// Writing to the company remote: the push that ends every synchronisation (only new references and
// fast-forwards, never forced) and the deletion of one remote draft.
#include <cstdio>
#include <map>
#include <set>

#include "base/json_util.h"
#include "base/paths.h"
#include "sync/sync.h"
#include "version_control/draft_branch.h"
#include "version_control/local_transfer.h"
#include "version_control/network.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/transport.h"

namespace pexa {
namespace {

using namespace remote_detail;

// git_strarray over owned texts.
class RefspecList {
 public:
  void add(std::string spec) { texts_.push_back(std::move(spec)); }
  bool empty() const { return texts_.empty(); }
  git_strarray* get() {
    pointers_.clear();
    for (std::string& t : texts_) pointers_.push_back(t.data());
    array_ = {pointers_.data(), pointers_.size()};
    return &array_;
  }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
  git_strarray array_{nullptr, 0};
};

struct PushPayload : CredentialPayload {
  std::vector<std::string> refusals;
};

int push_update_reference(const char* refname, const char* status, void* data) {
  auto* payload = static_cast<PushPayload*>(static_cast<CredentialPayload*>(data));
  if (status && refname) payload->refusals.push_back(short_ref(refname));
  return 0;
}

bool is_utf8(std::string_view text) {
  try {
    (void)json::Json(std::string(text)).dump();
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Connects `remote` in `direction` with the credential in `payload`, through no proxy.
void connect_to(git_remote* remote, git_direction direction, CredentialPayload& payload) {
  git_remote_callbacks callbacks = GIT_REMOTE_CALLBACKS_INIT;
  callbacks.credentials = credential_callback;
  callbacks.payload = &payload;
  git_proxy_options proxy = GIT_PROXY_OPTIONS_INIT;
  proxy.type = GIT_PROXY_NONE;
  if (int rc = git_remote_connect(remote, direction, &callbacks, &proxy, nullptr); rc < 0)
    fail_remote("connect", rc, payload);
}

// Every reference the remote advertises, over a connection of its own.
std::map<std::string, git_oid> list_remote_refs(git_remote* remote, const Credential& credential) {
  if (std::optional<std::filesystem::path> folder = local_remote_folder(remote))
    return local_remote_refs(*folder);
  CredentialPayload payload{&credential};
  connect_to(remote, GIT_DIRECTION_FETCH, payload);
  const git_remote_head** heads = nullptr;
  size_t count = 0;
  const int rc = git_remote_ls(&heads, &count, remote);
  if (rc < 0) {
    GitFailure failure = capture_failure(rc);
    git_remote_disconnect(remote);
    throw remote_failed("list", failure);
  }
  std::map<std::string, git_oid> out;
  for (size_t i = 0; i < count; ++i) out[heads[i]->name] = heads[i]->oid;
  git_remote_disconnect(remote);
  return out;
}

std::optional<git_oid> direct_target(git_repository* repo, const std::string& name) {
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo, name.c_str()) < 0) return std::nullopt;
  git::Reference ref(raw);
  if (git_reference_type(ref.get()) != GIT_REFERENCE_DIRECT) return std::nullopt;
  const git_oid* oid = git_reference_target(ref.get());
  if (!oid) return std::nullopt;
  return *oid;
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

}  // namespace

PushConnection::PushConnection(const std::filesystem::path& repo_path) {
  std::optional<Credential> credential = load_credential();
  if (!credential) fail(ErrorKind::NoRemote, "no stored credential");
  credential_ = std::move(*credential);
  git::Repository repo = discover_for_remote(repo_path);
  git::Remote remote = lookup_origin(repo.get());
  if (!remote) fail(ErrorKind::NoRemote, "no remote origin");
  // A folder remote is written without a connection.
  if (!local_remote_folder(remote.get())) {
    NetworkOperation network(repo_path);
    CredentialPayload payload{&credential_};
    connect_to(remote.get(), GIT_DIRECTION_PUSH, payload);
  }
  repo_ = repo.release();
  remote_ = remote.release();
}

PushConnection::~PushConnection() {
  git_remote_free(remote_);
  git_repository_free(repo_);
}

PushResult push(git_repository* repo, const Credential& credential,
                const std::vector<VerifiedDraftHead>& released_heads, const DraftHolds& holds,
                const std::map<std::string, git_oid>* heard, PushConnection* connected) {
  git::Remote remote = lookup_origin(repo);
  if (!remote) fail(ErrorKind::GitFailed, "no remote origin");
  const char* workdir = git_repository_workdir(repo);
  NetworkOperation network(workdir ? workdir : git_repository_path(repo));
  // The push itself is never forced, so an advertisement a moment old decides nothing the remote
  // would not refuse; asking again would cost a whole advertisement of every tag.
  const std::map<std::string, git_oid> advertised =
      heard ? *heard : list_remote_refs(remote.get(), credential);

  std::set<std::pair<std::string, std::string>> released;
  for (const VerifiedDraftHead& h : released_heads) released.insert({h.doc_id, h.head});

  std::vector<std::string> candidates;
  {
    git_reference* raw_main = nullptr;
    if (git_reference_lookup(&raw_main, repo, "refs/heads/main") == 0) {
      git::Reference main_ref(raw_main);
      candidates.push_back("refs/heads/main");
    }
  }
  {
    git_branch_iterator* raw_iter = nullptr;
    git::check(git_branch_iterator_new(&raw_iter, repo, GIT_BRANCH_LOCAL), "list branches");
    git::BranchIterator iter(raw_iter);
    git_reference* raw_ref = nullptr;
    git_branch_t type;
    int rc;
    while ((rc = git_branch_next(&raw_ref, &type, iter.get())) == 0) {
      git::Reference ref(raw_ref);
      const char* name = nullptr;
      git::check(git_branch_name(&name, ref.get()), "branch name");
      std::string_view n(name);
      if (!is_utf8(n) || !is_draft_branch(n)) continue;
      candidates.push_back("refs/heads/" + std::string(n));
    }
    if (rc != GIT_ITEROVER) git::check(rc, "list branches");
  }

  std::vector<std::string> push_list, rejected;
  std::map<std::string, git_oid> sent;  // the tip each pushed branch carries
  for (const std::string& candidate : candidates) {
    std::optional<git_oid> local = direct_target(repo, candidate);
    if (!local) continue;
    const bool is_main = candidate == "refs/heads/main";
    if (!is_main) {
      const std::string doc_id = candidate.substr(draft_ref("").size());
      if (released.count({doc_id, git::oid_hex(*local)})) continue;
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
    if (git_oid_equal(&remote_ref->second, &*local)) continue;
    if (git_graph_descendant_of(repo, &*local, &remote_ref->second) == 1) {
      push_list.push_back(candidate);
      sent[candidate] = *local;
    } else if (!is_main && git_graph_descendant_of(repo, &remote_ref->second, &*local) != 1) {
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

  RefspecList specs;
  for (const std::string& name : push_list) specs.add(name + ":" + name);
  PushPayload payload;
  payload.credential = &credential;
  git_push_options options = GIT_PUSH_OPTIONS_INIT;
  options.callbacks.credentials = credential_callback;
  options.callbacks.push_update_reference = push_update_reference;
  options.callbacks.payload = static_cast<CredentialPayload*>(&payload);
  git::Remote push_remote = lookup_origin(repo);
  if (!push_remote) fail(ErrorKind::GitFailed, "no remote origin");
  if (std::optional<std::filesystem::path> folder = local_remote_folder(push_remote.get())) {
    std::vector<std::string> texts;
    for (const std::string& name : push_list) texts.push_back(name + ":" + name);
    for (const std::string& refused : local_push(repo, *folder, texts))
      payload.refusals.push_back(short_ref(refused));
    // As a network push does: the remote-tracking branches show what the remote now holds, so a
    // later sync knows this computer's drafts reached it even when the remote drops them meanwhile.
    const std::set<std::string> refused(payload.refusals.begin(), payload.refusals.end());
    RepositoryWriteGuard guard(workdir ? workdir : git_repository_path(repo));
    for (const auto& [name, id] : sent) {
      if (refused.count(short_ref(name))) continue;
      const std::string tracking =
          "refs/remotes/origin/" + name.substr(std::string_view("refs/heads/").size());
      git_reference* raw = nullptr;
      if (git_reference_create(&raw, repo, tracking.c_str(), &id, 1, "update by push") == 0)
        git::Reference noted(raw);
    }
  } else {
    // A connection opened ahead already holds the remote's advertisement; libgit2 reuses it.
    git_remote* over = connected ? connected->remote() : push_remote.get();
    int rc = git_remote_push(over, specs.get(), &options);
    if (rc < 0) fail_remote("push", rc, payload);
  }

  for (std::string& refusal : payload.refusals) rejected.push_back(std::move(refusal));
  const std::set<std::string> refused(rejected.begin(), rejected.end());
  for (const std::string& name : push_list) {
    std::string s = short_ref(name);
    if (!refused.count(s)) result.pushed.push_back(std::move(s));
  }
  result.rejected = std::move(rejected);
  return result;
}

void delete_remote_draft(const std::filesystem::path& repo_path, std::string_view doc_id) {
  if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, "unsafe document id");
  std::optional<Credential> credential = load_credential();
  if (!credential) fail(ErrorKind::NoRemote, "no stored credential");
  git::Repository repo = discover_for_remote(repo_path);
  if (!lookup_origin(repo.get())) fail(ErrorKind::NoRemote, "no remote origin");

  CredentialPayload payload{&*credential};
  git_push_options options = GIT_PUSH_OPTIONS_INIT;
  options.callbacks.credentials = credential_callback;
  options.callbacks.payload = &payload;
  git::Remote remote = lookup_origin(repo.get());
  if (!remote) fail(ErrorKind::GitFailed, "no remote origin");
  NetworkOperation network(repo_path);
  RefspecList specs;
  specs.add(":" + draft_ref(doc_id));
  int rc = git_remote_push(remote.get(), specs.get(), &options);
  if (rc < 0) fail_remote("push", rc, payload);

  // Only the local change needs the write lock; the push above ran without it.
  RepositoryWriteGuard guard(repo_path);
  git_reference* raw = nullptr;
  if (git_reference_lookup(&raw, repo.get(), remote_draft_ref(doc_id).c_str()) == 0) {
    git::Reference tracking(raw);
    (void)git_reference_delete(tracking.get());
  }
}

}  // namespace pexa
