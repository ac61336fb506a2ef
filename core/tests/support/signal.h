// A one-time signal between threads: one raises it at the moment that matters, others wait for it.
// Tests order their threads on these, never on sleeps.
#pragma once

#include <condition_variable>
#include <mutex>

namespace pexa::test {

class Signal {
 public:
  void raise() {
    {
      const std::lock_guard<std::mutex> hold(lock_);
      raised_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait(hold, [&] { return raised_; });
  }
  bool raised() {
    const std::lock_guard<std::mutex> hold(lock_);
    return raised_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool raised_ = false;
};

}  // namespace pexa::test
