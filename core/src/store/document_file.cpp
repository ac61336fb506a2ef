/*
 * Loads a document's text and derives its head and body offset from it, leaving `tree` empty.
 */
#include "store/document_file.h"

namespace pexa {

DocumentFile read_document_file(const std::filesystem::path& doc_path) {
  DocumentFile file;
  file.text = read_utf8_file(doc_path);
  file.meta = parse(file.text).meta;
  // An offset outlives moves of `text`, unlike a view; without frontmatter it stays 0.
  if (const std::optional<Frontmatter> parts = split_frontmatter(file.text))
    file.body_at = static_cast<std::size_t>(parts->body.data() - file.text.data());
  return file;
}

}  // namespace pexa
