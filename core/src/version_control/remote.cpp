// The remote's address, connecting and disconnecting, the clone, and the diagnostic and error code
// of a failed network operation.
#include "version_control/remote.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>

#include "base/crash_point.h"
#include "base/credential_store.h"
#include "base/json_util.h"
#include "base/process.h"
#include "version_control/fetch.h"
#include "version_control/intake.h"
#include "version_control/libgit2.h"
#include "version_control/local_transfer.h"
#include "version_control/network.h"
#include "version_control/transport.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;

std::string_view code_name(int code) {
  switch (code) {
    case -3:
      return "NotFound";
    case -4:
      return "Exists";
    case -5:
      return "Ambiguous";
    case -6:
      return "BufSize";
    case -7:
      return "User";
    case -8:
      return "BareRepo";
    case -9:
      return "UnbornBranch";
    case -10:
      return "Unmerged";
    case -11:
      return "NotFastForward";
    case -12:
      return "InvalidSpec";
    case -13:
      return "Conflict";
    case -14:
      return "Locked";
    case -15:
      return "Modified";
    case -16:
      return "Auth";
    case -17:
      return "Certificate";
    case -18:
      return "Applied";
    case -19:
      return "Peel";
    case -20:
      return "Eof";
    case -21:
      return "Invalid";
    case -22:
      return "Uncommitted";
    case -23:
      return "Directory";
    case -24:
      return "MergeConflict";
    case -33:
      return "HashsumMismatch";
    case -34:
      return "IndexDirty";
    case -35:
      return "ApplyFail";
    case -36:
      return "Owner";
    case -37:
      return "Timeout";
    default:
      return "GenericError";
  }
}

std::string_view class_name(int klass) {
  static constexpr std::string_view names[] = {
      "NoMemory", "Os",         "Invalid",   "Reference", "Zlib",     "Repository", "Config",
      "Regex",    "Odb",        "Index",     "Object",    "Net",      "Tag",        "Tree",
      "Indexer",  "Ssl",        "Submodule", "Thread",    "Stash",    "Checkout",   "FetchHead",
      "Merge",    "Ssh",        "Filter",    "Revert",    "Callback", "CherryPick", "Describe",
      "Rebase",   "Filesystem", "Patch",     "Worktree",  "Sha1",     "Http"};
  if (klass >= 1 && klass <= 34) return names[klass - 1];
  return "None";
}

bool damaged_content(const GitFailure& failure) {
  switch (failure.klass) {
    case GIT_ERROR_INDEXER:
    case GIT_ERROR_ZLIB:
    case GIT_ERROR_OBJECT:
    case GIT_ERROR_TREE:
    case GIT_ERROR_ODB:
    case GIT_ERROR_SHA:
      return true;
    default:
      break;
  }
  const std::string& m = failure.message;
  return m.find("not our ref") != std::string::npos || m.find("bad pack") != std::string::npos ||
         m.find("checksum") != std::string::npos || m.find("delta") != std::string::npos;
}

}  // namespace

