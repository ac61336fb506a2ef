// Two reads of a large company repository against their least possible peer, each a median of
// paired runs (the two sides alternate, so a machine whose load drifts slows both alike):
// - verify_document of one release against one `ssh-keygen -Y verify` process on the same
//   record and signature;
// - the same verify_document and a core_version through the test bridge (pexa-test-bridge of this
//   build, one HTTP request each as the tests make them), so what the command path adds shows;
// - open_repository through the dispatcher, answer text included, against a single-thread libgit2
//   read of the same blobs, and through the test bridge against `git cat-file --batch` of the same
//   blobs (the ids listed beforehand, its output read through a pipe as the bridge's answer is).
// Usage: repository_bench [documents=10000] [pairs=15]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include "authoring/create.h"
#include "authoring/release.h"
#include "base/credential_store.h"
#include "bench_host.h"
#include "bench_support.h"
#include "bridge_client.h"
#include "commands/dispatcher.h"
#include "company_repo.h"
#include "platform/host.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "signing/verify.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

extern char** environ;

namespace {

using namespace pexa::bench;

namespace fs = std::filesystem;
namespace git = pexa::git;
using Clock = std::chrono::steady_clock;

struct RawWalk {
  size_t blobs = 0;
  size_t bytes = 0;
  git_repository* repo = nullptr;
};

int read_blob(const char*, const git_tree_entry* entry, void* payload) {
  auto* walk = static_cast<RawWalk*>(payload);
  if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return 0;
  std::string_view name = git_tree_entry_name(entry);
  if (name.size() < 3 || name.substr(name.size() - 3) != ".md") return 0;
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, walk->repo, git_tree_entry_id(entry)) == 0) {
    git::Blob blob(raw);
    walk->bytes += static_cast<size_t>(git_blob_rawsize(blob.get()));
    ++walk->blobs;
  }
  return 0;
}

// The least any reader of the released documents must do: open, walk the tip tree of "main" and
// read every Markdown blob, on one thread.
// The ids of the Markdown blobs of the tip tree of "main", one a line, as `git cat-file --batch`
// reads them.
std::string markdown_blob_ids(const fs::path& root) {
  git::Repository repo = git::discover_repository(root);
  git_object* tree_raw = nullptr;
  git::check(git_revparse_single(&tree_raw, repo.get(), "main^{tree}"), "tree");
  git::Object tree(tree_raw);
  std::string ids;
  auto add = [](const char*, const git_tree_entry* entry, void* payload) -> int {
    std::string_view name = git_tree_entry_name(entry);
    if (git_tree_entry_type(entry) != GIT_OBJECT_BLOB || name.size() < 3 ||
        name.substr(name.size() - 3) != ".md")
      return 0;
    *static_cast<std::string*>(payload) += git::oid_hex(*git_tree_entry_id(entry)) + "\n";
    return 0;
  };
  git::check(git_tree_walk(reinterpret_cast<git_tree*>(tree.get()), GIT_TREEWALK_PRE, add, &ids), "walk");
  return ids;
}

size_t raw_read(const fs::path& root) {
  git::Repository repo = git::discover_repository(root);
  git_object* tree_raw = nullptr;
  git::check(git_revparse_single(&tree_raw, repo.get(), "main^{tree}"), "tree");
  git::Object tree(tree_raw);
  RawWalk walk;
  walk.repo = repo.get();
  git::check(git_tree_walk(reinterpret_cast<git_tree*>(tree.get()), GIT_TREEWALK_PRE, read_blob, &walk),
             "walk");
  return walk.blobs;
}

void dispatch_verify(const pexa::cmd::Json& args) {
  std::promise<pexa::cmd::Reply> answer;
  pexa::cmd::invoke_handler("verify_document", pexa::cmd::Payload{args, false},
                            [&](pexa::cmd::Reply r) { answer.set_value(std::move(r)); });
  pexa::cmd::Reply reply = answer.get_future().get();
  if (reply.kind != pexa::cmd::Reply::Kind::Json)
    throw std::runtime_error("verify_document: " + reply.text());
  (void)pexa::cmd::wire_text(std::move(reply));
}

std::string open_repository_text(const fs::path& root) {
  std::promise<pexa::cmd::Reply> answer;
  pexa::cmd::Json args = {{"path", root.string()}};
  pexa::cmd::invoke_handler("open_repository", pexa::cmd::Payload{args, false},
                            [&](pexa::cmd::Reply r) { answer.set_value(std::move(r)); });
  pexa::cmd::Reply reply = answer.get_future().get();
  if (reply.kind != pexa::cmd::Reply::Kind::Json)
    throw std::runtime_error("open_repository: " + reply.text());
  return pexa::cmd::wire_text(std::move(reply));
}

}  // namespace

