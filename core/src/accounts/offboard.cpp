#include "accounts/offboard.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "accounts/session.h"
#include "authoring/governance.h"
#include "signing/believed.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

namespace pexa::accounts {
namespace {

namespace fs = std::filesystem;

// Whether the wipe may delete `repo`: the remembered repository, a work-tree root lying directly in
// the data folder's "companies", bound to the accounts service. Anything else keeps its files.
bool wipe_may_delete(const fs::path& repo, const std::optional<fs::path>& remembered_repo,
                     const fs::path& companies_folder) {
  std::error_code ec;
  if (!remembered_repo) return false;
  const fs::path resolved = fs::canonical(repo, ec);
  if (ec) return false;
  const fs::path remembered = fs::canonical(*remembered_repo, ec);
  if (ec || resolved != remembered) return false;
  const fs::path companies = fs::canonical(companies_folder, ec);
  if (ec || resolved.parent_path() != companies) return false;
  if (!is_work_tree_root(resolved)) return false;
  try {
    return read_company_released(OpenedRepository(resolved, ErrorKind::GitFailed)).accounts.has_value();
  } catch (const CoreError&) {
    return false;
  }
}

}  // namespace

void offboard_member(const OpenedRepository& repo, const OffboardRequest& request,
                     const std::function<void(const std::string& account_id)>& deactivate, Steps& steps) {
  if (request.account_id) deactivate(*request.account_id);
  steps.run_locked(repo, [&] {
    governance::offboard_member(RepositoryOnFirstUse(repo), request.email, request.name, request.effective,
                                request.for_cause);
  });
}

void wipe_company_access(const fs::path& folder, const std::function<std::optional<fs::path>()>& remembered,
                         const fs::path& companies, Steps& steps) {
  delete_session();
  try {
    // Under the repository's write lock when one opens there; without one the disconnection still
    // ends what waits on the remote, and fails.
    const auto job = [&] { disconnect(folder); };
    std::optional<OpenedRepository> repo;
    try {
      repo.emplace(folder);
    } catch (const CoreError&) {
    }
    if (repo)
      steps.run_locked(*repo, job);
    else
      steps.run(ErrorKind::GitFailed, job);
  } catch (...) {
    // Nothing to disconnect: the wipe goes on.
  }
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(folder, ec))) throw FolderFailure(std::strerror(ENOENT));
  if (wipe_may_delete(folder, remembered(), companies)) {
    // remove_all deletes links as links and never follows one out of the folder. A synchronisation
    // that the disconnection ended may still be writing its last files there (a pack, a note of
    // the locks it takes), so a removal that meets them is tried again for a moment.
    for (int attempt = 0;; ++attempt) {
      ec.clear();
      fs::remove_all(folder, ec);
      if (!ec || attempt == 50) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (ec) throw FolderFailure(ec.message());
  }
}

}  // namespace pexa::accounts
