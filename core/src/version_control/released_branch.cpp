#include "version_control/released_branch.h"

#include <string_view>

#include "base/error.h"
#include "version_control/git.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/reference_moves.h"

namespace pexa {
namespace {

// The checked-out branch's full reference name, or the reason there is none to write on.
struct Head {
  git::Reference ref;
  const char* refused = nullptr;
};

Head checked_out(git_repository* repo) {
  // An unborn or detached HEAD is not the released line, whatever it names.
  Head head{git::find_head(repo)};
  if (!head.ref)
    head.refused = "no commit on HEAD";
  else if (!git::is_branch(head.ref.get()))
    head.refused = "HEAD is detached";
  return head;
}

}  // namespace

std::optional<std::string> find_released_branch(git::RepositoryRef repo) {
  // Asked by every released reader, so a packed name is read from its own range of packed-refs.
  if (git::reference_exists(repo, "refs/heads/main")) return "main";
  if (git::reference_exists(repo, "refs/heads/master")) return "master";
  return std::nullopt;
}

bool released_branch_checked_out(git::RepositoryRef repo) {
  const Head head = checked_out(repo);
  if (head.refused) return false;
  const std::optional<std::string> released = find_released_branch(repo);
  return released && std::string_view(git::reference_name(head.ref.get())) == "refs/heads/" + *released;
}

void require_released_branch(const OpenedRepository& repo) {
  const Head head = checked_out(repo.handle());
  if (head.refused) fail(ErrorKind::NotOnReleasedBranch, head.refused);
  const std::string_view name = git::reference_name(head.ref.get());
  const std::optional<std::string> released = find_released_branch(repo.handle());
  if (!released) fail(ErrorKind::NotOnReleasedBranch, "no released branch");
  if (name != "refs/heads/" + *released) fail(ErrorKind::NotOnReleasedBranch, std::string(name));
}

}  // namespace pexa
