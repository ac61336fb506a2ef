#include "version_control/push_transfer.h"

#include <optional>

#include "version_control/local_transfer.h"
#include "version_control/lock_files.h"
#include "version_control/network.h"
#include "version_control/transport.h"

namespace pexa {
namespace {

using namespace remote_detail;

// git_strarray over owned texts.
class RefspecList {
 public:
  explicit RefspecList(const std::vector<std::string>& texts) : texts_(texts) {
    for (std::string& t : texts_) pointers_.push_back(t.data());
    array_ = {pointers_.data(), pointers_.size()};
  }
  git_strarray* get() { return &array_; }

 private:
  std::vector<std::string> texts_;
  std::vector<char*> pointers_;
  git_strarray array_{nullptr, 0};
};

struct PushPayload : CredentialPayload {
  std::vector<std::string> refusals;
  std::vector<std::string> texts;  // the remote's text of each refusal
};

int push_update_reference(const char* refname, const char* status, void* data) {
  auto* payload = static_cast<PushPayload*>(static_cast<CredentialPayload*>(data));
  if (status && refname) {
    payload->refusals.push_back(short_ref(refname));
    payload->texts.emplace_back(status);
  }
  return 0;
}

// Connects `remote` in `direction` with the credential in `payload`, through no proxy.
void connect_to(git_remote* remote, git_direction direction, CredentialPayload& payload) {
  git_remote_callbacks callbacks;
  git_remote_init_callbacks(&callbacks, GIT_REMOTE_CALLBACKS_VERSION);
  callbacks.credentials = credential_callback;
  callbacks.payload = &payload;
  git_proxy_options proxy;
  git_proxy_options_init(&proxy, GIT_PROXY_OPTIONS_VERSION);
  proxy.type = GIT_PROXY_NONE;
  if (int rc = git_remote_connect(remote, direction, &callbacks, &proxy, nullptr); rc < 0)
    fail_remote("connect", rc, payload);
}

// The notes of the lock files a push takes: here, the remote-tracking branches libgit2 moves after
// it; in a folder remote, the pushed references themselves.
class PushNotes {
 public:
  PushNotes(git_remote* remote, const std::vector<std::string>& refspecs) {
    git_repository* repo = git_remote_owner(remote);
    if (!repo) return;
    std::vector<std::string> here, there;
    for (const std::string& spec : refspecs) {
      const std::size_t colon = spec.find(':');
      const std::string dst = colon == std::string::npos ? spec : spec.substr(colon + 1);
      there.push_back(dst);
      if (dst.rfind("refs/heads/", 0) == 0) here.push_back("refs/remotes/origin/" + dst.substr(11));
    }
    here.emplace_back("packed-refs");
    there.emplace_back("packed-refs");
    here_.emplace(repo, git_repository_commondir(repo), here);
    if (std::optional<std::filesystem::path> folder = local_remote_folder(remote)) {
      git_repository* raw = nullptr;
      if (git_repository_open_ext(&raw, folder->c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) == 0) {
        const std::filesystem::path common = git_repository_commondir(raw);
        git_repository_free(raw);
        there_.emplace(repo, common, there);
      }
    }
  }

