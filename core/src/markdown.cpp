/*
 * Gives fixed answers without reading its arguments: empty text, false for every URL, and output
 * strings left untouched.
 */
#include "markdown.h"

namespace pexa {

std::string render_markdown(std::string_view) { return {}; }
bool is_safe_url(std::string_view) { return false; }
void push_escaped(std::string&, std::string_view) {}
void push_img(std::string&, std::string_view, std::string_view, std::optional<std::string_view>,
              std::optional<int>) {}

}  // namespace pexa