namespace remote_detail {

GitFailure capture_failure(int rc) {
  GitFailure f;
  f.code = rc;
  if (const git_error* e = git_error_last()) {
    f.klass = e->klass;
    if (e->message) f.message = e->message;
  }
  return f;
}

void fail_remote(std::string_view operation, int rc, const CredentialPayload& payload) {
  GitFailure failure = capture_failure(rc);
  if (payload.refused) {
    failure.code = GIT_EAUTH;
    if (failure.message.empty()) failure.message = "the remote refused the stored credential";
  }
  throw remote_failed(operation, failure);
}

git::Repository discover_for_remote(const fs::path& path) {
  try {
    return git::discover_repository(path);
  } catch (const CoreError& e) {
    if (e.kind() == ErrorKind::GitFolderElsewhere) throw;
    fail(ErrorKind::GitFailed, e.detail());
  }
}

git::Remote lookup_origin(git_repository* repo) {
  // git_remote_lookup walks the whole configuration with regular expressions, and libgit2 1.5
  // leaks memory on every entry that does not match (on every sync). An anonymous remote made
  // from the stored address takes none of those paths; every fetch and push names its refspecs.
  git_config* raw_config = nullptr;
  if (git_repository_config_snapshot(&raw_config, repo) < 0) return nullptr;
  git::Config config(raw_config);
  const char* url = nullptr;
  const std::string key = std::string("remote.") + kRemoteName + ".url";
  if (git_config_get_string(&url, config.get(), key.c_str()) < 0 || !url || !*url) return nullptr;
  git_remote_create_options options;
  git_remote_create_options_init(&options, GIT_REMOTE_CREATE_OPTIONS_VERSION);
  options.repository = repo;
  // The refspec a clone configures, so pushes update the remote-tracking branches as before.
  options.fetchspec = "+refs/heads/*:refs/remotes/origin/*";
  options.flags = GIT_REMOTE_CREATE_SKIP_INSTEADOF;
  git_remote* raw = nullptr;
  if (git_remote_create_with_opts(&raw, url, &options) < 0) return nullptr;
  return git::Remote(raw);
}

}  // namespace remote_detail

using namespace remote_detail;

CoreError remote_failed(std::string_view operation, const GitFailure& failure) {
  std::string line =
      "[pexa] remote " + std::string(operation) + " failed: code=" + std::string(code_name(failure.code)) +
      " class=" + std::string(class_name(failure.klass)) + " msg=" + redact_urls(failure.message) + "\n";
  std::fputs(line.c_str(), stderr);
  std::string detail = std::string(operation) + ": " + redact_urls(failure.message);
  if (failure.code == GIT_EAUTH) return CoreError(ErrorKind::RemoteAuth, detail);
  // A limit or a cancellation ended the connection: the remote never answered.
  if (network_gave_up()) return CoreError(ErrorKind::RemoteUnreachable, detail);
  // Faults on this side are named as such, never as a remote out of reach.
  if (failure.code == GIT_ELOCKED) {
    if (std::optional<fs::path> file = git::lock_file_named(failure.message))
      return git::foreign_lock_error(*file);
  }
  if (std::optional<ErrorKind> storage = storage_error_kind(failure.message))
    return CoreError(*storage, detail);
  if (failure.message.find("Permission denied") != std::string::npos)
    return CoreError(ErrorKind::RepositoryReadOnly, detail);
  // What the remote sent and this side could not take in (a pack that does not add up, an object
  // that is no object, a reference gone while it was sent) is damaged content of the remote.
  if ((operation == "fetch" || operation == "clone") && damaged_content(failure))
    return CoreError(ErrorKind::RemoteDamaged, detail);
  // A push the remote never answered did not fail at the remote: it was not reached.
  if (operation == "push" && !network_gave_up()) return CoreError(ErrorKind::RemotePushFailed, detail);
  return CoreError(ErrorKind::RemoteUnreachable, detail);
}

std::string short_ref(std::string_view name) {
  for (std::string_view prefix : {std::string_view("refs/heads/"), std::string_view("refs/tags/")}) {
    if (name.substr(0, prefix.size()) == prefix) return std::string(name.substr(prefix.size()));
  }
  return std::string(name);
}

