// The status of a document as its head names it. The head keeps the text it was read as, so a
// status the program does not know passes through unchanged; texts become statuses here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pexa {

enum class DocStatus { Draft, Released, Retired };

// "draft", "released", "retired": the texts of a document head.
constexpr std::string_view to_text(DocStatus status) noexcept {
  constexpr std::string_view kTexts[] = {"draft", "released", "retired"};
  return kTexts[static_cast<int>(status)];
}

// The status a text names, by its exact name; nullopt for any other text.
constexpr std::optional<DocStatus> status_of(std::string_view text) noexcept {
  for (DocStatus s : {DocStatus::Draft, DocStatus::Released, DocStatus::Retired})
    if (to_text(s) == text) return s;
  return std::nullopt;
}

inline bool has_status(std::string_view text, DocStatus status) noexcept { return status_of(text) == status; }
inline bool has_status(const std::string& text, DocStatus status) noexcept {
  return has_status(std::string_view(text), status);
}
inline bool has_status(const std::optional<std::string>& text, DocStatus status) noexcept {
  return text && has_status(*text, status);
}

// A released document or a retired one: a document that was released at all.
inline bool was_released(const std::optional<std::string>& text) noexcept {
  return has_status(text, DocStatus::Released) || has_status(text, DocStatus::Retired);
}

}  // namespace pexa
