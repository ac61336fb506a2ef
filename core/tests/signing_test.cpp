#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/credential_store.h"
#include "base/error.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/sshsig.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/steerable_store.h"
#include "version_control/libgit2.h"

namespace fs = std::filesystem;
using namespace pexa;
using pexa::test::run;
using pexa::test::run_status;
using pexa::test::sh_quote;
using pexa::test::TempDir;

namespace {

using pexa::test::error_of;

fs::path write_private(const fs::path& p, const std::string& text) {
  test::write_file(p, text);
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
  return p;
}

// A key made by ssh-keygen itself, with its private and public files.
struct KeygenKey {
  fs::path priv, pub;
};
KeygenKey keygen(const TempDir& dir, const std::string& name, const std::string& comment) {
  fs::path p = dir / name;
  run("ssh-keygen -q -t ed25519 -N '' -C " + sh_quote(comment) + " -f " + sh_quote(p.string()));
  return {p, fs::path(p.string() + ".pub")};
}

const char* const kNamespaces[] = {"git", "pexa.approval.v1", "pexa.release.v1"};

}  // namespace

TEST(PrivateKeyText, SshKeygenReadsOurs) {
  TempDir dir;
  DeviceKey key = generate_key();
  std::string text = private_key_text(key);
  EXPECT_EQ(text.substr(0, 36), "-----BEGIN OPENSSH PRIVATE KEY-----\n");
  EXPECT_EQ(text.substr(text.size() - 34), "-----END OPENSSH PRIVATE KEY-----\n");
  fs::path file = write_private(dir / "k", text);
  EXPECT_EQ(run("ssh-keygen -y -f " + sh_quote(file.string())), public_key_line(key));
  std::string line = public_key_line(key);
  EXPECT_EQ(line.rfind("ssh-ed25519 ", 0), 0u);
  EXPECT_EQ(line.find(' ', 12), std::string::npos) << "no comment token";
}

TEST(PrivateKeyText, ReadsSshKeygenKeysAndWritesThemBackByteForByte) {
  TempDir dir;
  for (const char* comment : {"", "ann@example.org"}) {
    KeygenKey k = keygen(dir, std::string("id") + (comment[0] ? "c" : ""), comment);
    std::string original = test::read_file(k.priv);
    DeviceKey key = read_private_key_text(original);
    EXPECT_EQ(key.comment, comment);
    EXPECT_EQ(private_key_text(key), original);
    std::string pub = test::read_file(k.pub);
    while (!pub.empty() && (pub.back() == '\n' || pub.back() == ' ')) pub.pop_back();
    EXPECT_EQ(public_key_line(key), pub);
  }
}

TEST(PrivateKeyText, RefusesWhatIsNotOneUnencryptedEd25519Key) {
  TempDir dir;
  std::string good = private_key_text(generate_key());
  fs::path enc = dir / "enc";
  run("ssh-keygen -q -t ed25519 -N secretpass -f " + sh_quote(enc.string()));
  fs::path rsa = dir / "rsa";
  run("ssh-keygen -q -t rsa -b 1024 -N '' -f " + sh_quote(rsa.string()) +
      " 2>/dev/null || ssh-keygen -q -t ecdsa -N '' -f " + sh_quote(rsa.string()));
  std::string flipped = good;
  flipped[60] = flipped[60] == 'A' ? 'B' : 'A';
  const std::string cases[] = {
      "",
      "not a key",
      good.substr(0, good.size() / 2),
      good + "trailing",
      flipped,
      test::read_file(enc),
      test::read_file(rsa),
      "-----BEGIN OPENSSH PRIVATE KEY-----\nAAAA\n-----END OPENSSH PRIVATE KEY-----\n",
  };
  for (const auto& text : cases) {
    EXPECT_EQ(error_of([&] { read_private_key_text(text); }), ErrorKind::SigningFailed) << text;
  }
}

TEST(Fingerprint, EqualsSshKeygen) {
  TempDir dir;
  KeygenKey k = keygen(dir, "id", "someone");
  std::string listed =
      run("ssh-keygen -lf " + sh_quote(k.pub.string()));  // "256 SHA256:... someone (ED25519)"
  std::string expected = listed.substr(4, listed.find(' ', 4) - 4);
  EXPECT_EQ(fingerprint(test::read_file(k.pub)), expected);

  DeviceKey ours = generate_key();
  test::write_file(dir / "ours.pub", public_key_line(ours) + "\n");
  listed = run("ssh-keygen -lf " + sh_quote((dir / "ours.pub").string()));
  EXPECT_EQ(fingerprint(public_key_line(ours)), listed.substr(4, listed.find(' ', 4) - 4));
  EXPECT_EQ(fingerprint("ssh-ed25519 !!!"), std::nullopt);
}