std::optional<std::string> remote_url(const fs::path& repo_path) {
  git::Repository repo = discover_for_remote(repo_path);
  git::Remote remote = lookup_origin(repo.get());
  if (!remote) return std::nullopt;
  const char* url = git_remote_url(remote.get());
  if (!url) return std::nullopt;
  // Only a valid UTF-8 text may be answered; nlohmann's check is the strict one.
  try {
    (void)json::Json(std::string(url)).dump();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  return std::string(url);
}

void set_remote_url(const fs::path& repo_path, const std::string& url) {
  // A token inside the address would land in .git/config and in every message about the remote.
  if (url_has_user_info(url)) fail(ErrorKind::GitFailed, "remote address carries user information");
  git::Repository repo = discover_for_remote(repo_path);
  if (!lookup_origin(repo.get())) {
    git_remote* raw = nullptr;
    git::check(git_remote_create(&raw, repo.get(), kRemoteName, url.c_str()), "create remote");
    git::Remote created(raw);
    return;
  }
  git::check(git_remote_set_url(repo.get(), kRemoteName, url.c_str()), "set remote url");
}

void connect(const fs::path& repo, const std::string& url, const std::string& username,
             const std::string& token) {
  set_remote_url(repo, url);
  store_credential(Credential{username, token, credential_origin(url)});
}

void check_remote_access(const fs::path& repo, const std::string& url, const std::string& username,
                         const std::string& token) {
  if (url_has_user_info(url)) fail(ErrorKind::RemoteUnreachable, "remote address carries user information");
  const Credential credential{username, token, credential_origin(url)};
  CredentialPayload payload{&credential};
  NetworkOperation network(repo);
  git_remote* raw = nullptr;
  git::check(git_remote_create_detached(&raw, url.c_str()), "check access");
  const std::unique_ptr<git_remote, decltype(&git_remote_free)> remote(raw, git_remote_free);
  const Disconnect disconnect{remote.get()};
  const git_fetch_options options = fetch_options(payload);
  (void)connect_for_fetch(remote.get(), options, payload, "check access");
}

void connect_keeping_credential(const fs::path& repo, const std::string& url) {
  if (std::optional<Credential> stored = load_credential()) {
    const std::optional<std::string> origin = credential_origin(url);
    if (!origin || stored->origin != origin)
      fail(ErrorKind::RemoteAuth, "the stored credential belongs to another origin");
  }
  set_remote_url(repo, url);
}

void disconnect(const fs::path& repo_path) {
  // A synchronisation waiting on the remote being removed has nothing left to wait for. It is
  // ended once the remote is gone, so one queued behind it finds no remote.
  struct CancelAtEnd {
    const fs::path& path;
    ~CancelAtEnd() { cancel_network_operations(path); }
  } cancel_at_end{repo_path};
  git::Repository repo = discover_for_remote(repo_path);
  if (lookup_origin(repo.get())) git::check(git_remote_delete(repo.get(), kRemoteName), "delete remote");
  forget_cached_credential();
  credential_store().remove(kAppIdentifier, kCredentialAccount);
}

namespace {

constexpr std::string_view kClonePrefix = ".pexa-clone-";

// ".pexa-clone-<pid>-XXXXXX" beside `destination`: the clone's private folder until it is whole.
// The destination's own name is left out, as it may be as long as a name can be.
fs::path clone_folder_pattern(const fs::path& destination) {
  return destination.parent_path() / (std::string(kClonePrefix) + std::to_string(::getpid()) + "-XXXXXX");
}

// The process that owns a clone's private folder, from its name; none for any other name.
std::optional<long long> clone_folder_owner(const std::string& name) {
  if (name.rfind(kClonePrefix, 0) != 0) return std::nullopt;
  const std::string rest = name.substr(kClonePrefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 18 || rest.find_first_not_of("0123456789") != dash ||
      rest.size() - dash - 1 != 6)
    return std::nullopt;
  return std::stoll(rest.substr(0, dash));
}

#ifdef PEXA_TEST_BUILD
int clone_transfer_step(const git_indexer_progress*, void*) {
  testing_hooks::crash_point();
  return 0;
}
void clone_checkout_step(const char*, size_t, size_t, void*) { testing_hooks::crash_point(); }
#endif

// Clones `url` into the empty folder `folder` as git clone does (the remote's branches as
// remote-tracking branches, its tags, its default branch checked out and following the remote's),
// writing the references once, straight into the packed-references file: libgit2's clone writes
// a file of its own for every tag first, each flushed to the disk.
// With `first_paths`, the index holds HEAD's whole tree and only those paths are checked out.
git::Repository clone_into(const std::string& url, const fs::path& folder, CredentialPayload& payload,
                           std::map<std::string, git::Id>& heard,
                           const std::optional<std::vector<std::string>>& first_paths,
                           const std::function<void(const fs::path&)>& remote_ready,
                           std::optional<git::Id>& written_tree) {
  git_repository* raw = nullptr;
  git_repository_init_options init;
  git_repository_init_options_init(&init, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  init.flags = GIT_REPOSITORY_INIT_MKPATH;
  if (int rc = git_repository_init_ext(&raw, folder.c_str(), &init); rc < 0)
    fail_remote("clone", rc, payload);
  git::Repository repo(raw);
  git_remote* raw_remote = nullptr;
  if (int rc = git_remote_create(&raw_remote, repo.get(), kRemoteName, url.c_str()); rc < 0)
    fail_remote("clone", rc, payload);
  git::Remote remote(raw_remote);
  if (remote_ready) remote_ready(folder);

  git_fetch_options options = fetch_options(payload);
#ifdef PEXA_TEST_BUILD
  options.callbacks.transfer_progress = clone_transfer_step;
#endif
  Disconnect connection{remote.get()};
  AdvertisedRefs advertised = connect_for_fetch(remote.get(), options, payload, "clone");
  heard = std::move(advertised.all);
  std::string branch;  // the remote's default branch, "refs/heads/main"
  {
    git::Buf name;
    if (git_remote_default_branch(&name.buf, remote.get()) == 0) branch = name.str();
    git_error_clear();
  }
  std::map<std::string, git_oid> incoming = advertised.tracking;
  incoming.insert(advertised.tags.begin(), advertised.tags.end());
  std::vector<std::string> specs = {"+refs/heads/*:refs/remotes/origin/*", "+refs/tags/*:refs/tags/*"};
  std::vector<IncomingRefusal> refused;
  const std::optional<fs::path> folder_remote = local_remote_folder(remote.get());
  if (folder_remote) {
    // A folder's objects are judged where they lie, before anything is copied.
    git_repository* raw_from = nullptr;
    if (int rc = git_repository_open_ext(&raw_from, folder_remote->c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH,
                                         nullptr);
        rc < 0)
      fail_remote("clone", rc, payload);
    git::Repository from(raw_from);
    git_odb* raw_from_odb = nullptr;
    if (int rc = git_repository_odb(&raw_from_odb, from.get()); rc < 0) fail_remote("clone", rc, payload);
    git::Odb from_odb(raw_from_odb);
    refused = judge_incoming(
                  from_odb.get(), [](const git_oid&) { return true; }, incoming)
                  .refused;
  }
  const std::string short_branch = branch.rfind("refs/heads/", 0) == 0 ? branch.substr(11) : std::string();
  const std::string tracking = "refs/remotes/origin/" + short_branch;
  auto refuse_main = [&](const std::vector<IncomingRefusal>& found) {
    for (const IncomingRefusal& r : found) {
      if (short_branch.empty() || r.ref != tracking) continue;
      std::fprintf(stderr,
                   "[pexa] remote clone refused: the company's %s fails the object checks (%s in %s)\n",
                   short_branch.c_str(), r.check.c_str(), git_oid_tostr_s(&r.object));
      fail(ErrorKind::RemoteDamaged, "clone: the company's " + short_branch + " fails the object checks: " +
                                         r.check + " in " + git_oid_tostr_s(&r.object));
    }
  };
  refuse_main(refused);
  // Over the network what each reference brings is known only once the pack is here.
  std::vector<char*> pointers;
  for (std::string& spec : specs) pointers.push_back(spec.data());
  git_strarray array{pointers.data(), pointers.size()};
  int rc = 0;
  Receipt receipt(repo.get());
  if (folder_remote) {
    git_remote_disconnect(remote.get());
    std::vector<git_oid> tips;
    for (const auto& [name, id] : accepted_refs(incoming, IntakeVerdict{refused, {}, 0})) tips.push_back(id);
    try {
      copy_from_folder(repo.get(), *folder_remote, tips);
    } catch (const CoreError& e) {
      if (e.kind() == ErrorKind::RemoteDamaged) throw;
      fail(ErrorKind::RemoteUnreachable, "clone: " + e.detail());
    }
  } else {
    if ((rc = git_remote_download(remote.get(), &array, &options)) < 0) fail_remote("clone", rc, payload);
    git_remote_disconnect(remote.get());
  }

  git_odb* raw_odb = nullptr;
  if ((rc = git_repository_odb(&raw_odb, repo.get())) < 0) fail_remote("clone", rc, payload);
  git::Odb odb(raw_odb);
  (void)git_odb_refresh(odb.get());
  if (folder_remote) {
    receipt.keep_whole();
  } else {
    const IntakeVerdict verdict = receipt.judge(incoming);
    refuse_main(verdict.refused);
    receipt.keep(verdict);
    refused = verdict.refused;
  }
  for (const IncomingRefusal& r : refused) {
    advertised.tracking.erase(r.ref);
    advertised.tags.erase(r.ref);
  }
  PackedRefs packed;
  for (const auto& [name, id] : advertised.tracking)
    if (git_odb_exists(odb.get(), &id) == 1) packed[name] = {id, std::nullopt};
  for (const auto& [name, id] : advertised.tags) {
    if (git_odb_exists(odb.get(), &id) != 1) continue;
    std::optional<git_oid> peeled;
    if (auto p = advertised.peeled.find(name);
        p != advertised.peeled.end() && git_odb_exists(odb.get(), &p->second) == 1) {
      peeled = p->second;
    } else {
      git_tag* raw_tag = nullptr;
      if (git_tag_lookup(&raw_tag, repo.get(), &id) == 0) {
        git::Tag tag(raw_tag);
        git_object* target = nullptr;
        if (git_tag_peel(&target, tag.get()) == 0) {
          peeled = *git_object_id(target);
          git_object_free(target);
        }
      }
      git_error_clear();
    }
    packed[name] = {id, peeled};
  }
  const auto tip = short_branch.empty() ? packed.end() : packed.find(tracking);
  if (tip != packed.end()) packed[branch] = tip->second;
  try {
    write_packed_refs(repo.get(), packed);
  } catch (const CoreError& e) {
    fail(ErrorKind::RemoteUnreachable, "clone: " + e.detail());
  }
  if (tip == packed.end()) return repo;  // an empty remote, or one without a default branch

  auto check = [&](int result) {
    if (result < 0) fail_remote("clone", result, payload);
  };
  const std::string reflog = "clone: from " + redact_urls(url);
  git_reference* raw_ref = nullptr;
  check(git_reference_symbolic_create(&raw_ref, repo.get(), "refs/remotes/origin/HEAD", tracking.c_str(), 1,
                                      reflog.c_str()));
  git::Reference remote_head(raw_ref);
  git_config* raw_config = nullptr;
  check(git_repository_config(&raw_config, repo.get()));
  git::Config config(raw_config);
  check(git_config_set_string(config.get(), ("branch." + short_branch + ".remote").c_str(), kRemoteName));
  check(git_config_set_string(config.get(), ("branch." + short_branch + ".merge").c_str(), branch.c_str()));
  check(git_repository_set_head(repo.get(), branch.c_str()));
  git_checkout_options checkout;
  git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION);
  // The folder is new: every file of the tree is written.
  checkout.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_RECREATE_MISSING;
#ifdef PEXA_TEST_BUILD
  checkout.progress_cb = clone_checkout_step;
#endif
  std::vector<char*> paths;
  if (first_paths) {
    // The whole tree goes into the index at once, so a commit made from it before the rest of the
    // work tree is written keeps every other file.
    git_object* raw_tree = nullptr;
    check(git_revparse_single(&raw_tree, repo.get(), "HEAD^{tree}"));
    git::Object tree(raw_tree);
    git_index* raw_index = nullptr;
    check(git_repository_index(&raw_index, repo.get()));
    git::Index index(raw_index);
    check(git_index_read_tree(index.get(), reinterpret_cast<git_tree*>(tree.get())));
    check(git_index_write(index.get()));
    written_tree = *git_object_id(tree.get());
    for (const std::string& path : *first_paths) paths.push_back(const_cast<char*>(path.c_str()));
    checkout.paths = {paths.data(), paths.size()};
    checkout.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
    if (paths.empty()) return repo;
  }
  check(git_checkout_head(repo.get(), &checkout));
  return repo;
}

bool head_tree_is(const fs::path& folder, const git_oid& tree) {
  git_repository* raw = nullptr;
  if (git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) < 0) {
    git_error_clear();
    return false;
  }
  git::Repository repo(raw);
  git_object* raw_tree = nullptr;
  if (git_revparse_single(&raw_tree, repo.get(), "HEAD^{tree}") < 0) {
    git_error_clear();
    return false;
  }
  git::Object head(raw_tree);
  return git_oid_equal(git_object_id(head.get()), &tree) != 0;
}

// What a checkout of the whole tree over the staged clone writes: every file not there yet, and
// every file a commit since `written` changed as the work tree already holds it, each put in
// the index as HEAD has it (such a commit may have been made without the index). Answers the
// tree checked out, none for an empty remote. With `only_changes` the rest of the work tree is
// already written from `written`, and only the paths that differ between it and HEAD's tree are
// checked out.
std::optional<git_oid> check_out_whole_tree(const fs::path& folder, CredentialPayload& payload,
                                            const std::optional<git::Id>& written, bool only_changes) {
  git_repository* raw = nullptr;
  if (int rc = git_repository_open_ext(&raw, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr); rc < 0)
    fail_remote("clone", rc, payload);
  git::Repository repo(raw);
  if (git_repository_head_unborn(repo.get()) != 0) return std::nullopt;  // an empty remote: nothing to write
  git::Tree target;
  {
    git_object* raw_target = nullptr;
    if (int rc = git_revparse_single(&raw_target, repo.get(), "HEAD^{tree}"); rc < 0)
      fail_remote("clone", rc, payload);
    target.reset(reinterpret_cast<git_tree*>(raw_target));
  }
  const git_oid target_id = *git_tree_id(target.get());
  git_checkout_options checkout;
  git_checkout_options_init(&checkout, GIT_CHECKOUT_OPTIONS_VERSION);
  checkout.checkout_strategy = GIT_CHECKOUT_SAFE | GIT_CHECKOUT_RECREATE_MISSING;
#ifdef PEXA_TEST_BUILD
  checkout.progress_cb = clone_checkout_step;
#endif
  // The baseline is the tree the clone wrote, the one its index was read from: a file changed
  // since then that holds what HEAD holds counts as unchanged and is written again with its
  // index entry, and one that holds anything else stops the checkout as any local change does.
  git::Tree baseline;
  if (written) {
    git_tree* raw_baseline = nullptr;
    if (int rc = git_tree_lookup(&raw_baseline, repo.get(), &static_cast<const git_oid&>(*written)); rc < 0)
      fail_remote("clone", rc, payload);
    baseline.reset(raw_baseline);
    checkout.baseline = baseline.get();
  }
  std::vector<std::string> changed;
  std::vector<char*> paths;
  if (only_changes && baseline) {
    git_diff* raw_diff = nullptr;
    if (int rc = git_diff_tree_to_tree(&raw_diff, repo.get(), baseline.get(), target.get(), nullptr); rc < 0)
      fail_remote("clone", rc, payload);
    git::Diff diff(raw_diff);
    for (size_t i = 0, n = git_diff_num_deltas(diff.get()); i < n; ++i) {
      const git_diff_delta* delta = git_diff_get_delta(diff.get(), i);
      for (const char* path : {delta->old_file.path, delta->new_file.path})
        if (path && (changed.empty() || changed.back() != path)) changed.emplace_back(path);
    }
    if (changed.empty()) return target_id;
    for (std::string& path : changed) paths.push_back(path.data());
    checkout.paths = {paths.data(), paths.size()};
    checkout.checkout_strategy |= GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH;
  }
  // The tree read above is the one checked out, whatever HEAD moves to meanwhile.
  if (int rc = git_checkout_tree(repo.get(), reinterpret_cast<git_object*>(target.get()), &checkout); rc < 0)
    fail_remote("clone", rc, payload);
  return target_id;
}

}  // namespace

