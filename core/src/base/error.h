// The one failure type of every core operation. A kind maps to exactly one snake_case code;
// the optional detail (an underlying library failure) is for diagnostics and never leaves
// the back end.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

// ErrorKind, kErrorKindCount and the codes, from the table of codes (core/data/errors.txt).
#include "base/error_kinds.h"

namespace pexa {

// The code of a kind, e.g. "read_failed".
std::string_view error_code(ErrorKind kind) noexcept;

class CoreError : public std::exception {
 public:
  explicit CoreError(ErrorKind kind, std::string detail = {});

  ErrorKind kind() const noexcept { return kind_; }
  std::string_view code() const noexcept { return error_code(kind_); }
  const std::string& detail() const noexcept { return detail_; }
  // The bare code: what() is what a careless catch would show, so it carries no detail.
  const char* what() const noexcept override;

 private:
  ErrorKind kind_;
  std::string detail_;
};

[[noreturn]] inline void fail(ErrorKind kind, std::string detail = {}) {
  throw CoreError(kind, std::move(detail));
}

}  // namespace pexa
