#include "base/error.h"

namespace pexa {
std::string_view error_code(ErrorKind kind) noexcept {
  auto i = static_cast<std::size_t>(kind);
  return i < kErrorKindCodes.size() ? kErrorKindCodes[i] : std::string_view("git_failed");
}

CoreError::CoreError(ErrorKind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}

const char* CoreError::what() const noexcept { return error_code(kind_).data(); }

}  // namespace pexa
