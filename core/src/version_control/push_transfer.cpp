#include "version_control/push_transfer.h"

#include <git2/sys/refdb_backend.h>
#include <git2/sys/repository.h>
#include <git2/sys/transport.h>

#include <atomic>
#include <memory>
#include <optional>
#include <set>

#include "version_control/libgit2.h"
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

// libgit2's own transport for the remote's address, whose listing leaves out the remote's tags
// that the push does not send; everything else goes to it unchanged. libgit2 hides every advertised
// reference from the objects it packs, reading and peeling each tag, although the company's tags
// stand on the branches it hides anyway: a tag left out can only make the pack hold an object the
// remote has, never lack one, and the tags sent keep the remote's value as the old one.
struct TagFilteringTransport {
  git_transport parent;  // first, so libgit2's pointer is this object's
  git_transport* inner = nullptr;
  std::shared_ptr<const TagsPushed> pushed;  // set by the push before it lists
  std::vector<const git_remote_head*> listed;

  static TagFilteringTransport* of(git_transport* t) { return reinterpret_cast<TagFilteringTransport*>(t); }

  static int connect(git_transport* t, const char* url, int direction, const git_remote_connect_options* o) {
    return of(t)->inner->connect(of(t)->inner, url, direction, o);
  }
  static int set_connect_opts(git_transport* t, const git_remote_connect_options* o) {
    return of(t)->inner->set_connect_opts(of(t)->inner, o);
  }
  static int capabilities(unsigned int* out, git_transport* t) {
    return of(t)->inner->capabilities(out, of(t)->inner);
  }
  static int ls(const git_remote_head*** out, size_t* size, git_transport* t) {
    TagFilteringTransport* self = of(t);
    const git_remote_head** heads = nullptr;
    size_t count = 0;
    if (int rc = self->inner->ls(&heads, &count, self->inner); rc < 0) return rc;
    self->listed.clear();
    constexpr std::string_view kTags = "refs/tags/";
    for (size_t i = 0; i < count; ++i) {
      const std::string_view name = heads[i]->name ? heads[i]->name : "";
      if (name.substr(0, kTags.size()) == kTags && !self->pushed->names.count(std::string(name))) continue;
      self->listed.push_back(heads[i]);
    }
    *out = self->listed.data();
    *size = self->listed.size();
    return 0;
  }
  static int push(git_transport* t, git_push* p) { return of(t)->inner->push(of(t)->inner, p); }
  static int negotiate_fetch(git_transport* t, git_repository* repo, const git_remote_head* const* refs,
                             size_t count) {
    return of(t)->inner->negotiate_fetch(of(t)->inner, repo, refs, count);
  }
  static int download_pack(git_transport* t, git_repository* repo, git_indexer_progress* stats) {
    return of(t)->inner->download_pack(of(t)->inner, repo, stats);
  }
  static int is_connected(git_transport* t) { return of(t)->inner->is_connected(of(t)->inner); }
  static void cancel(git_transport* t) { of(t)->inner->cancel(of(t)->inner); }
  static int close(git_transport* t) { return of(t)->inner->close(of(t)->inner); }
  static void free(git_transport* t) {
    TagFilteringTransport* self = of(t);
    self->inner->free(self->inner);
    delete self;
  }
};

// libgit2's pack writer looks every tag of the repository up by name to order what it writes
// (each lookup a stat of packed-refs), whatever the push sends. The push runs on a repository
// handle of its own whose full listing of references leaves the tags out; a listing of a pattern,
// every lookup and every write go to git's own files as ever.
struct UntaggedListing {
  git_reference_iterator parent;  // first, so libgit2's pointer is this object's
  git_reference_iterator* inner = nullptr;

  static UntaggedListing* of(git_reference_iterator* it) { return reinterpret_cast<UntaggedListing*>(it); }
  static bool tag(const char* name) { return std::string_view(name).substr(0, 10) == "refs/tags/"; }

