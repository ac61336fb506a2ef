// verify_document on a large company repository whose trust list and company settings changed in
// many signed commits, against the same repository with one governance commit: the believed state
// is computed once per released tip and kept, so a verification after the first costs what it
// did before. Medians of paired runs; the first verification after a new tip is reported apart,
// and the cached lookups' own time bounds the cost against a verification without them.
// A third repository has a long release history besides: the first walk of a run reads a root
// tree per commit, unless an earlier run kept what those trees name.
// A fourth has a long history of small commits, one in ten a merge: its first walk is set against
// the time git itself takes to count those commits. The first verification in a fresh clone of the
// third is set against git log over the two governance files. The second, given a packed release
// tag for each of many other documents, shows what one verification costs beside them.
// First of all, a 10,000-entry trust list with five signed changes: the first list_signers after a
// start against parsing that list five times.
// Usage: believed_bench [documents=10000] [governance_commits=1000] [pairs=15] [release_commits=3000]
//        [long_history=100000] [other_tags=50000]
// PEXA_BENCH_LARGE_LIST_ONLY=1 runs only the first row (the 10,000-entry trust list) and stops;
// PEXA_BENCH_SKIP_LARGE_LIST=1 runs all but that row.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "authoring/create.h"
#include "authoring/release.h"
#include "base/credential_store.h"
#include "bench_support.h"
#include "company/company.h"
#include "company_repo.h"
#include "signing/believed.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "signing/verify.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace {

using namespace pexa::bench;

namespace fs = std::filesystem;
namespace git = pexa::git;
using Clock = std::chrono::steady_clock;

// The tip of "main" and its tree with the given root files set.
struct NextTree {
  git::Commit tip;
  git::Tree tree;
};

NextTree tip_with(git_repository* repo, const std::vector<std::pair<const char*, std::string>>& files) {
  git_object* raw = nullptr;
  git::check(git_revparse_single(&raw, repo, "refs/heads/main"), "tip");
  git::Commit tip(reinterpret_cast<git_commit*>(raw));
  git_tree* raw_tree = nullptr;
  git::check(git_commit_tree(&raw_tree, tip.get()), "tree");
  git::Tree tree(raw_tree);
  git_treebuilder* raw_builder = nullptr;
  git::check(git_treebuilder_new(&raw_builder, repo, tree.get()), "builder");
  std::unique_ptr<git_treebuilder, decltype(&git_treebuilder_free)> builder(raw_builder,
                                                                            git_treebuilder_free);
  for (const auto& [name, text] : files) {
    git_oid blob;
    git::check(git_blob_create_from_buffer(&blob, repo, text.data(), text.size()), "blob");
    git::check(git_treebuilder_insert(nullptr, builder.get(), name, &blob, GIT_FILEMODE_BLOB), "insert");
  }
  git_oid tree_id;
  git::check(git_treebuilder_write(&tree_id, builder.get()), "write tree");
  git_tree* raw_new = nullptr;
  git::check(git_tree_lookup(&raw_new, repo, &tree_id), "tree");
  return {std::move(tip), git::Tree(raw_new)};
}

// `count` commits on "main", each signed by the device key, changing a colleague's role in the
// trust list (and every tenth the company settings).
void governance_commits(const fs::path& root, int count) {
  const pexa::OpenedRepository opened(git::discover_repository(root));
  pexa::DeviceKey key = pexa::device_key();
  pexa::Signer ada{"Ada", pexa::Role::Admin, pexa::device_public_key(), {}, {}, {}, {}, {}};
  pexa::Signer bob{"Bob",
                   pexa::Role::Reader,
                   "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIHh2rY1d0g6hQ3bYkqgJbXH1sE8v8m2H0l5t3Q9fWbQZ",
                   {},
                   {},
                   {},
                   {},
                   {}};
  for (int i = 0; i < count; ++i) {
    bob.role = i % 2 ? pexa::Role::Author : pexa::Role::Reviewer;
    std::vector<std::pair<const char*, std::string>> files = {
        {pexa::kSignersFile, pexa::signers_pretty({ada, bob})}};
    if (i % 10 == 0) {
      pexa::CompanySettings company;
      company.name = "Bench " + std::to_string(i / 10);
      files.emplace_back(pexa::kCompanyFile, pexa::company_pretty(company));
    }
    NextTree next = tip_with(opened.handle(), files);
    pexa::write_signed_commit(opened, "refs/heads/main", git::tree_id(next.tree.get()),
                              {git::commit_id(next.tip.get())}, "Set a signer's role", "Ada", key, nullptr,
                              pexa::GovernanceFiles::Both);
  }
}

