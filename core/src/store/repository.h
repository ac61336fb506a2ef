// The document lists of a repository: every Markdown file whose head carries a doc_id, either as it
// stands in the work tree (`scan_documents`) or as released on "main"/"master" (`scan_documents_released`),
// summarised and sorted by document id.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"
#include "store/document.h"

namespace pexa {

class OpenedRepository;

// One entry of a document list. Field order is the key order of the JSON form.
struct DocumentSummary {
  std::string doc_id;
  std::optional<std::string> doc_type;  // doc_id before its first "-"; absent without one
  std::optional<std::string> title;
  std::optional<StatusWord> status;
  std::optional<std::string> version;
  std::optional<std::string> supersedes;
  std::string path;  // the file's location in the work tree
  std::vector<std::string> addresses;
  std::optional<std::string> process;
  std::optional<std::string> next_review;
  std::optional<std::string> approved_at;
  std::optional<std::string> author;
  std::vector<std::string> relates_to;
  std::optional<std::string> audit_scope;
  std::optional<std::string> audit_date;
  std::optional<std::string> auditor;
  std::optional<std::string> due;
  std::optional<std::string> effectiveness_on;
  std::optional<std::string> closed_on;
  std::optional<std::string> imported_sha256;

  friend bool operator==(const DocumentSummary&, const DocumentSummary&) = default;
};

// All 20 keys in declaration order; absent values null, lists arrays. All but doc_type and path
// are keys of the head.
constexpr auto describe(json::Type<DocumentSummary>) {
  using S = DocumentSummary;
  using M = DocumentMeta;
  return json::record<S>(
      "DocumentSummary", head_field<&M::doc_id>(&S::doc_id), json::field("doc_type", &S::doc_type),
      head_field<&M::title>(&S::title), head_field<&M::status>(&S::status),
      head_field<&M::version>(&S::version), head_field<&M::supersedes>(&S::supersedes),
      json::field("path", &S::path), head_field<&M::addresses>(&S::addresses),
      head_field<&M::process>(&S::process), head_field<&M::next_review>(&S::next_review),
      head_field<&M::approved_at>(&S::approved_at), head_field<&M::author>(&S::author),
      head_field<&M::relates_to>(&S::relates_to), head_field<&M::audit_scope>(&S::audit_scope),
      head_field<&M::audit_date>(&S::audit_date), head_field<&M::auditor>(&S::auditor),
      head_field<&M::due>(&S::due), head_field<&M::effectiveness_on>(&S::effectiveness_on),
      head_field<&M::closed_on>(&S::closed_on), head_field<&M::imported_sha256>(&S::imported_sha256));
}

// The summary of a head found at `path`; nullopt when the head has no doc_id.
std::optional<DocumentSummary> summary_from_meta(const DocumentMeta& meta, std::string path);

// The candidate Markdown files of a work tree in discovery order (pre-order, listing order within a
// folder): skipped folder names left out, links followed only to locations inside the work tree, no
// folder visited twice, regular files only. Both the work-tree scan and the search walk this list.
// The locations are held in one block of text, so a long list costs a handful of allocations.
class MarkdownFiles {
 public:
  std::size_t size() const { return starts_.size(); }
  // The location of file `i` as text; c_str's text ends with a NUL.
  std::string_view operator[](std::size_t i) const;
  const char* c_str(std::size_t i) const { return text_.c_str() + starts_[i]; }
  void add(std::string_view folder, std::string_view name);

 private:
  std::string text_;  // every location followed by a NUL
  std::vector<std::size_t> starts_;
};
// "not_in_git_repo" for a bare repository.
MarkdownFiles list_work_tree_markdown_files(const OpenedRepository& repo);

// The same files one by one as the walk finds them, each as its folder and its name: a caller can
// start on the first files while the walk reads on.
using MarkdownFileFound = std::function<void(std::string_view folder, std::string_view name)>;
void walk_work_tree_markdown_files(const OpenedRepository& repo, const MarkdownFileFound& found);

// Every document of the work tree, sorted stably by doc_id byte by byte. Hidden folders, "target",
// "dist" and "node_modules" are not entered; a symbolic link is followed only to a location inside
// the work tree, and no folder is entered twice. "not_in_git_repo" for a bare repository.
std::vector<DocumentSummary> scan_documents(const OpenedRepository& repo);

// The same list read from the tree of the tip of "main" (else "master"); the work-tree list when
// neither branch has a commit. Locations are those the files have when that branch is checked
// out. "not_in_git_repo", "git_failed".
std::vector<DocumentSummary> scan_documents_released(const OpenedRepository& repo);

// The same list with each summary where the scan made it: a caller that only reads the list (the
// open answer's writer) is spared moving ten thousand records into one block.
using SummaryList = std::vector<std::unique_ptr<DocumentSummary>>;
SummaryList released_summaries(const OpenedRepository& repo);

// The folder and file rules both scans share.
bool is_skipped_folder_name(std::string_view name);
bool is_markdown_file_name(std::string_view name);

}  // namespace pexa
