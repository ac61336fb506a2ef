// What a person waits for in a large company, against the stock tools they would otherwise run, on
// generated companies with a signed release tag for every document. Each row runs the program's
// command through the dispatcher (as the window calls it) and its peer alternately, pair after
// pair, the side that goes first turning each pair; it prints the medians, the ratio (ours over the
// peer's) with its range and the load (/proc/loadavg) when the row ended. The HTTPS remote is the
// tests' loopback git server (the fakes' git role, TLS with their throwaway CA); the folder remote
// is the same bare repository by its path.
//
// Usage: company_bench [--documents=1000[,10000,50000]] [--pairs=7] [--budget=SECONDS] [--history=3000]
//                      [--cache=DIR] [--work=DIR]
//                      [--rows=sync,idle,folder,verify,first,search,open,join,push,
//                              drafts_sync,save_tags,save_big,search_rare,drafts_open,
//                              drafts_idle,long_main]
//
// An empty --rows= only generates the companies. A row with a budget stops after its third pair
// once it has taken that long (the pairs column says how many it ran). The companies are generated
// once per size into the cache folder (default: the system's temporary folder), signed with a
// device key kept beside them, so later runs start at once.
#include <fcntl.h>
#include <git2/sys/mempack.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "accounts/session.h"
#include "authoring/release.h"
#include "authoring/save.h"
#include "base/credential_store.h"
#include "base/hash.h"
#include "bench_host.h"
#include "bench_support.h"
#include "commands/dispatcher.h"
#include "commands/identity_check.h"
#include "company/company.h"
#include "company_repo.h"
#include "platform/host.h"
#include "shell/settings.h"
#include "signing/believed.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "signing/records.h"
#include "signing/registry.h"
#include "support/fake_services.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/remote.h"

extern char** environ;

namespace {

using namespace pexa::bench;

namespace fs = std::filesystem;
namespace git = pexa::git;
using Clock = std::chrono::steady_clock;
using pexa::cmd::Json;

constexpr const char* kUser = "team";
constexpr const char* kToken = "tok-bench";
constexpr const char* kSigner = "Ada";
constexpr std::int64_t kSignedAt = 1765000000;

// One command through the dispatcher, waited for, its answer made into the text that goes to the
// page; throws on a refusal.
std::string command(const std::string& name, Json args) {
  auto promise = std::make_shared<std::promise<pexa::cmd::Reply>>();
  auto future = promise->get_future();
  if (!pexa::cmd::invoke_handler(name, pexa::cmd::Payload{std::move(args), false},
                                 [promise](pexa::cmd::Reply r) { promise->set_value(std::move(r)); }))
    throw std::runtime_error("no command " + name);
  pexa::cmd::Reply reply = future.get();
  if (reply.kind == pexa::cmd::Reply::Kind::Rejection) throw std::runtime_error(name + ": " + reply.text());
  return pexa::cmd::wire_text(std::move(reply));
}

// The same, its answer read back as the page reads it.
Json answer(const std::string& name, Json args) {
  Json wire = Json::parse(command(name, std::move(args)));
  return wire.contains("ok") ? wire["ok"] : wire;
}

// ---- The generated company ------------------------------------------------------------------

struct Doc {
  std::string id, version, file;
};

// The document's id and version as its head states them.
Doc doc_of(const std::string& file, const std::string& text) {
  auto field = [&](const std::string& key) {
    const size_t at = text.find("\n" + key + ": ");
    if (at == std::string::npos) throw std::runtime_error(file + " has no " + key);
    const size_t from = at + key.size() + 3, to = text.find('\n', from);
    std::string v = text.substr(from, to - from);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'')) v = v.substr(1, v.size() - 2);
    return v;
  };
  return {field("doc_id"), field("version"), file};
}

// Writes the commit with all it reaches and the tags, which the mempack backend holds, as one pack
// into the repository's object store (mempack's own dump would leave out the tags).
void write_pack(git_repository* repo, const git_oid& commit, const std::vector<git_oid>& tags) {
  git_packbuilder* raw = nullptr;
  git::check(git_packbuilder_new(&raw, repo), "pack builder");
  std::unique_ptr<git_packbuilder, decltype(&git_packbuilder_free)> pb(raw, git_packbuilder_free);
  git_packbuilder_set_threads(pb.get(), 0);
  git::check(git_packbuilder_insert_commit(pb.get(), &commit), "pack commit");
  for (const git_oid& tag : tags) git::check(git_packbuilder_insert(pb.get(), &tag, nullptr), "pack tag");
  const std::string dir = std::string(git_repository_path(repo)) + "objects/pack";
  git::check(git_packbuilder_write(pb.get(), dir.c_str(), 0, nullptr, nullptr), "write pack");
}

