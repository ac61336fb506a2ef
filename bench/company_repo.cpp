/*
 * Builds reproducible Git repositories of made-up documents and verifies single files from them.
 * company_repo returns a finished folder or has write_company_repo fill a new one:
 * company_documents supplies the texts, they are written beside two JSON files, and commit_all
 * then records everything at once. One random generator, seeded from the document count, runs
 * through all documents in turn, so each draw shapes what follows. Adding, dropping or moving a
 * draw, or resizing a word table, therefore changes the generated texts.
 */
#include "company_repo.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "store/document.h"
#include "store/document_file.h"
#include "version_control/git.h"
#include "version_control/libgit2.h"
#include "version_control/opened_repository.h"

namespace pexa::bench {
namespace {

namespace fs = std::filesystem;

const char* const kTypes[] = {"POL", "PRO", "SPEC", "REC"};
// Each entry starts with a lowercase ASCII letter, which head relies on when it capitalises a
// title.
const char* const kWords[] = {"quality",    "process",       "customer",   "supplier", "record",
                              "review",     "audit",         "risk",       "control",  "product",
                              "service",    "objective",     "measure",    "document", "training",
                              "competence", "nonconformity", "corrective", "action",   "improvement"};
const char* const kPeople[] = {"Anna Berg", "Jonas Keller", "Mia Rossi", "Luca Meier", "Sofia Laurent"};
const char* const kClauses[] = {"4.1", "4.4", "5.2",   "6.1", "7.1.5", "7.2",
                                "7.5", "8.4", "8.5.1", "9.2", "10.2"};

// Joins n random words with single spaces; repeats can occur. With n of 0 the result is empty, so
// a caller that touches the first character must ask for at least one word.
std::string words(std::mt19937& rng, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += ' ';
    out += kWords[rng() % std::size(kWords)];
  }
  return out;
}

std::string date(std::mt19937& rng) {
  char buf[16];
  // Years run from 2020 to 2025, and days stop at 28 so that the date exists in every month. The
  // values 23, 1 and 10 give "2023-01-10".
  std::snprintf(buf, sizeof buf, "20%02u-%02u-%02u", static_cast<unsigned>(20 + rng() % 6),
                static_cast<unsigned>(1 + rng() % 12), static_cast<unsigned>(1 + rng() % 28));
  return buf;
}

DocumentMeta head(std::mt19937& rng, const std::string& id, const std::string& type) {
  DocumentMeta m;
  m.doc_id = id;
  std::string title = words(rng, 3 + rng() % 4);
  // Subtracting 32 turns a lowercase ASCII letter into its capital, 'q' (113) into 'Q' (81). The
  // title has three to six words, so its first character exists.
  title[0] = static_cast<char>(title[0] - 32);
  m.title = title;
  m.version = std::to_string(1 + rng() % 3) + "." + std::to_string(rng() % 12);
  m.status = (rng() % 10 == 0) ? DocStatus::Retired : DocStatus::Released;
  m.author = kPeople[rng() % std::size(kPeople)];
  m.created = date(rng);
  m.reviewed_by = kPeople[rng() % std::size(kPeople)];
  m.reviewed_at = date(rng);
  m.approved_by = kPeople[rng() % std::size(kPeople)];
  m.approved_at = date(rng);
  if (rng() % 3 == 0)
    m.also_approved_by = {std::string(kPeople[rng() % std::size(kPeople)]) + " (" + date(rng) + ")"};
  m.next_review = date(rng);
  // The count of one to three is drawn once, before the clauses themselves; the same clause may be
  // drawn twice.
  for (unsigned i = 0, n = 1 + rng() % 3; i < n; ++i)
    m.addresses.push_back(kClauses[rng() % std::size(kClauses)]);
  m.process = words(rng, 2);
  if (type == "REC") {
    m.relates_to = {"PRO-" + std::to_string(100 + rng() % 900)};
    m.audit_scope = words(rng, 2);
    m.audit_date = date(rng);
    m.auditor = kPeople[rng() % std::size(kPeople)];
  }
  if (rng() % 4 == 0) m.change_note = "Updated " + words(rng, 4) + ".";
  return m;
}

// A body of 1–3 KB: headings, paragraphs, a list, sometimes a table, a guidance quote and a link.
std::string body(std::mt19937& rng) {
  // The target lies between 1024 and 3071 bytes. It is tested only before a block is added, so the
  // last block is always whole and the text may end somewhat above the target.
  size_t target = 1024 + rng() % 2048;
  std::string out = "\n# " + words(rng, 4) + "\n\n";
  int section = 1;
  while (out.size() < target) {
    switch (rng() % 5) {
      case 0:
        out += "## " + std::to_string(section++) + ". " + words(rng, 3) + "\n\n";
        break;
      case 1:
        for (int i = 0; i < 3; ++i) out += "- " + words(rng, 5 + rng() % 6) + "\n";
        out += "\n";
        break;
      case 2:
        out += "| Step | Owner | Record |\n|---|---|---|\n";
        for (int i = 0; i < 3; ++i)
          out += "| " + words(rng, 2) + " | " + kPeople[rng() % std::size(kPeople)] + " | " + words(rng, 1) +
                 " |\n";
        out += "\n";
        break;
      case 3:
        out += "> " + words(rng, 12) + " (see [PRO-" + std::to_string(100 + rng() % 900) + "](PRO-" +
               std::to_string(100 + rng() % 900) + ")).\n\n";
        break;
      default:
        out += words(rng, 30 + rng() % 30) + ".\n\n";
    }
  }
  return out;
}

// Binary mode keeps line ends as they are on every platform, so the committed bytes match the
// generated text. Empty text still creates the file, which the marker in company_repo depends on.
void write(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

// Stages the whole work tree and makes the first commit. It has no parents, so HEAD's branch must
// not have a commit yet. The index is also written to disk so that it agrees with the commit, and
// the fixed signature time keeps the commit id the same for the same files.
void commit_all(const fs::path& root) {
  git::Repository repo = git::open(root.string());
  git_index* index_raw = nullptr;
  git::check(git_repository_index(&index_raw, repo.get()), "index");
  git::Index index(index_raw);
  git::check(git_index_add_all(index.get(), nullptr, 0, nullptr, nullptr), "add");
  git::check(git_index_write(index.get()), "write index");
  git_oid tree_id, commit_id;
  git::check(git_index_write_tree(&tree_id, index.get()), "write tree");
  git_tree* tree_raw = nullptr;
  git::check(git_tree_lookup(&tree_raw, repo.get(), &tree_id), "tree");
  git::Tree tree(tree_raw);
  git_signature* sig_raw = nullptr;
  git::check(git_signature_new(&sig_raw, "Bench", "bench@example.com", 1700000000, 0), "signature");
  git::Signature sig(sig_raw);
  git::check(git_commit_create(&commit_id, repo.get(), "HEAD", sig.get(), sig.get(), nullptr,
                               "Generated company\n", tree.get(), 0, nullptr),
             "commit");
}

}  // namespace

std::vector<std::pair<std::string, std::string>> company_documents(int documents) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(static_cast<size_t>(documents));
  std::mt19937 rng(20240101u + static_cast<unsigned>(documents));
  for (int i = 0; i < documents; ++i) {
    std::string type = kTypes[i % std::size(kTypes)];
    char id[32];
    // Types take turns and the number rises after each full round of four: i = 5 gives "PRO" and 1
    // + 5 / 4 = 2, so "PRO-002".
    std::snprintf(id, sizeof id, "%s-%03d", type.c_str(), 1 + i / static_cast<int>(std::size(kTypes)));
    // The same expression as always, so the generated texts stay the same.
    out.emplace_back(std::string(id) + ".md", meta_to_head(head(rng, id, type)) + body(rng));
  }
  return out;
}

