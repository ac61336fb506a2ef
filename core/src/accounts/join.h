// Joining a company on a new computer: the invited person's account and the company's shared
// repository credential from the accounts service, the clone of the company repository, this
// computer's entry in the trust list and the synchronisation that carries it to the remote. The
// program hands in what is its own: the service's requests, the threads the blocking steps run on
// and the settings file.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "accounts/session.h"
#include "base/error.h"
#include "base/json_fields.h"
#include "signing/believed.h"
#include "signing/registry.h"

namespace pexa::accounts {

// The company's shared repository credential as the service delivers it.
struct RepositoryCredential {
  std::string url;
  std::string username;
  std::string secret;
};

// What the join asks of the accounts service. Each call may block on the network and fails as
// the service's requests do (its refusals pass through the join as they are).
class JoinService {
 public:
  virtual ~JoinService() = default;
  // The signed-in account.
  virtual AccountInfo account() = 0;
  // The company's shared credential; nullopt when the company has none.
  virtual std::optional<RepositoryCredential> repository_credential() = 0;
  // Registers the public-key line `key` under the account, with `name` in the device's label.
  virtual IdentityAttestation register_key(std::string_view name, const std::string& key) = 0;
  // Fails when the clone's released company settings bind it to a service outside the allow-list.
  virtual void require_allowed_binding(const OpenedRepository& clone) = 0;
};

// A step started on another thread. It is waited for at the latest when it goes, so nothing the
// join starts runs on after its answer.
class StartedStep {
 public:
  virtual ~StartedStep() = default;
  virtual bool running() const = 0;
  // Waits for the step; its failure passes on as run() passes it.
  virtual void finish(ErrorKind job_failure) = 0;
};

// The threads the blocking steps run on.
class Steps {
 public:
  virtual ~Steps() = default;
  // Runs `job` on a thread that may block and waits for it: a CoreError or a service refusal
  // passes on as it is, any other failure as `job_failure`.
  virtual void run(ErrorKind job_failure, const std::function<void()>& job) = 0;
  // The same under the write lock of `repo`, with "git_failed".
  virtual void run_locked(const OpenedRepository& repo, const std::function<void()>& job) = 0;
  // Starts `job` and goes on.
  virtual std::unique_ptr<StartedStep> start(std::function<void()> job) = 0;
};

// A failure of this computer's folders, answered with the system's own text.
struct FolderFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct JoinRequest {
  std::filesystem::path companies;  // the data folder's "companies", where the clone goes
  std::string today;                // the date of the trust-list entry
  // Called once this computer's entry holds `key`: its identity from then on, also for the signed
  // writes of the synchronisation that follows.
  std::function<void(const std::string& key)> enrolled;
};

struct JoinedCompany {
  std::filesystem::path folder;  // the company's folder, in place
  std::string username;          // the shared credential's user name, now this computer's
};

// What a join answers: the company's folder, and where this computer's trust begins there (the
// first administrator, her key's fingerprint and the date), so the newcomer can compare it with
// the inviting administrator's People screen; or that it trusts nobody, with the roots it found.
struct JoinAnswer {
  std::string folder;
  believed::TrustOrigin trust;
};
constexpr auto describe(json::Type<JoinAnswer>) {
  return json::record<JoinAnswer>("JoinAnswer", json::field("folder", &JoinAnswer::folder),
                                  json::field("trust", &JoinAnswer::trust));
}

// Joins the company of the signed-in account. A new clone stays in a private folder until this
// computer is enrolled there, and is whole and in place before the join answers, whatever the
// answer. Failures, in this order: the account's, the name's ("text_too_long", "name_invalid"),
// the credential's ("no_credential", the service's, "remote_url_invalid"), the folder's
// ("join_folder_exists", FolderFailure), the clone's, the binding's, the device key's, the
// registration's, the trust list's. The synchronisation's failure is none: a later one carries
// the entry.
JoinedCompany join_company(const JoinRequest& request, JoinService& service, Steps& steps);

// Whether `destination` is this very company's clone (a work-tree root whose "origin" is exactly
// `url`), which the join reuses instead of cloning again: false when nothing is there,
// "join_folder_exists" when something else is. A clone cut short never leaves `destination` half
// made (the clone moves into place whole), so what is there is whole.
bool company_folder_reusable(const std::filesystem::path& destination, const std::string& url);

// Whether `folder` itself (not a repository around it) is a work-tree root; links are not followed.
bool is_work_tree_root(const std::filesystem::path& folder);

// Accepted only when it starts with "https://", names a host and carries no user information;
// "remote_url_invalid" otherwise. An address that git could reach in clear or on a local folder
// would hand the company token to whoever answers there.
void require_remote_url(std::string_view url);

}  // namespace pexa::accounts
