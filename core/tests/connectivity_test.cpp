// The check that runs before fetched references move: over generated histories (a main with
// documents at the root and assets two folders down, thirty colleagues' drafts already here, then
// drafts advanced, new drafts from old and new commits, a merge on main, commits that bring back
// older trees and a release tag), everything the new tips reach is accepted once it is all here,
// and refused when any one commit, tree, blob or tag of what was new is missing, also in a
// repository that knows no branch yet. The objects are written by stock git; the folder transfer
// of the same references arrives whole.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/errors.h"
#include "support/git_fixture.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/local_transfer.h"
#include "version_control/objects.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using test::git;
using test::sh_quote;

using Files = std::map<std::string, std::string>;

// A history written as a git fast-import stream: every commit is a mark with its files known, so
// later commits can start from any of them.
class History {
 public:
  explicit History(std::uint64_t seed) : rng_(seed), seed_(seed) {}

  // The next commit on `ref` from the commit `from` (a mark, 0 for a root) with `files`; a second
  // parent `merge` when not 0. Answers its mark.
  int commit(const std::string& ref, int from, const Files& files, int merge = 0) {
    const int mark = static_cast<int>(files_.size()) + 1;
    const std::string message = "Commit " + std::to_string(mark) + "\n";
    out_ << "commit " << ref << "\nmark :" << mark << "\ncommitter T <t@example.com> " << 1765000000 + mark
         << " +0000\ndata " << message.size() << "\n"
         << message;
    if (from) out_ << "from :" << from << "\n";
    if (merge) out_ << "merge :" << merge << "\n";
    out_ << "deleteall\n";
    for (const auto& [path, text] : files)
      out_ << "M 100644 inline " << path << "\ndata " << text.size() << "\n" << text << "\n";
    files_.push_back(files);
    return mark;
  }

  // `from`'s files with one to three of them changed, added or deleted, every new text unique.
  Files changed(int from) {
    Files files = from ? files_.at(static_cast<size_t>(from - 1)) : Files{};
    const int n = 1 + pick(3);
    for (int i = 0; i < n; ++i) {
      const int kind = pick(10);
      std::string path =
          kind < 5 ? "D-" + std::to_string(pick(8)) + ".md"
                   : "assets/" + std::string(pick(2) ? "img/" : "") + "a-" + std::to_string(pick(6)) + ".txt";
      if (kind == 9 && files.size() > 1) {
        files.erase(std::next(files.begin(), pick(static_cast<int>(files.size()))));
      } else {
        files[path] = "text " + std::to_string(seed_) + "-" + std::to_string(++texts_) + "\n";
      }
    }
    return files;
  }

  void tag(const std::string& name, int mark) {
    out_ << "tag " << name << "\nfrom :" << mark
         << "\ntagger T <t@example.com> 1765100000 +0000\ndata 2\nr\n";
  }

  const Files& files(int mark) const { return files_.at(static_cast<size_t>(mark - 1)); }
  int marks() const { return static_cast<int>(files_.size()); }
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

  // Writes the stream so far into `repo` and starts a new one (marks stay known).
  void import(const fs::path& repo, const fs::path& scratch) {
    test::write_file(scratch, out_.str());
    git(repo, "fast-import --quiet --import-marks-if-exists=" + sh_quote(scratch.string() + ".marks") +
                  " --export-marks=" + sh_quote(scratch.string() + ".marks") + " < " +
                  sh_quote(scratch.string()));
    out_.str("");
  }

 private:
  std::mt19937_64 rng_;
  std::uint64_t seed_;
  std::ostringstream out_;
  std::vector<Files> files_;
  int texts_ = 0;
};

std::map<std::string, std::string> refs_of(const fs::path& repo) {
  std::map<std::string, std::string> refs;
  std::istringstream lines(git(repo, "for-each-ref --format='%(refname) %(objectname)'"));
  for (std::string name, id; lines >> name >> id;) refs[name] = id;
  return refs;
}

struct Case {
  std::vector<std::string> tips;               // what the fetched references name
  std::map<std::string, std::string> missing;  // object → type: what `tips` reach that the clone lacks
};

