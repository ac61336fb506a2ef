#include "version_control/pack_prefix.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/git_fixture.h"
#include "version_control/libgit2.h"
#include "version_control/objects.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using test::git;

// A company whose root tree of a few hundred entries changed in forty commits, so that a repack
// stores its versions as delta chains.
class PackedTrees : public ::testing::Test {
 protected:
  void SetUp() override {
    std::map<std::string, std::string> files = {{".pexa-company.json", "{}"}, {".pexa-signers.json", "[]"}};
    for (int i = 0; i < 400; ++i)
      files["DOC-" + std::to_string(1000 + i) + ".md"] = "document " + std::to_string(i);
    repo_ = test::make_repo_with_files(tmp_ / "company", files);
    for (int i = 0; i < 40; ++i) {
      std::map<std::string, std::string> change = {{"DOC-" + std::to_string(1000 + i * 9) + ".md", "v2"}};
      if (i % 10 == 0) change[".pexa-signers.json"] = "[" + std::to_string(i) + "]";
      test::commit_files(repo_, change);
    }
    std::istringstream trees(git(repo_, "log --format=%T"));
    for (std::string line; std::getline(trees, line);) trees_.push_back(line);
  }

  // The whole object as libgit2 reads it.
  std::string full(git_repository* repo, const std::string& hex) {
    git_odb* odb = nullptr;
    git_odb_object* object = nullptr;
    EXPECT_EQ(git_repository_odb(&odb, repo), 0);
    const git_oid id = *git::parse_id(hex);
    EXPECT_EQ(git_odb_read(&object, odb, &id), 0) << hex;
    std::string bytes(static_cast<const char*>(git_odb_object_data(object)), git_odb_object_size(object));
    git_odb_object_free(object);
    git_odb_free(odb);
    return bytes;
  }

  fs::path pack_file(const char* extension) {
    for (const auto& e : fs::directory_iterator(repo_ / ".git/objects/pack"))
      if (e.path().extension() == extension) return e.path();
    return {};
  }

  // The deepest delta chain of a tree in the pack, as git reports it.
  int deepest_tree_chain() {
    std::istringstream lines(git(repo_, "verify-pack -v " + test::sh_quote(pack_file(".idx").string())));
    int deepest = 0;
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::vector<std::string> f;
      for (std::string w; fields >> w;) f.push_back(w);
      if (f.size() == 7 && f[1] == "tree") deepest = std::max(deepest, std::stoi(f[5]));
    }
    return deepest;
  }

  test::TempDir tmp_;
  fs::path repo_;
  std::vector<std::string> trees_;
};

// Every version of the tree, read in the order a walk reads them, agrees with libgit2's whole read
// for prefixes of any size, with offset deltas and with reference deltas; an object of another
// type or one kept loose gives nothing.
TEST_F(PackedTrees, PrefixesAgreeWithTheWholeObject) {
  for (const char* repack :
       {"repack -adfq --depth=50", "-c repack.useDeltaBaseOffset=false repack -adfq --depth=50"}) {
    SCOPED_TRACE(repack);
    git(repo_, repack);
    ASSERT_GE(deepest_tree_chain(), 10);
    git::Repository repo = git::discover_repository(repo_);
    git::PackPrefixReader reader(repo.get());
    for (std::size_t want : {std::size_t{0}, std::size_t{1}, std::size_t{37}, std::size_t{4096},
                             std::size_t{9000}, std::size_t{1} << 20}) {
      for (auto tree = trees_.rbegin(); tree != trees_.rend(); ++tree) {
        const std::string whole = full(repo.get(), *tree);
        const std::optional<git::PackPrefixReader::Prefix> got =
            reader.read(*git::parse_id(*tree), git::ObjectKind::Tree, want);
        ASSERT_TRUE(got) << *tree << " " << want;
        EXPECT_EQ(got->bytes, whole.substr(0, want)) << *tree << " " << want;
        EXPECT_EQ(got->whole, want >= whole.size());
      }
    }
    const std::string blob = git(repo_, "rev-parse HEAD:.pexa-signers.json");
    EXPECT_FALSE(reader.read(*git::parse_id(blob), git::ObjectKind::Tree, 64));
    const std::optional<git::PackPrefixReader::Prefix> as_blob =
        reader.read(*git::parse_id(blob), git::ObjectKind::Blob, 64);
    ASSERT_TRUE(as_blob);
    EXPECT_EQ(as_blob->bytes, "[30]");
  }
  test::commit_files(repo_, {{"DOC-1001.md", "loose"}});
  git::Repository repo = git::discover_repository(repo_);
  git::PackPrefixReader reader(repo.get());
  EXPECT_FALSE(reader.read(*git::parse_id(git(repo_, "rev-parse HEAD^{tree}")), git::ObjectKind::Tree, 64));
}

