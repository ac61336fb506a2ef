/*
 * Brings the company remote's branches and release tags into a repository, either straight from a
 * folder or over one network connection. A network fetch reads the advertisement, downloads
 * through a second repository handle that lists branch heads alone, has the received objects
 * judged, and moves references last. That handle stands on a small reference backend built here,
 * which lists a snapshot and refuses writes. Judging, checking, keeping and moving must follow in
 * this order, so that a failure before the last step leaves the references where they were.
 */
#include "version_control/fetch.h"

#include <fnmatch.h>
#include <git2/sys/refdb_backend.h>
#include <git2/sys/refs.h>
#include <git2/sys/repository.h>

#include <new>
#include <string_view>

#include "version_control/libgit2.h"
#include "version_control/reference_moves.h"
#include "version_control/remote.h"

namespace pexa::remote_detail {
namespace {

constexpr std::string_view kBranches = "refs/heads/";
constexpr std::string_view kTracking = "refs/remotes/origin/";
constexpr std::string_view kTags = "refs/tags/";
constexpr std::string_view kReleaseTags = "refs/tags/release/";
constexpr std::string_view kPeeledSuffix = "^{}";

// The references of a heads-only view: a snapshot of the repository's branches and
// remote-tracking branches, taken when the view is made. Lookups of any other name go to the
// repository itself, so the view answers every name as the repository does and lists only these.
struct HeadsBackend {
  // Must stay the first member: backend_of casts the pointer libgit2 hands back to the whole
  // struct.
  git_refdb_backend parent;
  git_repository* repo;  // the repository the view stands beside
  // Iterators hold pointers into this vector, so it must not change once new_heads_backend has
  // filled it.
  std::vector<std::pair<std::string, git_oid>> heads;
};

// One walk over the heads that matched its glob. `parent` comes first for the same cast as in
// HeadsBackend, and both ways of stepping advance the one `next`.
struct HeadsIterator {
  git_reference_iterator parent;
  std::vector<const std::pair<std::string, git_oid>*> listed;
  std::size_t next = 0;
};

HeadsBackend* backend_of(git_refdb_backend* b) { return reinterpret_cast<HeadsBackend*>(b); }

int read_only(git_refdb_backend*) {
  git_error_set_str(GIT_ERROR_REFERENCE, "the heads-only view writes no references");
  return -1;
}

// A head is answered from the snapshot, even if the repository has moved it since. Other names,
// symbolic references among them, are read from the repository and copied into a fresh reference,
// which the caller owns.
int heads_lookup(git_reference** out, git_refdb_backend* b, const char* name) {
  HeadsBackend* self = backend_of(b);
  for (const auto& [head, id] : self->heads) {
    if (head != name) continue;
    *out = git_reference__alloc(name, &id, nullptr);
    return *out ? 0 : -1;
  }
  git_reference* raw = nullptr;
  if (int rc = git_reference_lookup(&raw, self->repo, name); rc < 0) return rc;
  git::Reference found(raw);
  *out = git_reference_type(raw) == GIT_REFERENCE_SYMBOLIC
             ? git_reference__alloc_symbolic(name, git_reference_symbolic_target(raw))
             : git_reference__alloc(name, git_reference_target(raw), git_reference_target_peel(raw));
  return *out ? 0 : -1;
}

// Goes through heads_lookup so that both agree on what exists. Not found is an answer here, so its
// error message is cleared; other failures are passed on.
int heads_exists(int* exists, git_refdb_backend* b, const char* name) {
  git_reference* ref = nullptr;
  const int rc = heads_lookup(&ref, b, name);
  git_reference_free(ref);
  if (rc < 0 && rc != GIT_ENOTFOUND) return rc;
  *exists = rc == 0;
  git_error_clear();
  return 0;
}

int iterator_next(git_reference** out, git_reference_iterator* it) {
  auto* self = reinterpret_cast<HeadsIterator*>(it);
  if (self->next == self->listed.size()) return GIT_ITEROVER;
  const auto& [name, id] = *self->listed[self->next++];
  *out = git_reference__alloc(name.c_str(), &id, nullptr);
  return *out ? 0 : -1;
}

int iterator_next_name(const char** out, git_reference_iterator* it) {
  auto* self = reinterpret_cast<HeadsIterator*>(it);
  if (self->next == self->listed.size()) return GIT_ITEROVER;
  *out = self->listed[self->next++]->first.c_str();
  return 0;
}

void iterator_free(git_reference_iterator* it) { delete reinterpret_cast<HeadsIterator*>(it); }

int heads_iterator(git_reference_iterator** out, git_refdb_backend* b, const char* glob) {
  auto* it = new (std::nothrow) HeadsIterator{};
  if (!it) return -1;
  it->parent.next = iterator_next;
  it->parent.next_name = iterator_next_name;
  it->parent.free = iterator_free;
  // libgit2's glob lets "*" match "/" too, as fnmatch does without FNM_PATHNAME.
  for (const auto& head : backend_of(b)->heads)
    if (!glob || ::fnmatch(glob, head.first.c_str(), 0) == 0) it->listed.push_back(&head);
  *out = &it->parent;
  return 0;
}

void heads_free(git_refdb_backend* b) { delete backend_of(b); }

// Takes the snapshot and fills the backend's table of callbacks. Symbolic references, such as
// refs/remotes/origin/HEAD, are left out of the snapshot; heads_lookup finds them in the
// repository instead.
git_refdb_backend* new_heads_backend(git_repository* repo) {
  auto* self = new HeadsBackend{};
  git_refdb_init_backend(&self->parent, GIT_REFDB_BACKEND_VERSION);
  self->repo = repo;
  for (const char* glob : {"refs/heads/*", "refs/remotes/*"}) {
    git_reference_iterator* raw = nullptr;
    if (git_reference_iterator_glob_new(&raw, repo, glob) < 0) continue;
    git::ReferenceIterator iter(raw);
    git_reference* raw_ref = nullptr;
    while (git_reference_next(&raw_ref, iter.get()) == 0) {
      git::Reference ref(raw_ref);
      if (git_reference_type(ref.get()) == GIT_REFERENCE_DIRECT)
        self->heads.emplace_back(git_reference_name(ref.get()), *git_reference_target(ref.get()));
    }
  }
  git_refdb_backend& p = self->parent;
  p.exists = heads_exists;
  p.lookup = heads_lookup;
  p.iterator = heads_iterator;
  // Callbacks that would change a reference or its log fail through read_only. compress answers
  // success without doing anything, and has_log answers no.
  p.write = [](git_refdb_backend* b, const git_reference*, int, const git_signature*, const char*,
               const git_oid*, const char*) { return read_only(b); };
  p.rename = [](git_reference**, git_refdb_backend* b, const char*, const char*, int, const git_signature*,
                const char*) { return read_only(b); };
  p.del = [](git_refdb_backend* b, const char*, const git_oid*, const char*) { return read_only(b); };
  p.compress = [](git_refdb_backend*) { return 0; };
  p.has_log = [](git_refdb_backend*, const char*) { return 0; };
  p.ensure_log = [](git_refdb_backend* b, const char*) { return read_only(b); };
  p.free = heads_free;
  p.reflog_read = [](git_reflog**, git_refdb_backend* b, const char*) { return read_only(b); };
  p.reflog_write = [](git_refdb_backend* b, git_reflog*) { return read_only(b); };
  p.reflog_rename = [](git_refdb_backend* b, const char*, const char*) { return read_only(b); };
  p.reflog_delete = [](git_refdb_backend* b, const char*) { return read_only(b); };
  p.lock = [](void**, git_refdb_backend* b, const char*) { return read_only(b); };
  p.unlock = [](git_refdb_backend* b, void*, int, int, const git_reference*, const git_signature*,
                const char*) { return read_only(b); };
  return &self->parent;
}

std::string reflog_of(git_remote* remote) {
  const char* url = git_remote_url(remote);
  return "fetch " + redact_urls(url ? url : "");
}

}  // namespace

git_repository* heads_only_view(git_repository* repo) {
  git_repository* raw = nullptr;
  // Opened by its exact git folder with no search upwards, so both handles read the same object
  // store.
  git::check(git_repository_open_ext(&raw, git_repository_path(repo), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr),
             "open the repository again");
  git::Repository view(raw);
  git_refdb* raw_refdb = nullptr;
  git::check(git_refdb_new(&raw_refdb, view.get()), "reference view");
  std::unique_ptr<git_refdb, git::Deleter<git_refdb, git_refdb_free>> refdb(raw_refdb);
  git_refdb_backend* backend = nullptr;
  try {
    backend = new_heads_backend(repo);
  } catch (const std::bad_alloc&) {
    fail(ErrorKind::GitFailed, "reference view: out of memory");
  }
  // On success the refdb owns the backend and frees it through heads_free; on failure it is still
  // ours to free.
  if (git_refdb_set_backend(refdb.get(), backend) < 0) {
    backend->free(backend);
    git::check(-1, "reference view");
  }
  // The repository takes its own reference on the refdb, so the local handle may drop its one at
  // the end.
  git::check(git_repository_set_refdb(view.get(), refdb.get()), "reference view");
  return view.release();
}

// The options keep a pointer to `payload`, which must outlive them and stay in place.
// credential_callback counts requests in it, so a new operation needs a new payload.
git_fetch_options fetch_options(CredentialPayload& payload) {
  git_fetch_options options;
  git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION);
  options.callbacks.credentials = credential_callback;
  options.callbacks.payload = &payload;
  options.download_tags = GIT_REMOTE_DOWNLOAD_TAGS_NONE;
  options.update_fetchhead = 0;
  return options;
}

