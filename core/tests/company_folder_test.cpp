#include "accounts/company_folder.h"

#include <gtest/gtest.h>

namespace pexa::accounts {
namespace {

TEST(CompanyFolder, Slugs) {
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

}  // namespace
}  // namespace pexa::accounts