// A pack damaged after it arrived gives nothing for what the damage reaches, whatever its offsets
// and sizes say, and the trees it leaves intact still read.
TEST_F(PackedTrees, DamagedPacksGiveNothing) {
  git(repo_, "repack -adfq --depth=50");
  const std::string newest = trees_.front(), oldest = trees_.back();
  const fs::path idx = pack_file(".idx"), pack = pack_file(".pack");
  // Where the index keeps the oldest tree's offset, and where that entry's compressed data starts.
  std::istringstream listing(git(repo_, "show-index < " + test::sh_quote(idx.string())));
  std::size_t position = 0, count = 0;
  std::uint64_t offset = 0;
  for (std::string line; std::getline(listing, line); ++count) {
    std::istringstream fields(line);
    std::uint64_t at = 0;
    std::string id;
    fields >> at >> id;
    if (id == oldest) position = count, offset = at;
  }
  const std::string original = test::read_file(pack);
  std::size_t data = offset;
  unsigned char c = static_cast<unsigned char>(original[data++]);
  const int type = (c >> 4) & 7;
  while (c & 0x80) c = static_cast<unsigned char>(original[data++]);
  ASSERT_EQ(type, 6) << "the oldest tree is an offset delta";
  do c = static_cast<unsigned char>(original[data++]);
  while (c & 0x80);
  const std::size_t offset_slot = 8 + 256 * 4 + count * 24 + position * 4;

  struct Damage {
    const char* what;
    fs::path file;
    std::size_t at;
    std::string bytes;  // written at `at`; empty: the file is cut there
    bool newest_reads;
  } damages[] = {
      {"the pack cut in half", pack, original.size() / 2, "", false},
      {"an offset past the pack's end", idx, offset_slot, std::string("\x7f\xff\xff\xf0", 4), true},
      {"a delta's data not zlib", pack, data, std::string(4, '\xff'), true},
      {"an entry's size running on", pack, offset, std::string(12, '\xff'), true},
  };
  const std::string index_bytes = test::read_file(idx);
  for (const Damage& d : damages) {
    SCOPED_TRACE(d.what);
    std::string bytes = d.file == pack ? original : index_bytes;
    if (d.bytes.empty())
      bytes.resize(d.at);
    else
      bytes.replace(d.at, d.bytes.size(), d.bytes);
    fs::permissions(d.file, fs::perms::owner_write, fs::perm_options::add);
    test::write_file(d.file, bytes);
    {
      git::Repository repo = git::discover_repository(repo_);
      git::PackPrefixReader reader(repo.get());
      EXPECT_FALSE(reader.read(*git::parse_id(oldest), git::ObjectKind::Tree, 4096));
      EXPECT_EQ(reader.read(*git::parse_id(newest), git::ObjectKind::Tree, 4096).has_value(), d.newest_reads);
    }
    test::write_file(d.file, d.file == pack ? original : index_bytes);
  }
}

}  // namespace
}  // namespace pexa

namespace pexa {
namespace {

// The raw bytes of `repo`'s tree `tree` with a second entry of `name` naming `blob`, right after the
// first or at the end.
std::string tree_with_second(const fs::path& repo, const std::string& tree, const std::string& name,
                             const std::string& blob, bool at_end) {
  std::string bytes;
  auto record = [&](const std::string& mode, const std::string& entry, const std::string& hex) {
    bytes += (mode == "040000" ? "40000" : mode) + " " + entry + '\0';
    for (std::size_t i = 0; i < hex.size(); i += 2)
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  };
  std::istringstream lines(test::git(repo, "ls-tree " + tree));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t tab = line.find('\t');
    std::istringstream head(line.substr(0, tab));
    std::string mode, type, id;
    head >> mode >> type >> id;
    record(mode, line.substr(tab + 1), id);
    if (!at_end && line.substr(tab + 1) == name) record("100644", name, blob);
  }
  if (at_end) record("100644", name, blob);
  return bytes;
}

}  // namespace

// A root tree naming a governance file twice is seen as such, loose and packed, the second entry
// right after the first (as a hand-made tree puts it) or, in a tree read whole, anywhere; a tree
// naming it once is not.
TEST_F(PackedTrees, AGovernanceFileNamedTwiceIsSeen) {
  test::write_file(tmp_ / "forged", "[\"forged\"]");
  const std::string forged = test::git(repo_, "hash-object -w " + test::sh_quote((tmp_ / "forged").string()));
  struct Case {
    const char* what;
    bool at_end;
    bool repeated;
  };
  std::vector<std::pair<std::string, Case>> commits;
  for (const Case& c : {Case{"right after", false, true}, Case{"at the end", true, true}}) {
    test::write_file(tmp_ / "tree",
                     tree_with_second(repo_, "HEAD^{tree}", ".pexa-signers.json", forged, c.at_end));
    const std::string tree =
        test::git(repo_, "hash-object -t tree --literally -w " + test::sh_quote((tmp_ / "tree").string()));
    commits.emplace_back(test::git(repo_, "commit-tree " + tree + " -p HEAD -m Twice"), c);
  }
  commits.emplace_back(test::git(repo_, "rev-parse HEAD"), Case{"once", false, false});
  for (const bool packed : {false, true}) {
    if (packed) test::git(repo_, "repack -adfq --depth=50");
    git::Repository repo = git::discover_repository(repo_);
    git::PackPrefixReader reader(repo.get());
    for (const auto& [id, c] : commits) {
      SCOPED_TRACE(std::string(c.what) + (packed ? ", packed" : ", loose"));
      // What lies past a packed tree's first bytes is not read: a repeat there, in a tree out of
      // git's order, is what the object checks of a fetch refuse.
      if (packed && c.at_end) continue;
      git_commit* raw = nullptr;
      const git_oid oid = *git::parse_id(id);
      ASSERT_EQ(git_commit_lookup(&raw, repo.get(), &oid), 0);
      git::Commit commit(raw);
      for (git::PackPrefixReader* packs : {static_cast<git::PackPrefixReader*>(nullptr), &reader}) {
        const std::vector<git::RootEntry> got =
            git::root_entries(commit.get(), {".pexa-signers.json", ".pexa-company.json"}, "read", packs);
        EXPECT_EQ(got[0].repeated, c.repeated);
        EXPECT_EQ(git::oid_hex(*got[0].blob), test::git(repo_, "rev-parse HEAD:.pexa-signers.json"));
        EXPECT_FALSE(got[1].repeated);
        EXPECT_TRUE(got[1].blob);
      }
    }
  }
}

}  // namespace pexa
