// The one failure type of every core operation. A kind maps to exactly one snake_case code;
// the optional detail (an underlying library failure) is for diagnostics and never leaves
// the back end. A few kinds also carry a text meant for the person (which file holds a lock),
// sent after the code as "<code>:<shown>".
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

// ErrorKind, kErrorKindCount and the codes, from the table of codes (core/data/errors.txt).
#include "base/error_kinds.h"

namespace pexa {

// The code of a kind, e.g. "read_failed".
std::string_view error_code(ErrorKind kind) noexcept;

// The one place that tells a full disk and a read-only file system from other failures:
// `disk_full` for ENOSPC and EDQUOT, `repository_read_only` for EROFS; nullopt otherwise.
std::optional<ErrorKind> storage_error_kind(int err) noexcept;
// The same read from a library's message, which carries the system's text for the errno
// (libgit2's OS errors do): in the running locale or in English.
std::optional<ErrorKind> storage_error_kind(std::string_view message) noexcept;

// A failure of reading or writing the disk (`git_failed`, `read_failed`) or of a transfer
// (`remote_unreachable`) whose detail shows a full disk or a read-only file system takes that
// kind instead, so a wrapped library failure is never reported as something the user cannot act on.
class CoreError : public std::exception {
 public:
  explicit CoreError(ErrorKind kind, std::string detail = {});

  ErrorKind kind() const noexcept { return kind_; }
  std::string_view code() const noexcept { return error_code(kind_); }
  const std::string& detail() const noexcept { return detail_; }
  // What the person is shown after the code; empty for most kinds.
  const std::string& shown() const noexcept { return shown_; }
  // The code, followed by ":" and the shown text when there is one.
  std::string reply_text() const;
  CoreError& with_shown(std::string shown) {
    shown_ = std::move(shown);
    return *this;
  }
  // The bare code: what() is what a careless catch would show, so it carries no detail.
  const char* what() const noexcept override;

 private:
  ErrorKind kind_;
  std::string detail_;
  std::string shown_;
};

[[noreturn]] inline void fail(ErrorKind kind, std::string detail = {}) {
  throw CoreError(kind, std::move(detail));
}

// Fails for the system error `err` met doing `what`: its storage kind when it has one, else `otherwise`.
[[noreturn]] void fail_os(int err, ErrorKind otherwise, const std::string& what);

}  // namespace pexa
