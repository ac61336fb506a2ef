// What the believed walk keeps in the git folder is only an aid: over generated histories (role
// changes, self-promotions, governance riding on other work, merges, second roots), every answer
// is the same with the kept walk absent, present, made for a line since rewritten, forced back or
// moved onto a second root, torn, overwritten with random bytes, made under older trust rules or
// by another clone, as with no kept walk at all.
#include <git2.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/credential_store.h"
#include "base/hash.h"
#include "company/company.h"
#include "signing/believed.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "support/governance_fixture.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;

namespace {

constexpr std::int64_t kStart = 1767225600;  // 2026-01-01

void ok(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(what);
}

struct Actor {
  std::string name;
  DeviceKey key;
  std::string line;
};

// Commits built in process: the trust list, the settings and one document, signed or not.
class Generated {
 public:
  explicit Generated(const fs::path& dir)
      : dir_(dir), repo_((git::init(), git::init_repository(dir, "main", "init history"))) {}

  git_repository* repo() { return repo_.handle(); }
  const OpenedRepository& opened() const { return repo_; }
  fs::path kept_file() const { return dir_ / ".git" / "pexa-believed-walk"; }

  git_oid commit(const std::vector<Signer>& list, const CompanySettings& company, const std::string& body,
                 const std::vector<git_oid>& parents, const Actor* signer, std::int64_t time,
                 const std::string& message) {
    git_treebuilder* raw_builder = nullptr;
    ok(git_treebuilder_new(&raw_builder, repo(), nullptr), "builder");
    std::unique_ptr<git_treebuilder, decltype(&git_treebuilder_free)> builder(raw_builder,
                                                                              git_treebuilder_free);
    auto put = [&](const char* name, const std::string& text) {
      git_oid blob;
      ok(git_blob_create_from_buffer(&blob, repo(), text.data(), text.size()), "blob");
      ok(git_treebuilder_insert(nullptr, builder.get(), name, &blob, GIT_FILEMODE_BLOB), "insert");
    };
    put(kSignersFile, signers_pretty(list));
    put(kCompanyFile, company_pretty(company));
    put("POL-001.md", body);
    git_oid tree_id;
    ok(git_treebuilder_write(&tree_id, builder.get()), "tree");
    git::Tree tree = git::lookup_tree(repo(), tree_id, "tree");
    return test::write_tree_commit(repo(), tree.get(), parents, message, signer ? signer->name : "Nobody",
                                   time, signer ? &signer->key : nullptr);
  }

  void point_main_at(const git_oid& id) {
    git_reference* raw = nullptr;
    ok(git_reference_create(&raw, repo(), "refs/heads/main", &id, 1, "history"), "main");
    git_reference_free(raw);
  }

 private:
  fs::path dir_;
  OpenedRepository repo_;
};

std::string shown(const believed::UnbelievedChange& u) {
  std::string out = u.commit + " " + u.file + " " + u.author + " " + std::to_string(u.time);
  for (const believed::ChangeItem& i : u.what)
    out += " [" + std::string(believed::to_text(i.kind)) + "|" + i.name + "|" + i.from + "|" + i.to + "]";
  return out;
}

// How often the kept walk answered whether the released line holds a commit.
std::size_t g_line_answers = 0;

// Everything a state answers, as text.
std::string shown(const believed::State& s) {
  std::ostringstream out;
  out << "rooted " << s.rooted << " refused " << s.refused << " effective " << s.effective_time << " depth "
      << s.generation << " established " << s.signers->established << "\n";
  for (const Signer& e : s.signers->list)
    out << "  " << e.name << " " << e.role.text() << " " << e.public_key << " " << e.valid_until.value_or("-")
        << " " << e.revoked_at.value_or("-") << "\n";
  for (const auto& u : s.signers->unbelieved) out << "  signers " << shown(u) << "\n";
  for (const auto& p : s.signers->pending_roles)
    out << "  pending " << p.name << " " << p.role.text() << "\n";
  out << "  settings " << (s.company->settings ? company_pretty(*s.company->settings) : "-") << "\n";
  for (const auto& u : s.company->unbelieved) out << "  company " << shown(u) << "\n";
  return out.str();
}

// The answers at every commit, at the released tip, where trust begins and what the people screen
// lists, asked as a new run of the program asks them.
std::string answers(Generated& g, const std::vector<git_oid>& commits) {
  believed::clear_cache();
  std::ostringstream out;
  const auto tip = believed::released_state(g.opened());
  out << "tip " << (tip ? shown(*tip) : "none") << "\n";
  const std::optional<git_oid> main = git::reference_id(g.repo(), "refs/heads/main");
  for (const git_oid& c : commits) {
    out << git::oid_hex(c) << " " << shown(*believed::state_at(g.opened(), c));
    // Whether the released line holds the commit, where the kept walk answers it, is git's answer.
    const bool held = git::same_id(*main, c) || git::descendant_of(g.repo(), *main, c) == 1;
    if (const std::optional<bool> kept = believed::released_line_holds(g.opened(), c)) {
      EXPECT_EQ(*kept, held) << git::oid_hex(c);
      ++g_line_answers;
    }
  }
  const believed::Report r = believed::report(g.opened());
  for (const auto& u : r.changes) out << "report " << shown(u) << "\n";
  out << "trust " << r.trust.nobody << " " << (r.trust.root ? r.trust.root->commit : "-") << "\n";
  return out.str();
}

// The same file with its rules version set back, its digest made again: as an older program wrote it.
std::string under_older_rules(const std::string& bytes) {
  std::string body = bytes.substr(0, bytes.size() - 65);
  const std::size_t rules = body.find(' ', body.find(' ') + 1) + 1;
  body.replace(rules, body.find(' ', rules) - rules, "0");
  return body + hash_bytes(body) + "\n";
}

}  // namespace

