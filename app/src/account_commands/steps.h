// The accounts workflows' blocking steps on the program's blocking pool, with the command layer's
// rule for failures: a core error or a rejection passes on as it is, any other failure as the
// step's own kind.
#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "accounts/join.h"
#include "commands/pool.h"

namespace pexa::accounts {

class PoolSteps final : public Steps {
 public:
  void run(ErrorKind job_failure, const std::function<void()>& job) override {
    cmd::on_pool(job_failure, job);
  }
  void run_locked(const OpenedRepository& repo, const std::function<void()>& job) override {
    cmd::on_pool(ErrorKind::GitFailed, [&] {
      auto guard = cmd::lock_for_writing(repo);
      job();
    });
  }
  std::unique_ptr<StartedStep> start(std::function<void()> job) override {
    return std::make_unique<Started>(std::move(job));
  }

 private:
  class Started final : public StartedStep {
   public:
    explicit Started(std::function<void()> job) : job_(std::move(job)) {}
    bool running() const override { return job_.running(); }
    void finish(ErrorKind job_failure) override { job_.finish(job_failure); }

   private:
    cmd::PoolJob job_;
  };
};

}  // namespace pexa::accounts