  static int next(git_reference** out, git_reference_iterator* it) {
    UntaggedListing* self = of(it);
    self->inner->db = self->parent.db;  // libgit2's own iterator finds its files through it
    for (;;) {
      if (int rc = self->inner->next(out, self->inner); rc != 0) return rc;
      if (!tag(git_reference_name(*out))) return 0;
      git_reference_free(*out);
      *out = nullptr;
    }
  }
  static int next_name(const char** out, git_reference_iterator* it) {
    UntaggedListing* self = of(it);
    self->inner->db = self->parent.db;
    for (;;) {
      if (int rc = self->inner->next_name(out, self->inner); rc != 0) return rc;
      if (!tag(*out)) return 0;
    }
  }
  static void free(git_reference_iterator* it) {
    UntaggedListing* self = of(it);
    self->inner->free(self->inner);
    delete self;
  }
};

// The iterator of git's own file backend, the same function for every repository.
using IteratorFunction = int (*)(git_reference_iterator**, git_refdb_backend*, const char*);
std::atomic<IteratorFunction> files_iterator{nullptr};

int untagged_iterator(git_reference_iterator** out, git_refdb_backend* backend, const char* glob) {
  const IteratorFunction files = files_iterator.load();
  if (glob) return files(out, backend, glob);
  auto self = std::make_unique<UntaggedListing>();
  if (int rc = files(&self->inner, backend, glob); rc < 0) return rc;
  self->parent.next = UntaggedListing::next;
  self->parent.next_name = UntaggedListing::next_name;
  self->parent.free = UntaggedListing::free;
  *out = &self.release()->parent;
  return 0;
}

// Makes the references of `repo` (a handle of the push alone) list without tags when no pattern
// is given.
void list_without_tags(git_repository* repo) {
  git_refdb_backend* backend = nullptr;
  git::check(git_refdb_backend_fs(&backend, repo), "push references");
  files_iterator.store(backend->iterator);
  backend->iterator = untagged_iterator;
  git_refdb* raw = nullptr;
  if (git_refdb_new(&raw, repo) < 0) {
    backend->free(backend);
    git::check(-1, "push references");
  }
  std::unique_ptr<git_refdb, git::Deleter<git_refdb, git_refdb_free>> refdb(raw);
  if (git_refdb_set_backend(refdb.get(), backend) < 0) {
    backend->free(backend);
    git::check(-1, "push references");
  }
  git::check(git_repository_set_refdb(repo, refdb.get()), "push references");
}

struct PushPayload : CredentialPayload {
  std::shared_ptr<const TagsPushed> pushed;
  std::vector<std::string> refusals;
  std::vector<std::string> texts;  // the remote's text of each refusal
};

// git_transport_cb over a PushPayload.
int tag_filtering_transport(git_transport** out, git_remote* owner, void* param) {
  const char* url = git_remote_pushurl(owner) ? git_remote_pushurl(owner) : git_remote_url(owner);
  git_transport* inner = nullptr;
  if (int rc = git_transport_new(&inner, owner, url); rc < 0) return rc;
  auto self = std::make_unique<TagFilteringTransport>();
  git_transport_init(&self->parent, GIT_TRANSPORT_VERSION);
  self->inner = inner;
  self->pushed = static_cast<PushPayload*>(static_cast<CredentialPayload*>(param))->pushed;
  self->parent.connect = TagFilteringTransport::connect;
  self->parent.set_connect_opts = TagFilteringTransport::set_connect_opts;
  self->parent.capabilities = TagFilteringTransport::capabilities;
  self->parent.ls = TagFilteringTransport::ls;
  self->parent.push = TagFilteringTransport::push;
  self->parent.negotiate_fetch = TagFilteringTransport::negotiate_fetch;
  self->parent.download_pack = TagFilteringTransport::download_pack;
  self->parent.is_connected = TagFilteringTransport::is_connected;
  self->parent.cancel = TagFilteringTransport::cancel;
  self->parent.close = TagFilteringTransport::close;
  self->parent.free = TagFilteringTransport::free;
  *out = &self.release()->parent;
  return 0;
}

