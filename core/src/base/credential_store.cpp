#include "base/credential_store.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace pexa {
namespace {

class MemoryStore final : public CredentialStore {
 public:
  std::optional<std::string> get(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mu_);
    auto it = entries_.find({service, account});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }
  void set(const std::string& service, const std::string& account, const std::string& secret) override {
    std::lock_guard lock(mu_);
    entries_[{service, account}] = secret;
  }
  void remove(const std::string& service, const std::string& account) override {
    std::lock_guard lock(mu_);
    entries_.erase({service, account});
  }

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

std::mutex g_store_mu;
std::shared_ptr<CredentialStore> g_store;
// Callers hold plain references, so a replaced store is kept alive for the rest of the process.
std::vector<std::shared_ptr<CredentialStore>> g_replaced;

}  // namespace

std::shared_ptr<CredentialStore> make_memory_credential_store() { return std::make_shared<MemoryStore>(); }

CredentialStore& credential_store() {
  std::lock_guard lock(g_store_mu);
  // Without an installed store (unit tests) the process gets a private in-memory one.
  if (!g_store) g_store = make_memory_credential_store();
  return *g_store;
}

void set_credential_store(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(g_store_mu);
  if (g_store) g_replaced.push_back(std::move(g_store));
  g_store = std::move(store);
}

}  // namespace pexa
