#include "commands/document_path.h"

#include "git.h"
#include "paths.h"

namespace pexa::cmd {

std::filesystem::path document_in(const std::filesystem::path& repo, const std::filesystem::path& doc) {
  (void)checked_document_file(workdir(repo), doc);
  return doc;
}

std::filesystem::path document_at(const std::filesystem::path& doc) { return document_in(doc, doc); }

}  // namespace pexa::cmd
