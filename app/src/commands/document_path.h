// The document paths the page sends. Before any command reads or changes a document it checks
// here that the path names a regular file inside the work tree (links resolved) and outside
// ".git", so no command can be pointed at a file elsewhere on the computer or at git's own files.
#pragma once

#include <filesystem>

namespace pexa {
class OpenedRepository;
}

namespace pexa::cmd {

// `doc` checked against the work tree of the repository at `repo`; answers `doc` as given.
// "read_failed" when nothing is there, "invalid_path" otherwise; the repository's own failure
// ("not_in_git_repo") when `repo` holds none.
std::filesystem::path document_in(const std::filesystem::path& repo, const std::filesystem::path& doc);
// The same against the work tree of a repository the command opened.
std::filesystem::path document_in(const OpenedRepository& repo, const std::filesystem::path& doc);

// document_in for a writer of the checked-out draft: a document missing from the work tree while
// its draft is not checked out (another window switched away) is "not_a_draft".
std::filesystem::path draft_document_in(const OpenedRepository& repo, const std::filesystem::path& doc);
// Where no repository opens, as document_in.
std::filesystem::path draft_document_in(const std::filesystem::path& repo, const std::filesystem::path& doc);

// The same, against the work tree of the repository that holds `doc`.
std::filesystem::path document_at(const std::filesystem::path& doc);

// The real location of `path` inside the work tree of the repository that holds it: every
// command that reads a document's text for the page takes its path through here.
// "not_in_git_repo" without a repository (or work tree), "read_failed" when nothing is there to
// read, "invalid_path" when the path (through a symbolic link) leads out of the work tree, into
// ".git" or to no regular file.
std::filesystem::path checked_document_path(const std::filesystem::path& path);

// Where the repository of a document path is looked for: the path itself, or, for a file that is
// gone (deleted after the tree was read), the nearest folder on its way that still exists.
std::filesystem::path lookup_start(const std::filesystem::path& path);

}  // namespace pexa::cmd