void remove_dead_clone_folders(const fs::path& folder) noexcept {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::optional<long long> owner = clone_folder_owner(entry.path().filename().string());
    if (!owner) continue;
    // Only our own folders, never through a link.
    struct stat st {};
    if (::lstat(entry.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (process_runs(*owner)) continue;
    std::error_code removed;
    fs::remove_all(entry.path(), removed);
  }
}

StagedClone::StagedClone(const std::string& url, const std::string& username, const std::string& token,
                         const fs::path& destination,
                         const std::optional<std::vector<std::string>>& first_paths,
                         const std::function<void(const fs::path&)>& remote_ready)
    : credential_{username, token, credential_origin(url)}, destination_(destination) {
  git::init();
  if (url_has_user_info(url)) {
    std::fputs("[pexa] remote clone refused: the address carries user information\n", stderr);
    fail(ErrorKind::RemoteUnreachable, "remote address carries user information");
  }
  // What clones of ended runs left beside the destination goes first: nobody finishes them.
  remove_dead_clone_folders(destination.parent_path());
  // The clone is made in a private folder and moved into place whole, so the destination never
  // holds half a clone, whenever the program ends; a dead run's private folder is removed by the
  // next join or start-up.
  std::string pattern = clone_folder_pattern(destination).string();
  if (!::mkdtemp(pattern.data())) fail(ErrorKind::RemoteUnreachable, "cannot make the clone folder");
  staging_ = pattern;
  try {
    testing_hooks::crash_point();
    CredentialPayload payload{&credential_};
    NetworkOperation network(destination);
    git::Repository cloned =
        clone_into(url, staging_, payload, heard_, first_paths, remote_ready, written_tree_);
    testing_hooks::crash_point();
    remote_detail::pack_loose_refs(cloned.get());
    testing_hooks::crash_point();
  } catch (...) {
    std::error_code ec;
    fs::remove_all(staging_, ec);
    throw;
  }
}

StagedClone::~StagedClone() {
  std::error_code ec;
  if (!placed_) fs::remove_all(staging_, ec);
}

void StagedClone::store_credential() const { pexa::store_credential(credential_); }

void StagedClone::check_out_rest() const {
  CredentialPayload payload{&credential_};
  if (checked_out_ && written_tree_ && head_tree_is(staging_, *written_tree_)) return;
  std::optional<git_oid> done = check_out_whole_tree(staging_, payload, written_tree_, checked_out_);
  if (done) written_tree_ = done;
  checked_out_ = true;
}

void StagedClone::place() {
  if (::rename(staging_.c_str(), destination_.c_str()) != 0) {
    const int err = errno;
    fail(ErrorKind::RemoteUnreachable,
         "cannot move the clone into place: " + std::string(std::strerror(err)));
  }
  placed_ = true;
  testing_hooks::crash_point();
}

std::map<std::string, git::Id> clone_company_repo(const std::string& url, const std::string& username,
                                                  const std::string& token, const fs::path& destination) {
  StagedClone clone(url, username, token, destination, std::nullopt);
  // The credential is stored before the clone is in place: a destination that exists is reused
  // by the next join without storing it again.
  std::exception_ptr not_stored;
  try {
    clone.store_credential();
  } catch (...) {
    not_stored = std::current_exception();
  }
  testing_hooks::crash_point();
  clone.place();
  if (not_stored) std::rethrow_exception(not_stored);
  return clone.heard();
}

}  // namespace pexa
