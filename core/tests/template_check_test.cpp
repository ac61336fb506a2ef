/*
 * Tests the consistency check on the template texts, first on the compiled-in set and then on sets
 * with one deliberate edit. check_with loads the texts of five languages, changes one passage in
 * one of them and hands the whole set to check_texts. Each table row pairs such an edit with a
 * part of the message it must provoke, so the wording is pinned along with the detection.
 */
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "store/template/check.h"
#include "store/template/template.h"
#include "store/template/texts.h"

namespace pexa::templates {
namespace {

constexpr std::array<const char*, 5> kLanguages = {"en", "de", "fr", "it", "es"};

// The first defect after replacing the first `from` in one language's text of quality-policy.
std::optional<std::string> check_with(std::string_view lang, std::string_view from, std::string_view to) {
  constexpr std::size_t kPolicy = 2;
  std::array<std::vector<std::string_view>, 5> tables;
  // The edited table entry is a view into this string, so it has to outlive the check_texts call
  // and stay unmodified after the assignment.
  std::string changed;
  std::vector<LanguageTexts> languages;
  for (std::size_t l = 0; l < kLanguages.size(); ++l) {
    const auto texts = template_texts(kLanguages[l]);
    tables[l].assign(texts.begin(), texts.end());
    if (kLanguages[l] == lang) {
      changed = std::string(tables[l][kPolicy]);
      const std::size_t at = changed.find(from);
      EXPECT_NE(at, std::string::npos) << from;
      // EXPECT_NE records a missing passage but does not stop the function, and replace at npos
      // would throw std::out_of_range.
      if (at != std::string::npos) changed.replace(at, from.size(), to);
      tables[l][kPolicy] = changed;
    }
    languages.push_back({kLanguages[l], tables[l]});
  }
  return check_texts(texts::file_names, languages);
}

TEST(TemplateCheck, TheProgramsOwnTextsPass) { EXPECT_EQ(check_compiled_in(), std::nullopt); }

TEST(TemplateCheck, NamesTheFileAndTheFault) {
  struct Case {
    const char* lang;
    const char* from;
    const char* to;
    const char* message;
  };
  // Only the first match is edited: dropping one pen mark from the four Spanish prompts leaves 3.
  // Messages are matched as substrings, so a row may leave out the path.
  const Case cases[] = {
      {"de", "{{company}}", "{{company}",
       "core/data/templates/de/03-quality-policy.md: broken placeholder \"{{company} legt diese Po\""},
      {"en", "{{title}}", "{{name}}",
       "core/data/templates/en/03-quality-policy.md: broken placeholder \"{{name}}\""},
      {"fr", "{{company}}", "l'entreprise",
       "core/data/templates/fr/03-quality-policy.md: placeholders are {{title}}; English has {{company}}, "
       "{{title}}"},
      {"it", "\n## ", "\n### ", "core/data/templates/it/03-quality-policy.md: heading levels are 1, 3"},
      {"es", "\n> \xE2\x9C\x8E", "\n>", "core/data/templates/es/03-quality-policy.md: has 3 guidance notes"},
      {"de", "doc_type: POL", "doc_type: REC",
       "core/data/templates/de/03-quality-policy.md: doc_type is \"REC\"; English has \"POL\""},
      {"de", "[\"5.2\"]", "[\"5.3\"]", "addresses are \"5.3\"; English has \"5.2\""},
      {"de", "id: quality-policy", "id: policy", "head says id \"policy\", the file name \"quality-policy\""},
      {"de", "title: ", "titel: ", "head does not read: head key missing"},
      {"de", "standard: iso9001-2015\ndoc_type: POL", "doc_type: POL\nstandard: iso9001-2015",
       "head keys are id, doc_type, standard, title, addresses; English has id, standard, doc_type"},
      {"de", "\n", "\r\n", "has a carriage return"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + ": " + c.from);
    const std::optional<std::string> defect = check_with(c.lang, c.from, c.to);
    // Must be fatal, because the next line dereferences the optional.
    ASSERT_TRUE(defect.has_value());
    EXPECT_NE(defect->find(c.message), std::string::npos) << *defect;
  }
}

}  // namespace
}  // namespace pexa::templates
