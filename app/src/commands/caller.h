// The caller check of the command layer: for commands marked identity, admin or release in the
// command table, the dispatcher asks the identity checker (installed by the signing work) who
// the caller is in the repository, then applies the role rule of the mark. Order: identity
// ("no_identity" or a core code), then "cannot_manage" / "cannot_release".
#pragma once

#include <any>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "commands/table.h"
#include "signing/roles.h"

namespace pexa {
class RepositoryOnFirstUse;
}  // namespace pexa

namespace pexa::cmd {

struct Caller {
  RoleWord role = Role::Reader;  // the signer's role as the registry holds it
  std::any signer;               // the checker's own signer record; handlers read it with Args::caller<T>()
};

// Establishes the caller's signer identity for the repository folder: answers the Caller, or
// throws CoreError (answered as its code) or Rejection("no_identity").
using IdentityChecker = std::function<Caller(const std::filesystem::path& repo)>;

// The same on the repository the dispatcher opens at most once for the call and hands on to the
// handler: the checker opens it through `at` where it first reads it.
using RepositoryIdentityChecker = std::function<Caller(RepositoryOnFirstUse& at)>;

// Installs the checker (an empty function removes it). Until one is installed, every command
// with a caller check answers "not_available". Either form replaces the other.
void set_identity_checker(IdentityChecker checker);
void set_repository_identity_checker(RepositoryIdentityChecker checker);

// Runs the check of `check` for `repo`; throws as above, or Rejection("cannot_manage" /
// "cannot_release" / "not_available"). Check::None answers an empty Caller.
Caller check_caller(Check check, const std::filesystem::path& repo);
// The same where `at` is the opening of `repo` the call shares with its handler.
Caller check_caller(Check check, const std::filesystem::path& repo, RepositoryOnFirstUse& at);

}  // namespace pexa::cmd
