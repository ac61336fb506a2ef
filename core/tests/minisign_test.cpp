// Package signatures made by Debian's minisign at test time, verified by our own reader.
#include "signing/minisign.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signing/wire.h"
#include "support/git_fixture.h"
#include "version_control/libgit2.h"

namespace pexa::signing {
namespace {

using pexa::test::read_file;
using pexa::test::run;
using pexa::test::sh_quote;
using pexa::test::TempDir;
using pexa::test::write_file;

struct KeyPair {
  std::string pub_file, sec_file;
};

// The pair is named by its two paths only; tests read the key text from these files when they need
// it.
KeyPair make_key(const TempDir& dir, const std::string& name) {
  KeyPair k{(dir / (name + ".pub")).string(), (dir / (name + ".key")).string()};
  // -W leaves the secret key without a password, so neither this call nor a later signing has to
  // ask for one; with stdin on /dev/null a prompt could not be answered.
  run("minisign -G -W -p " + sh_quote(k.pub_file) + " -s " + sh_quote(k.sec_file) +
      " </dev/null >/dev/null 2>&1");
  return k;
}

std::string sign(const KeyPair& k, const std::string& file, const std::string& comment, bool legacy) {
  // Two keys signing the same file in the same format write to the same path, so callers work on
  // the returned text, which a later signing does not change.
  const std::string out = file + (legacy ? ".legacy" : ".minisig");
  run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sh_quote(k.sec_file) + " -m " +
      sh_quote(file) + " -x " + sh_quote(out) + " -t " + sh_quote(comment) + " >/dev/null 2>&1");
  return read_file(out);
}

// Splits `text` at its newlines, swaps line `index` (counted from 0) and ends each line with a
// newline again: "a\nb\n" with index 1 and "x" gives "a\nx\n". An index past the last line throws
// from at(), so no test goes on with unchanged text.
std::string replace_line(const std::string& text, size_t index, const std::string& line) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  lines.at(index) = line;
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

class MinisignTest : public ::testing::TestWithParam<bool> {
 protected:
  TempDir dir;
};

TEST_P(MinisignTest, VerifiesOnlyTheSignedBytesUnderTheSigningKey) {
  const bool legacy = GetParam();
  KeyPair mine = make_key(dir, "mine"), other = make_key(dir, "other");
  const std::string package = (dir / "pexa.tar.gz").string();
  std::string bytes(70000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31 % 251);
  write_file(package, bytes);
  const std::string comment = "pexa 0.3.0 linux-x86_64";
  const std::string good = sign(mine, package, comment, legacy);
  auto key = parse_minisign_key(read_file(mine.pub_file));
  ASSERT_TRUE(key);

  auto parsed = parse_minisign_signature(good);
  ASSERT_TRUE(parsed);
  // The default format signs a hash of the file, the legacy one the file itself; the reader learns
  // which from the signature's own text.
  EXPECT_EQ(parsed->prehashed, !legacy);
  EXPECT_EQ(minisign_verify(*key, *parsed, bytes), comment);
  EXPECT_EQ(minisign_verify_file(*key, *parsed, package), comment);

  // Another key signed the same bytes.
  auto foreign = parse_minisign_signature(sign(other, package, comment, legacy));
  ASSERT_TRUE(foreign);
  EXPECT_FALSE(minisign_verify(*key, *foreign, bytes));
  EXPECT_FALSE(minisign_verify_file(*key, *foreign, package));

  // One changed byte of the package.
  std::string changed = bytes;
  changed[12345] ^= 0x01;
  EXPECT_FALSE(minisign_verify(*key, *parsed, changed));
  write_file(dir / "changed.tar.gz", changed);
  EXPECT_FALSE(minisign_verify_file(*key, *parsed, dir / "changed.tar.gz"));

  // A trusted comment edited after signing (an older version named as the offered one).
  auto edited = parse_minisign_signature(replace_line(good, 2, "trusted comment: pexa 0.9.0 linux-x86_64"));
  ASSERT_TRUE(edited);
  EXPECT_FALSE(minisign_verify(*key, *edited, bytes));

  // The right signature bytes under a key id that is not the key's.
  auto raw = *wire::base64_decode(good.substr(good.find('\n') + 1, 100));
  // The 100 characters decode to 74 bytes: two of algorithm, eight of key id, 64 of signature.
  // Index 2 is the id's first byte. Neither signature in the file covers the id, so only comparing
  // it with the key's can refuse this text.
  raw[2] ^= 0x40;
  auto relabelled = parse_minisign_signature(replace_line(good, 1, wire::base64_encode(raw)));
  ASSERT_TRUE(relabelled);
  EXPECT_FALSE(minisign_verify(*key, *relabelled, bytes));

  // The other key cannot vouch for this key's signature either.
  auto other_key = parse_minisign_key(read_file(other.pub_file));
  ASSERT_TRUE(other_key);
  EXPECT_FALSE(minisign_verify(*other_key, *parsed, bytes));
}

INSTANTIATE_TEST_SUITE_P(DefaultAndLegacy, MinisignTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "legacy" : "prehashed"; });

