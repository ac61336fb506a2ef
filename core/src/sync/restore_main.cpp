#include "sync/restore_main.h"

#include <filesystem>

#include "base/error.h"
#include "base/files.h"
#include "signing/believed.h"
#include "version_control/git.h"
#include "version_control/network.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/push_transfer.h"
#include "version_control/reference_moves.h"
#include "version_control/remote.h"

namespace pexa {
namespace {

constexpr const char* kRefusedMainFile = "pexa-refused-main";

std::filesystem::path refused_main_file(git::RepositoryRef repo) {
  const char* common = git::common_folder(repo);
  return std::filesystem::path(common ? common : git::repository_folder(repo)) / kRefusedMainFile;
}

}  // namespace

void note_refused_main(const OpenedRepository& opened, const std::optional<git::Id>& advertised) {
  const std::filesystem::path file = refused_main_file(opened.handle());
  if (advertised) {
    replace_file_durably(file, advertised->hex() + "\n", ErrorKind::GitFailed);
    return;
  }
  std::error_code ec;
  if (std::filesystem::remove(file, ec) || !ec) return;
  fail(ErrorKind::GitFailed, "remove the record of a refused main: " + ec.message());
}

std::optional<git::Id> refused_main_seen(const OpenedRepository& opened) {
  const std::filesystem::path file = refused_main_file(opened.handle());
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return std::nullopt;
  try {
    std::string text = read_regular_text_capped(file, 128);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return git::leading_id(text);
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

RestoredMain restore_company_main(const OpenedRepository& opened) {
  std::optional<Credential> credential = load_credential();
  if (!credential) fail(ErrorKind::NoRemote, "no stored credential");
  const git::RepositoryRef repo = opened.handle();
  std::optional<Origin> origin = Origin::of(repo);
  if (!origin) fail(ErrorKind::NoRemote, "no remote origin");
  const std::optional<git::Id> mine = git::direct_commit(opened, "refs/heads/main");
  if (!mine) fail(ErrorKind::NotOnReleasedBranch, "no local main");
  // A main the intake checks refused never reached the remote-tracking reference: what she saw
  // there is what the sync recorded of it.
  const std::optional<git::Id> tracked = git::direct_commit(opened, "refs/remotes/origin/main");
  const std::optional<git::Id> refused = refused_main_seen(opened);
  const std::optional<git::Id> seen = refused ? refused : tracked;
  if (!seen) fail(ErrorKind::RemoteMainMoved, "nothing of the remote's main fetched yet");
  // Only a main this computer believes goes out: never a line it trusts nothing on.
  std::shared_ptr<const believed::State> state = believed::released_state(opened);
  if (!state || !state->rooted || state->refused || !believed::trust_root(opened))
    fail(ErrorKind::NotATrustRoot, "this computer's main is not believed");
  if (*mine != *seen) {
    NetworkOperation network(opened);
    origin->replace_branch(repo, "refs/heads/main", *mine, *seen, *credential);
  }
  if (*mine != *seen || refused) {
    RepositoryWriteGuard guard(opened);
    if (!tracked || *mine != *tracked)
      (void)git::try_move_reference(repo, "refs/remotes/origin/main", *mine, "restore the company's main");
    // The remote holds this computer's main now: what was refused there is gone from it. A record
    // that cannot be removed is the next sync's to clear; the remote's main was replaced all the same.
    try {
      note_refused_main(opened, std::nullopt);
    } catch (const CoreError&) {
    }
  }
  return RestoredMain{mine->hex(), seen->hex()};
}

}  // namespace pexa
