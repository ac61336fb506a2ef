#include "commands/document_path.h"

#include "base/error.h"
#include "base/paths.h"
#include "version_control/draft_branch.h"
#include "version_control/git.h"
#include "version_control/opened_repository.h"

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
    // A path whose file is gone still names a place: outside the work tree or inside ".git" it is
    // refused as such before anything asks which draft it would belong to.
    (void)worktree_relative(repo.root(), doc);
    const RepoInfo info = discover(repo.handle());
    if (!info.branch || *info.branch != draft_branch(doc.stem().string()))
      fail(ErrorKind::NotADraft, "the document's draft is not checked out");
  }
  return document_in(repo, doc);
}

std::filesystem::path draft_document_in(const std::filesystem::path& repo, const std::filesystem::path& doc) {
  return document_in(repo, doc);
}

std::filesystem::path lookup_start(const std::filesystem::path& path) {
  // The repository is fine when a file is gone; telling the user the file lies outside every
  // repository would send them looking for the wrong fault.
  std::error_code ec;
  std::filesystem::path at = path;
  while (!std::filesystem::exists(at, ec) && at.has_relative_path()) at = at.parent_path();
  return at;
}

std::filesystem::path document_at(const std::filesystem::path& doc) {
  return document_in(lookup_start(doc), doc);
}

std::filesystem::path checked_document_path(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    workdir(lookup_start(path));  // no repository on the way is still "not_in_git_repo"
    fail(ErrorKind::ReadFailed, "no such file");
  }
  return checked_document_file(workdir(path), path);
}

}  // namespace pexa::cmd