TEST(Sshsig, ByteIdenticalToSshKeygenAndAcceptedByIt) {
  TempDir dir;
  DeviceKey key = generate_key();
  fs::path priv = write_private(dir / "k", private_key_text(key));
  test::write_file(dir / "allowed", "signer " + public_key_line(key) + "\n");
  const std::string message = "{\"schema\":1,\"doc_id\":\"POL-001\"}\nsecond line\n";
  fs::path msg = dir / "msg";
  test::write_file(msg, message);
  for (const char* ns : kNamespaces) {
    fs::remove(dir / "msg.sig");
    run("ssh-keygen -q -Y sign -f " + sh_quote(priv.string()) + " -n " + ns + " " + sh_quote(msg.string()) +
        " 2>/dev/null");
    std::string theirs = test::read_file(dir / "msg.sig");
    std::string ours = sshsig_sign(key, ns, message);
    EXPECT_EQ(ours, theirs) << ns;

    test::write_file(dir / "ours.sig", ours);
    std::string sig = sh_quote((dir / "ours.sig").string());
    EXPECT_EQ(
        run_status("ssh-keygen -Y verify -f " + sh_quote((dir / "allowed").string()) + " -I signer -n " + ns +
                   " -s " + sig + " < " + sh_quote(msg.string()) + " >/dev/null 2>&1")
            .status,
        0)
        << ns;
    EXPECT_EQ(run_status("ssh-keygen -Y check-novalidate -n " + std::string(ns) + " -s " + sig + " < " +
                         sh_quote(msg.string()) + " >/dev/null 2>&1")
                  .status,
              0)
        << ns;
    for (const char* other : kNamespaces) {
      bool same = std::string(other) == ns;
      EXPECT_EQ(sshsig_verify(ours, other, message, public_key_line(key)), same) << ns << " vs " << other;
      EXPECT_EQ(sshsig_verify(theirs, other, message, public_key_line(key)), same) << ns << " vs " << other;
      if (!same) {
        EXPECT_NE(run_status("ssh-keygen -Y check-novalidate -n " + std::string(other) + " -s " + sig +
                             " < " + sh_quote(msg.string()) + " >/dev/null 2>&1")
                      .status,
                  0);
      }
    }
  }
}

TEST(Sshsig, ArmourLinesAreSeventyCharacters) {
  std::string armour = sshsig_sign(generate_key(), kReleaseNamespace, std::string(1000, 'x'));
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < armour.size()) {
    size_t nl = armour.find('\n', pos);
    ASSERT_NE(nl, std::string::npos);
    lines.push_back(armour.substr(pos, nl - pos));
    pos = nl + 1;
  }
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.front(), "-----BEGIN SSH SIGNATURE-----");
  EXPECT_EQ(lines.back(), "-----END SSH SIGNATURE-----");
  for (size_t i = 1; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 70u);
  EXPECT_LE(lines[lines.size() - 2].size(), 70u);
}

TEST(Sshsig, RefusesOtherKeysTamperingAndGarbage) {
  DeviceKey key = generate_key(), other = generate_key();
  std::string sig = sshsig_sign(key, kApprovalNamespace, "payload");
  EXPECT_TRUE(sshsig_verify(sig, kApprovalNamespace, "payload", public_key_line(key) + " with comment"));
  EXPECT_FALSE(sshsig_verify(sig, kApprovalNamespace, "payload!", public_key_line(key)));
  EXPECT_FALSE(sshsig_verify(sig, kApprovalNamespace, "payload", public_key_line(other)));
  EXPECT_FALSE(sshsig_verify(sig, kApprovalNamespace, "payload", "not a key"));
  EXPECT_FALSE(sshsig_verify("garbage", kApprovalNamespace, "payload", public_key_line(key)));
  std::string tampered = sig;
  tampered[100] = tampered[100] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(sshsig_verify(tampered, kApprovalNamespace, "payload", public_key_line(key)));
  // A signature made by another key names that key; it never verifies for ours.
  std::string foreign = sshsig_sign(other, kApprovalNamespace, "payload");
  ASSERT_TRUE(sshsig_public_key(foreign));
  EXPECT_TRUE(same_key(*sshsig_public_key(foreign), public_key_of(other)));
  EXPECT_FALSE(sshsig_verify(foreign, kApprovalNamespace, "payload", public_key_line(key)));
}

