// Rejections as data: a code of the table of codes (core/data/errors.txt) and, where one goes with
// it, a detail. The page receives {"code": …, "detail": … or null}; the lowest app layer holds the
// type because the window's own calls reject too.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"
#include "platform/rejection_codes.h"

namespace pexa::cmd {

// The code of a rejection, e.g. "no_identity".
constexpr std::string_view rejection_code(RejectionCode code) noexcept {
  return kRejectionCodes[static_cast<std::size_t>(code)];
}

// What a rejection names: a kind of core failure, a refusal of the command layer, or a code that
// another service sent and the table does not hold ("backend_status_503"), kept as it came. The
// back end compares the first two by value, never by their text.
class RejectionKind {
 public:
  RejectionKind(ErrorKind kind) : value_(kind) {}      // NOLINT: implicit on purpose
  RejectionKind(RejectionCode code) : value_(code) {}  // NOLINT
  // A code as text: the table's kind or refusal when it holds the code, else the text itself.
  static RejectionKind of_code(std::string_view code);

  std::string_view code() const noexcept;
  bool operator==(ErrorKind kind) const noexcept {
    const ErrorKind* k = std::get_if<ErrorKind>(&value_);
    return k && *k == kind;
  }
  bool operator==(RejectionCode code) const noexcept {
    const RejectionCode* c = std::get_if<RejectionCode>(&value_);
    return c && *c == code;
  }
  bool operator==(const RejectionKind& other) const noexcept { return code() == other.code(); }

 private:
  explicit RejectionKind(std::string foreign) : value_(std::move(foreign)) {}
  std::variant<ErrorKind, RejectionCode, std::string> value_;
};

// One rejection: its code, and the detail that goes with it (the host's message after
// "provider_error", the locked file after "foreign_lock"); none for a bare code.
struct RejectionValue {
  RejectionKind kind;
  std::optional<std::string> detail;

  RejectionValue(RejectionKind k, std::optional<std::string> d = std::nullopt)  // NOLINT: implicit on purpose
      : kind(k), detail(std::move(d)) {}

  // "<code>", or "<code>:<detail>" (the colon stays when the detail is empty): the form in which a
  // rejection is written where only a text fits (a log line, a record that stores a failure). The
  // codes of free text ("invalid_arguments", "command_not_found", "command_failed") write the text
  // alone, "command failed" when there is none.
  std::string text() const;
  // That form read back. A text that does not begin with a snake_case code is free text (a
  // library's message passed on) and becomes "command_failed" with the text as its detail.
  static RejectionValue from_text(std::string_view text);
  // {"code": …, "detail": … or null}, as the page receives it.
  nlohmann::ordered_json json() const;
};

// The text form of a rejection, for the places that keep one as text (RejectionValue::text).
inline std::string rejection_text(RejectionCode code) { return std::string(rejection_code(code)); }
inline std::string rejection_text(RejectionCode code, std::string_view detail) {
  return rejection_text(code) + ':' + std::string(detail);
}
inline std::string rejection_text(ErrorKind kind) { return std::string(error_code(kind)); }
inline std::string rejection_text(ErrorKind kind, std::string_view detail) {
  return rejection_text(kind) + ':' + std::string(detail);
}

// ---- inline definitions ----------------------------------------------------------------------

inline RejectionKind RejectionKind::of_code(std::string_view code) {
  for (std::size_t i = 0; i < kErrorKindCodes.size(); ++i)
    if (kErrorKindCodes[i] == code) return RejectionKind(static_cast<ErrorKind>(i));
  for (std::size_t i = 0; i < kRejectionCodes.size(); ++i)
    if (kRejectionCodes[i] == code) return RejectionKind(static_cast<RejectionCode>(i));
  return RejectionKind(std::string(code));
}

inline std::string_view RejectionKind::code() const noexcept {
  if (const ErrorKind* k = std::get_if<ErrorKind>(&value_)) return error_code(*k);
  if (const RejectionCode* c = std::get_if<RejectionCode>(&value_)) return rejection_code(*c);
  return std::get<std::string>(value_);
}

inline std::string RejectionValue::text() const {
  // Free text stands for itself, as it came.
  if (kind == RejectionCode::InvalidArguments || kind == RejectionCode::CommandNotFound ||
      kind == RejectionCode::CommandFailed)
    return detail ? *detail : std::string("command failed");
  std::string out(kind.code());
  if (detail) out += ':' + *detail;
  return out;
}

inline RejectionValue RejectionValue::from_text(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::string_view head = text.substr(0, colon);
  bool is_code = !head.empty() && head.front() >= 'a' && head.front() <= 'z' && head.back() != '_';
  for (char c : head) is_code = is_code && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  if (!is_code) return {RejectionCode::CommandFailed, std::string(text)};
  if (colon == std::string_view::npos) return {RejectionKind::of_code(head)};
  return {RejectionKind::of_code(head), std::string(text.substr(colon + 1))};
}

inline nlohmann::ordered_json RejectionValue::json() const {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = std::string(kind.code());
  out["detail"] = detail ? nlohmann::ordered_json(*detail) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace pexa::cmd
