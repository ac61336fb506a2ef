// What a core operation failed with, for tests that tabulate error kinds.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "base/error.h"

namespace pexa::test {

// The kind of the CoreError `f` throws, or nullopt when it returns normally.
template <class F>
std::optional<ErrorKind> kind_of(F&& f) {
  try {
    f();
  } catch (const CoreError& e) {
    return e.kind();
  }
  return std::nullopt;
}

// The kind of the CoreError `f` must throw; a normal return fails the test.
template <class F>
ErrorKind error_of(F&& f) {
  if (auto kind = kind_of(std::forward<F>(f))) return *kind;
  ADD_FAILURE() << "no CoreError";
  return ErrorKind::RetireReasonRequired;
}

}  // namespace pexa::test