// A bare company repository: every generated document, a trust list naming this device's key as
// administrator and the settings in one commit on "main", and the signed release tag of every
// document on it, all in one pack with the references in packed-refs, as a hosted remote keeps them.
void generate(const fs::path& bare, int documents) {
  const fs::path partial = bare.string() + ".partial";
  fs::remove_all(partial);
  git_repository* raw = nullptr;
  git_repository_init_options opts;
  git_repository_init_options_init(&opts, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  opts.flags = GIT_REPOSITORY_INIT_BARE | GIT_REPOSITORY_INIT_MKPATH;
  opts.initial_head = "main";
  git::check(git_repository_init_ext(&raw, partial.c_str(), &opts), "init");
  git::Repository repo(raw);
  git_odb* raw_odb = nullptr;
  git::check(git_repository_odb(&raw_odb, repo.get()), "odb");
  git::Odb odb(raw_odb);
  git_odb_backend* mempack = nullptr;
  git::check(git_mempack_new(&mempack), "mempack");
  git::check(git_odb_add_backend(odb.get(), mempack, 999), "add mempack");

  const pexa::DeviceKey key = pexa::device_key();
  git_treebuilder* raw_builder = nullptr;
  git::check(git_treebuilder_new(&raw_builder, repo.get(), nullptr), "builder");
  std::unique_ptr<git_treebuilder, decltype(&git_treebuilder_free)> builder(raw_builder,
                                                                            git_treebuilder_free);
  auto add = [&](const std::string& name, const std::string& text) {
    git_oid blob;
    git::check(git_blob_create_from_buffer(&blob, repo.get(), text.data(), text.size()), "blob");
    git::check(git_treebuilder_insert(nullptr, builder.get(), name.c_str(), &blob, GIT_FILEMODE_BLOB),
               "insert");
  };
  const auto docs = pexa::bench::company_documents(documents);
  for (const auto& [name, text] : docs) add(name, text);
  pexa::Signer ada{kSigner, pexa::Role::Admin, pexa::device_public_key(), {}, {}, {}, {}, {}};
  add(pexa::kSignersFile, pexa::signers_pretty({ada}));
  pexa::CompanySettings company;
  company.name = "Bench Company";
  add(pexa::kCompanyFile, pexa::company_pretty(company));
  git_oid tree_id, commit_id;
  git::check(git_treebuilder_write(&tree_id, builder.get()), "tree");
  git_tree* raw_tree = nullptr;
  git::check(git_tree_lookup(&raw_tree, repo.get(), &tree_id), "tree");
  git::Tree tree(raw_tree);
  git_signature* raw_sig = nullptr;
  git::check(git_signature_new(&raw_sig, "Bench", "bench@example.com", kSignedAt, 0), "signature");
  git::Signature who(raw_sig);
  git::check(git_commit_create(&commit_id, repo.get(), nullptr, who.get(), who.get(), nullptr,
                               "Generated company\n", tree.get(), 0, nullptr),
             "commit");
  git_object* raw_commit = nullptr;
  git::check(git_object_lookup(&raw_commit, repo.get(), &commit_id, GIT_OBJECT_COMMIT), "commit");
  git::Object commit(raw_commit);

  std::map<std::string, std::string> refs;  // name -> "<id>\n^<peeled>" lines
  const std::string commit_hex = git::oid_hex(commit_id);
  refs["refs/heads/main"] = commit_hex;
  git_signature* raw_tagger = nullptr;
  git::check(git_signature_new(&raw_tagger, kSigner, "noreply@example.com", kSignedAt, 0), "tagger");
  git::Signature tagger(raw_tagger);
  std::vector<git_oid> tag_ids;
  for (const auto& [name, text] : docs) {
    const Doc d = doc_of(name, text);
    const std::string message = pexa::release_payload(d.id, d.version, pexa::hash_bytes(text), kSigner,
                                                      pexa::Role::Admin, kSignedAt, std::nullopt, {}, key);
    const std::string tag_name = "release/" + d.id + "/" + d.version;
    git_oid tag_id;
    git::check(git_tag_annotation_create(&tag_id, repo.get(), tag_name.c_str(), commit.get(), tagger.get(),
                                         message.c_str()),
               "tag");
    refs["refs/tags/" + tag_name] = git::oid_hex(tag_id) + " refs/tags/" + tag_name + "\n^" + commit_hex;
    tag_ids.push_back(tag_id);
  }
  write_pack(repo.get(), commit_id, tag_ids);
  std::string packed = "# pack-refs with: peeled fully-peeled sorted \n";
  for (const auto& [name, line] : refs)
    packed += name == "refs/heads/main" ? line + " " + name + "\n" : line + "\n";
  write_file(partial / "packed-refs", packed);
  repo.reset();
  fs::rename(partial, bare);
}

// The same company with `commits` further commits on "main", each changing one document beside
// the governance files, as a long release history does (written by git fast-import, packed).
void add_history(const fs::path& bare, int commits) {
  const fs::path script = bare.string() + ".fi";
  {
    std::ofstream out(script, std::ios::binary);
    const std::string tip = line_of("git -C " + quoted(bare) + " rev-parse main");
    for (int i = 0; i < commits; ++i) {
      const std::string text = "---\ndoc_id: REC-900\n---\nRevision " + std::to_string(i) + "\n";
      const std::string message = "Release REC-900 v1." + std::to_string(i) + "\n";
      out << "commit refs/heads/main\ncommitter Bench <bench@example.com> " << kSignedAt + 60 * (i + 1)
          << " +0000\ndata " << message.size() << "\n"
          << message;
      if (i == 0) out << "from " << tip << "\n";
      out << "M 100644 inline REC-900.md\ndata " << text.size() << "\n" << text << "\n";
    }
  }
  sh("git -C " + quoted(bare) + " fast-import --quiet < " + quoted(script));
  fs::remove(script);
}

constexpr int kColleagueDrafts = 300;

// The colleagues' drafts of a company of `documents` documents: the id of every document whose
// draft is in flight, spread evenly over the company.
std::vector<std::string> draft_ids(int documents, int drafts) {
  std::vector<std::string> out;
  const auto docs = pexa::bench::company_documents(documents);
  const size_t step = std::max<size_t>(1, docs.size() / static_cast<size_t>(drafts));
  for (size_t i = 0; i < docs.size() && out.size() < static_cast<size_t>(drafts); i += step)
    out.push_back(doc_of(docs[i].first, docs[i].second).id);
  return out;
}

// The company at `bare` with `drafts` colleagues' drafts on it, as branches "wip/<id>": each one
// signed commit on "main" by one of five colleagues that opens the document's next version and adds
// a paragraph, as a save does; every tenth also adds an image asset the new paragraph shows. The
// trees are libgit2 tree updates of main's tree, the new objects one pack, the references packed.
void add_drafts(const fs::path& bare, int documents, int drafts) {
  const char* const colleagues[] = {"Jonas Keller", "Mia Rossi", "Luca Meier", "Sofia Laurent", "Anna Berg"};
  const pexa::OpenedRepository opened(git::open(bare.string()));
  git_repository* repo = opened.handle();
  git_odb* raw_odb = nullptr;
  git::check(git_repository_odb(&raw_odb, repo), "odb");
  git::Odb odb(raw_odb);
  git_odb_backend* mempack = nullptr;
  git::check(git_mempack_new(&mempack), "mempack");
  git::check(git_odb_add_backend(odb.get(), mempack, 999), "add mempack");

  git_object* raw_main = nullptr;
  git::check(git_revparse_single(&raw_main, repo, "refs/heads/main"), "main");
  git::Commit main(reinterpret_cast<git_commit*>(raw_main));
  const git_oid main_id = git::commit_id(main.get());
  git_tree* raw_tree = nullptr;
  git::check(git_commit_tree(&raw_tree, main.get()), "main tree");
  git::Tree tree(raw_tree);
  const pexa::DeviceKey key = pexa::device_key();

  std::map<std::string, std::string> texts;
  for (const auto& [name, text] : pexa::bench::company_documents(documents)) texts[name] = text;
  git_revwalk* raw_walk = nullptr;
  git::check(git_revwalk_new(&raw_walk, repo), "walk");
  std::unique_ptr<git_revwalk, decltype(&git_revwalk_free)> walk(raw_walk, git_revwalk_free);
  git::check(git_revwalk_hide(walk.get(), &main_id), "hide main");
  std::string refs;
  int n = 0;
  for (const std::string& id : draft_ids(documents, drafts)) {
    const std::string file = id + ".md";
    std::string text = texts.at(file);
    const size_t status = text.find("\nstatus: ");
    if (status == std::string::npos) throw std::runtime_error(file + " has no status");
    text.replace(status + 9, text.find('\n', status + 9) - status - 9, "draft");
    std::vector<git_tree_update> updates;
    std::vector<std::string> paths{file};
    std::vector<git_oid> blobs(2);
    if (n % 10 == 0) {
      const std::string image = "\x89PNG\r\n\x1a\n draft image " + id;
      const std::string asset = "assets/" + pexa::hash_bytes(image) + ".png";
      git::check(git_blob_create_from_buffer(&blobs[1], repo, image.data(), image.size()), "asset");
      paths.push_back(asset);
      text += "\n![Revised flow](" + asset + ")\n";
    }
    text += "\nRevised by " + std::string(colleagues[n % 5]) + " for the next version.\n";
    git::check(git_blob_create_from_buffer(&blobs[0], repo, text.data(), text.size()), "draft blob");
    for (size_t i = 0; i < paths.size(); ++i) {
      git_tree_update u{};
      u.action = GIT_TREE_UPDATE_UPSERT;
      u.id = blobs[i];
      u.filemode = GIT_FILEMODE_BLOB;
      u.path = paths[i].c_str();
      updates.push_back(u);
    }
    git_oid draft_tree;
    git::check(git_tree_create_updated(&draft_tree, repo, tree.get(), updates.size(), updates.data()),
               "draft tree");
    const git::When when{kSignedAt + 3600 + n, 0};
    const git_oid tip = pexa::write_signed_commit(opened, "refs/heads/wip/" + id, draft_tree, {main_id},
                                                  "Update " + id, colleagues[n % 5], key, &when);
    git::check(git_revwalk_push(walk.get(), &tip), "walk draft");
    ++n;
  }
  git_packbuilder* raw_pb = nullptr;
  git::check(git_packbuilder_new(&raw_pb, repo), "pack builder");
  std::unique_ptr<git_packbuilder, decltype(&git_packbuilder_free)> pb(raw_pb, git_packbuilder_free);
  git_packbuilder_set_threads(pb.get(), 0);
  git::check(git_packbuilder_insert_walk(pb.get(), walk.get()), "pack drafts");
  const std::string dir = std::string(git_repository_path(repo)) + "objects/pack";
  git::check(git_packbuilder_write(pb.get(), dir.c_str(), 0, nullptr, nullptr), "write pack");
  sh("git -C " + quoted(bare) + " pack-refs --all");
}

// The cached company of `documents` documents with the colleagues' drafts of add_drafts, made from
// the cached company of that size (cached_company first).
fs::path cached_drafts_company(const fs::path& cache, int documents) {
  const fs::path bare = cache / ("company-" + std::to_string(documents) + "-drafts-" +
                                 std::to_string(kColleagueDrafts) + ".git");
  if (fs::exists(bare)) return bare;
  std::printf("adding %d colleagues' drafts ...\n", kColleagueDrafts);
  std::fflush(stdout);
  const fs::path partial = bare.string() + ".partial";
  fs::remove_all(partial);
  sh("cp -a " + quoted(cache / ("company-" + std::to_string(documents) + ".git")) + " " + quoted(partial));
  const double s = seconds([&] { add_drafts(partial, documents, kColleagueDrafts); });
  std::printf("  added in %.1f s\n", s);
  fs::rename(partial, bare);
  return bare;
}

// The cached companies of one size and the device key that signed them.
struct Cache {
  fs::path company, history;
};

Cache cached_company(const fs::path& cache, int documents, int history) {
  fs::create_directories(cache);
  const fs::path key_file = cache / "device-key";
  if (fs::exists(key_file)) {
    pexa::credential_store().set(pexa::kAppIdentifier, pexa::kDeviceKeyAccount, read_file(key_file));
    pexa::reset_device_key_cache_for_tests();
  } else {
    (void)pexa::device_key();
    write_file(key_file, *pexa::credential_store().get(pexa::kAppIdentifier, pexa::kDeviceKeyAccount));
    fs::permissions(key_file, fs::perms::owner_read | fs::perms::owner_write);
  }
  Cache c{cache / ("company-" + std::to_string(documents) + ".git"),
          cache / ("company-" + std::to_string(documents) + "-history-" + std::to_string(history) + ".git")};
  if (!fs::exists(c.company)) {
    std::printf("generating %d documents with their release tags ...\n", documents);
    std::fflush(stdout);
    const double s = seconds([&] { generate(c.company, documents); });
    std::printf("  generated in %.1f s\n", s);
  }
  if (!fs::exists(c.history)) {
    std::printf("adding %d release commits ...\n", history);
    std::fflush(stdout);
    const fs::path partial = c.history.string() + ".partial";
    fs::remove_all(partial);
    sh("cp -a " + quoted(c.company) + " " + quoted(partial));
    add_history(partial, history);
    fs::rename(partial, c.history);
  }
  return c;
}

// ---- Colleagues' drafts on the remote (the draft sync row) ---------------------------------

// A colleague's draft on the remote: its document and the document's text on the draft.
struct RemoteDraft {
  std::string id, file, text;
};

// Adds `drafts` draft branches ("wip/<id>") to the bare company `bare` of `documents` documents,
// each one commit on main changing its own document, spread over the company (written by git
// fast-import).
std::vector<RemoteDraft> generate_remote_drafts(const fs::path& bare, int documents, int drafts) {
  const auto docs = pexa::bench::company_documents(documents);
  const std::string tip = line_of("git -C " + quoted(bare) + " rev-parse main");
  std::vector<RemoteDraft> made;
  const fs::path script = bare.string() + ".drafts.fi";
  {
    std::ofstream out(script, std::ios::binary);
    const size_t step = std::max<size_t>(1, docs.size() / static_cast<size_t>(drafts));
    for (size_t i = 0; i < docs.size() && made.size() < static_cast<size_t>(drafts); i += step) {
      const Doc d = doc_of(docs[i].first, docs[i].second);
      RemoteDraft draft{d.id, d.file, docs[i].second + "\nA colleague's draft.\n"};
      const std::string message = "Draft " + d.id + "\n";
      out << "commit refs/heads/wip/" << d.id << "\ncommitter Bench <bench@example.com> " << kSignedAt + 3600
          << " +0000\ndata " << message.size() << "\n"
          << message << "from " << tip << "\nM 100644 inline " << d.file << "\ndata " << draft.text.size()
          << "\n"
          << draft.text << "\n";
      made.push_back(std::move(draft));
    }
  }
  sh("git -C " + quoted(bare) + " fast-import --quiet < " + quoted(script));
  fs::remove(script);
  return made;
}

// One more commit on each of the drafts `which` of the bare company `bare`, as colleagues pushing
// their drafts make them.
void change_remote_drafts(const fs::path& bare, std::vector<RemoteDraft>& drafts,
                          const std::vector<size_t>& which, int round) {
  const fs::path script = bare.string() + ".change.fi";
  {
    std::ofstream out(script, std::ios::binary);
    for (size_t i : which) {
      RemoteDraft& d = drafts.at(i);
      d.text += "\nChange " + std::to_string(round) + ".\n";
      const std::string branch = "refs/heads/wip/" + d.id;
      const std::string message = "Change " + std::to_string(round) + "\n";
      out << "commit " << branch << "\ncommitter Bench <bench@example.com> " << kSignedAt + 7200 + round
          << " +0000\ndata " << message.size() << "\n"
          << message << "from " << branch << "^0\nM 100644 inline " << d.file << "\ndata " << d.text.size()
          << "\n"
          << d.text << "\n";
    }
  }
  sh("git -C " + quoted(bare) + " fast-import --quiet < " + quoted(script));
  fs::remove(script);
}

// ---- The rows -------------------------------------------------------------------------------

struct Row {
  std::string name, goal;
  double goal_ratio;
  std::vector<double> ours, peer;
};

void print_header() {
  std::printf("%-56s %10s %10s %7s %13s %5s %7s  %s\n", "row", "ours ms", "peer ms", "ratio", "range",
              "pairs", "goal", "load");
}

void print(const Row& r) {
  std::vector<double> ratios;
  for (size_t i = 0; i < r.ours.size(); ++i) ratios.push_back(r.ours[i] / r.peer[i]);
  std::sort(ratios.begin(), ratios.end());
  const double mo = median(r.ours), mp = median(r.peer);
  char range[64];
  std::snprintf(range, sizeof range, "%.2f-%.2f", ratios.front(), ratios.back());
  std::printf("%-56s %10.1f %10.1f %6.2fx %13s %5zu %6.1fx%s  %s   peer: %s\n", r.name.c_str(), 1000 * mo,
              1000 * mp, mo / mp, range, r.ours.size(), r.goal_ratio, mo / mp <= r.goal_ratio ? " " : "!",
              loadavg().c_str(), r.goal.c_str());
  std::fflush(stdout);
}

// Seconds a row may take before it stops after its third pair (0: no limit); set from --budget.
double g_budget = 0;

// `pairs` pairs after one warm-up pair, fewer (at least three) when the row outlasts the budget;
// `before` runs untimed ahead of each pair.
Row run_pairs(const std::string& name, const std::string& peer_name, double goal, int pairs,
              const std::function<void(int)>& ours, const std::function<void(int)>& peer,
              const std::function<void(int)>& before = nullptr) {
  Row row{name, peer_name, goal, {}, {}};
  const auto start = Clock::now();
  for (int i = 0; i <= pairs; ++i) {
    if (i > 3 && g_budget > 0 && std::chrono::duration<double>(Clock::now() - start).count() > g_budget)
      break;
    if (before) before(i);
    double o = 0, p = 0;
    if (i % 2 == 0) {
      o = seconds([&] { ours(i); });
      p = seconds([&] { peer(i); });
    } else {
      p = seconds([&] { peer(i); });
      o = seconds([&] { ours(i); });
    }
    if (i == 0) continue;
    row.ours.push_back(o);
    row.peer.push_back(p);
  }
  print(row);
  return row;
}

struct Options {
  std::vector<int> sizes = {1000};
  int pairs = 7;
  int history = 3000;
  fs::path cache = fs::temp_directory_path() / "pexa-company-bench";
  fs::path work;
  // One row a line, so that rows added side by side merge.
  // clang-format off
  std::set<std::string> rows = {
      "sync",
      "idle",
      "folder",
      "verify",
      "first",
      "search",
      "open",
      "join",
      "push",
      "drafts_sync",
      "save_tags",
      "save_big",
      "search_rare",
      "drafts_open",
      "drafts_idle",
      "long_main",
  };
  // clang-format on
};

class Run {
 public:
  Run(const Options& o, int documents, BenchHost& host) : o_(o), documents_(documents), host_(host) {}

  void all() {
    if (o_.rows.empty()) {
      (void)cached_company(o_.cache, documents_, o_.history);
      return;
    }
    setup();
    std::printf(
        "\n%d documents, %d release tags, %d pairs (medians; ratio = ours / peer), load at start %s\n",
        documents_, documents_, o_.pairs, loadavg().c_str());
    print_header();
    if (o_.rows.count("sync")) fast_forward();
    if (o_.rows.count("idle")) nothing_new();
    if (o_.rows.count("folder")) folder();
    if (o_.rows.count("verify")) verify();
    if (o_.rows.count("first")) first_verify();
    if (o_.rows.count("search")) search();
    if (o_.rows.count("search_rare")) search_rare();
    if (o_.rows.count("open")) open();
    if (o_.rows.count("join")) join();
    if (o_.rows.count("push")) push();
    if (o_.rows.count("drafts_sync")) drafts_sync();
    if (o_.rows.count("save_tags")) save_tags();
    if (o_.rows.count("save_big")) save_big();
    if (o_.rows.count("drafts_open")) drafts_open();
    if (o_.rows.count("drafts_idle")) drafts_idle();
    if (o_.rows.count("long_main")) long_main();
    if (o_.work.empty()) fs::remove_all(work_.parent_path());
  }

 private:
  std::string git_url(const std::string& repo) const {
    return "https://" + std::string(kUser) + ":" + kToken +
           "@127.0.0.1:" + std::to_string(pexa::test::FakeServices::get().git_port()) + "/" + repo;
  }

  void setup() {
    const Cache cache = cached_company(o_.cache, documents_, o_.history);
    work_ =
        (o_.work.empty() ? fs::temp_directory_path() / ("pexa-company-bench-" + std::to_string(::getpid()))
                         : o_.work) /
        std::to_string(documents_);
    fs::remove_all(work_);
    srv_ = work_ / "srv";
    fs::create_directories(srv_);
    host_.config = work_ / "config";
    host_.data = work_ / "data";
    auto& fakes = pexa::test::FakeServices::get();
    fakes.reset();
    fakes.set_git(srv_, kUser, kToken);
    sh("cp -a " + quoted(cache.company) + " " + quoted(srv_ / "company.git"));
    sh("cp -a " + quoted(cache.history) + " " + quoted(srv_ / "history.git"));
    bind_accounts(srv_ / "company.git");
    sh("cp -a " + quoted(srv_ / "company.git") + " " + quoted(srv_ / "peer.git"));
    url_ = fakes.git_url("company.git");

    // Every clone the rows use, made untimed: the program's clones as it makes them, git's beside them.
    me_ = work_ / "me";
    peer_ = work_ / "peer";
    colleague_ = work_ / "colleague";
    me_folder_ = work_ / "me-folder";
    peer_folder_ = work_ / "peer-folder";
    std::printf("cloning for %d documents ...\n", documents_);
    std::fflush(stdout);
    pexa::clone_company_repo(url_, kUser, kToken, me_);
    sh("git clone -q " + git_url("company.git") + " " + quoted(peer_));
    sh("git clone -q " + git_url("company.git") + " " + quoted(colleague_));

    const auto docs = pexa::bench::company_documents(documents_);
    for (size_t i = 0; i < docs.size(); ++i) {
      if (docs[i].first.rfind("PRO-", 0) == 0 && changed_.empty()) changed_ = docs[i].first;
    }
    const auto& mid = docs[docs.size() / 2 - docs.size() / 2 % 4];  // a policy in the middle
    verified_ = doc_of(mid.first, mid.second);
    for (size_t i = 0; i < docs.size() && released_.size() < static_cast<size_t>(o_.pairs) + 1; i += 4)
      if (docs[i].first != mid.first) released_.push_back(doc_of(docs[i].first, docs[i].second));
  }

  // The settings name the accounts service of the loopback fakes, in a commit the administrator
  // signed, so that joining finds the company's service as a real company's does.
  void bind_accounts(const fs::path& bare) {
    const pexa::OpenedRepository opened(git::open(bare.string()));
    git_object* raw = nullptr;
    git::check(git_revparse_single(&raw, opened.handle(), "refs/heads/main"), "tip");
    git::Commit tip(reinterpret_cast<git_commit*>(raw));
    git_tree* raw_tree = nullptr;
    git::check(git_commit_tree(&raw_tree, tip.get()), "tree");
    git::Tree tree(raw_tree);
    git_treebuilder* raw_builder = nullptr;
    git::check(git_treebuilder_new(&raw_builder, opened.handle(), tree.get()), "builder");
    std::unique_ptr<git_treebuilder, decltype(&git_treebuilder_free)> builder(raw_builder,
                                                                              git_treebuilder_free);
    pexa::CompanySettings company;
    company.name = "Bench Company";
    company.accounts = pexa::AccountsBinding{"co-bench", pexa::test::FakeServices::get().prod_base()};
    const std::string text = pexa::company_pretty(company);
    git_oid blob, tree_id;
    git::check(git_blob_create_from_buffer(&blob, opened.handle(), text.data(), text.size()), "blob");
    git::check(git_treebuilder_insert(nullptr, builder.get(), pexa::kCompanyFile, &blob, GIT_FILEMODE_BLOB),
               "insert");
    git::check(git_treebuilder_write(&tree_id, builder.get()), "write tree");
    git_tree* raw_new = nullptr;
    git::check(git_tree_lookup(&raw_new, opened.handle(), &tree_id), "tree");
    git::Tree next(raw_new);
    pexa::write_signed_commit(opened, "refs/heads/main", tree_id, {git::commit_id(tip.get())},
                              "Connect the accounts service", kSigner, pexa::device_key(), nullptr,
                              pexa::GovernanceFiles::Company);
  }

  void sync_now(const fs::path& repo, bool expect_forward) {
    const Json report = answer("sync_now", {{"repoPath", repo.string()}});
    if (expect_forward && !report.value("main_fast_forwarded", false))
      throw std::runtime_error("sync did not fast-forward main: " + report.dump());
  }

  void fast_forward() {
    int round = 0;
    run_pairs(
        // The peer checks what it receives as the program does.
        "sync_now fast-forward of one changed document, HTTPS",
        "git -c fetch.fsckObjects=true pull --ff-only", 1.2, o_.pairs, [&](int) { sync_now(me_, true); },
        [&](int) { sh("git -C " + quoted(peer_) + " -c fetch.fsckObjects=true pull -q --ff-only"); },
        [&](int) {
          std::ofstream(colleague_ / changed_, std::ios::app) << "\nChange " << ++round << ".\n";
          sh("git -C " + quoted(colleague_) + " commit -qam 'Change " + std::to_string(round) +
             "' && git -C " + quoted(colleague_) + " push -q origin main");
        });
  }

  void nothing_new() {
    run_pairs(
        "sync_now with nothing new, HTTPS", "git pull --ff-only (nothing new)", 1.2, o_.pairs,
        [&](int) { sync_now(me_, false); },
        [&](int) { sh("git -C " + quoted(peer_) + " pull -q --ff-only"); });
  }

  // The program keeps one credential, which the folder remote does not need: the HTTPS clone's
  // stays. A join clones only over HTTPS, so the folder clone is no step a person waits for; it is
  // timed once up to 10,000 documents against git's, which links the folder's files instead of
  // copying them, and beyond that the row's clone is git's.
  void folder() {
    if (documents_ <= 10000) {
      const double cloned =
          seconds([&] { pexa::clone_company_repo((srv_ / "company.git").string(), "", "", me_folder_); });
      const double git_cloned =
          seconds([&] { sh("git clone -q " + quoted(srv_ / "company.git") + " " + quoted(peer_folder_)); });
      std::printf("%-56s %10.1f %10.1f %6.2fx %13s %5d %7s  %s   peer: git clone of the folder\n",
                  "clone from the folder remote (once)", 1000 * cloned, 1000 * git_cloned,
                  cloned / git_cloned, "", 1, "", loadavg().c_str());
      std::fflush(stdout);
    } else {
      sh("git clone -q " + quoted(srv_ / "company.git") + " " + quoted(me_folder_));
      sh("git clone -q " + quoted(srv_ / "company.git") + " " + quoted(peer_folder_));
    }
    run_pairs(
        "sync_now with nothing new, folder", "git pull --ff-only (nothing new)", 1.2, o_.pairs,
        [&](int) { sync_now(me_folder_, false); },
        [&](int) { sh("git -C " + quoted(peer_folder_) + " pull -q --ff-only"); });
  }

  // The annex's steps 1 to 3 for the release `tag` of `file` in the git clone `repo`, written into
  // `dir`: the record and signature out of the tag, the file's hash, the allowed signers and the
  // signature's check.
  static std::string annex_script(const fs::path& repo, const fs::path& dir, const std::string& tag,
                                  const fs::path& file) {
    return "set -e\ncd " + quoted(dir) + "\nexport GIT_DIR=" + quoted(repo / ".git") +
           "\ngit cat-file tag '" + tag +
           "' | sed '1,/^$/d' > message\n"
           "head -n 1 message | tr -d '\\n' > record\n"
           "sed -n '2,/^-----END SSH SIGNATURE-----$/p' message > release.sig\n"
           "shasum -a 256 " +
           quoted(file) +
           " > /dev/null\n"
           ": > allowed_signers\n"
           "n='" +
           kSigner + "'\nk='" + pexa::device_public_key() +
           "'\nprintf '\"%s\" %s\\n' \"$n\" \"$k\" >> allowed_signers\n"
           "i='" +
           kSigner +
           "'\nssh-keygen -Y verify -f allowed_signers -I \"$i\" -n pexa.release.v1 -s release.sig < record "
           ">/dev/null\n";
  }

  void verify_once(const fs::path& doc) {
    const Json verdict = answer("verify_document", {{"path", doc.string()}});
    if (verdict.value("status", "") != "verified")
      throw std::runtime_error("verify_document: " + verdict.dump());
  }

  void verify() {
    const fs::path annex = work_ / "annex";
    fs::create_directories(annex);
    write_file(work_ / "annex.sh",
               annex_script(peer_, annex, "release/" + verified_.id + "/" + verified_.version,
                            peer_ / verified_.file));
    run_pairs(
        "verify_document of one release", "the annex's commands (cat-file, shasum, ssh-keygen)", 0.5,
        o_.pairs, [&](int) { verify_once(me_ / verified_.file); },
        [&](int) { sh("sh " + quoted(work_ / "annex.sh")); });
  }

  // After a fresh clone nothing the program keeps per clone or per process exists yet; dropping
  // those between pairs gives every pair the first verification again.
  void first_verify() {
    const fs::path me_h = work_ / "me-history", peer_h = work_ / "peer-history";
    const std::string history_url = pexa::test::FakeServices::get().git_url("history.git");
    pexa::clone_company_repo(history_url, kUser, kToken, me_h);
    sh("git clone -q " + git_url("history.git") + " " + quoted(peer_h));
    std::set<std::string> fresh;
    for (const auto& e : fs::directory_iterator(me_h / ".git")) fresh.insert(e.path().filename().string());
    write_file(work_ / "allowed_signers", std::string(kSigner) + " " + pexa::device_public_key() + "\n");
    const std::string log = "git -C " + quoted(peer_h) + " -c gpg.format=ssh -c gpg.ssh.allowedSignersFile=" +
                            quoted(work_ / "allowed_signers") +
                            " log --show-signature -- .pexa-signers.json .pexa-company.json > /dev/null 2>&1";
    run_pairs(
        "first verify_document after a clone, " + std::to_string(o_.history) + " release commits",
        "git log --show-signature -- .pexa-signers.json .pexa-company.json", 1.2, o_.pairs,
        [&](int) { verify_once(me_h / verified_.file); }, [&](int) { sh(log); },
        [&](int) {
          pexa::believed::clear_cache();
          for (const auto& e : fs::directory_iterator(me_h / ".git"))
            if (!fresh.count(e.path().filename().string())) fs::remove_all(e.path());
        });
  }

  void search() {
    if (std::system("command -v rg > /dev/null") != 0) {
      std::printf("%-52s skipped: rg is not installed (scripts/setup installs ripgrep)\n",
                  "search_documents");
      return;
    }
    // The answer's text as it goes to the page, not read back: reading it is the page's work.
    run_pairs(
        "search_documents for one word", "rg -c -i on a checkout", 1.2, o_.pairs,
        [&](int) {
          (void)command("search_documents", {{"repoPath", me_.string()}, {"query", "nonconformity"}});
        },
        [&](int) { (void)line_of("rg -c -i nonconformity " + quoted(peer_)); });
    std::printf("  (%zu documents hold the word)\n",
                answer("search_documents", {{"repoPath", me_.string()}, {"query", "nonconformity"}}).size());
  }

  // A word few documents hold (one procedure's number, in its own head and the links to it): the
  // search's cost is then reading the files, as rg's is.
  void search_rare() {
    if (std::system("command -v rg > /dev/null") != 0) {
      std::printf("%-52s skipped: rg is not installed (scripts/setup installs ripgrep)\n",
                  "search_documents, rare word");
      return;
    }
    run_pairs(
        "search_documents for a rare word", "rg -c -i on a checkout", 1.2, o_.pairs,
        [&](int) {
          (void)command("search_documents", {{"repoPath", me_.string()}, {"query", "PRO-417"}});
        },
        [&](int) { (void)line_of("rg -c -i PRO-417 " + quoted(peer_)); });
    std::printf("  (%zu documents hold the word)\n",
                answer("search_documents", {{"repoPath", me_.string()}, {"query", "PRO-417"}}).size());
  }

  void open() {
    write_file(work_ / "blob-ids",
               line_of("git -C " + quoted(peer_) + " ls-tree main | awk '$4 ~ /\\.md$/ {print $3}'") + "\n");
    const std::vector<std::string> cat_file = {"git", "-C", peer_.string(), "cat-file", "--batch"};
    run_pairs(
        "open_repository", "git cat-file --batch of the same blobs", 1.2, o_.pairs,
        [&](int) {
          (void)command("open_repository", {{"path", me_.string()}});
        },
        [&](int) { (void)spawn_reading(cat_file, work_ / "blob-ids"); });
  }

  // The company with colleagues' drafts on the remote, cloned once by the program and once by git
  // for the rows that need it.
  void drafts_clones() {
    if (!me_drafts_.empty()) return;
    sh("cp -a " + quoted(cached_drafts_company(o_.cache, documents_)) + " " + quoted(srv_ / "drafts.git"));
    me_drafts_ = work_ / "me-drafts";
    peer_drafts_ = work_ / "peer-drafts";
    std::printf("cloning the company with %d drafts ...\n", kColleagueDrafts);
    std::fflush(stdout);
    pexa::clone_company_repo(pexa::test::FakeServices::get().git_url("drafts.git"), kUser, kToken,
                             me_drafts_);
    sh("git clone -q " + git_url("drafts.git") + " " + quoted(peer_drafts_));
  }

  // The draft list of open_repository, against listing the drafts and reading the blobs the
  // window shows: every document of main, and every draft's document named as a person asks git
  // for it (`<branch>:<file>`), so that git too finds it in the draft's tree.
  void drafts_open() {
    drafts_clones();
    std::string specs;
    for (const std::string& id : draft_ids(documents_, kColleagueDrafts))
      specs += "refs/remotes/origin/wip/" + id + ":" + id + ".md\n";
    write_file(work_ / "draft-blob-ids",
               line_of("git -C " + quoted(peer_drafts_) + " ls-tree main | awk '$4 ~ /\\.md$/ {print $3}'") +
                   "\n" + specs);
    const std::vector<std::string> cat_file = {"git", "-C", peer_drafts_.string(), "cat-file", "--batch"};
    auto peer = [&] {
      sh("git -C " + quoted(peer_drafts_) + " for-each-ref refs/remotes/origin/wip/ > /dev/null");
      (void)spawn_reading(cat_file, work_ / "draft-blob-ids");
    };
    auto ours = [&] { (void)command("open_repository", {{"path", me_drafts_.string()}}); };
    // The opening a person's next start of the program makes: a new process whose one opening
    // reads every draft for the first time. The pairs time the whole process, with the loading of
    // the program and its libraries; the line after them gives the opening alone, as the process
    // timed it once libgit2 had started (the program's start-up starts it while GTK starts),
    // against the same peer runs.
    const std::string child = "exec " + quoted(fs::read_symlink("/proc/self/exe")) +
                              " --open-child=" + quoted(me_drafts_) + " --config=" + quoted(host_.config) +
                              " --data=" + quoted(host_.data);
    std::vector<double> opened;
    Row process = run_pairs(
        "open_repository, " + std::to_string(kColleagueDrafts) + " remote drafts, a new process",
        "git for-each-ref + git cat-file --batch of the same blobs", 1.2, o_.pairs,
        [&](int i) {
          const std::string took = line_of(child);
          if (i > 0) opened.push_back(std::stod(took));
        },
        [&](int) { peer(); });
    print(Row{"open_repository, " + std::to_string(kColleagueDrafts) + " remote drafts, in the new process",
              process.goal, 1.2, opened, process.peer});
    // Every later opening in the same process.
    run_pairs(
        "open_repository, " + std::to_string(kColleagueDrafts) + " remote drafts",
        "git for-each-ref + git cat-file --batch of the same blobs", 1.2, o_.pairs, [&](int) { ours(); },
        [&](int) { peer(); });
  }

  void drafts_idle() {
    drafts_clones();
    run_pairs(
        "sync_now with nothing new, " + std::to_string(kColleagueDrafts) + " remote drafts, HTTPS",
        "git -c fetch.fsckObjects=true pull --ff-only", 1.2, o_.pairs,
        [&](int) { sync_now(me_drafts_, false); },
        [&](int) { sh("git -C " + quoted(peer_drafts_) + " -c fetch.fsckObjects=true pull -q --ff-only"); });
  }

  // Each join is a new computer of a new member: its own key and credential store; the remote's
  // "main" is set back afterwards, so every pair joins the same company.
  void join() {
    auto& fakes = pexa::test::FakeServices::get();
    fakes.seed({{"accounts",
                 {{{"email", "bo@bench.test"},
                   {"name", "Bo"},
                   {"role", "author"},
                   {"companyId", "co-bench"},
                   {"companyName", "Bench Company"}}}},
                {"sessions", {{"session-bo", "bo@bench.test"}}},
                {"credential",
                 {{"companyId", "co-bench"}, {"url", url_}, {"username", kUser}, {"secret", kToken}}}});
    const std::string tip = line_of("git -C " + quoted(srv_ / "company.git") + " rev-parse main");
    std::shared_ptr<pexa::CredentialStore> mine = shared_store_;
    const fs::path config = host_.config;
    auto computer = [&](std::shared_ptr<pexa::CredentialStore> store) {
      pexa::set_credential_store(std::move(store));
      pexa::reset_device_key_cache_for_tests();
      pexa::reset_credential_cache_for_tests();
      pexa::accounts::reset_session_cache_for_tests();
    };
    run_pairs(
        "join_company", "git -c transfer.fsckObjects=true clone over the same HTTPS server", 1.3, o_.pairs,
        [&](int i) {
          host_.data = work_ / ("join-data-" + std::to_string(i));
          host_.config = work_ / ("join-config-" + std::to_string(i));
          computer(pexa::make_memory_credential_store());
          pexa::accounts::store_session({"session-bo", "bo@bench.test", "Bo"});
          try {
            (void)command("join_company", {{"today", "2026-12-17"}});
          } catch (...) {
            host_.config = config;
            computer(mine);
            throw;
          }
          host_.config = config;
          computer(mine);
        },
        [&](int i) {
          sh("git -c transfer.fsckObjects=true clone -q " + git_url("company.git") + " " +
             quoted(work_ / ("git-clone-" + std::to_string(i))));
        },
        [&](int i) {
          if (i > 0) {
            fs::remove_all(work_ / ("join-data-" + std::to_string(i - 1)));
            fs::remove_all(work_ / ("git-clone-" + std::to_string(i - 1)));
          }
          sh("git -C " + quoted(srv_ / "company.git") + " update-ref refs/heads/main " + tip);
        });
    sh("git -C " + quoted(srv_ / "company.git") + " update-ref refs/heads/main " + tip);
    host_.data = work_ / "data";
    host_.config = config;
  }

  // A release made here (untimed) and sent by the next sync, against a commit and an annotated tag
  // made by git and sent by `git push`, each to its own copy of the same remote.
  void push() {
    const fs::path peer_push = work_ / "peer-push";
    sh("git clone -q " + git_url("peer.git") + " " + quoted(peer_push));
    sync_now(me_, false);
    std::string peer_tag;
    run_pairs(
        "push of a release (sync_now after release_document), HTTPS", "git push REMOTE main TAG", 1.2,
        o_.pairs, [&](int) { sync_now(me_, false); },
        [&](int) { sh("git -C " + quoted(peer_push) + " push -q origin main " + peer_tag); },
        [&](int i) {
          const Doc& d = released_.at(static_cast<size_t>(i));
          const auto draft = pexa::start_new_version(pexa::RepositoryOnFirstUse(me_), me_ / d.file, "minor",
                                                     kSigner, "2026-12-17");
          pexa::release_document(pexa::RepositoryOnFirstUse(me_), draft.path, kSigner, pexa::Role::Admin,
                                 "2026-12-17", kSignedAt + 86400 + i, std::nullopt);
          std::ofstream(peer_push / d.file, std::ios::app) << "\nRevised.\n";
          peer_tag = "release/" + d.id + "/9." + std::to_string(i);
          sh("git -C " + quoted(peer_push) + " commit -qam 'Release " + d.id + "' && git -C " +
             quoted(peer_push) + " tag -a -m released " + peer_tag);
        });
  }

  // A company with 300 colleagues' drafts on the remote, synced once; before each pair three of
  // them gain a commit there. Both sides take every branch, on a copy of the company of their own.
  void drafts_sync() {
    const fs::path bare = srv_ / "drafts-sync.git";
    sh("cp -a " + quoted(srv_ / "company.git") + " " + quoted(bare));
    auto drafts = generate_remote_drafts(bare, documents_, 300);
    const fs::path mine = work_ / "drafts-sync-me", theirs = work_ / "drafts-sync-peer";
    pexa::clone_company_repo(pexa::test::FakeServices::get().git_url("drafts-sync.git"), kUser, kToken, mine);
    sync_now(mine, false);
    sh("git clone -q " + git_url("drafts-sync.git") + " " + quoted(theirs));
    int round = 0;
    run_pairs(
        "sync_now taking 3 changed drafts of 300, HTTPS", "git -c fetch.fsckObjects=true pull --ff-only", 1.2,
        o_.pairs, [&](int) { sync_now(mine, false); },
        [&](int) { sh("git -C " + quoted(theirs) + " -c fetch.fsckObjects=true pull -q --ff-only"); },
        [&](int) {
          ++round;
          std::vector<size_t> which;
          for (size_t k = 0; k < 3; ++k)
            which.push_back((static_cast<size_t>(round) * 3 + k) % drafts.size());
          change_remote_drafts(bare, drafts, which, round);
        });
  }

  // A clone, as the program makes it, of the one-document company with `tags` further signed
  // release tags (of other documents, on its one commit, packed as a long-lived clone keeps
  // them), and a new version of its document started: answers the draft's file.
  fs::path save_company(const std::string& name, int tags) {
    const fs::path bare = work_ / ("save-" + name + ".git"), clone = work_ / ("save-" + name);
    // A save answers only to the signer whose device key the settings name, as the window's does.
    pexa::cmd::install_identity_checker();
    if (auto error = pexa::app::update_config(
            [](pexa::app::AppConfig& c) { c.device_public_key = pexa::device_public_key(); }))
      throw std::runtime_error("settings: " + *error);
    sh("cp -a " + quoted(cached_company(o_.cache, 1, o_.history).company) + " " + quoted(bare));
    if (tags > 0) {
      const fs::path script = work_ / ("save-" + name + ".fi");
      {
        std::ofstream out(script, std::ios::binary);
        const std::string tip = line_of("git -C " + quoted(bare) + " rev-parse main");
        const pexa::DeviceKey key = pexa::device_key();
        for (int i = 0; i < tags; ++i) {
          char id[32];
          std::snprintf(id, sizeof id, "REL-%05d", i + 1);
          const std::string message = pexa::release_payload(
              id, "1.0", pexa::hash_bytes(id), kSigner, pexa::Role::Admin, kSignedAt, std::nullopt, {}, key);
          out << "tag release/" << id << "/1.0\nfrom " << tip << "\ntagger " << kSigner
              << " <noreply@example.com> " << kSignedAt << " +0000\ndata " << message.size() << "\n"
              << message << "\n";
        }
      }
      sh("git -C " + quoted(bare) + " fast-import --quiet < " + quoted(script) + " && git -C " +
         quoted(bare) + " pack-refs --all");
      fs::remove(script);
    }
    pexa::clone_company_repo(bare.string(), "", "", clone);
    sh("git -C " + quoted(clone) + " pack-refs --all");
    const std::string doc = pexa::bench::company_documents(1).front().first;
    const auto draft = pexa::start_new_version(pexa::RepositoryOnFirstUse(clone), clone / doc, "minor",
                                               kSigner, "2026-12-17");
    std::printf("  %s: %s release tags\n", name.c_str(),
                line_of("git -C " + quoted(clone) + " tag | wc -l").c_str());
    return draft.path;
  }

  static void save(const fs::path& doc, const std::string& body) {
    (void)command("save_document", {{"repoPath", doc.parent_path().string()},
                                    {"docPath", doc.string()},
                                    {"body", body},
                                    {"addresses", Json::array()}});
  }

  // save_document of a short edit with N packed release tags, against the same save in the same
  // company without them: what a save costs must not grow with the releases behind it.
  void save_tags() {
    for (int tags : {10000, 50000}) {
      // Each row its own peer company: a company a process has saved into many times saves a few
      // milliseconds faster than a new one, which would count against the second row.
      const fs::path none = save_company("no-tags-beside-" + std::to_string(tags), 0);
      const fs::path tagged = save_company(std::to_string(tags) + "-tags", tags);
      run_pairs(
          "save_document with " + std::to_string(tags) + " packed release tags", "the same save with no tags",
          1.2, o_.pairs, [&](int i) { save(tagged, "# Policy\n\nEdit " + std::to_string(i) + ".\n"); },
          [&](int i) { save(none, "# Policy\n\nEdit " + std::to_string(i) + ".\n"); });
    }
  }

  // A 5.1 MB draft saved as the window sends it (the arguments as JSON text, parsed as the window's
  // bridge parses them), against writing the file and `git commit -S -a` with an SSH signing key.
  void save_big() {
    const fs::path doc = save_company("big", 0), peer = work_ / "save-big-git";
    sh("git clone -q " + quoted(work_ / "save-big.git") + " " + quoted(peer));
    sh("ssh-keygen -q -t ed25519 -N '' -C bench -f " + quoted(work_ / "save-big-key"));
    sh("git -C " + quoted(peer) + " config gpg.format ssh && git -C " + quoted(peer) +
       " config user.signingkey " + quoted(work_ / "save-big-key"));
    std::string text;
    for (int i = 0; text.size() < 5100000; ++i)
      text += "Paragraph " + std::to_string(i) +
              ": the \"quality\" record is kept for ten years; Prüfung and révision are logged.\n\n";
    const std::string head = read_file(doc).substr(0, read_file(doc).find("\n---\n") + 5);
    std::string request, body;
    run_pairs(
        "save_document of a 5.1 MB draft, as the window sends it", "writing the file + git commit -S -a", 1.2,
        o_.pairs,
        [&](int) {
          pexa::cmd::Payload payload{pexa::cmd::parse_page_arguments(request), false};
          auto promise = std::make_shared<std::promise<pexa::cmd::Reply>>();
          auto future = promise->get_future();
          (void)pexa::cmd::invoke_handler("save_document", std::move(payload), [promise](pexa::cmd::Reply r) {
            promise->set_value(std::move(r));
          });
          pexa::cmd::Reply reply = future.get();
          if (reply.kind == pexa::cmd::Reply::Kind::Rejection)
            throw std::runtime_error("save: " + reply.text());
          (void)pexa::cmd::wire_text(std::move(reply));
        },
        [&](int i) {
          write_file(peer / doc.filename(), head + body);
          sh("git -C " + quoted(peer) + " commit -q -S -a -m 'Save " + std::to_string(i) + "'");
        },
        [&](int i) {
          body = text + "Edit " + std::to_string(i) + ".\n";
          request = Json{{"repoPath", doc.parent_path().string()},
                         {"docPath", doc.string()},
                         {"body", body},
                         {"addresses", Json::array()}}
                        .dump();
        });
  }

  // A main of 100,000 commits: the first verification after a clone, then the same in a new
  // process on the same home (with whatever the first one kept in the git folder), each against
  // git log of the two governance files. The new processes print their peak and resident size
  // after the command, beside those of the same verification in the company without the long
  // history.
  void long_main() {
    constexpr int kCommits = 100000;
    const Cache cache = cached_company(o_.cache, documents_, kCommits);
    // A hosted remote keeps a bitmap of what its history reaches, so that upload-pack counts a
    // clone's objects in moments; without one it counts a long history's trees for a minute and
    // more, sending nothing but keep-alives, below what the program's low-speed limit waits for.
    bool bitmap = false;
    for (const auto& e : fs::directory_iterator(cache.history / "objects" / "pack"))
      bitmap = bitmap || e.path().extension() == ".bitmap";
    if (!bitmap) {
      std::printf("writing the long history's bitmap ...\n");
      std::fflush(stdout);
      sh("git -C " + quoted(cache.history) + " repack -a -d -b -q");
    }
    sh("cp -a " + quoted(cache.history) + " " + quoted(srv_ / "long.git"));
    const fs::path me_l = work_ / "me-long", peer_l = work_ / "peer-long", me_plain = work_ / "me-plain";
    pexa::clone_company_repo(pexa::test::FakeServices::get().git_url("long.git"), kUser, kToken, me_l);
    pexa::clone_company_repo(url_, kUser, kToken, me_plain);
    sh("git clone -q " + git_url("long.git") + " " + quoted(peer_l));
    auto fresh_of = [](const fs::path& repo) {
      std::set<std::string> names;
      for (const auto& e : fs::directory_iterator(repo / ".git")) names.insert(e.path().filename().string());
      return names;
    };
    const std::set<std::string> fresh = fresh_of(me_l), fresh_plain = fresh_of(me_plain);
    auto forget = [](const fs::path& repo, const std::set<std::string>& keep) {
      pexa::believed::clear_cache();
      for (const auto& e : fs::directory_iterator(repo / ".git"))
        if (!keep.count(e.path().filename().string())) fs::remove_all(e.path());
    };
    write_file(work_ / "allowed_signers", std::string(kSigner) + " " + pexa::device_public_key() + "\n");
    const std::string log = "git -C " + quoted(peer_l) + " -c gpg.format=ssh -c gpg.ssh.allowedSignersFile=" +
                            quoted(work_ / "allowed_signers") +
                            " log --show-signature -- .pexa-signers.json .pexa-company.json > /dev/null 2>&1";
    const std::string peer = "git log --show-signature -- .pexa-signers.json .pexa-company.json";
    run_pairs(
        "first verify_document after a clone, main of 100,000 commits", peer, 1.2, o_.pairs,
        [&](int) { verify_once(me_l / verified_.file); }, [&](int) { sh(log); },
        [&](int) { forget(me_l, fresh); });
    // The verification as a new process of the program makes it, its peak and resident size after.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::string memory;
    auto child = [&](const fs::path& repo) {
      memory = line_of(quoted(self) + " --verify-child=" + quoted(repo / verified_.file) +
                       " --config=" + quoted(host_.config));
    };
    forget(me_l, fresh);
    child(me_l);
    run_pairs(
        "verify_document in a new process on the same home, 100,000 commits", peer, 1.2, o_.pairs,
        [&](int) { child(me_l); }, [&](int) { sh(log); });
    const std::string kept = memory;
    forget(me_l, fresh);
    child(me_l);
    const std::string first = memory;
    forget(me_plain, fresh_plain);
    child(me_plain);
    const std::string plain = memory;
    std::printf(
        "  new process, peak and resident after (kB): first verification, 100,000 commits: %s; "
        "with what it kept: %s; the company without the long history: %s\n",
        first.c_str(), kept.c_str(), plain.c_str());
    std::fflush(stdout);
  }

 public:
  std::shared_ptr<pexa::CredentialStore> shared_store_;

 private:
  const Options& o_;
  int documents_;
  BenchHost& host_;
  fs::path work_, srv_, me_, peer_, colleague_, me_folder_, peer_folder_;
  fs::path me_drafts_, peer_drafts_;
  std::string url_, changed_;
  Doc verified_;
  std::vector<Doc> released_;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const size_t eq = a.find('=');
    const std::string key = a.substr(0, eq), value = eq == std::string::npos ? "" : a.substr(eq + 1);
    auto list = [&] {
      std::vector<std::string> out;
      std::stringstream in(value);
      for (std::string part; std::getline(in, part, ',');) out.push_back(part);
      return out;
    };
    if (key == "--documents") {
      o.sizes.clear();
      for (const std::string& s : list()) o.sizes.push_back(std::stoi(s));
    } else if (key == "--pairs") {
      o.pairs = std::stoi(value);
    } else if (key == "--budget") {
      g_budget = std::stod(value);
    } else if (key == "--history") {
      o.history = std::stoi(value);
    } else if (key == "--cache") {
      o.cache = value;
    } else if (key == "--work") {
      o.work = value;
    } else if (key == "--rows") {
      o.rows.clear();
      for (const std::string& s : list()) o.rows.insert(s);
    } else {
      throw std::runtime_error(
          "unknown option " + a +
          " (--documents=N[,N] --pairs=N --budget=S --history=N --cache=DIR --work=DIR --rows=a,b)");
    }
  }
  return o;
}

