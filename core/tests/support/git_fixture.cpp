#include "support/git_fixture.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pexa::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "pexa-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // A test may leave read-only folders behind; make them writable so removal succeeds.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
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
  result.status = (rc != -1 && WIFEXITED(rc)) ? WEXITSTATUS(rc) : -1;
  return result;
}

namespace {

std::string chomp(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string git_command(const fs::path& repo, const std::string& args) {
  return "cd " + sh_quote(repo.string()) +
         " && GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null"
         " GIT_AUTHOR_NAME='Test Author' GIT_AUTHOR_EMAIL=author@example.com"
         " GIT_COMMITTER_NAME='Test Author' GIT_COMMITTER_EMAIL=author@example.com"
         " GIT_AUTHOR_DATE='2024-01-01T00:00:00Z' GIT_COMMITTER_DATE='2024-01-01T00:00:00Z'"
         " git -c init.defaultBranch=main -c commit.gpgsign=false -c tag.gpgsign=false"
         " -c core.autocrlf=false -c advice.detachedHead=false " +
         args;
}

}  // namespace

std::string run(const std::string& command) {
  RunResult r = run_status(command);
  if (r.status != 0)
    throw std::runtime_error("command failed (" + std::to_string(r.status) + "): " + command + "\n" +
                             r.output);
  return chomp(std::move(r.output));
}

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

std::string git(const fs::path& repo, const std::string& args) { return run(git_command(repo, args)); }

RunResult git_status(const fs::path& repo, const std::string& args) {
  return run_status(git_command(repo, args) + " 2>/dev/null");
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
  ss << in.rdbuf();
  return ss.str();
}

fs::path make_repo_with_files(const fs::path& dir, const std::map<std::string, std::string>& files,
                              const std::string& branch, const std::string& message) {
  fs::create_directories(dir);
  git(dir, "init -q -b " + sh_quote(branch));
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
  if (!paths.empty()) git(repo, "add --" + paths);
  git(repo, "commit -q --allow-empty -m " + sh_quote(message));
  return git(repo, "rev-parse HEAD");
}

}  // namespace pexa::test