void write_company_repo(const fs::path& root, int documents) {
  fs::create_directories(root);
  git::init();
  git_repository* raw = nullptr;
  git_repository_init_options opts;
  git_repository_init_options_init(&opts, GIT_REPOSITORY_INIT_OPTIONS_VERSION);
  // Naming the branch here keeps it independent of the user's Git configuration.
  opts.initial_head = "main";
  git::check(git_repository_init_ext(&raw, root.c_str(), &opts), "init");
  // Releases the handle at once, because commit_all opens the repository itself.
  git::Repository(raw).reset();

  for (const auto& [name, text] : company_documents(documents)) write(root / name, text);
  write(root / ".pexa-signers.json", "[]");
  write(root / ".pexa-company.json", "{\n  \"schema\": 1,\n  \"name\": \"Bench Company\"\n}");
  commit_all(root);
}

fs::path company_repo(int documents, Storage storage) {
  fs::path root = fs::temp_directory_path() / ("pexa-bench-" + std::to_string(documents) +
                                               (storage == Storage::Packed ? "-packed" : "-loose"));
  // The marker is written last, after the commit and any repacking, so a folder without it is an
  // unfinished run and is rebuilt from nothing. Only its presence is tested: after a change to the
  // generator, old folders are still returned until someone deletes them.
  if (fs::exists(root / ".pexa-generated")) return root;
  fs::remove_all(root);
  write_company_repo(root, documents);
  if (storage == Storage::Packed) {
    // Repacking gathers the objects into one pack and drops the loose copies; prune then removes
    // unreachable ones. If either step fails, the exception comes before the marker is written.
    std::string cmd = "git -C '" + root.string() + "' repack -adq && git -C '" + root.string() + "' prune";
    if (std::system(cmd.c_str()) != 0) throw std::runtime_error("git repack failed");
  }
  write(root / ".pexa-generated", "");
  return root;
}

VerificationResult verify_file(const fs::path& doc) {
  DocumentFile file = read_document_file(doc);
  // A file without a document id gets a default result, and no repository is opened for it.
  if (!file.meta.doc_id) return VerificationResult{};
  return verify_document(OpenedRepository(doc), file);
}

}  // namespace pexa::bench
