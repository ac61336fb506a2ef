// The roles a trust-list entry holds, lowest first. An entry holds its role as a `RoleWord`: a
// role the program does not know stays as it was read (and ranks as a reader), so a list written
// back keeps it.
#pragma once

#include <optional>
#include <string_view>

#include "base/word.h"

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

// A role as a trust list, a record or the company settings name it.
using RoleWord = Word<Role, role_of>;

// 0 for a reader up to 4 for an administrator.
constexpr int rank(Role role) noexcept { return static_cast<int>(role); }

}  // namespace pexa
