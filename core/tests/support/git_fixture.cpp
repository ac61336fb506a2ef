/*
 * Runs shell commands and git for tests, and builds small repositories on top of them. A git call
 * is first tried without a shell: plain_words splits the argument string and git_without_shell
 * spawns git directly. When that declines, the same call goes through popen with the line
 * git_command builds. Both routes take their settings from kGitEnvironment and kGitOptions, so a
 * change there reaches both. The repository helpers use git(), which throws on failure, while
 * git_status hands the exit status back.
 */
#include "support/git_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "version_control/libgit2.h"

extern char** environ;

namespace pexa::test {

namespace fs = std::filesystem;

// mkdtemp replaces the X's in place and creates the folder, so the template has to be a writable
// string. The result is made canonical because the temporary directory may itself be reached
// through a symbolic link, and paths from tools that resolve links would then not compare equal.
TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "pexa-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  // The error_code overloads keep file system errors from being thrown out of the destructor; a
  // folder that cannot be removed simply stays behind.
  std::error_code ec;
  // A test may leave read-only folders behind; make them writable so removal succeeds.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  // A folder is visited before the iterator descends into it, so the permissions added here are in
  // place when its entries are read. Links are left out because fs::permissions follows them and
  // could change a target outside this tree.
  for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  }
  fs::remove_all(path_, ec);
}

RunResult run_status(const std::string& command) {
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) {
    result.status = -1;
    return result;
  }
  std::array<char, 4096> buf;
  size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
  int rc = pclose(pipe);
  // -1 stands for a failed pclose as well as for a shell ended by a signal, so it is not a value
  // the command exited with.
  result.status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
  return result;
}

