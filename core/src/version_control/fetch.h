// Fetching from the company remote over the network in one exchange: the remote's branches become
// remote-tracking branches and only the release tags this computer lacks are taken in. The
// negotiation with the remote names only branch tips as what this side has: a company's release
// tags lie on its released line, and offering each of them would cost libgit2 a sorted insertion
// per tag.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "version_control/git.h"
#include "version_control/intake.h"
#include "version_control/libgit2.h"
#include "version_control/local_transfer.h"
#include "version_control/transport.h"

namespace pexa::remote_detail {

// A second handle on `repo` sharing its object store and references, whose reference listing
// shows only the branches and remote-tracking branches; its references cannot be written.
git_repository* heads_only_view(git_repository* repo);

struct FetchResult {
  std::vector<KeptReference> kept;  // local release tags the remote names with another object
  // Every reference the remote advertised (full name → object) over the network; absent for a
  // folder remote, whose references are read where they lie.
  std::optional<std::map<std::string, git::Id>> advertised;
  // References the intake checks refused; they stay where they were.
  std::vector<IncomingRefusal> refused;
};
// Fetches "+refs/heads/*:refs/remotes/origin/*" (pruning) and the release tags the remote has and
// this computer lacks; a local release tag is never replaced, and those the remote names with
// another object are answered. No reference moves before the intake checks judged what each one
// brings and check_received passes; a refused reference stays where it was, and nothing of what
// it alone brought stays in the object store (nor anything of a receive that failed). Errors: those of
// remote_failed for "fetch", "remote_damaged", "foreign_lock", "git_failed".
FetchResult fetch_company(git_repository* repo, const Credential& credential);

// The remote's advertisement as the references a clone or fetch writes: every branch as
// "refs/remotes/origin/<name>", and every tag under its own name with the object it peels to
// when the remote says so.
struct AdvertisedRefs {
  std::map<std::string, git_oid> tracking;
  std::map<std::string, git_oid> tags;
  std::map<std::string, git_oid> peeled;  // tag name → the object its tag peels to
  std::map<std::string, git::Id> all;     // every advertised name as the remote gives it
};
// Failures are those of remote_failed for `operation`.
AdvertisedRefs advertised_refs(git_remote* remote, const CredentialPayload& payload,
                               std::string_view operation);

// Fetch options that answer with `payload`'s credential, follow no tag by themselves and write no
// FETCH_HEAD: the caller decides every reference that moves.
git_fetch_options fetch_options(CredentialPayload& payload);

// Disconnects `remote` when it goes, whether or not the connection was made.
struct Disconnect {
  git_remote* remote;
  ~Disconnect() { git_remote_disconnect(remote); }
};

// Connects `remote` for a fetch and answers its advertisement; the download after it reuses the
// connection. Failures are those of remote_failed for `operation`.
AdvertisedRefs connect_for_fetch(git_remote* remote, const git_fetch_options& options,
                                 const CredentialPayload& payload, std::string_view operation);

}  // namespace pexa::remote_detail
