// The credential store of the desktop application: the Secret Service (libsecret), one schema with
// the attributes "service" and "account". A lookup that answers nothing without an error is "no
// entry"; every other failure is CoreError(KeyStorageFailed) with the service's message.
#pragma once

#include <memory>

#include "base/credential_store.h"

namespace pexa::app {

std::shared_ptr<CredentialStore> make_secret_service_store();

}  // namespace pexa::app
