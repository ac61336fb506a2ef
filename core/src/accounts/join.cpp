#include "accounts/join.h"

#include <algorithm>
#include <map>
#include <system_error>
#include <vector>

#include "accounts/company_folder.h"
#include "authoring/governance.h"
#include "base/text_limits.h"
#include "company/company.h"
#include "signing/believed.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "sync/sync.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace pexa::accounts {

namespace fs = std::filesystem;

bool is_work_tree_root(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status own = fs::symlink_status(folder, ec);
  if (ec || !fs::is_directory(own)) return false;
  return fs::exists(fs::symlink_status(folder / ".git", ec)) && !ec;
}

bool company_folder_reusable(const fs::path& destination, const std::string& url) {
  std::error_code ec;
  const fs::file_status there = fs::symlink_status(destination, ec);
  if (!fs::exists(there) && !fs::is_symlink(there)) return false;
  if (!is_work_tree_root(destination)) fail(ErrorKind::JoinFolderExists, destination.string());
  std::optional<std::string> origin;
  try {
    origin = remote_url(destination);
  } catch (const CoreError&) {
  }
  if (origin != url) fail(ErrorKind::JoinFolderExists, "another origin");
  return true;
}

void require_remote_url(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.substr(0, kScheme.size()) != kScheme || url_has_user_info(url))
    fail(ErrorKind::RemoteUrlInvalid, "not an https address without user information");
  const std::string_view rest = url.substr(kScheme.size());
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty() || host.find('@') != std::string_view::npos) fail(ErrorKind::RemoteUrlInvalid, "no host");
}

