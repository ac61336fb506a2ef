// The company remote "origin": its address, the one remote credential of this user account with
// its process-wide cache, and the clone of a company repository. A credential is bound to the
// origin it was stored for and is offered only there; no address that carries one is stored.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "version_control/handles.h"

namespace pexa {

inline constexpr const char* kCredentialAccount = "git-credential";
inline constexpr const char* kRemoteName = "origin";

// --- Credential -------------------------------------------------------------------------------

// The remote credential. `origin` is what it may be presented to: "scheme://host:port" of an
// HTTP(S) address, or the canonical folder of a local remote. Without it, it is offered nowhere.
struct Credential {
  std::string username;
  std::string token;
  std::optional<std::string> origin;
  bool operator==(const Credential&) const = default;
};

// Compact JSON {"username","token","origin"} ("origin" left out when absent); "release_invalid"
// when a text is not UTF-8.
std::string credential_json(const Credential& credential);
// The object (keys in any order, others ignored, "username" and "token" required, no key twice)
// or an array of exactly two strings (user name, token; no origin). nullopt otherwise.
std::optional<Credential> read_credential(std::string_view text) noexcept;

// The origin a remote address binds a credential to; nullopt for an address with none (an scp-like
// "host:path", an address without a host).
std::optional<std::string> credential_origin(std::string_view url);
// True when an "scheme://" address carries user information ("user@" or "user:token@").
bool url_has_user_info(std::string_view url);
// `text` with the user information of every "scheme://user…@host" address in it removed: the form
// of a URL or a library message that may be shown or logged.
std::string redact_urls(std::string_view text);

// The cached credential, else the credential store's entry (then cached). nullopt when there is
// none. "key_storage_failed", "release_invalid".
std::optional<Credential> load_credential();
// Writes the entry, then the cache. "key_storage_failed", "release_invalid".
void store_credential(const Credential& credential);

#ifdef PEXA_TEST_BUILD
// Empties the cache without touching the store, as a new process would start. Test builds only.
void reset_credential_cache_for_tests();
#endif

// --- The remote -------------------------------------------------------------------------------

// The URL of "origin" of the repository holding `repo`; nullopt when there is none or it is not
// UTF-8. "git_failed" when no repository is found.
std::optional<std::string> remote_url(const std::filesystem::path& repo);
// Creates "origin" with the URL or changes its URL. A URL with user information is refused.
// "git_failed".
void set_remote_url(const std::filesystem::path& repo, const std::string& url);
// set_remote_url, then stores the credential bound to the URL's origin. "git_failed",
// "key_storage_failed".
void connect(const std::filesystem::path& repo, const std::string& url, const std::string& username,
             const std::string& token);
// Reaches `url` as `username` with `token` and reads its list of references, changing nothing
// here: an address or credential that would not work is refused before anyone stores it. The
// credential goes only to the address's own origin. "remote_auth", "remote_unreachable" (also for
// a URL with user information), "git_failed".
void check_remote_access(const std::filesystem::path& repo, const std::string& url,
                         const std::string& username, const std::string& token);
// Changes only the address, keeping the stored credential: allowed when no credential is stored or
// the stored one is bound to the new address's origin, "remote_auth" otherwise (nothing changes).
void connect_keeping_credential(const std::filesystem::path& repo, const std::string& url);
// Removes "origin" when present, then empties the cache and deletes the store's entry.
// "git_failed", "key_storage_failed".
void disconnect(const std::filesystem::path& repo);
// Clones `url` into `destination` with the given credential, then stores it. The clone is made in
// a private folder beside `destination` and moved into place whole, so `destination` appears only
// as a complete clone. "remote_auth", "remote_unreachable" (also for a URL with user information),
// "key_storage_failed" (the clone stays). Returns every reference the remote advertised to the
// clone (full name → object), which the first synchronisation can push against.
std::map<std::string, git::Id> clone_company_repo(const std::string& url, const std::string& username,
                                                  const std::string& token,
                                                  const std::filesystem::path& destination);

// clone_company_repo in steps, for a caller that has work of its own to do with the clone before
// it is in place. The constructor fetches into the private folder beside `destination`, writes the
// references, the configuration and HEAD, fills the index from HEAD's tree and checks out only
// `first_paths` (a path HEAD lacks is left out); the object store, references, index and those
// files may then be used and changed, the remaining work tree is written by check_out_rest (on its
// own repository handle, so it may run on another thread while others use only the object store,
// the references and the first paths, and commit without the index). place() moves the folder into
// `destination`; until then the destructor removes it. The errors are those of clone_company_repo.
class StagedClone {
 public:
  // `first_paths` nullopt: the whole work tree at once. `remote_ready`, when given, is called
  // once the private folder holds a repository whose "origin" names the remote, before anything
  // is fetched.
  StagedClone(const std::string& url, const std::string& username, const std::string& token,
              const std::filesystem::path& destination,
              const std::optional<std::vector<std::string>>& first_paths,
              const std::function<void(const std::filesystem::path&)>& remote_ready = {});
  ~StagedClone();
  StagedClone(const StagedClone&) = delete;
  StagedClone& operator=(const StagedClone&) = delete;

  // The private folder, where the clone is until it is placed.
  const std::filesystem::path& folder() const { return staging_; }
  // Every reference the remote advertised to the clone (full name → object).
  const std::map<std::string, git::Id>& heard() const { return heard_; }
  // Stores the credential as this computer's company remote credential. "key_storage_failed".
  void store_credential() const;
  // Checks out what HEAD's tree holds beyond the files already there. A first path committed since
  // the clone without staging it, as the work tree holds it, gets its index entry here; any other
  // change to a first path stops it. Called again once HEAD moved, it brings the work tree and the
  // index to the new HEAD the same way; with HEAD where it was, it does nothing. Not on two
  // threads at once. "remote_unreachable".
  void check_out_rest() const;
  // Moves the clone into `destination`. "remote_unreachable".
  void place();

 private:
  Credential credential_;
  std::filesystem::path destination_;
  std::filesystem::path staging_;
  std::map<std::string, git::Id> heard_;
  // The tree the work tree and the index were last written from: the clone's when only the
  // first paths were checked out, then the one check_out_rest wrote.
  mutable std::optional<git::Id> written_tree_;
  mutable bool checked_out_ = false;
  bool placed_ = false;
};

// Removes the private folders that clones of processes that no longer run left in `folder`.
void remove_dead_clone_folders(const std::filesystem::path& folder) noexcept;

// A libgit2 failure as captured at the failing call.
struct GitFailure {
  int code = 0;
  int klass = 0;
  std::string message;
};
// Writes "[pexa] remote <operation> failed: code=… class=… msg=…" (URLs redacted) to standard
// error and answers "remote_auth" for an authentication failure, else "remote_push_failed" for
// "push", else "remote_unreachable".
CoreError remote_failed(std::string_view operation, const GitFailure& failure);
// "refs/heads/x" → "x", "refs/tags/x" → "x", anything else unchanged.
std::string short_ref(std::string_view name);

}  // namespace pexa
