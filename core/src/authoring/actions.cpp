/*
 * Collects follow-up items from the task-list lines of record documents. list_actions first walks
 * the released documents and then the drafts, and hands each record's body to collect. That
 * function cuts the body into lines, has each one parsed and adds the document's details to the
 * items found. Released text comes from the released tree when there is one, otherwise from the
 * work tree, while draft text is looked up by branch.
 */
#include "authoring/actions.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "authoring/draft_list.h"
#include "base/error.h"
#include "base/text.h"
#include "store/dates.h"
#include "store/document.h"
#include "store/repository.h"
#include "store/status.h"
#include "version_control/git.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

constexpr std::string_view kOwnerSeparator = " \xE2\x80\x94 ";  // blank, em dash, blank
constexpr std::string_view kDueSeparator = " \xC2\xB7 ";        // blank, middle dot, blank

// Length of the Unicode white-space character that ends `text` (0 when none or not UTF-8).
std::size_t white_space_before(std::string_view text) {
  const auto len = static_cast<std::int32_t>(text.size());
  if (len == 0) return 0;
  std::int32_t at = len;
  UChar32 c;
  // Steps `at` back over one whole code point and yields a negative value for malformed UTF-8,
  // which counts as no white space. For "abc" followed by a two-byte no-break space, `len` is 5,
  // `at` becomes 3 and the result is 2.
  U8_PREV(reinterpret_cast<const std::uint8_t*>(text.data()), 0, at, c);
  return c >= 0 && u_isUWhiteSpace(c) ? static_cast<std::size_t>(len - at) : 0;
}

std::string_view trim_end(std::string_view text) {
  while (std::size_t n = white_space_before(text)) text.remove_suffix(n);
  return text;
}

std::optional<std::string> non_empty(std::string text) {
  // An owner or due part that is blank after trimming counts as absent, not as an empty string.
  if (text.empty()) return std::nullopt;
  return text;
}

// The item of one line (trailing white space already removed), or nothing.
std::optional<ActionItem> action_of_line(std::string_view line) {
  ActionItem item;
  if (line.starts_with("- [ ] ")) {
    item.done = false;
  } else if (line.starts_with("- [x] ") || line.starts_with("- [X] ")) {
    item.done = true;
  } else {
    return std::nullopt;
  }
  // All three accepted markers are 6 bytes long.
  line.remove_prefix(6);
  if (!line.starts_with("**")) return std::nullopt;
  line.remove_prefix(2);
  const std::size_t close = line.find("**");
  // Unclosed bold text and an empty "****" are not items.
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  item.text = std::string(line.substr(0, close));
  const std::string_view after = line.substr(close + 2);
  // Other text after the closing asterisks is ignored and the item keeps neither owner nor due.
  if (!after.starts_with(kOwnerSeparator)) return item;

  const std::string_view owner_part = after.substr(kOwnerSeparator.size());
  // The first middle dot divides the two, and the due part is not checked for a date: "Ann ·
  // Friday" gives owner "Ann" and due "Friday".
  const std::size_t dot = owner_part.find(kDueSeparator);
  if (dot != std::string_view::npos) {
    item.owner = non_empty(trim_white_space(owner_part.substr(0, dot)));
    item.due = non_empty(trim_white_space(owner_part.substr(dot + kDueSeparator.size())));
    return item;
  }
  std::string single = trim_white_space(owner_part);
  // Without a middle dot the single part is a due date only if it looks like a date, so "Friday"
  // alone becomes the owner.
  if (has_date_shape(single)) {
    item.due = std::move(single);
  } else {
    item.owner = non_empty(std::move(single));
  }
  return item;
}

bool is_record_id(std::string_view doc_id) { return doc_id.size() > 3 && doc_id.starts_with("REC-"); }

}  // namespace

void collect(std::string_view body, std::string_view doc_id, const std::optional<std::string>& doc_title,
             bool draft, std::vector<ActionItem>& out) {
  std::size_t start = 0;
  // The bound includes the end, where substr is still valid and gives an empty line. For "a\n" the
  // second round starts at 2, finds no line feed and stops.
  while (start <= body.size()) {
    const std::size_t end = body.find('\n', start);
    std::string_view line =
        body.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (std::optional<ActionItem> item = action_of_line(trim_end(line))) {
      item->doc_id = std::string(doc_id);
      item->doc_title = doc_title;
      item->draft = draft;
      out.push_back(std::move(*item));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

namespace {

// The body of a released record as released: with a draft checked out, the work tree holds the
// draft's line, where a record released since the draft began is missing. Without a released tip
// the work tree is what the released scan read, so it is read there too.
std::optional<std::string> released_body(const std::optional<OpenedTree>& released_tree,
                                         const std::filesystem::path& root, const std::string& path) {
  if (!released_tree) return read_body(path);
  // The scan's paths include the work tree's root, whereas the tree lookup takes a path relative
  // to it with forward slashes.
  const std::string relative = std::filesystem::path(path).lexically_relative(root).generic_string();
  std::optional<std::string> text = released_tree->file_text(relative);
  if (!text) return std::nullopt;
  return std::string(split_raw(*text).body);
}

}  // namespace

std::vector<ActionItem> list_actions(const OpenedRepository& repo) {
  const git::RepositoryRef repository = repo.handle();
  const std::optional<OpenedTree> released_tree = released_tip_tree(repo);
  // Null when there is no work tree; `root` then stays empty.
  const char* workdir = git::work_tree(repository);
  const std::filesystem::path root = workdir ? std::filesystem::path(workdir) : std::filesystem::path();

  std::vector<ActionItem> out;
  for (const DocumentSummary& doc : scan_documents_released(repo)) {
    if (doc.status != DocStatus::Released || !is_record_id(doc.doc_id)) continue;
    // The guard sits inside the loop, so one failing record does not end the whole listing.
    try {
      if (std::optional<std::string> body = released_body(released_tree, root, doc.path))
        collect(*body, doc.doc_id, doc.title, false, out);
    } catch (const CoreError&) {
      // An unreadable record only drops its items.
    }
  }
  // A record that is both released and in an open draft contributes from both, told apart by the
  // draft flag.
  for (const DraftSummary& draft : list_drafts(repo)) {
    if (!is_record_id(draft.doc_id)) continue;
    const std::optional<std::string> text = draft_content(repository, draft.branch, draft.doc_id);
    if (!text) continue;
    collect(split_raw(*text).body, draft.doc_id, draft.title, true, out);
  }
  return out;
}

}  // namespace pexa