TEST(KeptWalk, EveryAnswerIsTheSameWithTheKeptWalkAbsentPresentStaleOrDamaged) {
  const fs::path root = fs::temp_directory_path() / ("pexa-kept-walk-" + std::to_string(::getpid()));
  fs::remove_all(root);
  set_credential_store(make_memory_credential_store());
  reset_device_key_cache_for_tests();
  Actor ada{"Ada", device_key(), ""}, pia{"Pia", generate_key(), ""}, rex{"Rex", generate_key(), ""};
  for (Actor* a : {&ada, &pia, &rex}) a->line = public_key_line(a->key);
  const Actor* cast[] = {&ada, &pia, &rex};
  std::string other_clones_file;
  std::size_t kept_read = 0;  // cases where the file fitted and was read

  for (std::uint64_t seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    Generated g(root / std::to_string(seed));
    struct Node {
      git_oid id;
      std::vector<Signer> list;
      CompanySettings company;
      std::string body;
      std::int64_t time;
    };
    std::vector<Node> nodes;
    CompanySettings company;
    company.name = "Firma";
    const std::vector<Signer> first{{"Ada", Role::Admin, ada.line, {}, {}, {}, {}, {}},
                                    {"Pia", Role::Approver, pia.line, {}, {}, {}, {}, {}}};
    // A few commits before the first trust list, as a company folder made before its first list has.
    std::vector<git_oid> before;
    for (std::size_t i = 0, n = pick(3); i < n; ++i)
      before = {
          g.commit({}, company, "draft " + std::to_string(i), before, nullptr, kStart - 1000 + i, "early")};
    nodes.push_back(
        {g.commit(first, company, "v0", before, &ada, kStart, "first list"), first, company, "v0", kStart});
    // Trust is pinned on first use, as the clone of a company whose history began so does.
    g.point_main_at(nodes[0].id);
    ASSERT_TRUE(believed::trust_root(g.opened()).has_value());
    const std::size_t total = 60 + pick(90);
    for (std::size_t step = 1; step < total; ++step) {
      const Node& base = nodes[nodes.size() - 1 - pick(std::min<std::size_t>(nodes.size(), 6))];
      Node made = base;
      made.time = base.time + 3600 + static_cast<std::int64_t>(pick(86400));
      const Actor* by = pick(5) == 0 ? nullptr : cast[pick(3)];
      const std::string body = "v" + std::to_string(step);
      std::vector<git_oid> parents{base.id};
      const std::size_t kind = pick(100);
      std::string what = "work";
      if (kind < 15) {
        made.list[1].role = pick(2) ? Role::Reviewer : Role::Approver;
        what = "Pia's role";
      } else if (kind < 25) {
        made.list.push_back(Signer{"Rex", Role::Admin, rex.line, {}, {}, {}, {}, {}});
        what = "Rex makes himself admin";
      } else if (kind < 32) {
        made.company.address = "Street " + std::to_string(step);
        what = "settings";
      } else if (kind < 50 && nodes.size() > 2) {
        parents.push_back(nodes[pick(nodes.size())].id);
        what = "merge";
      } else if (kind < 53) {
        // A second root with a list of its own, merged in.
        const std::vector<Signer> theirs{{"Rex", Role::Admin, rex.line, {}, {}, {}, {}, {}}};
        parents.push_back(g.commit(theirs, company, "other", {}, &rex, made.time - 60, "other root"));
        what = "second root merged";
      }
      if (parents.size() == 2 && git::same_id(parents[0], parents[1])) parents.pop_back();
      // Governance work rides on a document change now and then, which changes nothing believed.
      const bool riding = what != "work" && pick(4) == 0;
      if (riding || what == "work") made.body = body;
      made.id = g.commit(made.list, made.company, made.body, parents, by, made.time,
                         what + " " + std::to_string(step));
      nodes.push_back(made);
    }
    std::vector<git_oid> all;
    for (const Node& n : nodes) all.push_back(n.id);
    // The released line as it was halfway, and the commits it then held; then as it went on: the
    // file made for the first is read for the second.
    std::vector<git_oid> line;
    for (git_oid at = all.back();;) {
      line.push_back(at);
      git::Commit c = git::lookup_commit(g.repo(), at, "line");
      const std::vector<git_oid> parents = git::parent_ids(c.get());
      if (parents.empty()) break;
      at = parents[0];
    }
    const git_oid halfway = line[line.size() / 2];
    std::vector<git_oid> half;
    for (const git_oid& c : all)
      if (git::same_id(c, halfway) || git::descendant_of(g.repo(), halfway, c) == 1) half.push_back(c);
    g.point_main_at(halfway);
    const std::string half_fresh = answers(g, half);
    ASSERT_TRUE(fs::exists(g.kept_file()));
    EXPECT_EQ(answers(g, half), half_fresh);
    g.point_main_at(all.back());
    const std::string kept_for_half = test::read_file(g.kept_file());
    fs::remove(g.kept_file());
    const std::string fresh = answers(g, all);
    const std::string good = test::read_file(g.kept_file());
    ASSERT_NE(good, kept_for_half);

    // A file that fits is read and left as it is; one that does not is made again from the history.
    struct Case {
      std::string name;
      std::string bytes;
      bool present = true;
      bool fits = false;
    };
    std::string flipped = good, random(good.size(), '\0');
    for (int i = 0; i < 8; ++i) flipped[pick(flipped.size())] ^= static_cast<char>(1 + pick(255));
    for (char& c : random) c = static_cast<char>(rng());
    std::vector<Case> cases{{"absent", "", false},
                            {"present", good, true, true},
                            {"made for the line's older tip", kept_for_half, true, true},
                            {"bytes flipped", flipped},
                            {"random bytes", random},
                            {"torn", good.substr(0, pick(good.size()))},
                            {"empty", ""},
                            {"older trust rules", under_older_rules(good)}};
    if (!other_clones_file.empty()) cases.push_back({"another clone's", other_clones_file});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      if (c.present)
        test::write_file(g.kept_file(), c.bytes);
      else
        fs::remove(g.kept_file());
      struct stat was {};
      ASSERT_EQ(::stat(g.kept_file().c_str(), &was), c.present ? 0 : -1);
      EXPECT_EQ(answers(g, all), fresh);
      struct stat now {};
      ASSERT_EQ(::stat(g.kept_file().c_str(), &now), 0);
      if (c.fits) {
        EXPECT_EQ(now.st_ino, was.st_ino);
        ++kept_read;
      } else {
        EXPECT_EQ(test::read_file(g.kept_file()), good);
      }
    }
    other_clones_file = good;

    // Main forced back to an older commit, then onto a line of a second root: the file made for
    // the whole line is not extended but each answer stays as without it.
    for (const git_oid& moved :
         {nodes[nodes.size() / 3].id,
          g.commit(first, company, "x",
                   {all.back(), g.commit(first, company, "y", {}, &ada, kStart, "new root")}, &ada,
                   nodes.back().time + 60, "merge of a new root")}) {
      g.point_main_at(moved);
      test::write_file(g.kept_file(), good);
      const std::string with_file = answers(g, all);
      fs::remove(g.kept_file());
      EXPECT_EQ(with_file, answers(g, all));
    }
  }
  EXPECT_EQ(kept_read, 20u);
  EXPECT_GT(g_line_answers, 1000u);
  believed::clear_cache();
  fs::remove_all(root);
}
