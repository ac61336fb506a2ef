#include "commands/credential_refresh.h"

#include <memory>
#include <mutex>

#include "base/error.h"
#include "commands/binding.h"
#include "platform/runtime.h"
#include "version_control/remote.h"

namespace pexa::cmd {
namespace {

std::mutex g_mutex;
std::shared_ptr<const SharedCredentialSource> g_source;

std::shared_ptr<const SharedCredentialSource> current_source() {
  std::lock_guard lock(g_mutex);
  return g_source;
}

RefreshResult failed(std::string text) { return {RefreshOutcome::Failed, std::move(text)}; }

}  // namespace

void set_shared_credential_source(SharedCredentialSource source) {
  auto next = source ? std::make_shared<const SharedCredentialSource>(std::move(source)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_source = std::move(next);
}

RefreshResult refresh_shared_credential(const std::filesystem::path& repo) {
  auto source = current_source();
  if (!source) return {RefreshOutcome::NotRefreshed, {}};
  SharedCredentialAnswer answer;
  try {
    answer = (*source)(repo);
  } catch (const CoreError& e) {
    return failed(std::string(e.code()));
  } catch (const std::exception& e) {
    return failed(e.what());
  } catch (...) {
    return failed("remote_auth");
  }
  switch (answer.kind) {
    case SharedCredentialAnswer::Kind::NotRefreshed:
      return {RefreshOutcome::NotRefreshed, {}};
    case SharedCredentialAnswer::Kind::Failed:
      return failed(answer.failure);
    case SharedCredentialAnswer::Kind::Delivered:
      break;
  }
  if (!answer.credential) return failed("remote_auth");
  const DeliveredCredential delivered = *answer.credential;
  try {
    rt::blocking([&] { connect(repo, delivered.url, delivered.username, delivered.secret); });
  } catch (const CoreError& e) {
    return failed(std::string(e.code()));
  } catch (...) {
    return failed("remote_auth");
  }
  return {RefreshOutcome::Refreshed, {}};
}

}  // namespace pexa::cmd
