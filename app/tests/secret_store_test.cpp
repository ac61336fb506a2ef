// Runs against a real gnome-keyring daemon: the outer test starts a private D-Bus session with its own
// home folder, unlocks a fresh keyring with an empty password there and re-runs this program's
// inner tests inside it, so the user's own keyring is never touched.
#include "platform/secret_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "error.h"

namespace fs = std::filesystem;

namespace {

bool inside_private_session() { return getenv("PEXA_SECRET_STORE_INNER") != nullptr; }

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

TEST(SecretStore, RoundTripInPrivateKeyringSession) {
  if (inside_private_session()) GTEST_SKIP() << "inner run";
  char tmpl[] = "/tmp/pexa-keyring-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  fs::path home = tmpl;
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  std::string env = "HOME=" + quote(home.string()) + " XDG_DATA_HOME=" + quote((home / "data").string()) +
                    " XDG_RUNTIME_DIR=" + quote((home / "run").string()) +
                    " XDG_CONFIG_HOME=" + quote((home / "config").string()) + " PEXA_SECRET_STORE_INNER=1";
  // The daemon creates the login keyring only from a password line, here an empty one.
  std::string inner =
      "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec " + quote(self) +
      " --gtest_filter='SecretStoreInner.*'";
  std::string cmd = "env " + env + " dbus-run-session -- sh -c " + quote(inner);
  int rc = system(cmd.c_str());
  fs::remove_all(home);
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0) << "inner tests failed (output above)";
}

TEST(SecretStoreInner, RoundTripAndNoEntry) {
  if (!inside_private_session()) GTEST_SKIP() << "runs inside the private session only";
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
  if (!inside_private_session()) GTEST_SKIP() << "runs inside the private session only";
  auto store = pexa::app::make_secret_service_store();
  try {
    store->set("com.brenvik.pexa", "x", std::string("a\0b", 3));
    FAIL() << "stored a secret that would be cut short";
  } catch (const pexa::CoreError& e) {
    EXPECT_EQ(e.kind(), pexa::ErrorKind::KeyStorageFailed);
  }
}
