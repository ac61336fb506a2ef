// Running a command's file work on the blocking pool with the command's own failure for a job
// that fails in any other way (a thread that could not start, an unexpected exception).
#pragma once

#include <utility>

#include "commands/binding.h"
#include "error.h"
#include "platform/runtime.h"

namespace pexa::cmd {

template <class F>
auto on_pool(ErrorKind job_failure, F&& job) -> decltype(job()) {
  try {
    return rt::blocking(std::forward<F>(job));
  } catch (const CoreError&) {
    throw;
  } catch (const Rejection&) {
    throw;
  } catch (...) {
    fail(job_failure, "pool job failed");
  }
}

}  // namespace pexa::cmd
