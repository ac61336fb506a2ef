// Helpers for tests that build real repositories with the git command line: a temporary folder
// that removes itself, shell commands whose output is returned, files written with their folders,
// and a one-call repository with files committed. git runs with a fixed identity and without the
// machine's own configuration, so results do not depend on who runs the tests.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "version_control/libgit2.h"

namespace pexa::test {

// A fresh folder under the system's temporary directory (its real path), removed with everything
// below it when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

struct RunResult {
  int status = 0;      // exit status (or -1 when the command could not be run)
  std::string output;  // standard output (standard error is left to the terminal)
};

// Runs `command` with /bin/sh and answers its status and standard output.
RunResult run_status(const std::string& command);

// Runs `command`; throws std::runtime_error when it exits with a non-zero status. Answers its
// standard output with trailing line breaks removed.
std::string run(const std::string& command);

// `text` quoted for /bin/sh.
std::string sh_quote(std::string_view text);

// Runs `git <args>` in `repo` (args are passed to the shell as written: quote them with sh_quote
// where needed) with a fixed author/committer identity and dates, no system or global
// configuration and the default branch "main". Throws on a non-zero exit; answers the output
// without trailing line breaks.
std::string git(const std::filesystem::path& repo, const std::string& args);
RunResult git_status(const std::filesystem::path& repo, const std::string& args);

// Writes `content` to `file`, creating missing parent folders.
void write_file(const std::filesystem::path& file, std::string_view content);
std::string read_file(const std::filesystem::path& file);

// Creates `dir` if needed, runs `git init` there with `branch` as the initial branch, writes
// `files` (relative "/"-separated path → content) and, when `files` is not empty, commits them all
// in one commit with `message`. Answers `dir`.
std::filesystem::path make_repo_with_files(const std::filesystem::path& dir,
                                           const std::map<std::string, std::string>& files,
                                           const std::string& branch = "main",
                                           const std::string& message = "Initial commit");

// Writes `files` into the work tree of `repo`, stages them and commits with `message`. Answers the
// new commit's full id.
std::string commit_files(const std::filesystem::path& repo, const std::map<std::string, std::string>& files,
                         const std::string& message = "Update");

}  // namespace pexa::test