// `count` commits on "main" that change a document beside the two files, as releases do: the
// walk reads a root tree for each of them.
void ordinary_commits(const fs::path& root, int count) {
  git::Repository repo = git::discover_repository(root);
  git_signature* raw_who = nullptr;
  git::check(git_signature_new(&raw_who, "Bench", "bench@example.com", 1772409600, 0), "signature");
  std::unique_ptr<git_signature, decltype(&git_signature_free)> who(raw_who, git_signature_free);
  for (int i = 0; i < count; ++i) {
    NextTree next = tip_with(
        repo.get(), {{"REC-900.md", "---\ndoc_id: REC-900\n---\nRevision " + std::to_string(i) + "\n"}});
    const git_commit* parents[] = {next.tip.get()};
    git_oid commit_id;
    git::check(git_commit_create(&commit_id, repo.get(), "refs/heads/main", who.get(), who.get(), nullptr,
                                 "Release REC-900", next.tree.get(), 1, parents),
               "commit");
  }
}

struct Company {
  fs::path root;
  std::string doc;
  std::string doc_id;
};

// The commit a release tag of the document points at.
git_oid tagged_commit(git_repository* repo, const Company& c) {
  git_object* raw = nullptr;
  git::check(git_revparse_single(&raw, repo, ("refs/tags/release/" + c.doc_id + "/1.0^{commit}").c_str()),
             "tagged commit");
  git::Object tagged(raw);
  return *git_object_id(tagged.get());
}

// The believed-state lookups one verification makes once the state is cached: the released
// trust list and settings, and the tagged commit's state for the tag's two snapshots.
void believed_lookups(const pexa::OpenedRepository& repo, const git_oid& tagged) {
  for (int i = 0; i < 2; ++i) pexa::believed::released_state(repo);
  for (int i = 0; i < 2; ++i) pexa::believed::state_at(repo, tagged);
}

Company make(const fs::path& root, int documents, int commits, int ordinary = 0) {
  pexa::bench::write_company_repo(root, documents);
  pexa::Signer me{"Ada", pexa::Role::Admin, pexa::device_public_key(), {}, {}, {}, {}, {}};
  std::ofstream(root / pexa::kSignersFile, std::ios::binary) << pexa::signers_pretty({me});
  sh("git -C '" + root.string() +
     "' -c user.name=Bench -c user.email=bench@example.com commit -qa --amend --no-edit");
  governance_commits(root, commits);
  ordinary_commits(root, ordinary);
  sh("git -C '" + root.string() + "' reset -q --hard");
  const auto created = pexa::create_document(pexa::RepositoryOnFirstUse(root), "POL", "Bench policy", "Ada",
                                             "2026-03-01", std::nullopt, std::nullopt, "en", std::nullopt);
  pexa::release_document(pexa::RepositoryOnFirstUse(root), created.path, "Ada", pexa::Role::Admin,
                         "2026-03-02", 1772409600, std::nullopt);
  if (pexa::bench::verify_file(created.path).status != pexa::VerificationStatus::Verified)
    throw std::runtime_error("the release does not verify");
  return {root, created.path, created.doc_id};
}

