#include "authoring/start.h"

#include "base/crash_point.h"
#include "base/error.h"
#include "base/text_limits.h"
#include "company/company.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "signing/roles.h"
#include "version_control/git.h"
#include "version_control/objects.h"
#include "version_control/opened_objects.h"
#include "version_control/opened_repository.h"
#include "version_control/write_transaction.h"

namespace pexa {
namespace fs = std::filesystem;
namespace {

fs::path comparable(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(path, ec);
  return (ec ? path : resolved).lexically_normal();
}

// The repository whose work tree is the folder itself, or none: a repository further up (a home
// folder someone once ran git init in) is not the company's, so the folder gets its own. A bare
// repository counts as found and is refused.
std::optional<OpenedRepository> holding_repository(const fs::path& folder) {
  git::Repository found = git::find_repository(folder);
  if (!found) return std::nullopt;
  OpenedRepository repo(std::move(found));
  if (git::is_bare(repo.handle())) fail(ErrorKind::NotInGitRepo, "bare repository");
  const char* workdir = git::work_tree(repo.handle());
  if (!workdir || comparable(fs::path(workdir).parent_path()) != comparable(folder)) return std::nullopt;
  if (git::work_tree_elsewhere(repo.handle()))
    fail(ErrorKind::GitFolderElsewhere, "the git folder lies elsewhere");
  return repo;
}

bool head_has_commit(const OpenedRepository& repo) { return OpenedReference::head(repo).has_value(); }

git::Repository init_repository(const fs::path& folder) {
  return git::init_repository(folder, "main", "init repository");
}

// A company file left by an earlier attempt keeps its settings; one that does not read is replaced.
CompanySettings starting_settings(const OpenedRepository& repo, const fs::path& root) {
  CompanySettings settings;
  try {
    if (fs::exists(fs::symlink_status(root / kCompanyFile))) settings = read_company(repo);
  } catch (const CoreError&) {
    settings = CompanySettings{};
  }
  if (settings.name.empty()) settings.name = root.filename().string();
  return settings;
}

}  // namespace

bool needs_start(const fs::path& folder) {
  const std::optional<OpenedRepository> repo = holding_repository(folder);
  return !repo || !head_has_commit(*repo);
}

std::optional<SignerView> start_quality_system(const fs::path& folder, std::string_view name) {
  DeviceKey key = device_key();
  const PublicKey public_key = public_key_of(key);
  std::optional<OpenedRepository> found = holding_repository(folder);
  if (found && head_has_commit(*found)) {
    RepositoryOnFirstUse at(folder);
    return my_signer(at, public_key_line(public_key));
  }
  require_shown_name(name);  // before the folder becomes a repository
  const OpenedRepository opened = found ? std::move(*found) : OpenedRepository(init_repository(folder));
  testing_hooks::crash_point();  // an empty repository: the folder still needs starting
  const char* workdir = git::work_tree(opened.handle());
  if (!workdir) fail(ErrorKind::NotInGitRepo, "repository has no work tree");
  const fs::path root = fs::path(workdir).lexically_normal().parent_path();

  const CompanySettings settings = starting_settings(opened, root);
  // A start cut short leaves the folder as it found it (no history, none of the two files), so
  // it is started again from the beginning.
  git::WriteTransaction transaction(opened, {kCompanyFile, kSignersFile});
  write_company(opened, settings);
  Signer me;
  me.name = std::string(name);
  me.role = Role::Admin;
  me.public_key = public_key_line(public_key);
  write_signers(opened, {me});

  transaction.stage(kCompanyFile, "stage company settings");
  transaction.stage(kSignersFile, "stage trust list");
  transaction.write_index();
  const git::Id tree_id = transaction.index_tree();
  // The first commit goes on "main" whatever an unborn HEAD named, so it is the released line.
  write_signed_commit(opened, "refs/heads/main", tree_id, {}, kStartMessage, name, key);
  git::set_head(opened.handle(), "refs/heads/main", "point HEAD at main");
  transaction.commit();
  return me.to_view(settings);
}

}  // namespace pexa