// Generates one company in `source`, clones its branches into the bare `clone`, then adds the
// new work to `source` only.
Case generate(std::uint64_t seed, const fs::path& source, const fs::path& clone, const fs::path& scratch) {
  History h(seed);
  git(source.parent_path(), "init -q --bare " + sh_quote(source.string()));
  std::vector<int> main_line = {h.commit("refs/heads/main", 0, h.changed(0))};
  for (int i = 0, n = 1 + h.pick(4); i < n; ++i)
    main_line.push_back(h.commit("refs/heads/main", main_line.back(), h.changed(main_line.back())));
  std::map<std::string, int> drafts;
  for (int i = 0; i < 30; ++i) {
    const int base = main_line.at(static_cast<size_t>(h.pick(static_cast<int>(main_line.size()))));
    const std::string ref = "refs/heads/wip/U-" + std::to_string(i);
    drafts[ref] = h.commit(ref, base, h.changed(base));
  }
  h.import(source, scratch);
  git(clone.parent_path(), "init -q --bare " + sh_quote(clone.string()));
  git(clone, "fetch -q " + sh_quote(source.string()) + " '+refs/heads/*:refs/remotes/origin/*'");
  const std::map<std::string, std::string> before = refs_of(source);

  // Drafts that move on, some onto a tree an older commit had.
  for (int i = 0, n = 1 + h.pick(4); i < n; ++i) {
    auto it = std::next(drafts.begin(), h.pick(static_cast<int>(drafts.size())));
    for (int k = 0, m = 1 + h.pick(3); k < m; ++k) {
      const Files files = h.pick(4) == 0 ? h.files(main_line.front()) : h.changed(it->second);
      it->second = h.commit(it->first, it->second, files);
    }
  }
  // New drafts from any commit, old or just made.
  for (int i = 0, n = h.pick(3); i < n; ++i) {
    const int base = 1 + h.pick(h.marks());
    const std::string ref = "refs/heads/wip/N-" + std::to_string(i);
    drafts[ref] = h.commit(ref, base, h.pick(3) == 0 ? h.files(base) : h.changed(base));
  }
  // Main moves on, merging a draft now and then, and one of its new commits is released.
  for (int i = 0, n = h.pick(3); i < n; ++i) {
    const int merge =
        h.pick(2) ? std::next(drafts.begin(), h.pick(static_cast<int>(drafts.size())))->second : 0;
    main_line.push_back(h.commit("refs/heads/main", main_line.back(),
                                 merge ? h.files(merge) : h.changed(main_line.back()), merge));
  }
  if (h.pick(2)) h.tag("release/D-1/" + std::to_string(seed), main_line.back());
  h.import(source, scratch);

  Case c;
  std::string wanted = " --not";
  for (const auto& [name, id] : before) wanted += " " + id;
  for (const auto& [name, id] : refs_of(source)) {
    auto was = before.find(name);
    if (was != before.end() && was->second == id) continue;
    c.tips.push_back(id);
    wanted = " " + id + wanted;
  }
  test::write_file(scratch, git(source, "rev-list --objects" + wanted + " | cut -d' ' -f1") + "\n");
  std::istringstream here(git(clone, "cat-file --batch-check < " + sh_quote(scratch.string())));
  std::istringstream there(git(source, "cat-file --batch-check < " + sh_quote(scratch.string())));
  std::string mine, theirs;
  while (std::getline(here, mine) && std::getline(there, theirs)) {
    if (mine.find(" missing") == std::string::npos) continue;  // already here through an older branch
    std::istringstream fields(theirs);
    std::string id, type;
    fields >> id >> type;
    c.missing[id] = type;
  }
  return c;
}

// A copy of `clone` given the objects `objects` from `source`, as a pack that stock git wrote.
fs::path given(const fs::path& clone, const fs::path& source, const std::set<std::string>& objects,
               const fs::path& at, const fs::path& scratch) {
  fs::copy(clone, at, fs::copy_options::recursive);
  std::string list;
  for (const std::string& id : objects) list += id + "\n";
  test::write_file(scratch, list);
  git(source, "pack-objects -q --stdout < " + sh_quote(scratch.string()) + " | git -C " +
                  sh_quote(at.string()) + " index-pack --stdin");
  return at;
}

