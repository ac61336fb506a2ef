/*
 * Checks hash_bytes against the sha256sum tool for empty, short and large binary input, through
 * both its text and byte-vector forms.
 */
#include "base/hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace pexa;

namespace {

std::string sha256sum_of(const std::string& content) {
  // The process id keeps parallel runs apart. The inner scope closes the file, so its content is
  // flushed before the tool reads it; a failed run gives an empty string, caught by the length
  // check.
  auto file = std::filesystem::temp_directory_path() / ("pexa-hash-" + std::to_string(::getpid()));
  { std::ofstream(file, std::ios::binary) << content; }
  std::string cmd = "sha256sum '" + file.string() + "'";
  FILE* p = ::popen(cmd.c_str(), "r");
  char buf[128] = {};
  std::string out = p && std::fgets(buf, sizeof buf, p) ? std::string(buf, 64) : "";
  if (p) ::pclose(p);
  std::filesystem::remove(file);
  return out;
}

}  // namespace

TEST(HashBytes, AgreesWithSha256sum) {
  std::string binary;
  // 7919 is odd, so the bytes cycle through all 256 values, zero included.
  for (int i = 0; i < 100000; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xff));
  for (const std::string& content : {std::string(), std::string("abc"), binary}) {
    std::string want = sha256sum_of(content);
    ASSERT_EQ(want.size(), 64u);
    EXPECT_EQ(hash_bytes(content), want);
    std::vector<std::uint8_t> bytes(content.begin(), content.end());
    EXPECT_EQ(hash_bytes(bytes), want);
  }
  EXPECT_EQ(hash_bytes(std::string_view()),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}