TEST(KeyLines, NormalizedDigestAndMatching) {
  DeviceKey key = generate_key();
  std::string line = public_key_line(key);
  std::string b64 = line.substr(12);
  for (const std::string& variant : {line, line + " comment here", "ssh-ed25519\t\t" + b64,
                                     "   " + line + "  \n", "ssh-ed25519 " + b64 + "\xc2\xa0note"}) {
    EXPECT_EQ(normalized_key_line(variant), line) << variant;
    EXPECT_EQ(key_sha256_hex(variant), key_sha256_hex(line));
    EXPECT_TRUE(openssh_keys_match(variant, line)) << variant;
  }
  EXPECT_EQ(normalized_key_line("  single  "), "single");
  EXPECT_EQ(normalized_key_line(" \t "), "");
  EXPECT_EQ(key_sha256_hex(line).size(), 64u);
  EXPECT_FALSE(openssh_keys_match(line, public_key_line(generate_key())));
  EXPECT_FALSE(openssh_keys_match(line, "ssh-ed25519"));
  EXPECT_FALSE(openssh_keys_match("ssh-rsa " + b64, line));
  EXPECT_FALSE(openssh_keys_match("x y", "x y"));
}

class DeviceKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store = std::make_shared<test::SteerableStore>();
    set_credential_store(store);
    reset_device_key_cache_for_tests();
  }
  void TearDown() override {
    reset_device_key_cache_for_tests();
    set_credential_store(make_memory_credential_store());
  }
  std::shared_ptr<test::SteerableStore> store;
};

TEST_F(DeviceKeyTest, CreatedOnceStoredAndReadBackByANewProcess) {
  std::string line = device_public_key();
  EXPECT_EQ(store->sets, 1);
  int reads = store->gets;
  EXPECT_EQ(device_public_key(), line);
  EXPECT_EQ(device_key().seed, device_key().seed);
  EXPECT_EQ(store->gets, reads) << "the cache answers once filled";
  auto stored = store->get(kAppIdentifier, kDeviceKeyAccount);
  ASSERT_TRUE(stored);
  EXPECT_EQ(*stored, private_key_text(device_key()));

  reset_device_key_cache_for_tests();  // as a new process
  EXPECT_EQ(device_public_key(), line);
  EXPECT_EQ(store->sets, 1);
  EXPECT_EQ(device_public_key_fingerprint(), key_sha256_hex(line));
}

TEST_F(DeviceKeyTest, ConcurrentFirstCallsCreateOneKey) {
  store->delay_ms = 50;
  std::vector<std::thread> threads;
  std::vector<std::string> lines(8);
  for (size_t i = 0; i < lines.size(); ++i) threads.emplace_back([&, i] { lines[i] = device_public_key(); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()).size(), 1u);
  EXPECT_EQ(store->sets, 1);
}

TEST_F(DeviceKeyTest, StoreFailureIsKeyStorageAndNothingIsCached) {
  store->fail_get = true;
  EXPECT_EQ(error_of([] { device_key(); }), ErrorKind::KeyStorageFailed);
  store->fail_get = false;
  store->fail_set = true;
  EXPECT_EQ(error_of([] { device_key(); }), ErrorKind::KeyStorageFailed);
  store->fail_set = false;
  std::string line = device_public_key();
  EXPECT_EQ(store->sets, 2);
  reset_device_key_cache_for_tests();
  EXPECT_EQ(device_public_key(), line);
}

TEST_F(DeviceKeyTest, UnreadableStoredTextFailsEveryTimeAndStaysUntouched) {
  store->set(kAppIdentifier, kDeviceKeyAccount, "not a private key");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(error_of([] { device_key(); }), ErrorKind::SigningFailed);
    EXPECT_EQ(error_of([] { device_public_key(); }), ErrorKind::SigningFailed);
  }
  EXPECT_EQ(*store->get(kAppIdentifier, kDeviceKeyAccount), "not a private key");
  std::string line = regenerate_device_key();
  EXPECT_EQ(device_public_key(), line);
}

TEST_F(DeviceKeyTest, RegenerationReplacesStoreAndCache) {
  std::string old_line = device_public_key();
  std::string new_line = regenerate_device_key();
  EXPECT_NE(new_line, old_line);
  EXPECT_EQ(device_public_key(), new_line);
  reset_device_key_cache_for_tests();
  EXPECT_EQ(device_public_key(), new_line);

  store->fail_set = true;
  EXPECT_EQ(error_of([] { regenerate_device_key(); }), ErrorKind::KeyStorageFailed);
  EXPECT_EQ(device_public_key(), new_line);
}

TEST_F(DeviceKeyTest, CommitSignatureIsInTheGitNamespace) {
  DeviceKey key = device_key();
  std::string sig = sign_commit_with(key, "tree 0000\n\nmsg\n");
  EXPECT_TRUE(sshsig_verify(sig, "git", "tree 0000\n\nmsg\n", device_public_key()));
  EXPECT_FALSE(sshsig_verify(sig, kApprovalNamespace, "tree 0000\n\nmsg\n", device_public_key()));
}