std::optional<ErrorKind> check(const fs::path& repo, const std::vector<std::string>& tips) {
  git::Repository opened = git::open(repo.string());
  std::vector<git_oid> ids;
  for (const std::string& hex : tips) ids.push_back(*git::parse_id(hex));
  return test::kind_of(
      [&] { remote_detail::check_received(opened.get(), ids, ErrorKind::RemoteDamaged, "fetch"); });
}

TEST(ConnectivityCheck, AcceptsWhatArrivedWholeAndRefusesAnyOneMissingObjectOfGeneratedHistories) {
  int refusals = 0;
  std::set<std::string> kinds_removed;
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    test::TempDir dir;
    const fs::path source = dir / "source.git", clone = dir / "clone.git", scratch = dir / "scratch";
    const Case c = generate(seed, source, clone, scratch);
    ASSERT_FALSE(c.tips.empty());
    std::set<std::string> all;
    std::map<std::string, std::vector<std::string>> by_type;
    for (const auto& [id, type] : c.missing) {
      all.insert(id);
      by_type[type].push_back(id);
    }
    EXPECT_EQ(check(given(clone, source, all, dir / "whole.git", scratch), c.tips), std::nullopt);
    EXPECT_NE(check(clone, c.tips), std::nullopt);

    std::mt19937_64 rng(seed);
    for (const auto& [type, ids] : by_type) {
      const std::string gone = ids.at(std::uniform_int_distribution<size_t>(0, ids.size() - 1)(rng));
      SCOPED_TRACE(type + " " + gone);
      std::set<std::string> rest = all;
      rest.erase(gone);
      const fs::path lacking = given(clone, source, rest, dir / ("lacking-" + type + ".git"), scratch);
      EXPECT_EQ(check(lacking, c.tips), ErrorKind::RemoteDamaged);
      kinds_removed.insert(type);
      ++refusals;
    }

    // The folder transfer sends all of it, whichever branches here already hold part of it.
    const fs::path fetched = dir / "fetched.git";
    fs::copy(clone, fetched, fs::copy_options::recursive);
    git::Repository opened = git::open(fetched.string());
    EXPECT_EQ(test::kind_of([&] {
                remote_detail::local_fetch(opened.get(), source, "+refs/heads/*:refs/remotes/origin/*", true);
              }),
              std::nullopt);
    EXPECT_EQ(test::git_status(fetched, "fsck --no-dangling --connectivity-only 2>&1").status, 0);
    EXPECT_EQ(git(fetched, "for-each-ref --format='%(objectname)' refs/remotes/origin"),
              git(source, "for-each-ref --format='%(objectname)' refs/heads"));

    // A first receive, into a repository that knows no branch: refused without any one object the
    // tips reach, and whole after the folder transfer of a clone.
    const fs::path empty = dir / "empty.git";
    git(dir.path(), "init -q --bare " + sh_quote(empty.string()));
    std::string tips;
    for (const std::string& tip : c.tips) tips += " " + tip;
    std::vector<std::string> reached;
    std::istringstream ids(git(source, "rev-list --objects" + tips + " | cut -d' ' -f1"));
    for (std::string id; ids >> id;) reached.push_back(id);
    std::set<std::string> rest(reached.begin(), reached.end());
    rest.erase(reached.at(std::uniform_int_distribution<size_t>(0, reached.size() - 1)(rng)));
    EXPECT_EQ(check(given(empty, source, rest, dir / "first-lacking.git", scratch), c.tips),
              ErrorKind::RemoteDamaged);
    git::Repository first = git::open(empty.string());
    std::vector<git_oid> wanted;
    for (const std::string& tip : c.tips) wanted.push_back(*git::parse_id(tip));
    EXPECT_EQ(test::kind_of([&] { remote_detail::copy_from_folder(first.get(), source, wanted); }),
              std::nullopt);
    EXPECT_EQ(check(empty, c.tips), std::nullopt);
  }
  EXPECT_EQ(kinds_removed, (std::set<std::string>{"blob", "commit", "tag", "tree"}));
  EXPECT_GT(refusals, 40);
}

}  // namespace
}  // namespace pexa
