// The texts of rejections: a code of the table of codes (core/data/errors.txt), alone or with a
// detail. The lowest app layer holds them because the window's own calls reject too.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/rejection_codes.h"

namespace pexa::cmd {

// The code of a rejection, e.g. "no_identity".
constexpr std::string_view rejection_code(RejectionCode code) noexcept {
  return kRejectionCodes[static_cast<std::size_t>(code)];
}

// A code alone, or "<code>:<detail>" (the colon stays when the detail is empty). The interface
// looks up the part before the colon.
inline std::string rejection_text(RejectionCode code) { return std::string(rejection_code(code)); }
inline std::string rejection_text(RejectionCode code, std::string_view detail) {
  return rejection_text(code) + ':' + std::string(detail);
}
inline std::string rejection_text(ErrorKind kind) { return std::string(error_code(kind)); }
inline std::string rejection_text(ErrorKind kind, std::string_view detail) {
  return rejection_text(kind) + ':' + std::string(detail);
}

}  // namespace pexa::cmd
