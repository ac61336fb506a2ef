// Action items: the follow-up work of records, kept as task-list lines of their bodies
// ("- [ ] **text** — owner · due"), collected from the released records of the work tree and from
// the record drafts (remote-only drafts included). Reads only.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"

namespace pexa {

class OpenedRepository;

struct ActionItem {
  std::string doc_id;
  std::optional<std::string> doc_title;
  std::string text;
  std::optional<std::string> owner;
  std::optional<std::string> due;
  bool done = false;
  bool draft = false;
  bool operator==(const ActionItem&) const = default;
};

// The seven keys in field order, absent values null.
constexpr auto describe(json::Type<ActionItem>) {
  using A = ActionItem;
  return json::record<A>("ActionItem", json::field("doc_id", &A::doc_id),
                         json::field("doc_title", &A::doc_title), json::field("text", &A::text),
                         json::field("owner", &A::owner), json::field("due", &A::due),
                         json::field("done", &A::done), json::field("draft", &A::draft));
}

// Appends one item per action line of `body`, in line order. Lines end at line feeds (a carriage
// return before one is dropped) and lose trailing white space; leading white space is kept, so an
// indented line is no action line.
void collect(std::string_view body, std::string_view doc_id, const std::optional<std::string>& doc_title,
             bool draft, std::vector<ActionItem>& out);

// The items of every released "REC-" document as released on "main"/"master", whatever is checked
// out (draft false, released-scan order), then of
// every open "REC-" draft read at its branch tip (draft true, draft-list order). Unreadable
// documents and drafts only drop their items. Failures: the scan's, the draft list's.
std::vector<ActionItem> list_actions(const OpenedRepository& repo);

}  // namespace pexa
