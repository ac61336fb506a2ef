// Path safety for everything that turns outside input (document ids, file names from a repository or
// a command) into a file-system path, ref name or refspec, and the one writer of work-tree files.
// A committed symbolic link is checked out as a real one, so no write may pass through one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pexa {

// One safe path component: non-empty, only ASCII letters, digits, ".", "_" and "-", no leading "."
// and no "..". Document ids used as branch names or file names must pass this.
bool is_safe_component(std::string_view name);

// `location`'s real path when it lies inside the real path of `folder` (the folder itself
// included); nullopt when it does not exist, cannot be resolved, or resolves outside. Symbolic
// links are resolved at every step, so a link that leads out of the work tree is caught. Only
// paths are compared: nothing is opened. Every test of "inside the work tree" is this one.
std::optional<std::filesystem::path> real_path_inside(const std::filesystem::path& folder,
                                                      const std::filesystem::path& location);

// The real path of `relative` (components separated by "/") inside the work tree `workdir`.
// Refuses with "invalid_path" an absolute or empty path, a "." or ".." or empty component, a
// component ".git" (any case), a NUL byte, and a symbolic link at any existing step of the way.
// The file itself need not exist.
std::filesystem::path checked_worktree_path(const std::filesystem::path& workdir, std::string_view relative);

// The path of the document file `location` relative to the work tree `workdir` ("/"-separated),
// for writing it: the folders on the way are resolved, the file need not exist. "invalid_path" when
// it lies outside, inside ".git", is reached through a symbolic link (the file itself included) or
// names no file; "not_in_git_repo" when `workdir` does not resolve.
std::string worktree_relative(const std::filesystem::path& workdir, const std::filesystem::path& location);

// The real path of the document file `location` (absolute, or relative to the current folder)
// inside the work tree `workdir`: after resolving every symbolic link it must lie inside the work
// tree, outside any ".git" folder (any case), and be a regular file. "read_failed" when no regular
// file is there, "invalid_path" for everything else. Every command that reads or writes a document by the
// path the page sends checks it here first.
std::filesystem::path checked_document_file(const std::filesystem::path& workdir,
                                            const std::filesystem::path& location);

// Writes `bytes` to `relative` inside the work tree, creating folders as needed. Every folder is
// opened without following links and the file is opened without following one, so a planted
// symbolic link (dangling or not) is refused with "invalid_path" instead of being written through.
// The new bytes go to a file beside the target (named kWorktreeWriteTemp) that is flushed and
// renamed over it, so the target holds the old bytes or the new ones, never a part. I/O failures
// are "read_failed", a full disk "disk_full", a read-only file system "repository_read_only".
inline constexpr const char* kWorktreeWriteTemp = ".pexa-write.tmp";
void write_worktree_file(const std::filesystem::path& workdir, std::string_view relative,
                         std::string_view bytes);

}  // namespace pexa