int main(int argc, char** argv) {
  const int documents = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int pairs = argc > 2 ? std::atoi(argv[2]) : 15;
  const fs::path work = fs::temp_directory_path() / ("pexa-repository-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  const fs::path root = work / "company";
  BenchHost host;
  host.config = work / "config";
  pexa::app::set_host(&host);
  pexa::set_credential_store(pexa::make_memory_credential_store());

  // A generated company whose one released document is ours, signed with this run's device key;
  // Ada is in the first trust list, which is believed as it stands.
  pexa::bench::write_company_repo(root, documents);
  pexa::Signer me;
  me.name = "Ada";
  me.role = pexa::Role::Approver;
  me.public_key = pexa::device_public_key();
  write_file(root / pexa::kSignersFile, pexa::signers_pretty({me}));
  sh("git -C '" + root.string() +
     "' -c user.name=Bench -c user.email=bench@example.com commit -qa --amend --no-edit");
  const auto created = pexa::create_document(pexa::RepositoryOnFirstUse(root), "POL", "Bench policy", "Ada",
                                             "2026-03-01", std::nullopt, std::nullopt, "en", std::nullopt);
  pexa::release_document(pexa::RepositoryOnFirstUse(root), created.path, "Ada", pexa::Role::Approver,
                         "2026-03-02", 1772409600, std::nullopt);
  if (pexa::bench::verify_file(created.path).status != pexa::VerificationStatus::Verified)
    throw std::runtime_error("the release does not verify");

  // The same record and signature for ssh-keygen, with the signer as its only allowed signer.
  auto release = pexa::release_tag_payload(root, created.doc_id);
  const std::string& message = release->message;
  const size_t cut = message.find('\n');
  write_file(work / "record", message.substr(0, cut));
  write_file(work / "record.sig", message.substr(cut + 1));
  write_file(work / "allowed", "ada " + me.public_key + "\n");
  const std::vector<std::string> keygen = {
      "ssh-keygen", "-Y", "verify",          "-f", (work / "allowed").string(),   "-I",
      "ada",        "-n", "pexa.release.v1", "-s", (work / "record.sig").string()};
  if (spawn_quietly(keygen, work / "record") != 0)
    throw std::runtime_error("ssh-keygen does not verify the record");

  write_file(work / "blob-ids", markdown_blob_ids(root));
  const std::vector<std::string> cat_file = {"git", "-C", root.string(), "cat-file", "--batch"};

  // The large answers of open_repository change how the bridge's allocator keeps memory, so they go
  // to a bridge of their own and the verification meets a bridge that did nothing else.
  const pexa::bench::Bridge bridge(work / "bridge-config");
  const pexa::bench::Bridge open_bridge(work / "open-bridge-config");
  const std::string open_body = pexa::cmd::Json{{"path", root.string()}}.dump();
  pexa::cmd::Json verify_args = pexa::cmd::Json::object();
  verify_args["path"] = fs::absolute(created.path).string();
  const std::string verify_body = verify_args.dump();
  std::vector<double> verify_s, keygen_s, open_s, raw_s, bridge_verify_s, bridge_version_s, dispatch_verify_s;
  std::vector<double> bridge_open_s, cat_file_s;
  size_t answer_bytes = 0, bridge_answer_bytes = 0, cat_file_bytes = 0;
  for (int i = 0; i < pairs + 1; ++i) {
    // The order turns each round, so no side always runs just after ssh-keygen's start-up.
    double v = 0, k = 0, bv = 0, bc = 0, dv = 0;
    const std::function<void()> steps[] = {
        [&] { v = seconds([&] { pexa::bench::verify_file(created.path); }); },
        [&] { k = seconds([&] { spawn_quietly(keygen, work / "record"); }); },
        [&] { bv = seconds([&] { bridge.call("verify_document", verify_body); }); },
        [&] { bc = seconds([&] { bridge.call("core_version", "{}"); }); },
        [&] { dv = seconds([&] { dispatch_verify(verify_args); }); },
    };
    for (int s = 0; s < 5; ++s) steps[(s + i) % 5]();
    double o = seconds([&] { answer_bytes = open_repository_text(root).size(); });
    double r = seconds([&] {
      if (raw_read(root) < static_cast<size_t>(documents)) throw std::runtime_error("raw read found too few");
    });
    double bo = 0, cf = 0;
    const std::function<void()> reads[] = {
        [&] {
          bo = seconds([&] { bridge_answer_bytes = open_bridge.call("open_repository", open_body).size(); });
        },
        [&] { cf = seconds([&] { cat_file_bytes = spawn_reading(cat_file, work / "blob-ids", true); }); },
    };
    for (int s = 0; s < 2; ++s) reads[(s + i) % 2]();
    if (i == 0) continue;  // warm-up
    verify_s.push_back(v);
    keygen_s.push_back(k);
    bridge_verify_s.push_back(bv);
    bridge_version_s.push_back(bc);
    dispatch_verify_s.push_back(dv);
    open_s.push_back(o);
    raw_s.push_back(r);
    bridge_open_s.push_back(bo);
    cat_file_s.push_back(cf);
  }
  const double mv = median(verify_s), mk = median(keygen_s), mo = median(open_s), mr = median(raw_s);
  std::printf("documents %d, %d pairs (medians)\n", documents, pairs);
  std::printf("verify_document      %8.2f ms   ssh-keygen -Y verify %8.2f ms   ratio %.2f (goal <= 0.5)\n",
              1000 * mv, 1000 * mk, mv / mk);
  const double mbv = median(bridge_verify_s), mbc = median(bridge_version_s);
  std::printf("verify_document through the test bridge %8.2f ms   ratio to ssh-keygen %.2f (goal <= 0.6)\n",
              1000 * mbv, mbv / mk);
  std::printf("core_version through the test bridge    %8.2f ms\n", 1000 * mbc);
  std::printf("verify_document through the dispatcher  %8.2f ms (in process)\n",
              1000 * median(dispatch_verify_s));
  std::printf(
      "open_repository      %8.2f ms   raw libgit2 read     %8.2f ms   ratio %.2f (goal <= 1.3)  answer %zu "
      "bytes\n",
      1000 * mo, 1000 * mr, mo / mr, answer_bytes);
  const double mbo = median(bridge_open_s), mcf = median(cat_file_s);
  std::printf(
      "open_repository through the test bridge %8.2f ms   git cat-file --batch %8.2f ms   ratio %.2f (goal "
      "<= 1.2)"
      "  answer %zu bytes, cat-file %zu bytes\n",
      1000 * mbo, 1000 * mcf, mbo / mcf, bridge_answer_bytes, cat_file_bytes);
  pexa::app::set_host(nullptr);
  fs::remove_all(work);
  return 0;
}
