// A hook a test sets and the code under test fires at the moment the test waits for, so tests
// order their threads on events instead of sleeps. Set and fired from any thread; a hook set while
// it fires takes effect from the next firing. Test builds only.
#pragma once

#ifdef PEXA_TEST_BUILD

#include <functional>
#include <mutex>
#include <utility>

namespace pexa {

template <class... Args>
class TestHook {
 public:
  void set(std::function<void(Args...)> hook) {
    const std::lock_guard hold(lock_);
    hook_ = std::move(hook);
  }

  // Calls the hook outside the lock, so a hook that waits for the test does not stop another set.
  void fire(const Args&... args) const {
    std::function<void(Args...)> hook;
    {
      const std::lock_guard hold(lock_);
      hook = hook_;
    }
    if (hook) hook(args...);
  }

 private:
  mutable std::mutex lock_;
  std::function<void(Args...)> hook_;
};

}  // namespace pexa

#endif