AdvertisedRefs connect_for_fetch(git_remote* remote, const git_fetch_options& options,
                                 const CredentialPayload& payload, std::string_view operation) {
  int rc = git_remote_connect(remote, GIT_DIRECTION_FETCH, &options.callbacks, &options.proxy_opts,
                              &options.custom_headers);
  if (rc < 0) fail_remote(operation, rc, payload);
  return advertised_refs(remote, payload, operation);
}

// Needs a connected remote. The array of heads belongs to the remote, so names and ids are copied
// out of it.
AdvertisedRefs advertised_refs(git_remote* remote, const CredentialPayload& payload,
                               std::string_view operation) {
  const git_remote_head** heads = nullptr;
  size_t count = 0;
  if (int rc = git_remote_ls(&heads, &count, remote); rc < 0) fail_remote(operation, rc, payload);
  AdvertisedRefs out;
  for (size_t i = 0; i < count; ++i) {
    const std::string_view name = heads[i]->name;
    out.all[heads[i]->name] = heads[i]->oid;
    // A peeled entry such as "refs/tags/release/POL-001/1.0^{}" names the object behind the tag.
    // It is filed under the name without its last 3 characters, ahead of the validity check, which
    // a name with "^" would fail.
    if (name.substr(0, kTags.size()) == kTags && name.size() > kPeeledSuffix.size() &&
        name.substr(name.size() - kPeeledSuffix.size()) == kPeeledSuffix) {
      out.peeled[std::string(name.substr(0, name.size() - kPeeledSuffix.size()))] = heads[i]->oid;
      continue;
    }
    int valid = 0;
    // The remote chooses these names; one that git does not allow stays in `all` but does not
    // become a reference to write.
    if (git_reference_name_is_valid(&valid, heads[i]->name) < 0 || !valid) continue;
    if (name.substr(0, kBranches.size()) == kBranches) {
      // "refs/heads/main" is filed as "refs/remotes/origin/main". Names that are neither branches
      // nor tags, such as "HEAD", stay in `all`.
      out.tracking[std::string(kTracking) + std::string(name.substr(kBranches.size()))] = heads[i]->oid;
    } else if (name.substr(0, kTags.size()) == kTags) {
      out.tags[std::string(name)] = heads[i]->oid;
    }
  }
  return out;
}

