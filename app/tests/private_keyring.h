// Tests against a real gnome-keyring daemon: the outer test starts a private D-Bus session with its
// own home folder, unlocks a fresh keyring with an empty password there and re-runs chosen tests of
// this program inside it, so the user's own keyring is never touched.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace pexa::testing {

inline bool inside_private_keyring() { return getenv("PEXA_SECRET_STORE_INNER") != nullptr; }

// Runs this program's tests matching `filter` inside the private session and expects them to pass.
inline void run_in_private_keyring(const std::string& filter) {
  namespace fs = std::filesystem;
  const auto quote = [](const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  };
  std::string tmpl = (std::filesystem::temp_directory_path() / "pexa-keyring-XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path home = tmpl;
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string env =
      "HOME=" + quote(home.string()) + " XDG_DATA_HOME=" + quote((home / "data").string()) +
      " XDG_RUNTIME_DIR=" + quote((home / "run").string()) +
      " XDG_CONFIG_HOME=" + quote((home / "config").string()) + " PEXA_SECRET_STORE_INNER=1";
  // The daemon creates the login keyring only from a password line, here an empty one.
  const std::string inner =
      "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null && exec " + quote(self) +
      " --gtest_filter=" + quote(filter);
  const std::string cmd = "env " + env + " dbus-run-session -- sh -c " + quote(inner);
  const int rc = system(cmd.c_str());
  fs::remove_all(home);
  ASSERT_TRUE(WIFEXITED(rc));
  EXPECT_EQ(WEXITSTATUS(rc), 0) << "inner tests failed (output above)";
}

}  // namespace pexa::testing
