// A document file read once, for a caller that checks it and then goes on with it: the text as
// the read saw it, its head and the body's parse once made. Whoever works from it uses exactly the
// bytes it checked, even when the file changes meanwhile.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "store/document.h"
#include "store/markdown.h"

namespace pexa {

struct DocumentFile {
  std::string text;
  DocumentMeta meta;
  std::size_t body_at = 0;  // where the body starts in `text`
  MarkdownTree tree;        // the body's parse, once made
  std::string_view body() const { return std::string_view(text).substr(body_at); }
};

// read_meta's failures.
DocumentFile read_document_file(const std::filesystem::path& doc_path);

}  // namespace pexa