FetchResult fetch_company(git_repository* repo, const Credential& credential) {
  {
    git::Remote remote = lookup_origin(repo);
    if (!remote) fail(ErrorKind::GitFailed, "no remote origin");
    if (std::optional<std::filesystem::path> folder = local_remote_folder(remote.get())) {
      FetchResult result;
      local_fetch(repo, *folder, "+refs/heads/*:refs/remotes/origin/*", true, &result.refused);
      // Without "+": a release tag this computer holds is never replaced by the remote's.
      result.kept =
          local_fetch(repo, *folder, "refs/tags/release/*:refs/tags/release/*", false, &result.refused);
      return result;
    }
  }
  // The download runs in a view that lists only branch tips, so libgit2 offers only those to the
  // remote as what this side has; the objects land in the shared object store.
  git::Repository view(heads_only_view(repo));
  git::Remote remote = lookup_origin(view.get());
  if (!remote) fail(ErrorKind::GitFailed, "no remote origin");
  CredentialPayload payload{&credential};
  git_fetch_options options = fetch_options(payload);
  // Destroyed before the payload, options, remote and view declared above it, so that closing the
  // connection still finds them alive.
  Disconnect connection{remote.get()};
  // One connection: its advertisement decides what to take, and the download reuses it.
  AdvertisedRefs advertised = connect_for_fetch(remote.get(), options, payload, "fetch");
  FetchResult result;

  std::vector<git_oid> tips = fetched_tips(repo, advertised.tracking, true);
  // Only the release tags this computer lacks are asked for; a tag it holds stays as it is.
  std::map<std::string, git_oid> release_tags;
  for (const auto& [name, id] : advertised.tags)
    if (name.compare(0, kReleaseTags.size(), kReleaseTags) == 0) release_tags.emplace(name, id);
  const std::map<std::string, git_oid> new_tags =
      missing_here(repo, release_tags, std::string(kReleaseTags) + "*", result.kept);
  // The branch pattern must stay in front, since the shortening below keeps the first entry. With
  // 64 new tags the list holds 65 specs and goes out by name; a 65th tag makes 66 and collapses it
  // to two patterns.
  std::vector<std::string> specs = {"+refs/heads/*:refs/remotes/origin/*"};
  for (const auto& [name, id] : new_tags) {
    tips.push_back(id);
    specs.push_back("+" + name + ":" + name);
  }
  // Past a few names, one pattern asks as little: the remote is asked only for objects missing here.
  if (specs.size() > 65) specs = {specs.front(), "+refs/tags/release/*:refs/tags/release/*"};
  // The pointers borrow the strings of `specs`, so they are taken after the list has its final
  // form; replacing it later would leave them dangling.
  std::vector<char*> pointers;
  for (std::string& s : specs) pointers.push_back(s.data());
  git_strarray array{pointers.data(), pointers.size()};
  // Until the intake keeps it, what the download adds to the object folder goes again.
  Receipt receipt(repo);
  {
    // The pack libgit2 receives is written under names of its own, which a kill leaves behind.
    git::LockNote note(repo, git_repository_commondir(repo), {});
    // Transfers objects without moving references; the destinations in the specs are not written
    // here.
    if (int rc = git_remote_download(remote.get(), &array, &options); rc < 0)
      fail_remote("fetch", rc, payload);
  }
  git_remote_disconnect(remote.get());

  // The pack arrived through the view, so this handle's object store is refreshed before the
  // intake looks for the new objects in it.
  git_odb* raw_odb = nullptr;
  git::check(git_repository_odb(&raw_odb, repo), "object store");
  git::Odb odb(raw_odb);
  (void)git_odb_refresh(odb.get());
  std::map<std::string, git_oid> incoming = advertised.tracking;
  incoming.insert(new_tags.begin(), new_tags.end());
  const IntakeVerdict verdict = receipt.judge(incoming);
  std::map<std::string, git_oid> tracking = advertised.tracking;
  std::map<std::string, git_oid> tags = new_tags;
  for (const IncomingRefusal& r : verdict.refused) {
    tags.erase(r.ref);
    // A refused branch stays where it was, and is not pruned either.
    if (std::optional<git_oid> current = git::direct_target(repo, r.ref)) {
      // With origin/main at A and a refused B, the entry is set back to A, where the branch
      // already stands. A name that did not exist before is dropped instead.
      tracking[r.ref] = *current;
    } else {
      tracking.erase(r.ref);
    }
  }
  // The tips are worked out anew without what was refused. check_received must come before keep,
  // since a throw here still lets the receipt remove the download.
  tips = fetched_tips(repo, tracking, true);
  for (const auto& [name, id] : tags) tips.push_back(id);
  check_received(repo, tips, ErrorKind::RemoteDamaged, "fetch");
  receipt.keep(verdict);
  result.refused = verdict.refused;
  const std::string reflog = reflog_of(remote.get());
  move_fetched(repo, tracking, true, std::string(kTracking), reflog.c_str());
  // Tags that move_fetched kept join those missing_here found, so the caller gets one list.
  for (KeptReference& k : move_fetched(repo, tags, false, std::string(), reflog.c_str()))
    result.kept.push_back(std::move(k));
  result.advertised = std::move(advertised.all);
  return result;
}

}  // namespace pexa::remote_detail
