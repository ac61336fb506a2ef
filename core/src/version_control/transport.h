// What the network operations of the remote module share: the credential callback that answers
// once per operation and only for the credential's own origin, the capture of a libgit2 failure,
// and repository discovery with this module's error code.
#pragma once

#include <filesystem>
#include <string_view>

#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/remote.h"

namespace pexa::remote_detail {

// One operation's view of its credential. A second request in the same operation means the remote
// refused the first answer; libgit2 would otherwise replay it until its own limit and then report
// a generic failure instead of an authentication failure.
struct CredentialPayload {
  const Credential* credential = nullptr;
  int requests = 0;
  bool refused = false;
};

// git_credential_acquire_cb with a CredentialPayload.
int credential_callback(git_credential** out, const char* url, const char* username_from_url,
                        unsigned int allowed_types, void* payload);

// Empties the credential cache (the store is left alone).
void forget_cached_credential();

// libgit2's failure of the last call on this thread, with `rc` as its code.
GitFailure capture_failure(int rc);

// remote_failed for a failed network call; an operation whose credential was refused is always an
// authentication failure, whatever code libgit2 ended it with.
[[noreturn]] void fail_remote(std::string_view operation, int rc, const CredentialPayload& payload);

// The repository holding `path` (searching upwards); "git_failed" when there is none.
git::Repository discover_for_remote(const std::filesystem::path& path);

// The remote "origin", or null when it does not exist.
git::Remote lookup_origin(git_repository* repo);

}  // namespace pexa::remote_detail