JoinedCompany join_company(const JoinRequest& request, JoinService& service, Steps& steps) {
  // The credential is asked for while the account is read; the account's answer is judged
  // first, as the account comes first.
  const auto delivery_slot = std::make_shared<std::optional<RepositoryCredential>>();
  std::unique_ptr<StartedStep> asked =
      steps.start([delivery_slot, &service] { *delivery_slot = service.repository_credential(); });
  const AccountInfo account = service.account();
  // The service's name goes into the trust list; a name that reads otherwise than it is stored
  // stops the join before anything is cloned.
  require_shown_name(account.name);
  asked->finish(ErrorKind::RemoteUnreachable);
  if (!*delivery_slot) fail(ErrorKind::NoCredential, "the company has no shared credential");
  const RepositoryCredential delivered = **delivery_slot;
  const std::string& url = delivered.url;
  require_remote_url(url);

  const fs::path destination = request.companies / company_folder_slug(account.company_name);
  // A new clone stays in its private folder until the join has enrolled this computer there:
  // the steps below need only the object store, the references and the two governance files, so
  // the rest of the work tree is written while this computer is enrolled and the entry pushed.
  std::shared_ptr<StagedClone> clone;
  // A key this join makes itself is in no trust list, so its registration needs nothing of the
  // clone: it goes while the clone is made, and its answer counts where a registration's does.
  const auto registered_early = std::make_shared<std::optional<IdentityAttestation>>();
  std::unique_ptr<StartedStep> registering;
  // The push's connection is opened as soon as the clone's folder names the remote, so the
  // remote's answer to it arrives while the clone is fetched and this computer enrolled. Without
  // it the push connects by itself.
  const auto ahead = std::make_shared<std::unique_ptr<PushConnection>>();
  std::unique_ptr<StartedStep> connecting;
  const Credential push_credential{delivered.username, delivered.secret, credential_origin(url)};
  auto connect_ahead = [&](const fs::path& folder) {
    connecting = steps.start([folder, ahead, push_credential] {
      try {
        *ahead =
            std::make_unique<PushConnection>(OpenedRepository(folder, ErrorKind::GitFailed), push_credential);
      } catch (...) {
        // The push tries again and answers for itself.
      }
    });
  };
  if (!company_folder_reusable(destination, url)) {
    std::error_code ec;
    fs::create_directories(destination.parent_path(), ec);
    if (ec) throw FolderFailure(ec.message());
    bool made_now = false;
    std::string key_line;
    try {
      steps.run(ErrorKind::KeyStorageFailed,
                [&] { key_line = public_key_line(public_key_of(device_key(made_now))); });
    } catch (...) {
      made_now = false;  // the key check after the clone meets the failure again and answers it
    }
    if (made_now) {
      registering = steps.start([registered_early, &service, key_line, name = account.name] {
        registered_early->emplace(service.register_key(name, key_line));
      });
    }
    steps.run(ErrorKind::RemoteUnreachable, [&] {
      clone =
          std::make_shared<StagedClone>(delivered.url, delivered.username, delivered.secret, destination,
                                        std::vector<std::string>{kSignersFile, kCompanyFile}, connect_ahead);
    });
  }
  const fs::path repo = clone ? clone->folder() : destination;
  std::unique_ptr<StartedStep> rest_of_work_tree;
  bool rest_written = false;
  // The rest of the work tree, waited for where it is being written, then brought to the commit
  // this join made meanwhile (a step that does nothing when HEAD stayed where the rest was read).
  auto finish_rest = [&] {
    if (rest_of_work_tree && rest_of_work_tree->running())
      rest_of_work_tree->finish(ErrorKind::RemoteUnreachable);
    steps.run(ErrorKind::RemoteUnreachable, [&] { clone->check_out_rest(); });
    rest_written = true;
  };
  // The clone is whole and in place before the join answers, whatever the answer: a failure
  // of its own comes first, as the clone comes before every other step.
  auto place_clone = [&] {
    if (!clone) return;
    if (!rest_written) finish_rest();
    steps.run(ErrorKind::RemoteUnreachable, [&] { clone->place(); });
  };
  // The steps up to the synchronisation's push read only the object store, the references and the
  // two governance files, and the join's commit is made without the index, so the rest of the work
  // tree is written from the clone on meanwhile, on a repository handle of its own.
  if (clone) rest_of_work_tree = steps.start([clone] { clone->check_out_rest(); });
  try {
    if (clone) steps.run(ErrorKind::RemoteUnreachable, [&] { clone->store_credential(); });
    // The clone is opened once for the steps on it here; the synchronisation and the connection
    // ahead of it open their own.
    const RepositoryOnFirstUse opened(repo);
    // A clone that trusts nobody (its history reaches another root, or its first trust list does
    // not read) enrols nowhere: nobody there could judge the entry. The join answers where trust
    // stands; once the person pins the root a colleague's People screen names, or an
    // administrator restores the company's line, joining again enrols this computer.
    if (believed::trust_origin(opened.get(ErrorKind::GitFailed)).nobody) {
      for (std::unique_ptr<StartedStep>* step : {&connecting, &registering}) {
        try {
          if (*step && (*step)->running()) (*step)->finish(ErrorKind::RemoteUnreachable);
        } catch (...) {
          // Nothing of it is needed now.
        }
      }
      place_clone();
      return {destination, delivered.username};
    }
    // A binding outside the allow-list stops the join.
    service.require_allowed_binding(opened.get(ErrorKind::GitFailed));

    bool regenerated = false;
    steps.run(ErrorKind::KeyStorageFailed, [&] {
      if (device_key_revoked(opened.get())) {
        regenerate_device_key();
        regenerated = true;
      }
    });
    const bool early = registering && registering->running() && !regenerated;
    if (early) registering->finish(ErrorKind::KeyStorageFailed);
    std::optional<IdentityAttestation> attestation;
    if (early) {
      attestation = **registered_early;
    } else {
      std::string key;
      steps.run(ErrorKind::KeyStorageFailed, [&] { key = device_public_key(); });
      attestation = service.register_key(account.name, key);
    }
    steps.run_locked(opened.get(ErrorKind::GitFailed), [&] {
      // In a new clone the entry is committed from HEAD's tree without the index of every file,
      // which the checkout of the rest of the work tree writes meanwhile; bringing the rest to
      // the new HEAD afterwards puts the entry in the index.
      governance::join_company_trust_list(opened, account.name, account.role.text(), account.email,
                                          *attestation, request.today,
                                          clone ? IndexUpdate::ByCheckout : IndexUpdate::Staged);
    });
    // The joined entry holds the key the store has now (a rejoin makes a new one): it is this
    // computer's identity from here on, also for the signed writes of the synchronisation below.
    request.enrolled(device_public_key());
    // The synchronisation takes the write lock itself, for its local half only. After a clone of
    // moments ago it fetches nothing, moves nothing checked out and only pushes, against what the
    // clone heard, while the rest of the work tree is still being written. The push is never forced: a remote
    // that moved since the clone refuses the entry, and then the ordinary synchronisation takes in what
    // arrived there and sends the entry again on top of it, once the work tree is whole.
    bool moved = false;
    try {
      if (connecting && connecting->running()) connecting->finish(ErrorKind::RemoteUnreachable);
      steps.run(ErrorKind::RemoteUnreachable, [&] {
        const OpenedRepository synced(repo, ErrorKind::GitFailed);
        const SyncReport report = sync(synced, clone ? &clone->heard() : nullptr, {}, ahead->get());
        const std::string released = synced.released_branch();
        moved = clone &&
                std::find(report.rejected.begin(), report.rejected.end(), released) != report.rejected.end();
      });
    } catch (const CoreError& e) {
      moved = clone && e.kind() == ErrorKind::RemotePushFailed;
    } catch (...) {
      // A later synchronisation carries the enrolment to the remote.
    }
    if (moved) {
      try {
        finish_rest();
        steps.run(ErrorKind::RemoteUnreachable, [&] { sync(OpenedRepository(repo, ErrorKind::GitFailed)); });
      } catch (...) {
        // A later synchronisation carries the enrolment to the remote.
      }
    }
  } catch (...) {
    place_clone();
    throw;
  }
  place_clone();
  return {destination, delivered.username};
}

}  // namespace pexa::accounts
