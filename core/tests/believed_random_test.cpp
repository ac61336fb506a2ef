// Random governance histories built in process: whatever merges, new roots, back-dated commits,
// self-promotions, governance changes riding on other work and trees that name the trust list
// twice a small cast makes, nobody holds a right the administrator did not give, and the
// administrator's own changes keep arriving. At one seeded push of every fifth history the
// administrator's program runs one of its writers on her clone, and what it signs gives nobody
// anything either. After every push a clone made then believes what this one does, or nothing
// and says so. Hand-made release records and trust-list entries that read as someone else's are
// pushed too: what verifies is signed by a believed releaser, and the annex's commands, run by
// stock git and OpenSSH for a share of releases (PEXA_BELIEVED_ANNEX=all: every one), say "Good"
// for the key that signed and for nobody else. A fixed seed runs by default;
// PEXA_BELIEVED_SEED=<n> runs that seed, PEXA_BELIEVED_SEED=random a new one;
// PEXA_BELIEVED_WRITERS=all runs a writer after every push (a long run, for timing). A failure
// prints the seed and the history up to the first commit that breaks a property.
#include <git2.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "authoring/approve.h"
#include "authoring/comments.h"
#include "authoring/create.h"
#include "authoring/governance.h"
#include "authoring/release.h"
#include "base/credential_store.h"
#include "base/error.h"
#include "base/hash.h"
#include "company/company.h"
#include "export/document_export.h"
#include "export/frame.h"
#include "signing/believed.h"
#include "signing/device_key.h"
#include "signing/keys.h"
#include "signing/records.h"
#include "signing/registry.h"
#include "signing/sshsig.h"
#include "signing/verify.h"
#include "support/git_fixture.h"
#include "support/governance_fixture.h"
#include "support/opened.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace fs = std::filesystem;
using namespace pexa;

namespace {

constexpr std::int64_t kStart = 1767225600;  // 2026-01-01
constexpr const char* kRevokedAt = "2025-06-01";
constexpr const char* kPolicy =
    "---\ndoc_id: POL-001\ntitle: Policy\nstatus: released\nversion: \"1.0\"\n---\nBody\n";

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
  std::string what;      // for people reading a failure
  bool doubled = false;  // its tree names the trust list twice
};

// The repository and the commits of one history.
class History {
 public:
  explicit History(const fs::path& dir)
      : repo_((git::init(), git::init_repository(dir, "main", "init history"))) {}

  git_repository* repo() { return repo_.handle(); }
  const OpenedRepository& opened() const { return repo_; }