namespace {

std::string chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// The environment and options every git call of a test runs with.
constexpr const char* kGitEnvironment[] = {"GIT_CONFIG_NOSYSTEM=1",
                                           "GIT_CONFIG_GLOBAL=/dev/null",
                                           "GIT_AUTHOR_NAME=Test Author",
                                           "GIT_AUTHOR_EMAIL=author@example.com",
                                           "GIT_COMMITTER_NAME=Test Author",
                                           "GIT_COMMITTER_EMAIL=author@example.com",
                                           "GIT_AUTHOR_DATE=2024-01-01T00:00:00Z",
                                           "GIT_COMMITTER_DATE=2024-01-01T00:00:00Z"};
constexpr const char* kGitOptions[] = {"-c", "init.defaultBranch=main",  "-c", "commit.gpgsign=false",
                                       "-c", "tag.gpgsign=false",        "-c", "core.autocrlf=false",
                                       "-c", "advice.detachedHead=false"};

// Gives a line such as "cd '/tmp/r' && GIT_CONFIG_NOSYSTEM='1' ... git -c init.defaultBranch=main
// ... status". The "&&" keeps git from running in the caller's folder when cd fails.
std::string git_command(const fs::path& repo, const std::string& args) {
  std::string command = "cd " + sh_quote(repo.string()) + " &&";
  for (const char* setting : kGitEnvironment) {
    const std::string_view s(setting);
    // Only the value is quoted: with its name in quotes too, the shell would take the word for a
    // command instead of an assignment.
    const std::size_t eq = s.find('=');
    command += " " + std::string(s.substr(0, eq + 1)) + sh_quote(s.substr(eq + 1));
  }
  command += " git";
  for (const char* option : kGitOptions) command += std::string(" ") + option;
  return command + " " + args;
}

// The words of `args` where the shell would only split them and take off single quotes; nothing
// where it would do more (expand, redirect, chain), which is then left to the shell. A closing
// "2>&1" sets `merge_stderr` instead.
std::optional<std::vector<std::string>> plain_words(const std::string& args, bool& merge_stderr) {
  // For "commit -m 'a b' 2>&1" the words are "commit", "-m" and "a b", and merge_stderr is set.
  std::vector<std::string> words;
  std::string word;
  // in_word is kept apart from word being empty so that '' still counts as an argument. quoted
  // remembers that '2'>&1 passes a literal 2 to git, unlike 2>&1.
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(std::move(word));
      word.clear();
      in_word = quoted = false;
    } else if (c == '\'') {
      // Everything up to the next quote is literal. Text that sh_quote had to escape, such as
      // 'it'\''s', has a backslash between its quoted parts and therefore ends up with the shell,
      // as does an unclosed quote.
      const std::size_t end = args.find('\'', i + 1);
      if (end == std::string::npos) return std::nullopt;
      word.append(args, i + 1, end - i - 1);
      in_word = quoted = true;
      i = end;
    } else if (std::strchr("\"\\$`|&;<>()*?[]~#!\n", c) != nullptr) {
      // The redirection is accepted only as the last thing in args; the pending "2" is then
      // dropped, not passed to git. Other special characters are refused even where the shell
      // would leave them alone, so "log HEAD~1" takes the slower route with the same result.
      const bool stderr_to_stdout = c == '>' && word == "2" && !quoted && args.compare(i, 3, ">&1") == 0 &&
                                    args.find_first_not_of(" \t", i + 3) == std::string::npos;
      if (!stderr_to_stdout) return std::nullopt;
      merge_stderr = true;
      return words;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

// Runs git in `repo` as `git_command` would through the shell, without the shell: nothing when
// `args` needs one. `quiet` sends git's standard error to /dev/null, as a "2>/dev/null" after
// `args` would (after a closing "2>&1" too).
std::optional<RunResult> git_without_shell(const fs::path& repo, const std::string& args, bool quiet) {
  bool merge_stderr = false;
  std::optional<std::vector<std::string>> words = plain_words(args, merge_stderr);
  std::error_code ec;
  // A missing folder is declined as well, so that the shell's failing cd supplies the status and
  // the message.
  if (!words || !fs::is_directory(repo, ec)) return std::nullopt;
  // The pointers lead into kGitOptions and into the strings of words, so words must not change
  // before the spawn.
  std::vector<char*> argv{const_cast<char*>("git")};
  for (const char* option : kGitOptions) argv.push_back(const_cast<char*>(option));
  for (std::string& w : *words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // The settings go first and replace the inherited ones, as the shell's assignments did (a
  // program's getenv takes the first of two entries of one name).
  std::vector<char*> envp;
  for (const char* setting : kGitEnvironment) envp.push_back(const_cast<char*>(setting));
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const char* setting : kGitEnvironment) {
      const std::string_view s(setting);
      // Names are compared with their equals sign, so a longer name that merely starts the same is
      // kept. An entry without one gives npos + 1, which is 0, hence an empty name that matches no
      // setting.
      replaced = replaced || entry.substr(0, entry.find('=') + 1) == s.substr(0, s.find('=') + 1);
    }
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);

  int out[2];
  // With O_CLOEXEC the child loses both pipe ends at exec and keeps only the copies dup2 makes.
  // Other children started meanwhile do not hold the write end open either.
  if (::pipe2(out, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  if (quiet)
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  else if (merge_stderr)
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addchdir_np(&actions, repo.c_str());
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), envp.data());
  // The parent's own write end has to be closed before the read loop, which would otherwise wait
  // forever for the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  RunResult result;
  if (spawned != 0) {
    ::close(out[0]);
    result.status = 127;  // what the shell answers for a command it cannot run
    return result;
  }
  std::array<char, 4096> buf;
  // The output is drained before waitpid, since a child facing a full pipe would block and never
  // exit. An interrupted read is repeated; another error keeps what has arrived.
  for (ssize_t n; (n = ::read(out[0], buf.data(), buf.size())) != 0;) {
    if (n > 0)
      result.output.append(buf.data(), static_cast<std::size_t>(n));
    else if (errno != EINTR)
      break;
  }
  ::close(out[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A signal is reported the way a shell does it: SIGKILL, number 9, gives 137.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
  return result;
}

}  // namespace

std::string run(const std::string& command) {
  RunResult r = run_status(command);
  if (r.status != 0)
    throw std::runtime_error("command failed (" + std::to_string(r.status) + "): " + command + "\n" +
                             r.output);
  return chomp(std::move(r.output));
}

// Closes the quotes, adds an escaped quote and opens them again, so "it's" becomes 'it'\''s'.
// Empty text becomes '', which is still one argument.
std::string sh_quote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += "'";
  return out;
}

std::string git(const fs::path& repo, const std::string& args) {
  // An empty result means that nothing was started, so falling back to the shell cannot run a
  // command twice.
  std::optional<RunResult> r = git_without_shell(repo, args, false);
  if (!r) return run(git_command(repo, args));
  if (r->status != 0)
    throw std::runtime_error("command failed (" + std::to_string(r->status) +
                             "): " + git_command(repo, args) + "\n" + r->output);
  return chomp(std::move(r->output));
}

RunResult git_status(const fs::path& repo, const std::string& args) {
  std::optional<RunResult> r = git_without_shell(repo, args, true);
  return r ? std::move(*r) : run_status(git_command(repo, args) + " 2>/dev/null");
}

void write_file(const fs::path& file, std::string_view content) {
  if (file.has_parent_path()) fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + file.string());
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream ss;
  // An empty file sets the fail bit of ss, which is harmless here: str() then answers an empty
  // string.
  ss << in.rdbuf();
  return ss.str();
}

fs::path make_repo_with_files(const fs::path& dir, const std::map<std::string, std::string>& files,
                              const std::string& branch, const std::string& message) {
  fs::create_directories(dir);
  git(dir, "init -q -b " + sh_quote(branch));
  // Without files the branch has no commit yet, and HEAD cannot be resolved until one is made.
  if (!files.empty()) commit_files(dir, files, message);
  return dir;
}

std::string commit_files(const fs::path& repo, const std::map<std::string, std::string>& files,
                         const std::string& message) {
  std::string paths;
  for (const auto& [rel, content] : files) {
    write_file(repo / rel, content);
    paths += " " + sh_quote(rel);
  }
  // The "--" keeps a file name that begins with a dash from being read as an option.
  if (!paths.empty()) git(repo, "add --" + paths);
  // --allow-empty makes a commit even when the contents are unchanged. As identity and dates are
  // fixed, the same tree, parent and message give the same id, and commit dates cannot tell which
  // commit is newer.
  git(repo, "commit -q --allow-empty -m " + sh_quote(message));
  return git(repo, "rev-parse HEAD");
}

}  // namespace pexa::test
