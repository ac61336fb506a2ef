// The record names of an interface type expression ("ProviderStatus | null" -> ProviderStatus,
// "SearchHit[]" -> SearchHit): what the generated interface files import or must describe.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace pexa::tools {

inline bool is_identifier_start(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}
inline bool is_identifier_char(char c) { return is_identifier_start(c) || (c >= '0' && c <= '9'); }

// The capitalised identifiers of the expression, the platform's ArrayBuffer left out.
inline std::set<std::string> type_names(std::string_view type) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < type.size();) {
    if (!is_identifier_start(type[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < type.size() && is_identifier_char(type[end])) ++end;
    const std::string_view word = type.substr(i, end - i);
    if (word[0] >= 'A' && word[0] <= 'Z' && word != "ArrayBuffer") names.emplace(word);
    i = end;
  }
  return names;
}

}  // namespace pexa::tools
