/*
 * Holds one process-wide credential source behind a mutex and runs a refresh against it. A refresh
 * takes its own reference to the source, asks it for an answer, and connects the repository only
 * with a delivered credential. Exceptions from either step become a Failed result.
 */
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

// Copies the pointer under the lock, so the source runs unlocked and stays alive even if another
// one is installed meanwhile.
std::shared_ptr<const SharedCredentialSource> current_source() {
  std::lock_guard lock(g_mutex);
  return g_source;
}

RefreshResult failed(RejectionValue why) { return {RefreshOutcome::Failed, std::move(why)}; }
RefreshResult failed(RejectionKind kind) { return failed(RejectionValue(kind)); }

}  // namespace

void set_shared_credential_source(SharedCredentialSource source) {
  // An empty function is stored as null, the one state the refresh tests for.
  auto next = source ? std::make_shared<const SharedCredentialSource>(std::move(source)) : nullptr;
  std::lock_guard lock(g_mutex);
  g_source = std::move(next);
}

RefreshResult refresh_shared_credential(const std::filesystem::path& repo) {
  auto source = current_source();
  if (!source) return {};
  SharedCredentialAnswer answer;
  try {
    answer = (*source)(repo);
  } catch (const CoreError& e) {
    return failed(e.kind());
  } catch (const std::exception& e) {
    return failed(RejectionValue::from_text(e.what()));
  } catch (...) {
    return failed(ErrorKind::RemoteAuth);
  }
  switch (answer.kind) {
    case SharedCredentialAnswer::Kind::NotRefreshed:
      return {};
    case SharedCredentialAnswer::Kind::Failed:
      return failed(RejectionValue::from_text(answer.failure));
    case SharedCredentialAnswer::Kind::Delivered:
      break;
  }
  // Delivered with no credential counts as a failure, which keeps the dereference below valid.
  if (!answer.credential) return failed(ErrorKind::RemoteAuth);
  const DeliveredCredential delivered = *answer.credential;
  try {
    rt::blocking([&] { connect(repo, delivered.url, delivered.username, delivered.secret); });
  } catch (const CoreError& e) {
    return failed(e.kind());
  } catch (...) {
    return failed(ErrorKind::RemoteAuth);
  }
  return {RefreshOutcome::Refreshed, std::nullopt};
}

}  // namespace pexa::cmd
