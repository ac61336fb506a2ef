// The roles a trust-list entry holds, lowest first. The list keeps each role as the text it was
// read as: one the program does not know stays as it stands (and ranks as a reader), so a list
// written back keeps it. Texts become roles here, where the trust list is read.
#pragma once

#include <optional>
#include <string_view>

namespace pexa {

enum class Role { Reader, Author, Reviewer, Approver, Admin };

// "reader", "author", "reviewer", "approver", "admin": the texts of the trust list.
constexpr std::string_view to_text(Role role) noexcept {
  constexpr std::string_view kTexts[] = {"reader", "author", "reviewer", "approver", "admin"};
  return kTexts[static_cast<int>(role)];
}

// The role a text names, by its exact name; nullopt for any other text.
constexpr std::optional<Role> role_of(std::string_view text) noexcept {
  for (Role r : {Role::Reader, Role::Author, Role::Reviewer, Role::Approver, Role::Admin})
    if (to_text(r) == text) return r;
  return std::nullopt;
}

constexpr bool is_role(std::string_view text, Role role) noexcept { return role_of(text) == role; }

// 0 for a reader up to 4 for an administrator.
constexpr int rank(Role role) noexcept { return static_cast<int>(role); }

}  // namespace pexa
