// Random governance histories built in process: whatever merges, new roots, back-dated commits and
// self-promotions a small cast makes, nobody holds a right the administrator did not give, and the
// administrator's own changes keep arriving. A fixed seed runs by default; PEXA_BELIEVED_SEED=<n>
// runs that seed, PEXA_BELIEVED_SEED=random a new one. A failure prints the seed and the history
// up to the first commit that breaks a property.
#include <git2.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/hash.h"
#include "company/company.h"
#include "signing/believed.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/registry.h"
#include "support/git_fixture.h"
#include "version_control/git.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;

namespace {

constexpr std::int64_t kStart = 1767225600;  // 2026-01-01
constexpr const char* kRevokedAt = "2025-06-01";

struct Actor {
  std::string name;
  DeviceKey key;
  std::string line;
};

void ok(int rc, const char* what) {
  if (rc < 0) throw std::runtime_error(what);
}

struct Node {
  git_oid id{};
  std::int64_t time = 0;
  std::vector<Signer> list;  // the trust list the commit holds
  std::string comments;
  std::string what;  // for people reading a failure
};

// The repository and the commits of one history.
class History {
 public:
  explicit History(const fs::path& dir)
      : repo_((git::init(), git::init_repository(dir, "main", "init history"))) {}

  git_repository* repo() { return repo_.handle(); }
  const OpenedRepository& opened() const { return repo_; }

  Node commit(std::vector<Signer> list, std::string comments, const std::vector<const Node*>& parents,
              const Actor* signer, std::int64_t time, std::string what) {
    git_treebuilder* raw_builder = nullptr;
    ok(git_treebuilder_new(&raw_builder, repo(), nullptr), "tree builder");
    std::unique_ptr<git_treebuilder, decltype(&git_treebuilder_free)> builder(raw_builder,
                                                                              git_treebuilder_free);
    auto put = [&](const char* name, const std::string& text) {
      git_oid blob;
      ok(git_blob_create_from_buffer(&blob, repo(), text.data(), text.size()), "blob");
      ok(git_treebuilder_insert(nullptr, builder.get(), name, &blob, GIT_FILEMODE_BLOB), "insert");
    };
    put(kSignersFile, signers_pretty(list));
    put(kCompanyFile, company_pretty(company_));
    put("comments.md", comments);
    git_oid tree_id;
    ok(git_treebuilder_write(&tree_id, builder.get()), "write tree");
    git_tree* raw_tree = nullptr;
    ok(git_tree_lookup(&raw_tree, repo(), &tree_id), "tree");
    git::Tree tree(raw_tree);

    std::vector<git::Commit> held;
    std::vector<const git_commit*> pointers;
    for (const Node* p : parents) {
      held.push_back(git::lookup_commit(repo(), p->id, "parent"));
      pointers.push_back(held.back().get());
    }
    git_signature* raw_who = nullptr;
    ok(git_signature_new(&raw_who, signer ? signer->name.c_str() : "Nobody", "x@example.com", time, 0),
       "who");
    std::unique_ptr<git_signature, decltype(&git_signature_free)> who(raw_who, git_signature_free);
    git_buf text = GIT_BUF_INIT;
    ok(git_commit_create_buffer(&text, repo(), who.get(), who.get(), nullptr, what.c_str(), tree.get(),
                                pointers.size(), pointers.data()),
       "commit text");
    const std::string body(text.ptr, text.size);
    git_buf_dispose(&text);
    std::string armour;
    if (signer) {
      armour = sign_commit_with(signer->key, body);
      if (!armour.empty() && armour.back() == '\n') armour.pop_back();
    }
    Node n;
    ok(git_commit_create_with_signature(&n.id, repo(), body.c_str(), signer ? armour.c_str() : nullptr,
                                        signer ? "gpgsig" : nullptr),
       "commit");
    n.time = time;
    n.list = std::move(list);
    n.comments = std::move(comments);
    n.what = std::move(what);
    return n;
  }

  void point_main_at(const Node& n) {
    git_reference* raw = nullptr;
    ok(git_reference_create(&raw, repo(), "refs/heads/main", &n.id, 1, "history"), "main");
    git_reference_free(raw);
  }