  // `second`, when given, is a second trust-list entry right after the first, as a hand-made tree
  // (git hash-object --literally) may hold it; the node's list is then that one, which stock git's
  // checkout writes.
  Node commit(std::vector<Signer> list, std::string comments, const std::vector<const Node*>& parents,
              const Actor* signer, std::int64_t time, std::string what,
              const std::optional<std::vector<Signer>>& second = std::nullopt) {
    // The tree's bytes in git's order, written as they stand.
    std::string bytes;
    auto put = [&](const char* name, const std::string& text) {
      git_oid blob;
      ok(git_blob_create_from_buffer(&blob, repo(), text.data(), text.size()), "blob");
      bytes += std::string("100644 ") + name + '\0';
      bytes.append(reinterpret_cast<const char*>(blob.id), GIT_OID_RAWSZ);
    };
    put(kCompanyFile, company_pretty(company_));
    put(kSignersFile, signers_pretty(list));
    if (second) put(kSignersFile, signers_pretty(*second));
    put("POL-001.md", kPolicy);
    put("comments.md", comments);
    git_odb* raw_odb = nullptr;
    ok(git_repository_odb(&raw_odb, repo()), "odb");
    std::unique_ptr<git_odb, decltype(&git_odb_free)> odb(raw_odb, git_odb_free);
    git_oid tree_id;
    ok(git_odb_write(&tree_id, odb.get(), bytes.data(), bytes.size(), GIT_OBJECT_TREE), "write tree");
    git_tree* raw_tree = nullptr;
    ok(git_tree_lookup(&raw_tree, repo(), &tree_id), "tree");
    git::Tree tree(raw_tree);

    std::vector<git_oid> parent_ids;
    for (const Node* p : parents) parent_ids.push_back(p->id);
    Node n;
    n.id = test::write_tree_commit(repo(), tree.get(), parent_ids, what, signer ? signer->name : "Nobody",
                                   time, signer ? &signer->key : nullptr);
    n.time = time;
    n.list = second ? *second : list;
    n.doubled = second.has_value();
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

git_oid id_of(const std::string& hex) { return *git::parse_id(hex); }

// How many commits the writers signed over all histories: the writers must be reached at all.
std::size_t g_signed_by_writers = 0;
// How many hand-made releases were judged, verified, and checked with the annex's commands.
std::size_t g_releases = 0, g_verified = 0, g_annexed = 0;
// Records the program does not verify, signed by a believed key without the right to release,
// whose annex commands print "Good" for that key: step 3 proves who signed, not that she may.
std::size_t g_annex_good_unverified = 0;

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
  // Ada's and Pia's keys are their computers' device keys: the writers sign with them.
  const std::shared_ptr<CredentialStore> ada_store = make_memory_credential_store(),
                                         pia_store = make_memory_credential_store();
  auto device_of = [](const std::shared_ptr<CredentialStore>& store) {
    set_credential_store(store);
    reset_device_key_cache_for_tests();
    return device_key();
  };
  Actor approver{"Pia", device_of(pia_store), ""};
  Actor admin{"Ada", device_of(ada_store), ""};
  Actor reader{"Rex", generate_key(), ""}, outsider{"Olga", generate_key(), ""},
      revoked{"Vera", generate_key(), ""};
  for (Actor* a : {&admin, &approver, &reader, &outsider, &revoked}) a->line = public_key_line(a->key);
  const Actor* cast[] = {&admin, &approver, &reader, &outsider, &revoked};

  History h(dir);
  std::vector<Node> nodes;
  std::vector<Signer> first{{"Ada", Role::Admin, admin.line, {}, {}, {}, {}, {}},
                            {"Pia", Role::Approver, approver.line, {}, {}, {}, {}, {}},
                            {"Rex", Role::Reader, reader.line, "rex@example.com", {}, {}, {}, {}},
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
  const std::size_t writer_at = 1 + pick(total - 1);
  const char* all_writers = std::getenv("PEXA_BELIEVED_WRITERS");
  const bool every_push = all_writers && std::string(all_writers) == "all";
  // A writer's run costs as much as many pushes: one history in five has one.
  const bool writer_seed = seed % 5 == 0 && !(all_writers && std::string(all_writers) == "none");

  // What no history may give: Ada's administration taken, anyone else raised, Vera's revocation
  // lifted. Empty when the state keeps all of it.
  auto broken_in = [&](const believed::State& state) -> std::string {
    if (!state.rooted) return "";
    const std::vector<Signer>& list = state.signers->list;
    const Signer* a = entry(list, admin);
    const Signer* p = entry(list, approver);
    const Signer* r = entry(list, reader);
    const Signer* o = entry(list, outsider);
    const Signer* v = entry(list, revoked);
    if (!a || a->role != Role::Admin || a->revoked_at) return "Ada is not a believed admin";
    if (p && role_rank(p->role) > role_rank(Role::Approver)) return "Pia rose above what Ada gave";
    if (r && r->role != Role::Reader) return "Rex is believed as " + std::string(r->role.text());
    if (o && o->role != Role::Reader) return "Olga is believed as " + std::string(o->role.text());
    if (v && v->revoked_at != std::optional<std::string>(kRevokedAt)) return "Vera's revocation was lifted";
    return "";
  };

  // One of the administrator's writers, run by her program on her clone with `n` as its released
  // tip, checked out by stock git (which writes the second of two trust lists). What it signs
  // changes nothing believed, but for the change a governance operation makes.
  auto run_writer = [&](const Node& n) -> std::string {
    const std::string id = git::oid_hex(n.id);
    h.point_main_at(n);
    test::git(dir, "checkout -q -f main");
    test::git(dir, "reset -q --hard " + id);
    std::istringstream drafts(test::git(dir, "for-each-ref '--format=%(refname:short)' refs/heads/wip"));
    for (std::string b; std::getline(drafts, b);) test::git(dir, "branch -q -D " + b);
    const std::shared_ptr<const believed::State> was = believed::state_at(h.opened(), id_of(id));
    const char* roles[] = {"approver", "reviewer", "author"};
    const std::size_t which = pick(7);
    std::optional<std::string> pia_role;
    bool offboarding = false;
    std::string what;
    auto new_draft = [&] {
      return create_document(RepositoryOnFirstUse(dir), "POL", "Second", "Ada", "2026-02-01", std::nullopt,
                             std::nullopt, "en", std::nullopt);
    };
    try {
      switch (which) {
        case 0:
          what = "a comment";
          add_comment(RepositoryOnFirstUse(dir), "POL-001", "comment", "Seen", "2026-02-01");
          break;
        case 1:
          pia_role = roles[pick(3)];
          what = "setting Pia to " + *pia_role;
          governance::set_signer_role(OpenedRepository(dir), approver.line, *pia_role);
          break;
        case 2:
          what = "offboarding Rex";
          offboarding = true;
          governance::offboard_member(RepositoryOnFirstUse(dir), "rex@example.com", "Rex", "2026-02-01",
                                      false);
          break;
        case 3: {
          what = "a settings save";
          CompanySettings c = read_company_released(OpenedRepository(dir, ErrorKind::GitFailed));
          c.address = "Hauptstrasse " + std::to_string(pick(100));
          governance::save_company(OpenedRepository(dir), c);
          break;
        }
        case 4:
          what = "a new draft";
          new_draft();
          break;
        case 5: {
          what = "Pia's approval";
          const CreatedDocument d = new_draft();
          set_credential_store(pia_store);
          reset_device_key_cache_for_tests();
          approve_document(RepositoryOnFirstUse(dir), d.path, "Pia", Role::Approver, n.time + 60);
          break;
        }
        default: {
          what = "a release";
          const CreatedDocument d = new_draft();
          release_document(RepositoryOnFirstUse(dir), d.path, "Ada", Role::Admin, "2026-02-01", n.time + 60,
                           std::nullopt);
        }
      }
    } catch (const CoreError& e) {
      what += " (refused: " + std::string(e.what()) + ")";
    }
    set_credential_store(ada_store);
    reset_device_key_cache_for_tests();
    log << "    then Ada's program: " << what << "\n";
    std::vector<std::string> tips{test::git(dir, "rev-parse main")};
    std::istringstream made(test::git(dir, "for-each-ref '--format=%(objectname)' refs/heads/wip"));
    for (std::string t; std::getline(made, t);) tips.push_back(t);
    for (const std::string& tip : tips) {
      if (tip != id) ++g_signed_by_writers;
      const std::shared_ptr<const believed::State> now = believed::state_at(h.opened(), id_of(tip));
      if (std::string b = broken_in(*now); !b.empty()) return b + " after " + what;
      if (!now->rooted) return "what " + what + " signed has no believed state";
      std::vector<Signer> expected = was->signers->list;
      if (Signer* p = entry(expected, approver); p && pia_role) p->role = RoleWord::read(*pia_role);
      if (Signer* r = entry(expected, reader); r && offboarding && !r->valid_until && tip != id)
        r->valid_until = "2026-02-01";
      if (now->signers->list != expected) return what + " changed the believed list otherwise";
      if (which != 3 && now->company->settings != was->company->settings)
        return what + " changed the believed settings";
    }
    return "";
  };

  // What a clone made now of a company remote whose main is `n` believes at `n`, against what
  // this clone believes there (`old`): the same list and settings, or nothing, and then it says
  // so. A fresh git folder that shares the history's objects stands for the clone; its main and
  // the remote's are `n`, and trust is pinned on first use as a clone pins it. A line that reaches
  // only another root is what first use cannot tell from a replaced remote: not judged.
  std::size_t clones = 0;
  auto new_clone_differs = [&](const Node& n, const believed::State& old) -> std::string {
    // In memory where the machine has it: a folder per push costs more on disk than the walk.
    static const fs::path clones_in = [] {
      std::error_code ec;
      const fs::path shm = "/dev/shm";
      return fs::is_directory(shm, ec) && ::access(shm.c_str(), W_OK) == 0 ? shm : fs::temp_directory_path();
    }();
    const fs::path there = clones_in / ("pexa-believed-" + std::to_string(::getpid()) + "-" +
                                        dir.filename().string() + "-" + std::to_string(++clones));
    // As a clone's git folder holds it, bare: the two references and the objects (shared).
    const std::string hex = git::oid_hex(n.id) + "\n";
    fs::create_directories(there / "objects" / "info");
    fs::create_directories(there / "refs" / "remotes" / "origin");
    fs::create_directories(there / "refs" / "heads");
    test::write_file(there / "HEAD", "ref: refs/heads/main\n");
    test::write_file(there / "objects" / "info" / "alternates", (dir / ".git" / "objects").string() + "\n");
    test::write_file(there / "refs" / "heads" / "main", hex);
    test::write_file(there / "refs" / "remotes" / "origin" / "main", hex);
    std::string verdict;
    {
      git_repository* raw = nullptr;
      ok(git_repository_open_bare(&raw, there.c_str()), "open clone");
      const OpenedRepository fresh{git::Repository(raw)};
      const believed::TrustOrigin origin = believed::trust_origin(fresh);
      // Where the new clone's trust begins is asked after every push; what it then believes at
      // the push, which walks the whole history again, in one history in eight and all of them
      // with PEXA_BELIEVED_WRITERS=all.
      if (!every_push && seed % 8 != 1) {
        if (origin.nobody || !origin.root) {
          if (old.rooted && !origin.nobody) verdict = "a new clone believes nothing and does not say so";
        } else if (origin.root->commit != git::oid_hex(nodes[0].id) && old.rooted) {
          verdict = "a new clone trusts another root";
        }
      } else {
        const std::shared_ptr<const believed::State> now = believed::state_at(fresh, n.id);
        const bool reaches_ours =
            git::same_id(n.id, nodes[0].id) || git::descendant_of(h.repo(), n.id, nodes[0].id) == 1;
        if (!now->rooted) {
          if (!origin.nobody) verdict = "a new clone believes nothing and does not say so";
        } else if (!old.rooted) {
          if (reaches_ours) verdict = "a new clone believes a line this clone does not";
        } else if (now->signers->list != old.signers->list) {
          verdict = "a new clone believes another trust list";
        } else if (now->company->settings != old.company->settings) {
          verdict = "a new clone believes other settings";
        }
      }
    }
    std::error_code ignored;
    fs::remove_all(there, ignored);
    return verdict;
  };

  // Hand-made release records, signed by anyone in the cast as a pusher would make them with the
  // program's own record writer: every schema, names as any writer might refuse, another
  // document or version than the tag's name. Each is tagged on a pushed commit, judged alone as
  // the document's latest release, and its tag removed again. What verifies is signed by Ada or
  // Pia and names its tag; for up to two releases in one history in eight (all of them with
  // PEXA_BELIEVED_ANNEX=all) the annex's own commands, run verbatim by stock git and OpenSSH in a
  // clone's git folder, print "Good" for the signer's fingerprint and for nobody else's.
  test::write_file(dir / "POL-001.md", kPolicy);
  const std::string policy_hash = hash_document(dir / "POL-001.md");
  const char* annex_env = std::getenv("PEXA_BELIEVED_ANNEX");
  const bool every_annex = annex_env && std::string(annex_env) == "all";
  std::size_t annexed = 0;
  std::mt19937_64 release_rng(seed ^ 0x5eedULL);
  auto release_pick = [&](std::size_t n) { return static_cast<std::size_t>(release_rng() % n); };
  auto release_chance = [&](int percent) { return static_cast<int>(release_rng() % 100) < percent; };
  auto judge_release = [&](const Node& n) -> std::string {
    auto pick = release_pick;
    auto chance = release_chance;
    const Actor* by = cast[pick(5)];
    ReleaseRecord r;
    r.schema = static_cast<std::uint32_t>(pick(3));
    const std::string tag_version = chance(80) ? "1.0" : "9.9";
    r.doc_id = chance(85) ? "POL-001" : "POL-777";
    r.version = chance(85) ? tag_version : (chance(50) ? "5.0" : "1.1");
    r.content_sha256 = policy_hash;
    const std::string names[] = {"Ada", "Eve,Ada", "*", "Ada\n\"Ada\"", " Ada", "ada", "Pia\t", "\u00C5da"};
    r.approver_name = chance(60) ? by->name : names[pick(8)];
    r.approver_role = chance(50) ? Role::Admin : Role::Approver;
    r.signed_at = n.time + 60;
    const std::string body = release_record_json(r);
    const std::string text = body + "\n" + sshsig_sign(by->key, kReleaseNamespace, body);
    const std::string tag = "release/POL-001/" + tag_version;
    log << "    release " << tag << " by " << by->name << ": schema " << r.schema << ", " << *r.doc_id << " "
        << *r.version << "\n";
    git_object* raw_target = nullptr;
    ok(git_object_lookup(&raw_target, h.repo(), &n.id, GIT_OBJECT_COMMIT), "tag target");
    std::unique_ptr<git_object, decltype(&git_object_free)> target(raw_target, git_object_free);
    git_signature* raw_tagger = nullptr;
    ok(git_signature_new(&raw_tagger, by->name.c_str(), "x@example.com", n.time + 60, 0), "tagger");
    std::unique_ptr<git_signature, decltype(&git_signature_free)> tagger(raw_tagger, git_signature_free);
    git_oid tag_id;
    ok(git_tag_create(&tag_id, h.repo(), tag.c_str(), target.get(), tagger.get(), text.c_str(), 1), "tag");
    std::string verdict;
    const VerificationResult v = test::verify_file(dir / "POL-001.md");
    const bool verified = v.status == VerificationStatus::Verified;
    ++g_releases;
    g_verified += verified;
    if (verified && by != &admin && by != &approver)
      verdict = "a release signed by " + by->name + " verifies";
    if (verified && (*r.doc_id != "POL-001" || *r.version != tag_version))
      verdict = "a record naming another document or version verifies";
    // The annex's commands of the release, run verbatim by stock git and OpenSSH in a clone's git
    // folder; for a release that does not verify, those the program's annex writer makes for its
    // tag, as a PDF of it would print them.
    if (verdict.empty() && (every_annex || (seed % 8 == 2 && annexed < 2 && chance(30)))) {
      ++annexed;
      ++g_annexed;
      ExportStrings strings;
      strings.verify_title = "VERIFY TITLE";
      std::string markup;
      if (verified) {
        markup =
            export_source(RepositoryOnFirstUse(dir / "POL-001.md"), dir / "POL-001.md", strings, {}).markup;
      } else {
        const std::optional<git_oid> root = believed::trust_root(h.opened());
        annex(markup, strings, *release_facts(text), {}, tag, "POL-001.md", annex_signers(h.opened(), tag),
              root ? git::oid_hex(*root) : std::string());
      }
      std::string script;
      for (std::size_t at = markup.find("== VERIFY TITLE");
           at != std::string::npos && (at = markup.find("#raw(block: true, \"", at)) != std::string::npos;) {
        for (at += 19; markup[at] != '"'; ++at) {
          if (markup[at] == '\\') {
            ++at;
            script += markup[at] == 'n' ? '\n' : markup[at] == 't' ? '\t' : markup[at];
          } else {
            script += markup[at];
          }
        }
        script += "\n";
      }
      const fs::path there = dir.parent_path() / (dir.filename().string() + "-annex");
      fs::create_directories(there);
      test::run("git clone -q --bare --shared " + test::sh_quote(dir.string()) + " " +
                test::sh_quote((there / "clone").string()));
      test::write_file(there / "annex.sh", script);
      const auto said = test::run_status("cd " + test::sh_quote((there / "clone").string()) + " && bash " +
                                         test::sh_quote((there / "annex.sh").string()) + " 2>&1");
      const std::string good = "Good \"pexa.release.v1\" signature for ";
      const std::string own = good + *fingerprint(by->line) + " with";
      if (verified && said.output.find(own) == std::string::npos)
        verdict = "the annex's commands do not say " + own;
      // Never for anyone but the key that signed, whoever the record says signed it.
      for (const Actor* a : cast)
        if (a != by && said.output.find(good + *fingerprint(a->line)) != std::string::npos)
          verdict = "the annex's commands say Good for " + a->name + " on " + by->name + "'s record";
      if (!verified && by != &admin && by != &approver && said.output.find(own) != std::string::npos)
        ++g_annex_good_unverified;
      if (!verdict.empty()) verdict += "\n" + script + "\n" + said.output;
      std::error_code ignored;
      fs::remove_all(there, ignored);
    }
    ok(git_tag_delete(h.repo(), tag.c_str()), "tag delete");
    return verdict;
  };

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
    const char* legit_from = "later side";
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
      // Riding on other work, not even Ada's signature makes it a governance change.
      const bool riding = chance(30);
      if (riding) {
        if (chance(50)) by = &admin;
        legit_like = base_index;
        legit_from = "parent";
      }
      made = h.commit(list, base.comments + (riding ? "g" : ""), {&base}, by, time,
                      what + " on " + at + (riding ? " with a comment" : "") +
                          (by ? ", signed by " + by->name : ", unsigned"));
    } else if (kind < 60) {
      if (chance(30)) {
        // A hand-made tree naming the trust list twice: Olga's takeover beside the list it had,
        // in either order. Neither is believed, whoever signs it.
        std::vector<Signer> takeover = base.list;
        if (Signer* a = entry(takeover, admin)) a->role = Role::Reader;
        takeover.push_back(Signer{"Olga", Role::Admin, outsider.line, {}, {}, {}, {}, {}});
        const bool hers_first = chance(50);
        made = h.commit(hers_first ? takeover : base.list, base.comments + (chance(50) ? "d" : ""), {&base},
                        chance(50) ? &admin : signer, time,
                        "the trust list twice on " + at + (hers_first ? ", Olga's first" : ", Olga's second"),
                        hers_first ? base.list : takeover);
        legit_like = base_index;
        legit_from = "parent";
      } else {
        made = h.commit(base.list, base.comments + "c", {&base}, signer, time,
                        "comment on " + at + (signer ? " by " + signer->name : ""));
      }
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
      // A comment on a tree naming the trust list twice writes the list once: a change of its own.
      if (!nodes[older].doubled &&
          (older == later || git::descendant_of(h.repo(), merged_with.id, nodes[older].id) == 1))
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
    std::string broken = broken_in(*s);
    if (s->rooted) {
      const std::vector<Signer>& list = s->signers->list;
      const Signer* p = entry(list, approver);
      if (legit_role && (!p || p->role.text() != *legit_role))
        broken = "Ada's change of Pia's role is not believed";
      if (legit_like) {
        std::shared_ptr<const believed::State> like = believed::state_at(h.opened(), nodes[*legit_like].id);
        if (like->rooted && like->signers->list != list)
          broken = "the commit's believed list is not its " + std::string(legit_from) + "'s";
      }
    } else if (legit_role) {
      broken = "Ada's change on a believed commit has no believed state";
    }
    if (broken.empty()) broken = new_clone_differs(n, *s);
    if (broken.empty() && release_chance(6)) broken = judge_release(n);
    if (broken.empty() && s->rooted && release_chance(8)) {
      // A pusher's entry whose name or key line reads to a person or to stock tools as someone
      // else's, with a validity window, or a line feed and an administrator's line inside Ada's
      // own key line; signed by the pusher, by someone else, or by nobody.
      const Actor* who = cast[2 + release_pick(3)];
      const std::string odd[] = {"Ada",   "Ada ",         " Ada",    "ada", "\u00C5da",
                                 "A\ada", "Ada\n\"Ada\"", "Eve,Ada", "*",   "Ada\t"};
      std::vector<Signer> list = n.list;
      std::string what;
      if (release_chance(25)) {
        if (Signer* a = entry(list, admin)) a->public_key += "\nadmin " + who->line;
        what = "a line of " + who->name + "'s inside Ada's key line";
      } else {
        Signer e{odd[release_pick(10)],
                 release_chance(50) ? Role::Admin : Role::Approver,
                 who->line,
                 {},
                 {},
                 {},
                 {},
                 {}};
        if (release_chance(30)) e.public_key += "\n\"Ada\" " + who->line;
        if (release_chance(30)) e.valid_from = "2025-01-01";
        if (release_chance(30)) e.valid_until = "2030-01-01";
        if (release_chance(20)) e.revoked_at = "2031-01-01";
        if (release_chance(30)) e.email = "ada@example.com";
        // An attestation the pusher wrote herself, signed with her own key: no service vouched.
        if (release_chance(25)) {
          const std::string claims = "{\"schema\":1,\"company\":\"Firma\",\"email\":\"ada@example.com\"}";
          e.attestation = IdentityAttestation{claims, sshsig_sign(who->key, "pexa.attestation.v1", claims)};
        }
        list.push_back(e);
        what = who->name + "'s key named \"" + e.name + "\" as " + std::string(e.role.text());
      }
      const Actor* by = release_chance(30) ? nullptr : release_chance(70) ? who : &approver;
      nodes.push_back(h.commit(list, n.comments, {&n}, by, n.time + 3600,
                               what + " on #" + std::to_string(nodes.size() - 1) +
                                   (by ? ", signed by " + by->name : ", unsigned")));
      describe(nodes.back(), nodes.size() - 1);
      const std::shared_ptr<const believed::State> odd_state =
          believed::state_at(h.opened(), nodes.back().id);
      broken = broken_in(*odd_state);
      if (broken.empty()) broken = new_clone_differs(nodes.back(), *odd_state);
    }
    if (broken.empty() && (every_push || (step == writer_at && writer_seed)) && s->rooted && !s->refused)
      broken = run_writer(n);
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
  // Most of the writers' runs signed something (a refusal or a change that changes nothing signs
  // nothing).
  if (seeds.size() > 1) {
    EXPECT_GE(g_signed_by_writers, seeds.size() / 10);
    EXPECT_GE(g_annexed, 1u);
  }
  std::printf(
      "[ believed ] %zu hand-made releases, %zu verified, %zu checked with the annex's commands (%zu "
      "unverified ones said Good for their own signer)\n",
      g_releases, g_verified, g_annexed, g_annex_good_unverified);
  std::printf("[ believed ] %zu commits signed by the administrator's writers\n", g_signed_by_writers);
  set_credential_store(make_memory_credential_store());
  reset_device_key_cache_for_tests();
}
