/*
 * Holds the one installed identity checker and runs it for commands that need a known caller, then
 * holds the answered role against the command's mark. Both public forms of checker are wrapped
 * into one signature, so a check need not know which was installed.
 */
#include "commands/caller.h"

#include <memory>
#include <mutex>

#include "commands/binding.h"
#include "signing/registry.h"
#include "signing/roles.h"
#include "version_control/opened_repository.h"

namespace pexa::cmd {
namespace {

// Both forms of checker are kept as one that is given the path and the call's opening.
using AnyChecker = std::function<Caller(const std::filesystem::path& repo, RepositoryOnFirstUse& at)>;

std::mutex g_mutex;
std::shared_ptr<const AnyChecker> g_checker;

void install(std::shared_ptr<const AnyChecker> next) {
  std::lock_guard lock(g_mutex);
  g_checker = std::move(next);
}

// Hands out a shared copy, so the checker runs outside the lock and survives being replaced in the
// middle of a call.
std::shared_ptr<const AnyChecker> current_checker() {
  std::lock_guard lock(g_mutex);
  return g_checker;
}

}  // namespace

void set_identity_checker(IdentityChecker checker) {
  // Tested before wrapping: a lambda around an empty function would look installed and throw
  // std::bad_function_call when run.
  if (!checker) return install(nullptr);
  install(std::make_shared<const AnyChecker>(
      [checker = std::move(checker)](const std::filesystem::path& repo, RepositoryOnFirstUse&) {
        return checker(repo);
      }));
}

void set_repository_identity_checker(RepositoryIdentityChecker checker) {
  if (!checker) return install(nullptr);
  install(std::make_shared<const AnyChecker>(
      [checker = std::move(checker)](const std::filesystem::path&, RepositoryOnFirstUse& at) {
        return checker(at);
      }));
}

Caller check_caller(Check check, const std::filesystem::path& repo) {
  RepositoryOnFirstUse at(repo);
  return check_caller(check, repo, at);
}

Caller check_caller(Check check, const std::filesystem::path& repo, RepositoryOnFirstUse& at) {
  // Answered before the checker is looked up, so unchecked commands work with none installed.
  if (check == Check::None) return {};
  auto checker = current_checker();
  if (!checker) throw Rejection(RejectionCode::NotAvailable);
  Caller caller = (*checker)(repo, at);
  if (check == Check::Admin && caller.role != Role::Admin) throw Rejection(RejectionCode::CannotManage);
  if (check == Check::Release) require_release_right(caller.role);
  return caller;
}

}  // namespace pexa::cmd
