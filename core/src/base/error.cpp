/*
 * Maps failure kinds to codes and recognises storage failures, either from an errno or from the
 * text of a message. CoreError's constructor applies the text form to its detail and fail_os the
 * errno form, so both routes end in the same storage kinds.
 */
#include "base/error.h"

#include <cerrno>
#include <cstring>

namespace pexa {
namespace {

bool mentions(std::string_view message, int err) {
  if (message.find(std::strerror(err)) != std::string_view::npos) return true;
  // strerror follows the locale; libgit2 or a child process may have written the English text.
  switch (err) {
    case ENOSPC:
      return message.find("No space left on device") != std::string_view::npos;
    case EDQUOT:
      return message.find("Disk quota exceeded") != std::string_view::npos;
    case EROFS:
      return message.find("Read-only file system") != std::string_view::npos;
    default:
      return false;
  }
}

}  // namespace

std::string_view error_code(ErrorKind kind) noexcept {
  // A value outside the table falls back to git_failed instead of reading past its end.
  auto i = static_cast<std::size_t>(kind);
  return i < kErrorKindCodes.size() ? kErrorKindCodes[i] : std::string_view("git_failed");
}

std::optional<ErrorKind> storage_error_kind(int err) noexcept {
  if (err == ENOSPC || err == EDQUOT) return ErrorKind::DiskFull;
  if (err == EROFS) return ErrorKind::RepositoryReadOnly;
  return std::nullopt;
}

std::optional<ErrorKind> storage_error_kind(std::string_view message) noexcept {
  for (int err : {ENOSPC, EDQUOT, EROFS}) {
    if (mentions(message, err)) return storage_error_kind(err);
  }
  return std::nullopt;
}

CoreError::CoreError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {
  // Only these general kinds are refined; a more specific kind stays even when its detail mentions
  // a full disk.
  if (kind_ == ErrorKind::GitFailed || kind_ == ErrorKind::ReadFailed ||
      kind_ == ErrorKind::RemoteUnreachable) {
    if (std::optional<ErrorKind> storage = storage_error_kind(detail_)) kind_ = *storage;
  }
}

const char* CoreError::what() const noexcept { return error_code(kind_).data(); }

std::string CoreError::reply_text() const {
  std::string text(error_code(kind_));
  if (!shown_.empty()) text += ":" + shown_;
  return text;
}

void fail_os(int err, ErrorKind otherwise, const std::string& what) {
  // For example, ENOSPC met with `otherwise` set to ReadFailed throws DiskFull.
  fail(storage_error_kind(err).value_or(otherwise), what + ": " + std::strerror(err));
}

}  // namespace pexa
