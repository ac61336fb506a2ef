/*
 * Keeps secrets in a mutex-guarded map keyed by service and account, with atomic switches a test
 * can flip while other threads call in.
 */
#include "support/steerable_store.h"

#include <chrono>
#include <thread>

#include "base/error.h"

namespace pexa::test {

std::optional<std::string> SteerableStore::get(const std::string& service, const std::string& account) {
  // Counted before the delay and the failure check, so a read still sleeping or refused is already
  // in the count.
  ++gets;
  // A store that answers late on purpose, as a keyring asking its user for a password does.
  if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
  if (fail_get) fail(ErrorKind::KeyStorageFailed, "store locked");
  // Locked only after the sleep, so a slow read does not hold up other threads' calls.
  std::lock_guard lock(mu_);
  auto it = entries_.find({service, account});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

void SteerableStore::set(const std::string& service, const std::string& account, const std::string& secret) {
  ++sets;
  if (fail_set) fail(ErrorKind::KeyStorageFailed, "store refused");
  std::lock_guard lock(mu_);
  entries_[{service, account}] = secret;
}

void SteerableStore::remove(const std::string& service, const std::string& account) {
  if (fail_remove) fail(ErrorKind::KeyStorageFailed, "store refused");
  std::lock_guard lock(mu_);
  // Removing an absent pair changes nothing and raises no error.
  entries_.erase({service, account});
}

}  // namespace pexa::test
