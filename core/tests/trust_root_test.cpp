// Trust on first use as a clone made at any time meets it: with plain git and ssh-keygen, a
// company remote that a colleague with push access bent in one push. A new clone believes what an
// existing clone believes, or nobody, and then says so with the roots it found.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "signing/believed.h"
#include "signing/registry.h"
#include "support/errors.h"
#include "support/git_fixture.h"
#include "support/opened.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;
using test::error_of;
using test::sh_quote;

namespace {

OpenedRepository opened(const fs::path& repo) { return OpenedRepository(repo, ErrorKind::GitFailed); }

struct Key {
  std::string name;
  std::string line;
};

class TrustRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    ada = key("Ada");
    mallory = key("Mallory");
    remote = dir / "company.git";
    test::run("git init -q --bare -b main " + sh_quote(remote.string()));
  }

  Key key(const std::string& name) {
    const fs::path file = dir / ("key-" + name);
    test::run("ssh-keygen -q -t ed25519 -N '' -C '' -f " + sh_quote(file.string()));
    std::string line = test::read_file(file.string() + ".pub");
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    return Key{name, line};
  }
  static std::string list_of(const std::vector<const Key*>& admins,
                             const std::vector<const Key*>& readers = {}) {
    std::vector<Signer> list;
    for (const Key* k : admins) list.push_back(Signer{k->name, Role::Admin, k->line, {}, {}, {}, {}, {}});
    for (const Key* k : readers) list.push_back(Signer{k->name, Role::Reader, k->line, {}, {}, {}, {}, {}});
    return signers_pretty(list);
  }
  // A clone made now, as the program's own clone or a join makes it: stock git's clone of main.
  fs::path clone(const std::string& name) {
    const fs::path to = dir / name;
    test::run("git clone -q " + sh_quote(remote.string()) + " " + sh_quote(to.string()));
    return to;
  }
  static std::vector<std::string> believed(const fs::path& repo) {
    std::vector<std::string> out;
    for (const SignerView& s : list_signers(opened(repo)))
      out.push_back(s.name + ":" + std::string(s.role.text()));
    return out;
  }
  static std::string fingerprint_of(const Key& k) { return *fingerprint(k.line); }

  // Ada's company, pushed: her first trust list and a document.
  std::string start_company() {
    company = test::make_repo_with_files(dir / "ada",
                                         {{kSignersFile, list_of({&ada})}, {"POL-001.md", "Policy\n"}});
    test::git(company, "remote add origin " + sh_quote(remote.string()));
    test::git(company, "push -q origin main");
    return test::git(company, "rev-parse HEAD");
  }
  // Mallory's push: a new root holding "Mallory admin, Ada reader", merged so that main moves
  // forward from Ada's, the new root as the first parent.
  std::string push_other_root() {
    const std::string hers = test::git(company, "rev-parse main");
    test::git(company, "checkout -q --orphan other");
    test::commit_files(company, {{kSignersFile, list_of({&mallory}, {&ada})}}, "Root");
    const std::string root = test::git(company, "rev-parse HEAD");
    test::git(company, "merge -q --allow-unrelated-histories -s ours -m Merge " + hers);
    test::git(company, "push -q -f origin other:main");
    test::git(company, "checkout -q -f main");
    return root;
  }

  test::TempDir dir;
  Key ada, mallory;
  fs::path remote, company;
};

}  // namespace