int push_update_reference(const char* refname, const char* status, void* data) {
  auto* payload = static_cast<PushPayload*>(static_cast<CredentialPayload*>(data));
  if (status && refname) {
    payload->refusals.push_back(short_ref(refname));
    payload->texts.emplace_back(status);
  }
  return 0;
}

// Connects `remote` in `direction` with the credential in `payload`, through no proxy; `filtered`
// (with a PushPayload) over the transport that lists only the tags pushed.
void connect_to(git_remote* remote, git_direction direction, CredentialPayload& payload,
                bool filtered = false) {
  git_remote_callbacks callbacks;
  git_remote_init_callbacks(&callbacks, GIT_REMOTE_CALLBACKS_VERSION);
  callbacks.credentials = credential_callback;
  if (filtered) callbacks.transport = tag_filtering_transport;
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

std::map<std::string, git::Id> Origin::references(const Credential& credential) const {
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
  std::map<std::string, git::Id> out;
  for (size_t i = 0; i < count; ++i) out[heads[i]->name] = heads[i]->oid;
  git_remote_disconnect(remote);
  return out;
}

std::vector<std::string> Origin::push(const std::vector<std::string>& refspecs, const Credential& credential,
                                      PushConnection* connected, std::vector<std::string>* texts) const {
  RefspecList specs(refspecs);
  // The tags this push sends, for the listing of whichever transport carries it.
  std::shared_ptr<TagsPushed> pushed = connected ? connected->pushed_ : pushed_;
  pushed->names.clear();
  for (const std::string& spec : refspecs) {
    const std::size_t colon = spec.find(':');
    pushed->names.insert(colon == std::string::npos ? spec : spec.substr(colon + 1));
  }
  PushPayload payload;
  payload.credential = &credential;
  payload.pushed = pushed;
  git_push_options options;
  git_push_options_init(&options, GIT_PUSH_OPTIONS_VERSION);
  options.callbacks.credentials = credential_callback;
  options.callbacks.transport = tag_filtering_transport;
  options.callbacks.push_update_reference = push_update_reference;
  options.callbacks.payload = static_cast<CredentialPayload*>(&payload);
  // A connection opened ahead already holds the remote's advertisement; libgit2 reuses it.
  // Without one, the push runs on a handle of its own.
  git::Repository own;
  git::Remote own_remote;
  if (!connected) {
    git_repository* raw = nullptr;
    git::check(git_repository_open_ext(&raw, git_repository_path(git_remote_owner(remote_.get())),
                                       GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr),
               "open the repository again");
    own.reset(raw);
    list_without_tags(own.get());
    own_remote = lookup_origin(own.get());
    if (!own_remote) fail(ErrorKind::GitFailed, "no remote origin");
  }
  git_remote* over = connected ? connected->remote_.get() : own_remote.get();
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

namespace {

Credential stored_credential() {
  std::optional<Credential> credential = load_credential();
  if (!credential) fail(ErrorKind::NoRemote, "no stored credential");
  return std::move(*credential);
}

}  // namespace

PushConnection::PushConnection(OpenedRepository repo)
    : PushConnection(std::move(repo), stored_credential()) {}

PushConnection::PushConnection(OpenedRepository repo, Credential credential)
    : credential_(std::move(credential)), repo_(std::move(repo)) {
  list_without_tags(repo_.handle());
  remote_ = lookup_origin(repo_.handle());
  if (!remote_) fail(ErrorKind::NoRemote, "no remote origin");
  // A folder remote is written without a connection.
  if (!local_remote_folder(remote_.get())) {
    NetworkOperation network(repo_);
    PushPayload payload;
    payload.credential = &credential_;
    payload.pushed = pushed_;
    connect_to(remote_.get(), GIT_DIRECTION_PUSH, payload, true);
  }
}

PushConnection::~PushConnection() = default;

}  // namespace pexa
