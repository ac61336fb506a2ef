// Who the caller is in a repository: the settings file's device key looked up in the released
// trust list. The dispatcher's caller check (commands/caller.h) uses it once installed.
#pragma once

#include <filesystem>

#include "signing/registry.h"

namespace pexa::cmd {

class Args;

// The caller's entry of the released trust list for the settings file's `device_public_key`.
// Rejection("no_identity") without that key or without an entry holding it; the lookup's
// CoreError otherwise. Validity dates play no part and the device key is not loaded.
SignerView require_identity(const std::filesystem::path& repo);
// The same on a repository opened where the trust list is first read.
SignerView require_identity(RepositoryOnFirstUse& at);

// The signer the table's caller check established for this call (the SignerView it handed on);
// Rejection("no_identity") when there is none.
const SignerView& checked_signer(const Args& a);

// Installs require_identity as the dispatcher's identity checker; the caller record handed to
// handlers is the SignerView (Args::caller<SignerView>()). The settings file's key also becomes
// the key signed writes expect (set_expected_device_key). Called once at start-up.
void install_identity_checker();

}  // namespace pexa::cmd
