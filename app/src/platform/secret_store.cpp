/*
 * Keeps credentials in the Secret Service through libsecret's blocking calls. Each operation names
 * an entry by the same schema and the same two attributes, so what one call stores the others
 * find. Failures come back as a GError and leave as a core error with the service's message.
 */
#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <string>

#include "base/error.h"
#include "platform/glib_holders.h"

namespace pexa::app {
namespace {

// The schema's name and attribute names are part of how stored entries are found, so changing them
// would orphan existing ones. The entry with a null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema s = {"com.brenvik.pexa.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

using Secret = Owned<gchar, secret_password_free>;  // libsecret zeroes its copy as it frees it

// The store's failure, with what the service said.
[[noreturn]] void fail_with(const GErrorHolder& error, const char* what) {
  // Gives for example "secret service lookup: <message>", or just the part before the colon when
  // the call failed without an error object.
  std::string detail = what;
  if (error) {
    detail += ": ";
    detail += error->message ? error->message : "unknown";
  }
  fail(ErrorKind::KeyStorageFailed, std::move(detail));
}

class SecretServiceStore final : public CredentialStore {
 public:
  std::optional<std::string> get(const std::string& service, const std::string& account) override {
    GErrorHolder error;
    // The variable arguments are name and value pairs and must end with nullptr. The error is
    // tested before the result, because a null result alone means that no entry exists.
    const Secret secret(secret_password_lookup_sync(schema(), nullptr, error.out(), "service",
                                                    service.c_str(), "account", account.c_str(), nullptr));
    if (error) fail_with(error, "secret service lookup");
    if (!secret) return std::nullopt;
    // Copied out before the holder frees libsecret's buffer.
    return std::string(secret.get());
  }

  void set(const std::string& service, const std::string& account, const std::string& secret) override {
    // The service stores text; a NUL byte would silently cut the secret short.
    if (secret.find('\0') != std::string::npos) fail(ErrorKind::KeyStorageFailed, "secret holds a NUL byte");
    // The label is what a keyring manager displays; lookups go by the attributes. Storing again
    // under the same service and account replaces the earlier secret.
    std::string label = service + " " + account;
    GErrorHolder error;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             secret.c_str(), nullptr, error.out(), "service", service.c_str(),
                                             "account", account.c_str(), nullptr);
    if (error || !ok) fail_with(error, "secret service store");
  }

  void remove(const std::string& service, const std::string& account) override {
    GErrorHolder error;
    // FALSE without an error means there was nothing to delete, which is not a failure.
    secret_password_clear_sync(schema(), nullptr, error.out(), "service", service.c_str(), "account",
                               account.c_str(), nullptr);
    if (error) fail_with(error, "secret service delete");
  }
};

}  // namespace

std::shared_ptr<CredentialStore> make_secret_service_store() {
  return std::make_shared<SecretServiceStore>();
}

}  // namespace pexa::app
