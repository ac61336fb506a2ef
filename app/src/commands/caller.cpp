#include "commands/caller.h"

#include <memory>
#include <mutex>

#include "commands/binding.h"

namespace pexa::cmd {
namespace {

std::mutex g_mutex;
std::shared_ptr<const IdentityChecker> g_checker;

std::shared_ptr<const IdentityChecker> current_checker() {
  std::lock_guard lock(g_mutex);
  return g_checker;
}

}  // namespace

void set_identity_checker(IdentityChecker checker) {
  auto next = checker ? std::make_shared<const IdentityChecker>(std::move(checker)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_checker = std::move(next);
}

bool role_may_release(std::string_view role) noexcept { return role == "approver" || role == "admin"; }

Caller check_caller(Check check, const std::filesystem::path& repo) {
  if (check == Check::None) return {};
  auto checker = current_checker();
  if (!checker) throw Rejection("not_available");
  Caller caller = (*checker)(repo);
  if (check == Check::Admin && caller.role != "admin") throw Rejection("cannot_manage");
  if (check == Check::Release && !role_may_release(caller.role)) throw Rejection("cannot_release");
  return caller;
}

}  // namespace pexa::cmd
