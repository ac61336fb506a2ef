// The status of a document as its head names it. The head holds it as a `StatusWord`, so a status
// the program does not know passes through unchanged.
#pragma once

#include <optional>
#include <string_view>

#include "base/word.h"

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

// A status as a document head names it.
using StatusWord = Word<DocStatus, status_of>;

// A released document or a retired one: a document that was released at all.
inline bool was_released(const std::optional<StatusWord>& status) noexcept {
  return status == DocStatus::Released || status == DocStatus::Retired;
}

}  // namespace pexa