 private:
  std::optional<git::LockNote> here_, there_;
};

// A push that asks for no per-reference answer: libgit2's code.
int push_unwatched(git_remote* remote, const std::vector<std::string>& refspecs, CredentialPayload& payload) {
  PushNotes notes(remote, refspecs);
  RefspecList specs(refspecs);
  git_push_options options;
  git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
  options.callbacks.credentials = credential_callback;
  options.callbacks.payload = &payload;
  return git_remote_push(remote, specs.get(), &options);
}

// The push of one replaced branch: the remote's value the negotiation found, and the remote's
// answer for the branch.
struct ReplacePayload : CredentialPayload {
  std::string name;
  git_oid expected{};
  bool moved = false;
  std::optional<std::string> refusal;
};

// libgit2 hands over what the remote advertised for each reference just before it sends the
// pack: the replacement goes ahead only over the value the administrator saw.
int replace_negotiation(const git_push_update** updates, size_t len, void* data) {
  auto* payload = static_cast<ReplacePayload*>(static_cast<CredentialPayload*>(data));
  for (size_t i = 0; i < len; ++i) {
    const git_push_update* u = updates[i];
    if (!u->dst_refname || payload->name != u->dst_refname) continue;
    if (!git_oid_equal(&u->src, &payload->expected)) {
      payload->moved = true;
      return GIT_EUSER;
    }
  }
  return 0;
}

int replace_update_reference(const char* refname, const char* status, void* data) {
  auto* payload = static_cast<ReplacePayload*>(static_cast<CredentialPayload*>(data));
  if (status && refname && payload->name == refname) payload->refusal = status;
  return 0;
}

std::vector<std::string> deletions(const std::vector<std::string>& full_names) {
  std::vector<std::string> texts;
  texts.reserve(full_names.size());
  for (const std::string& name : full_names) texts.push_back(":" + name);
  return texts;
}

}  // namespace

std::optional<Origin> Origin::of(git_repository* repo) {
  git::Remote remote = lookup_origin(repo);
  if (!remote) return std::nullopt;
  return Origin(std::move(remote));
}

std::optional<std::filesystem::path> Origin::folder() const { return local_remote_folder(remote_.get()); }

std::map<std::string, git_oid> Origin::references(const Credential& credential) const {
  if (std::optional<std::filesystem::path> local = folder()) return local_remote_refs(*local);
  git_remote* remote = remote_.get();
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

std::vector<std::string> Origin::push(const std::vector<std::string>& refspecs, const Credential& credential,
                                      PushConnection* connected, std::vector<std::string>* texts) const {
  RefspecList specs(refspecs);
  PushPayload payload;
  payload.credential = &credential;
  git_push_options options;
  git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
  options.callbacks.credentials = credential_callback;
  options.callbacks.push_update_reference = push_update_reference;
  options.callbacks.payload = static_cast<CredentialPayload*>(&payload);
  // A connection opened ahead already holds the remote's advertisement; libgit2 reuses it.
  git_remote* over = connected ? connected->remote_.get() : remote_.get();
  PushNotes notes(over, refspecs);
  int rc = git_remote_push(over, specs.get(), &options);
  if (rc < 0) fail_remote("push", rc, payload);
  if (texts) *texts = std::move(payload.texts);
  return std::move(payload.refusals);
}

void Origin::replace_branch(git_repository* repo, const std::string& name, const git_oid& id,
                            const git_oid& expected, const Credential& credential) const {
  if (std::optional<std::filesystem::path> local = folder()) {
    if (!local_replace(repo, *local, name, id, expected))
      fail(ErrorKind::RemoteMainMoved, "the remote's branch moved since it was fetched");
    return;
  }
  RefspecList specs({"+" + name + ":" + name});
  ReplacePayload payload;
  payload.credential = &credential;
  payload.name = name;
  payload.expected = expected;
  git_push_options options;
  git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
  options.callbacks.credentials = credential_callback;
  options.callbacks.push_negotiation = replace_negotiation;
  options.callbacks.push_update_reference = replace_update_reference;
  options.callbacks.payload = static_cast<CredentialPayload*>(&payload);
  const int rc = git_remote_push(remote_.get(), specs.get(), &options);
  if (payload.moved) fail(ErrorKind::RemoteMainMoved, "the remote's branch moved since it was fetched");
  if (rc < 0) fail_remote("push", rc, payload);
  if (payload.refusal) fail(ErrorKind::RemoteForbidsReplace, "the remote refused: " + *payload.refusal);
}

void Origin::delete_references(const std::vector<std::string>& full_names,
                               const Credential& credential) const {
  CredentialPayload payload{&credential};
  int rc = push_unwatched(remote_.get(), deletions(full_names), payload);
  if (rc < 0) fail_remote("push", rc, payload);
}

std::optional<std::string> Origin::try_delete_references(const std::vector<std::string>& full_names,
                                                         const Credential& credential) const {
  CredentialPayload payload{&credential};
  int rc = push_unwatched(remote_.get(), deletions(full_names), payload);
  if (rc >= 0) return std::nullopt;
  std::string message = capture_failure(rc).message;
  if (message.empty() && payload.refused) message = "the remote refused the stored credential";
  return message;
}

PushConnection::PushConnection(OpenedRepository repo) : repo_(std::move(repo)) {
  std::optional<Credential> credential = load_credential();
  if (!credential) fail(ErrorKind::NoRemote, "no stored credential");
  credential_ = std::move(*credential);
  remote_ = lookup_origin(repo_.handle());
  if (!remote_) fail(ErrorKind::NoRemote, "no remote origin");
  // A folder remote is written without a connection.
  if (!local_remote_folder(remote_.get())) {
    NetworkOperation network(repo_);
    CredentialPayload payload{&credential_};
    connect_to(remote_.get(), GIT_DIRECTION_PUSH, payload);
  }
}

PushConnection::~PushConnection() = default;

}  // namespace pexa