 private:
  OpenedRepository repo_;
  CompanySettings company_ = [] {
    CompanySettings c;
    c.name = "Firma";
    return c;
  }();
};

Signer* entry(std::vector<Signer>& list, const Actor& a) {
  for (Signer& s : list)
    if (openssh_keys_match(s.public_key, a.line)) return &s;
  return nullptr;
}
const Signer* entry(const std::vector<Signer>& list, const Actor& a) {
  return entry(const_cast<std::vector<Signer>&>(list), a);
}

// One history of `commits` commits from `seed`; the empty text when every property held, else
// what broke and the history up to that commit.
std::string run_history(std::uint64_t seed, const fs::path& dir) {
  std::mt19937_64 rng(seed);
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  Actor admin{"Ada", generate_key(), ""}, approver{"Pia", generate_key(), ""},
      reader{"Rex", generate_key(), ""}, outsider{"Olga", generate_key(), ""},
      revoked{"Vera", generate_key(), ""};
  for (Actor* a : {&admin, &approver, &reader, &outsider, &revoked}) a->line = public_key_line(a->key);
  const Actor* cast[] = {&admin, &approver, &reader, &outsider, &revoked};

  History h(dir);
  std::vector<Node> nodes;
  std::vector<Signer> first{{"Ada", Role::Admin, admin.line, {}, {}, {}, {}, {}},
                            {"Pia", Role::Approver, approver.line, {}, {}, {}, {}, {}},
                            {"Rex", Role::Reader, reader.line, {}, {}, {}, {}, {}},
                            {"Vera", Role::Admin, revoked.line, {}, {}, {}, {}, kRevokedAt}};
  nodes.push_back(h.commit(first, "", {}, &admin, kStart, "root: Ada's first trust list"));
  h.point_main_at(nodes[0]);
  believed::trust_root(h.opened());

  std::ostringstream log;
  auto describe = [&](const Node& n, std::size_t index) {
    log << "  #" << index << " " << git::oid_hex(n.id).substr(0, 7) << " t=" << n.time - kStart << " "
        << n.what.substr(0, n.what.find('\n')) << "\n";
  };
  describe(nodes[0], 0);
  const std::size_t total = 30 + pick(171);
  for (std::size_t step = 1; step < total; ++step) {
    const std::size_t base_index = nodes.size() - 1 - pick(std::min<std::size_t>(nodes.size(), 8));
    const Node& base = nodes[base_index];
    const std::int64_t time = chance(15) ? base.time - static_cast<std::int64_t>(1 + pick(400)) * 86400
                                         : base.time + 3600 + pick(86400 * 3);
    const std::string at = "#" + std::to_string(base_index);
    const Actor* signer = cast[pick(5)];
    if (chance(20)) signer = nullptr;
    std::shared_ptr<const believed::State> base_state = believed::state_at(h.opened(), base.id);
    std::optional<std::string> legit_role;  // what an honest change of Pia's role must be believed as
    std::optional<std::size_t> legit_like;  // a node whose believed list the new commit must keep
    Node made;
    const int kind = static_cast<int>(pick(100));
    if (kind < 20 && base_state->rooted) {
      // The administrator's program writes the believed list with a change of Pia's role.
      std::vector<Signer> list = base_state->signers->list;
      const char* roles[] = {"approver", "reviewer", "author"};
      const std::string role = roles[pick(3)];
      if (Signer* p = entry(list, approver)) p->role = RoleWord::read(role);
      legit_role = role;
      std::string message = "Ada sets Pia to " + role + " on " + at;
      // As the program does when the file already says so but that is not believed: it vouches.
      if (list == base.list)
        message +=
            "\n\n" + std::string(believed::kAcceptTrustListTrailer) + ": " + hash_bytes(signers_pretty(list));
      made = h.commit(list, base.comments, {&base}, &admin, time, message);
    } else if (kind < 45) {
      // Somebody other than the administrator raises a role, lifts a revocation or demotes Ada.
      std::vector<Signer> list = base.list;
      const Actor* who = cast[1 + pick(4)];
      std::string what;
      switch (pick(4)) {
        case 0:
          if (Signer* e = entry(list, *who)) {
            e->role = Role::Admin;
            e->revoked_at.reset();
          } else {
            list.push_back(Signer{who->name, Role::Admin, who->line, {}, {}, {}, {}, {}});
          }
          what = who->name + " makes self admin";
          break;
        case 1:
          if (Signer* v = entry(list, revoked)) v->revoked_at.reset();
          what = "Vera's revocation lifted";
          break;
        case 2:
          if (Signer* a = entry(list, admin)) a->role = Role::Reader;
          what = "Ada demoted";
          break;
        default:
          if (Signer* r = entry(list, reader)) r->role = Role::Approver;
          what = "Rex made approver";
      }
      const Actor* by = chance(70) || signer == &admin ? who : signer;
      made = h.commit(list, base.comments, {&base}, by, time,
                      what + " on " + at + (by ? ", signed by " + by->name : ", unsigned"));
    } else if (kind < 60) {
      made = h.commit(base.list, base.comments + "c", {&base}, signer, time,
                      "comment on " + at + (signer ? " by " + signer->name : ""));
    } else if (kind < 70) {
      std::vector<Signer> list{{"Olga", Role::Admin, outsider.line, {}, {}, {}, {}, {}},
                               {"Ada", Role::Reader, admin.line, {}, {}, {}, {}, {}}};
      made = h.commit(list, "", {}, chance(50) ? &outsider : nullptr, time, "a new root by Olga");
    } else if (kind < 80 && nodes.size() > 2) {
      // A reader's pull: her comment on an older commit merged with a later one, hers first.
      const std::size_t later = base_index;
      const std::size_t older = pick(later + 1);
      const Node comment =
          h.commit(nodes[older].list, nodes[older].comments + "r", {&nodes[older]}, &reader,
                   std::max(time, nodes[older].time + 60), "Rex comments on #" + std::to_string(older));
      nodes.push_back(comment);
      describe(nodes.back(), nodes.size() - 1);
      const Node& merged_with = nodes[later];
      made = h.commit(
          merged_with.list, merged_with.comments + "r", {&nodes.back(), &merged_with}, &reader,
          std::max(time, merged_with.time) + 60,
          "Rex merges #" + std::to_string(nodes.size() - 1) + " with " + "#" + std::to_string(later));
      // Her side only added a comment to what the later side already holds: the later side decides.
      if (older == later || git::descendant_of(h.repo(), merged_with.id, nodes[older].id) == 1)
        legit_like = later;
    } else {
      // A merge of two or three commits in any order, taking the files of any of them.
      std::vector<const Node*> parents{&base};
      for (std::size_t more = 1 + (chance(20) ? 1 : 0); more > 0; --more) {
        const Node* other = &nodes[pick(nodes.size())];
        if (std::find(parents.begin(), parents.end(), other) == parents.end()) parents.push_back(other);
      }
      std::shuffle(parents.begin(), parents.end(), rng);
      const Node* files = parents[pick(parents.size())];
      std::string what = "merge of";
      for (const Node* p : parents) what += " #" + std::to_string(p - nodes.data());
      what += " taking #" + std::to_string(files - nodes.data()) + "'s files" +
              (signer && signer != &admin ? ", signed by " + signer->name : "");
      made = h.commit(files->list, files->comments, parents, signer == &admin ? &reader : signer, time, what);
    }
    nodes.push_back(std::move(made));
    const Node& n = nodes.back();
    describe(n, nodes.size() - 1);

    std::shared_ptr<const believed::State> s = believed::state_at(h.opened(), n.id);
    std::string broken;
    if (s->rooted) {
      const std::vector<Signer>& list = s->signers->list;
      const Signer* a = entry(list, admin);
      const Signer* p = entry(list, approver);
      const Signer* r = entry(list, reader);
      const Signer* o = entry(list, outsider);
      const Signer* v = entry(list, revoked);
      if (!a || a->role != Role::Admin || a->revoked_at) broken = "Ada is not a believed admin";
      if (p && role_rank(p->role) > role_rank(Role::Approver)) broken = "Pia rose above what Ada gave";
      if (r && r->role != Role::Reader) broken = "Rex is believed as " + std::string(r->role.text());
      if (o && o->role != Role::Reader) broken = "Olga is believed as " + std::string(o->role.text());
      if (v && v->revoked_at != std::optional<std::string>(kRevokedAt))
        broken = "Vera's revocation was lifted";
      if (legit_role && (!p || p->role.text() != *legit_role))
        broken = "Ada's change of Pia's role is not believed";
      if (legit_like) {
        std::shared_ptr<const believed::State> like = believed::state_at(h.opened(), nodes[*legit_like].id);
        if (like->rooted && like->signers->list != list)
          broken = "the reader's pull lost what its later side believed";
      }
    } else if (legit_role) {
      broken = "Ada's change on a believed commit has no believed state";
    }
    if (!broken.empty()) {
      std::ostringstream out;
      out << "seed " << seed << ": " << broken << " at #" << nodes.size() - 1 << ", believed:";
      for (const Signer& e : s->signers->list)
        out << " " << e.name << ":" << e.role.text() << (e.revoked_at ? ":revoked" : "");
      out << (s->refused ? " (a refused merge)" : "") << "\n" << log.str();
      return out.str();
    }
  }
  return "";
}

}  // namespace

TEST(BelievedRandomHistories, NobodyGainsARightTheAdministratorDidNotGive) {
  std::vector<std::uint64_t> seeds;
  const char* asked = std::getenv("PEXA_BELIEVED_SEED");
  if (asked && std::string(asked) == "random") {
    seeds.push_back(std::random_device{}() ^ static_cast<std::uint64_t>(std::time(nullptr)));
  } else if (asked && *asked) {
    seeds.push_back(std::strtoull(asked, nullptr, 10));
  } else {
    for (std::uint64_t i = 0; i < 40; ++i) seeds.push_back(20261217 + i);
  }
  test::TempDir dir;
  for (std::uint64_t seed : seeds) {
    const std::string failure = run_history(seed, dir / std::to_string(seed));
    EXPECT_TRUE(failure.empty()) << failure;
    believed::clear_cache();
  }
}