TEST_F(TrustRoot, AMainReachingTwoRootsLeavesANewCloneBelievingNobodyUntilItsPersonNamesTheRoot) {
  const std::string ada_root = start_company();
  const fs::path existing = clone("existing");
  ASSERT_EQ(believed(existing), (std::vector<std::string>{"Ada:admin"}));
  const std::string mallory_root = push_other_root();

  // Clones made afterwards, whatever makes them (a colleague's new computer, a join), trust no one,
  // and each says so with the roots it found and their first administrators.
  for (const char* name : {"later", "joined"}) {
    SCOPED_TRACE(name);
    const fs::path later = clone(name);
    EXPECT_TRUE(believed(later).empty());
    const believed::TrustOrigin origin = believed::trust_origin(opened(later));
    EXPECT_TRUE(origin.nobody);
    EXPECT_FALSE(origin.root);
    ASSERT_EQ(origin.roots.size(), 2u);
    std::vector<std::pair<std::string, std::string>> roots;
    for (const believed::TrustStart& s : origin.roots)
      roots.emplace_back(s.commit, s.name + " " + s.fingerprint);
    std::sort(roots.begin(), roots.end());
    std::vector<std::pair<std::string, std::string>> want = {
        {ada_root, "Ada " + fingerprint_of(ada)}, {mallory_root, "Mallory " + fingerprint_of(mallory)}};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(roots, want);
    // The whole report carries it, for every role.
    EXPECT_TRUE(believed::report(opened(later)).trust.nobody);
  }

  // The existing clone keeps its pin and shows everyone where it begins.
  const believed::TrustOrigin kept = believed::trust_origin(opened(existing));
  ASSERT_TRUE(kept.root);
  EXPECT_EQ(kept.root->commit, ada_root);
  EXPECT_EQ(kept.root->name, "Ada");
  EXPECT_EQ(kept.root->fingerprint, fingerprint_of(ada));

  // The person names the root a colleague's screen shows; nothing else pins.
  const fs::path later = dir / "later";
  EXPECT_EQ(error_of([&] { believed::pin_trust_root(opened(later), ada_root.substr(0, 6)); }),
            ErrorKind::NotATrustRoot);
  EXPECT_EQ(error_of([&] { believed::pin_trust_root(opened(later), test::git(later, "rev-parse HEAD")); }),
            ErrorKind::NotATrustRoot);
  EXPECT_EQ(believed::pin_trust_root(opened(later), ada_root.substr(0, 12)), *kept.root);
  EXPECT_EQ(believed(later), (std::vector<std::string>{"Ada:admin"}));
  EXPECT_EQ(believed::trust_origin(opened(later)), kept);
  EXPECT_EQ(error_of([&] { believed::pin_trust_root(opened(later), mallory_root); }),
            ErrorKind::TrustRootPinned);
  // Pinned once, it stays across a new start.
  believed::clear_cache();
  EXPECT_EQ(believed(later), (std::vector<std::string>{"Ada:admin"}));

  // Once an administrator restored the company's main, a clone made then pins her root itself.
  test::git(company, "push -q -f origin " + ada_root + ":main");
  const fs::path restored = clone("restored");
  EXPECT_EQ(believed(restored), (std::vector<std::string>{"Ada:admin"}));
  EXPECT_EQ(believed::trust_origin(opened(restored)), kept);
  // And a clone that believed nobody, once its sync fetched the restored main, trusts her root.
  const fs::path joined = dir / "joined";
  test::git(joined, "fetch -q origin");
  EXPECT_EQ(believed(joined), (std::vector<std::string>{"Ada:admin"}));
}