// The setting wraps the whole key file, comment line included, in one more layer of base64, so the
// key itself is encoded twice.
TEST(MinisignKeySetting, IsTheBase64OfTheKeyFile) {
  TempDir dir;
  KeyPair k = make_key(dir, "k");
  const std::string setting = run("base64 -w0 " + sh_quote(k.pub_file));
  // Base64 writes four characters for every three bytes begun, so 152 characters are 38 groups.
  // The cuts at 148 and 150 below count on this length.
  ASSERT_EQ(setting.size(), 152u);
  auto from_setting = parse_minisign_key_setting(setting);
  auto from_file = parse_minisign_key(read_file(k.pub_file));
  ASSERT_TRUE(from_setting && from_file);
  EXPECT_EQ(from_setting->key_id, from_file->key_id);
  EXPECT_EQ(from_setting->public_key, from_file->public_key);

  const std::string file = read_file(k.pub_file);
  const std::string key_line = file.substr(file.find('\n') + 1, 56);
  auto raw = *wire::base64_decode(key_line);
  std::string not_ed = raw;
  // Turns the algorithm "Ed" into "ED", which marks a prehashed signature and not a key.
  not_ed[1] = 'D';
  // 148 characters are 37 whole groups, still well-formed base64, so that case has to be refused
  // for the missing end of the file. In the last case only the algorithm is wrong.
  for (const std::string& bad : {
           std::string(""),
           setting.substr(0, 148),                // too short
           setting.substr(0, 150) + "!!",         // outside the alphabet
           wire::base64_encode(key_line + "\n"),  // no comment line
           wire::base64_encode("untrusted comment: x\n" + wire::base64_encode(not_ed) + "\n"),
       })
    EXPECT_FALSE(parse_minisign_key_setting(bad)) << bad;
}

TEST(MinisignSignatureText, RefusesMalformedFiles) {
  TempDir dir;
  KeyPair k = make_key(dir, "k");
  write_file(dir / "f", "data");
  const std::string good = sign(k, (dir / "f").string(), "c", false);
  ASSERT_TRUE(parse_minisign_signature(good));
  const size_t second = good.find('\n') + 1;
  auto raw = *wire::base64_decode(good.substr(second, good.find('\n', second) - second));
  std::string unknown = raw;
  unknown[1] = 'x';
  // Searching back from size() - 2 steps over the final newline, so the first cut keeps exactly
  // three of the four lines. 73 bytes are one short of a signature line, and "AAAA" decodes to 3
  // bytes where 64 belong.
  for (const std::string& bad : {
           std::string(""),
           good.substr(0, good.rfind('\n', good.size() - 2) + 1),  // no global signature
           replace_line(good, 0, "comment: no prefix"),
           replace_line(good, 2, "untrusted comment: c"),
           replace_line(good, 1, wire::base64_encode(unknown)),
           replace_line(good, 1, wire::base64_encode(raw.substr(0, 73))),
           replace_line(good, 3, "AAAA"),
           good + "extra line\n",
       })
    EXPECT_FALSE(parse_minisign_signature(bad)) << bad;
}

}  // namespace
}  // namespace pexa::signing
