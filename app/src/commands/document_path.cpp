#include "commands/document_path.h"

#include "git.h"
#include "opened_repository.h"
#include "paths.h"

namespace pexa::cmd {

std::filesystem::path document_in(const std::filesystem::path& repo, const std::filesystem::path& doc) {
  (void)checked_document_file(workdir(repo), doc);
  return doc;
}

std::filesystem::path document_in(const OpenedRepository& repo, const std::filesystem::path& doc) {
  (void)checked_document_file(repo.root(), doc);
  return doc;
}

std::filesystem::path draft_document_in(const OpenedRepository& repo, const std::filesystem::path& doc) {
  std::error_code ec;
  if (!std::filesystem::exists(doc, ec)) {
    const RepoInfo info = discover(repo.handle());
    if (!info.branch || *info.branch != "wip/" + doc.stem().string())
      fail(ErrorKind::NotADraft, "the document's draft is not checked out");
  }
  return document_in(repo, doc);
}

std::filesystem::path draft_document_in(const std::filesystem::path& repo, const std::filesystem::path& doc) {
  return document_in(repo, doc);
}

std::filesystem::path document_at(const std::filesystem::path& doc) {
  // A file that is gone is looked for from the nearest folder on its way that still exists, so
  // it is "read_failed" inside its repository rather than outside every one.
  std::error_code ec;
  std::filesystem::path at = doc;
  while (!std::filesystem::exists(at, ec) && at.has_relative_path()) at = at.parent_path();
  return document_in(at, doc);
}

}  // namespace pexa::cmd