// A repository whose trust list names this device as admin, then `count` commits built by
// git fast-import: every tenth merges a side commit forked five commits before.
fs::path long_history(const fs::path& root, int count) {
  fs::create_directories(root);
  pexa::Signer me{"Ada", pexa::Role::Admin, pexa::device_public_key(), {}, {}, {}, {}, {}};
  std::ofstream(root / pexa::kSignersFile, std::ios::binary) << pexa::signers_pretty({me});
  const std::string git =
      "git -C '" + root.string() + "' -c user.name=Bench -c user.email=bench@example.com ";
  sh(git + "init -q -b main");
  sh(git + "add -A");
  sh(git + "commit -qm 'Set up signer Ada'");
  const fs::path script = root.parent_path() / "long-history.fi";
  {
    std::ofstream out(script, std::ios::binary);
    auto commit = [&](int mark, const std::string& from, const std::string& merge) {
      out << "commit refs/heads/main\nmark :" << mark << "\ncommitter B <b@example.com> " << 1700000000 + mark
          << " +0000\ndata 0\nfrom " << from << "\n";
      if (!merge.empty()) out << "merge " << merge << "\n";
    };
    commit(1, "main^0", "");
    int mark = 1;
    for (int i = 2; i <= count; ++i) {
      if (i % 10 == 0 && mark > 5) {
        commit(mark + 1, ":" + std::to_string(mark - 5), "");
        commit(mark + 2, ":" + std::to_string(mark), ":" + std::to_string(mark + 1));
        mark += 2;
        ++i;
      } else {
        commit(mark + 1, ":" + std::to_string(mark), "");
        ++mark;
      }
    }
  }
  sh(git + "fast-import --quiet --force < '" + script.string() + "'");
  fs::remove(script);
  return root;
}

