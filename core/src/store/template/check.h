// The build check of the compiled-in starter templates: every text reads, carries the id of its file
// name and only placeholders that document creation fills in, and every language has the English
// head (all but the title), headings, guidance notes and placeholders. The build runs it on the
// program's own texts; tests run it on altered copies.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pexa::templates {

struct LanguageTexts {
  std::string_view lang;
  std::span<const std::string_view> texts;  // in the order of the file names
};

// The first defect, or nullopt, as "core/data/templates/<lang>/<file name>: <what is wrong>".
// `names[i]` is the file name ("NN-<id>.md") of every language's i-th text; the first language is
// English, which the others are compared with.
std::optional<std::string> check_texts(std::span<const std::string_view> names,
                                       std::span<const LanguageTexts> languages);

// The check on the program's own texts.
std::optional<std::string> check_compiled_in();

}  // namespace pexa::templates
