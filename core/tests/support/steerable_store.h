// A credential store whose reads a test can count and whose failures and speed it can steer.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/credential_store.h"

namespace pexa::test {

class SteerableStore : public CredentialStore {
 public:
  std::optional<std::string> get(const std::string& service, const std::string& account) override;
  void set(const std::string& service, const std::string& account, const std::string& secret) override;
  void remove(const std::string& service, const std::string& account) override;

  std::atomic<int> gets{0};
  std::atomic<int> sets{0};
  std::atomic<bool> fail_get{false};
  std::atomic<bool> fail_set{false};
  std::atomic<bool> fail_remove{false};
  std::atomic<int> delay_ms{0};

 private:
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
};

}  // namespace pexa::test
