// The program's Secret Service store against a real gnome-keyring daemon in a private session.
#include "platform/secret_store.h"

#include <gtest/gtest.h>

#include <string>

#include "base/error.h"
#include "private_keyring.h"

namespace {

using pexa::testing::inside_private_keyring;

}  // namespace

TEST(SecretStore, RoundTripInPrivateKeyringSession) {
  if (inside_private_keyring()) GTEST_SKIP() << "inner run";
  pexa::testing::run_in_private_keyring("SecretStoreInner.*");
}

TEST(SecretStoreInner, RoundTripAndNoEntry) {
  if (!inside_private_keyring()) GTEST_SKIP() << "runs inside the private session only";
  auto store = pexa::app::make_secret_service_store();
  const std::string service = "com.brenvik.pexa";
  EXPECT_EQ(store->get(service, "device-signing-key"), std::nullopt);

  const std::string secret = "-----BEGIN OPENSSH PRIVATE KEY-----\nabc\n-----END OPENSSH PRIVATE KEY-----\n";
  store->set(service, "device-signing-key", secret);
  EXPECT_EQ(store->get(service, "device-signing-key"), secret);
  // Entries are told apart by both attributes.
  EXPECT_EQ(store->get(service, "git-credential"), std::nullopt);
  EXPECT_EQ(store->get("other.service", "device-signing-key"), std::nullopt);

  store->set(service, "device-signing-key", "{\"username\":\"u\",\"token\":\"t\"}");
  EXPECT_EQ(store->get(service, "device-signing-key"), "{\"username\":\"u\",\"token\":\"t\"}");

  store->remove(service, "device-signing-key");
  EXPECT_EQ(store->get(service, "device-signing-key"), std::nullopt);
  EXPECT_NO_THROW(store->remove(service, "device-signing-key"));
}

TEST(SecretStoreInner, FailureIsNotNoEntry) {
  if (!inside_private_keyring()) GTEST_SKIP() << "runs inside the private session only";
  auto store = pexa::app::make_secret_service_store();
  try {
    store->set("com.brenvik.pexa", "x", std::string("a\0b", 3));
    FAIL() << "stored a secret that would be cut short";
  } catch (const pexa::CoreError& e) {
    EXPECT_EQ(e.kind(), pexa::ErrorKind::KeyStorageFailed);
  }
}