// A trust list of `entries` people (this device's key first, as administrator) and `changes`
// commits signed by it, each changing one colleague's role. Answers the list's text as last
// committed.
std::string large_list(const fs::path& root, int entries, int changes) {
  fs::create_directories(root);
  const std::string git =
      "git -C '" + root.string() + "' -c user.name=Bench -c user.email=bench@example.com ";
  sh(git + "init -q -b main");
  std::vector<pexa::Signer> list;
  list.push_back({"Ada", pexa::Role::Admin, pexa::device_public_key(), {}, {}, {}, {}, {}});
  for (int i = 1; i < entries; ++i)
    list.push_back({"Person " + std::to_string(i),
                    pexa::Role::Reader,
                    pexa::public_key_line(pexa::generate_key()),
                    {},
                    {},
                    {},
                    {},
                    {}});
  std::string text = pexa::signers_pretty(list);
  std::ofstream(root / pexa::kSignersFile, std::ios::binary) << text;
  sh(git + "add -A");
  sh(git + "commit -qm 'Set up signer Ada'");
  const pexa::OpenedRepository opened(git::discover_repository(root));
  const pexa::DeviceKey key = pexa::device_key();
  for (int c = 0; c < changes; ++c) {
    list[1 + (c * 997) % (entries - 1)].role = pexa::Role::Approver;
    text = pexa::signers_pretty(list);
    NextTree next = tip_with(opened.handle(), {{pexa::kSignersFile, text}});
    pexa::write_signed_commit(opened, "refs/heads/main", git::tree_id(next.tree.get()),
                              {git::commit_id(next.tip.get())}, "Set a signer's role", "Ada", key);
  }
  sh(git + "reset -q --hard");
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int commits = argc > 2 ? std::atoi(argv[2]) : 1000;
  const int pairs = argc > 3 ? std::atoi(argv[3]) : 15;
  const int releases = argc > 4 ? std::atoi(argv[4]) : 3000;
  const int long_commits = argc > 5 ? std::atoi(argv[5]) : 100000;
  const int other_tags = argc > 6 ? std::atoi(argv[6]) : 50000;
  const fs::path work = fs::temp_directory_path() / ("pexa-believed-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  pexa::set_credential_store(pexa::make_memory_credential_store());

  // A 10,000-entry trust list with five signed changes: the first list_signers after a start
  // judges each change, against parsing the list once per change.
  if (!std::getenv("PEXA_BENCH_SKIP_LARGE_LIST")) {
    constexpr int kEntries = 10000, kChanges = 5;
    const fs::path root = work / "large-list";
    const std::string text = large_list(root, kEntries, kChanges);
    const pexa::OpenedRepository repo(root);
    std::vector<double> first_s, parse_s;
    for (int i = 0; i < std::max(3, pairs / 3); ++i) {
      pexa::believed::clear_cache();
      first_s.push_back(seconds([&] {
        if (pexa::list_signers(repo).size() != static_cast<std::size_t>(kEntries))
          throw std::runtime_error("the large list is not believed");
      }));
      parse_s.push_back(seconds([&] {
        for (int c = 0; c < kChanges; ++c) (void)pexa::signers_from_text(text);
      }));
    }
    std::printf(
        "%d-entry trust list, %d signed changes: first list_signers after a start %.3f ms; parsing the "
        "list %d times %.3f ms (%.2fx)\n",
        kEntries, kChanges, median(first_s) * 1e3, kChanges, median(parse_s) * 1e3,
        median(first_s) / median(parse_s));
    std::fflush(stdout);
    if (std::getenv("PEXA_BENCH_LARGE_LIST_ONLY")) {
      fs::remove_all(work);
      return 0;
    }
  }

  const Company many = make(work / "many", documents, commits);
  const Company one = make(work / "one", documents, 0);
  const Company history = make(work / "history", documents, 10, releases);

  const pexa::OpenedRepository many_repo(many.root);
  const git_oid many_tagged = tagged_commit(many_repo.handle(), many);
  std::vector<double> many_s, one_s, first_s, lookups_s;
  for (int i = 0; i < pairs; ++i) {
    pexa::believed::clear_cache();
    first_s.push_back(seconds([&] { pexa::bench::verify_file(many.doc); }));
    many_s.push_back(seconds([&] { pexa::bench::verify_file(many.doc); }));
    one_s.push_back(seconds([&] { pexa::bench::verify_file(one.doc); }));
    lookups_s.push_back(seconds([&] { believed_lookups(many_repo, many_tagged); }));
  }
  const double m = median(many_s), o = median(one_s), f = median(first_s), l = median(lookups_s);
  std::printf("documents %d, governance commits %d, pairs %d\n", documents, commits, pairs);
  std::printf("verify_document, %d governance commits: %.3f ms\n", commits, m * 1e3);
  std::printf("verify_document, 1 governance commit:   %.3f ms\n", o * 1e3);
  std::printf("ratio: %.3f\n", m / o);
  std::printf("first verification after a new tip (history walked): %.3f ms\n", f * 1e3);
  // A verification without the believed state saves these lookups (and reads two files of the
  // released tree instead, which the ratio leaves out, so it is an upper bound).
  std::printf("believed lookups of one verification (cached): %.3f ms\n", l * 1e3);
  std::printf("ratio to verify_document without the believed state: at most %.3f\n",
              m / std::max(m - l, 1e-9));

  // A release tag for each of `other_tags` other documents, packed as a clone holds them: one
  // document's verification reads its own tags only.
  sh("git -C '" + one.root.string() + "' pack-refs --all");
  const fs::path packed_refs = one.root / ".git" / "packed-refs";
  const std::string before_tags = [&] {
    std::ifstream in(packed_refs, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  {
    git::Repository one_repo = git::discover_repository(one.root);
    git_object* raw = nullptr;
    git::check(
        git_revparse_single(&raw, one_repo.get(), ("refs/tags/release/" + one.doc_id + "/1.0").c_str()),
        "tag");
    git::Object tag(raw);
    const std::string target = git::oid_hex(*git_object_id(tag.get()));
    const std::string peeled = git::oid_hex(tagged_commit(one_repo.get(), one));
    std::map<std::string, std::string> lines;
    std::istringstream in(before_tags);
    std::string line, last;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      if (line[0] == '^') {
        lines[last] += line + "\n";
      } else {
        last = line.substr(41);
        lines[last] = line + "\n";
      }
    }
    for (int i = 0; i < other_tags; ++i) {
      char name[64];
      std::snprintf(name, sizeof name, "refs/tags/release/DOC-%05d/1.0", i);
      lines[name] = target + " " + name + "\n^" + peeled + "\n";
    }
    std::string text = "# pack-refs with: peeled fully-peeled sorted \n";
    for (const auto& [name, entry] : lines) text += entry;
    std::ofstream(packed_refs, std::ios::binary) << text;
  }
  pexa::bench::verify_file(one.doc);
  std::vector<double> tags_s;
  for (int i = 0; i < pairs; ++i) tags_s.push_back(seconds([&] { pexa::bench::verify_file(one.doc); }));
  std::printf("verify_document beside %d other documents' release tags (warm): %.3f ms\n", other_tags,
              median(tags_s) * 1e3);

  // The long history: the first walk of a run with nothing kept (neither the trees nor the walk),
  // and with what a run before kept.
  const fs::path kept = history.root / ".git" / "pexa-governance-trees";
  std::vector<double> cold_s, warm_s;
  for (int i = 0; i < std::max(3, pairs / 3); ++i) {
    pexa::believed::clear_cache();
    fs::remove(kept);
    fs::remove(kept.parent_path() / "pexa-believed-walk");
    cold_s.push_back(seconds([&] { pexa::bench::verify_file(history.doc); }));
    pexa::believed::clear_cache();
    warm_s.push_back(seconds([&] { pexa::bench::verify_file(history.doc); }));
  }
  std::printf(
      "%d release commits, first verification of a run: nothing kept %.3f ms, kept by a run before "
      "%.3f ms\n",
      releases, median(cold_s) * 1e3, median(warm_s) * 1e3);

  // The first verification after a fresh clone, whose objects came in one pack, against what git
  // log costs over the two governance files on the same history, signatures checked.
  const fs::path clone = work / "history-clone";
  sh("git clone -q --no-local '" + history.root.string() + "' '" + clone.string() + "'");
  const fs::path clone_doc = clone / fs::relative(history.doc, history.root);
  const fs::path allowed = work / "allowed-signers";
  std::ofstream(allowed, std::ios::binary) << "* " << pexa::device_public_key() << "\n";
  const std::string log = "git -C '" + clone.string() + "' -c gpg.ssh.allowedSignersFile='" +
                          allowed.string() +
                          "' log --show-signature -- .pexa-signers.json .pexa-company.json >/dev/null 2>&1";
  std::vector<double> log_s, clone_s;
  for (int i = 0; i < std::max(3, pairs / 3); ++i) {
    log_s.push_back(seconds([&] { sh(log); }));
    pexa::believed::clear_cache();
    fs::remove(clone / ".git" / "pexa-governance-trees");
    fs::remove(clone / ".git" / "pexa-trust-root");
    fs::remove(clone / ".git" / "pexa-believed-walk");
    clone_s.push_back(seconds([&] {
      if (pexa::bench::verify_file(clone_doc).status != pexa::VerificationStatus::Verified)
        throw std::runtime_error("the release does not verify in the clone");
    }));
  }
  std::printf(
      "%d release commits, first verification after a fresh clone %.3f ms; git log --show-signature "
      "over the two files %.3f ms (%.2fx)\n",
      releases, median(clone_s) * 1e3, median(log_s) * 1e3, median(clone_s) / median(log_s));

  // The long history: git's own count against the believed walk, with nothing kept and with the
  // trees a run before kept.
  const fs::path long_root = long_history(work / "long", long_commits);
  const pexa::OpenedRepository long_repo(long_root);
  const fs::path long_kept = long_root / ".git" / "pexa-governance-trees";
  std::vector<double> count_s, long_cold_s, long_warm_s;
  for (int i = 0; i < 3; ++i) {
    count_s.push_back(
        seconds([&] { sh("git -C '" + long_root.string() + "' rev-list --count main >/dev/null"); }));
    pexa::believed::clear_cache();
    fs::remove(long_kept);
    fs::remove(long_kept.parent_path() / "pexa-believed-walk");
    long_cold_s.push_back(seconds([&] { pexa::believed::released_state(long_repo); }));
    pexa::believed::clear_cache();
    long_warm_s.push_back(seconds([&] { pexa::believed::released_state(long_repo); }));
  }
  const double count_m = median(count_s);
  std::printf(
      "%d commits: git rev-list --count %.3f ms; believed walk, nothing kept %.3f ms (%.2fx), "
      "kept by a run before %.3f ms (%.2fx)\n",
      long_commits, count_m * 1e3, median(long_cold_s) * 1e3, median(long_cold_s) / count_m,
      median(long_warm_s) * 1e3, median(long_warm_s) / count_m);
  fs::remove_all(work);
  return 0;
}
