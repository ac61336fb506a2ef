// The refresh of the shared repository credential that `sync_now` makes once after the remote
// refused the stored one. The accounts layer supplies the credential (its binding, session and
// service request) through an installed source; this side stores what was delivered and sets the
// remote address. Until a source is installed there is nothing to refresh from.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "accounts/join.h"
#include "platform/rejections.h"

namespace pexa::cmd {

// The company's current shared repository credential as the accounts service hands it out.
struct DeliveredCredential {
  std::string url;
  std::string username;
  std::string secret;
};

// What the accounts layer answers for a repository:
// - Delivered: `credential` holds the service's reply;
// - NotRefreshed: the repository is not bound to the service, nobody is signed in, or the company
//   has no shared credential (404);
// - Failed: `failure` is the failure's text ("account_deactivated", "backend_unreachable",
//   "backend_status_500", a company-settings code, ...).
struct SharedCredentialAnswer {
  enum class Kind { Delivered, NotRefreshed, Failed };
  Kind kind = Kind::NotRefreshed;
  std::optional<DeliveredCredential> credential;
  std::string failure;
};

// Asked on a runtime worker thread, never on the main thread; it may block on the network.
using SharedCredentialSource = std::function<SharedCredentialAnswer(const std::filesystem::path& repo)>;

// Installs the source (an empty function restores the default, which answers NotRefreshed).
void set_shared_credential_source(SharedCredentialSource source);

// The address check of a shared credential (accounts/join.h).
using accounts::require_remote_url;

enum class RefreshOutcome { Refreshed, NotRefreshed, Failed };

struct RefreshResult {
  RefreshOutcome outcome = RefreshOutcome::NotRefreshed;
  std::optional<RejectionValue> failure;  // when Failed
};

// Asks the source and, for a delivered credential, connects the repository with it on the blocking
// pool (remote address and stored credential; the settings file is left alone). A source that
// throws fails with the error's code; a failed connect or pool job fails too. Never throws.
RefreshResult refresh_shared_credential(const std::filesystem::path& repo);

}  // namespace pexa::cmd
