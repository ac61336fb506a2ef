// Starter templates: one per kind of documented information the quality system needs, compiled in
// for each interface language. A template is a document text (a small YAML head describing it and a
// Markdown body with structure and guidance prompts that the author replaces).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_fields.h"

namespace pexa::templates {

struct TemplateInfo {
  std::string id;
  std::string standard;
  std::string doc_type;
  std::string title;
  std::vector<std::string> addresses;
};
constexpr auto describe(json::Type<TemplateInfo>) {
  using T = TemplateInfo;
  return json::record<T>("TemplateInfo", json::field("id", &T::id), json::field("standard", &T::standard),
                         json::field("doc_type", &T::doc_type), json::field("title", &T::title),
                         json::field("addresses", &T::addresses));
}

// The 19 templates of a language ("de", "fr", "it", "es" exactly; anything else is English), in
// ascending clause order.
std::vector<TemplateInfo> list_templates(std::string_view locale);

// The template with exactly this id in the selected language, with its body; nullopt when none has it.
std::optional<std::pair<TemplateInfo, std::string>> resolve(std::string_view id, std::string_view locale);

// Splits a template text into its head and body. Only meant for the compiled-in texts: a text whose
// head is missing or does not read is a build defect and stops the program.
std::pair<TemplateInfo, std::string> parse(std::string_view text);

// The same without stopping: nullopt and the reason in *why (when given) for a text parse refuses.
std::optional<std::pair<TemplateInfo, std::string>> try_parse(std::string_view text, std::string* why);

// Guidance left in a body: prompt lines ("> ✎" after optional leading white space) plus every "{{"
// (non-overlapping, code blocks included), capped at the 32-bit maximum.
std::uint32_t guidance_remaining(std::string_view body);

// The raw compiled-in texts of a language (same selection rule as list_templates), for tests and tools.
std::span<const std::string_view> template_texts(std::string_view locale);

}  // namespace pexa::templates
