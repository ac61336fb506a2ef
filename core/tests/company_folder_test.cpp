/*
 * Checks how company names become folder names: the replacement of characters, the fallback word
 * and the shortening of long names. The long results are tested for size, whole characters and
 * distinctness.
 */
#include "accounts/company_folder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace pexa::accounts {
namespace {

TEST(CompanyFolder, Slugs) {
  // Each space or punctuation mark becomes its own hyphen, so " & " gives three. Names without a
  // letter or digit become "company".
  const std::pair<const char*, const char*> cases[] = {
      {"ACME GmbH & Co. KG", "acme-gmbh---co--kg"},
      {" Acme ", "acme"},
      {"Müller Bau", "müller-bau"},
      {"123", "123"},
      {"Ⅻ Ltd", "ⅻ-ltd"},
      {"", "company"},
      {"&", "company"},
      {"---", "company"},
      {"!!!", "company"},
      {"Halvorsen/../x", "halvorsen----x"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(company_folder_slug(name), slug) << name;
}

std::string repeated(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

// The lead byte gives the length, and the bytes after it must begin with the bits 10. A character
// cut in half fails one of the two tests.
bool is_utf8(const std::string& s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

// Only a name over one file name's 255 bytes changes: 85 CJK characters (255 bytes) stay as they
// are, 86 and 300 ASCII characters are cut whole and told apart by the hash of the whole name.
TEST(CompanyFolder, LongNamesFitOneFileNameAndStayApart) {
  const std::string cjk85 = repeated("株", 85), cjk86 = repeated("株", 86);
  EXPECT_EQ(company_folder_slug(cjk85), cjk85);
  const std::string ascii300 = repeated("a", 300), ascii301 = repeated("a", 301);
  const std::string names[] = {cjk86, repeated("株", 86) + "式", ascii300, ascii301};
  std::set<std::string> seen;
  for (const std::string& name : names) {
    const std::string slug = company_folder_slug(name);
    EXPECT_LE(slug.size(), kMaxFolderNameBytes) << name;
    EXPECT_TRUE(is_utf8(slug)) << name;
    // Three bytes are one whole 株 or "aaa", so the readable start must survive.
    EXPECT_EQ(slug.substr(0, 3), name.substr(0, 3));
    EXPECT_TRUE(seen.insert(slug).second) << "two long names share " << slug;
  }
}

}  // namespace
}  // namespace pexa::accounts