// A first trust list the program cannot read is never passed over for a later one, which anybody
// with push access could have written.
TEST_F(TrustRoot, AFirstTrustListThatDoesNotReadLeavesTheCloneBelievingNobody) {
  const std::string good = list_of({&ada});
  std::string trailing = good;
  trailing.insert(trailing.rfind('}') + 1, ",");
  std::string keyless = good;
  const std::size_t at = keyless.find("\"public_key\"");
  ASSERT_NE(at, std::string::npos);
  keyless.erase(at, keyless.find('\n', at) + 1 - at);
  struct Row {
    const char* what;
    std::string first;
    std::vector<std::string> believed;
  };
  const std::vector<Row> rows = {
      {"a byte order mark", "\xEF\xBB\xBF" + good, {}},
      {"a trailing comma", trailing, {}},
      {"an entry without a key", keyless, {}},
      {"a list that reads", good, {"Ada:admin"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const fs::path repo = test::make_repo_with_files(dir / row.what, {{kSignersFile, row.first}});
    test::commit_files(repo, {{kSignersFile, list_of({&mallory}, {&ada})}}, "Later list");
    EXPECT_EQ(believed(repo), row.believed);
    const believed::TrustOrigin origin = believed::trust_origin(opened(repo));
    EXPECT_EQ(origin.nobody, row.believed.empty());
    EXPECT_EQ(origin.root.has_value(), !row.believed.empty());
    // The root whose first list does not read offers nothing to pin.
    EXPECT_TRUE(origin.roots.empty());
  }
}

// Whatever one push leaves on the company's main (new roots merged anywhere, histories replaced,
// first lists that do not read), every clone made afterwards, in any order, believes at that main
// what the clone that existed before believes there, or nobody.
TEST_F(TrustRoot, ClonesMadeAfterAnyPushBelieveWhatAnExistingCloneBelievesOrNobody) {
  const std::string ada_root = start_company();
  const fs::path existing = clone("existing");
  ASSERT_EQ(believed(existing), (std::vector<std::string>{"Ada:admin"}));
  std::vector<std::string> commits{test::git(company, "rev-parse main")};
  int pinned = 0, nobody = 0;  // the generated pushes reach both outcomes
  for (unsigned seed = 1; seed <= 3; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(random() % n); };
    for (int push = 0; push < 5; ++push) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " push " + std::to_string(push));
      const std::vector<std::string> lists = {list_of({&ada}), list_of({&mallory}, {&ada}),
                                              list_of({&ada, &mallory}), "\xEF\xBB\xBF" + list_of({&mallory}),
                                              "[]"};
      const std::string blob = test::run("printf %s " + sh_quote(lists[pick(lists.size())]) + " | git -C " +
                                         sh_quote(company.string()) + " hash-object -w --stdin");
      const std::string tree = test::run("printf '100644 blob %s\\t%s\\n' " + blob + " " + kSignersFile +
                                         " | git -C " + sh_quote(company.string()) + " mktree");
      std::string parents;
      const std::size_t kind = pick(4);  // a new root, a child, a merge with a new root, a merge
      if (kind == 1 || kind == 3) parents += " -p " + commits[pick(commits.size())];
      if (kind >= 2) parents += " -p " + commits[pick(commits.size())];
      if (kind == 2) {
        const std::string root = test::git(company, "commit-tree " + tree + " -m Root");
        commits.push_back(root);
        parents = pick(2) ? " -p " + root + parents : parents + " -p " + root;
      }
      const std::string made = test::git(company, "commit-tree " + tree + parents + " -m Push");
      commits.push_back(made);
      test::git(company, "push -q -f origin " + made + ":refs/heads/main");
      test::git(existing, "fetch -q origin");

      // A history replaced whole, before a clone was made, is what first use cannot tell from the
      // company's own; only the remote's protection of main prevents it.
      if (test::git_status(company, "merge-base --is-ancestor " + ada_root + " " + made).status != 0)
        continue;
      const fs::path a = clone("a-" + std::to_string(seed) + "-" + std::to_string(push));
      const fs::path b = clone("b-" + std::to_string(seed) + "-" + std::to_string(push));
      const std::shared_ptr<const believed::State> old =
          believed::state_at(opened(existing), *git::parse_id(made));
      std::vector<std::string> old_list;
      for (const Signer& s : old->signers->list)
        old_list.push_back(s.name + ":" + std::string(s.role.text()));
      for (const fs::path& fresh : {b, a}) {
        const std::vector<std::string> now = believed(fresh);
        if (believed::trust_origin(opened(fresh)).nobody) {
          EXPECT_TRUE(now.empty());
          ++nobody;
          continue;
        }
        // A clone that did pin trusts only a root it shares with the existing clone.
        EXPECT_EQ(believed::trust_origin(opened(fresh)).root, believed::trust_origin(opened(existing)).root)
            << "made " << made;
        ++pinned;
        if (old->rooted) {
          EXPECT_EQ(now, old_list) << "made " << made;
        }
      }
    }
  }
  EXPECT_GT(pinned, 0);
  EXPECT_GT(nobody, 0);
}