// One verify_document in this new process, as a person's next start of the program makes it;
// prints the process's peak and resident size after it (kB), the resident part in anonymous memory
// and in mapped files (the packs).
int verify_child(const std::string& doc, const std::string& config) {
  git::init();
  BenchHost host;
  host.config = config;
  pexa::app::set_host(&host);
  pexa::set_credential_store(pexa::make_memory_credential_store());
  const Json verdict = answer("verify_document", {{"path", doc}});
  if (verdict.value("status", "") != "verified")
    throw std::runtime_error("verify_document: " + verdict.dump());
  std::ifstream status("/proc/self/status");
  std::map<std::string, long> kb;
  for (std::string line; std::getline(status, line);)
    if (const std::size_t colon = line.find(':'); colon != std::string::npos)
      kb[line.substr(0, colon)] = std::strtol(line.c_str() + colon + 1, nullptr, 10);
  std::printf("peak %ld, resident %ld (anonymous %ld, files %ld)\n", kb["VmHWM"], kb["VmRSS"], kb["RssAnon"],
              kb["RssFile"]);
  pexa::app::set_host(nullptr);
  return 0;
}

// One open_repository in this new process, as a person's next start of the program makes it.
// The program's start-up starts libgit2 while GTK starts, so the opening is timed from there.
int open_child(const std::string& repo, const std::string& config, const std::string& data) {
  git::init();
  const auto start = Clock::now();
  BenchHost host;
  host.config = config;
  host.data = data;
  pexa::app::set_host(&host);
  pexa::set_credential_store(pexa::make_memory_credential_store());
  (void)command("open_repository", {{"path", repo}});
  std::printf("%.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
  pexa::app::set_host(nullptr);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 3 && std::string(argv[1]).rfind("--verify-child=", 0) == 0)
      return verify_child(std::string(argv[1]).substr(15), std::string(argv[2]).substr(9));
    if (argc == 4 && std::string(argv[1]).rfind("--open-child=", 0) == 0)
      return open_child(std::string(argv[1]).substr(13), std::string(argv[2]).substr(9),
                        std::string(argv[3]).substr(7));
    const Options o = parse(argc, argv);
    git::init();
    BenchHost host;
    pexa::app::set_host(&host);
    auto store = pexa::make_memory_credential_store();
    pexa::set_credential_store(store);
    ::setenv("GIT_AUTHOR_NAME", "Bench", 1);
    ::setenv("GIT_AUTHOR_EMAIL", "bench@example.com", 1);
    ::setenv("GIT_COMMITTER_NAME", "Bench", 1);
    ::setenv("GIT_COMMITTER_EMAIL", "bench@example.com", 1);
    // The git side trusts the loopback server's throwaway CA, as the program's test build does.
    ::setenv("GIT_SSL_CAINFO", pexa::test::FakeServices::get().ca_file().c_str(), 1);
    for (int documents : o.sizes) {
      Run run(o, documents, host);
      run.shared_store_ = store;
      run.all();
    }
    pexa::app::set_host(nullptr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "company_bench: %s\n", e.what());
    return 1;
  }
  return 0;
}
