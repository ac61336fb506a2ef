// What a clone, a fetch or a folder transfer takes in: every object new to this clone is read from
// its raw bytes and held to the checks `git fsck --strict` makes (tree names and modes, order and
// duplicates, the header lines of commits and tags), and no object is taken that is larger than a
// document or asset may be. A reference whose new objects include one that fails is refused as a
// whole; the others still move. Blobs are judged from their headers only, never read whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "version_control/libgit2.h"

namespace pexa::remote_detail {

// No object larger than a document file or an asset may be is taken in.
inline constexpr std::uint64_t kMaxIncomingObjectBytes = IMPORT_MAX_BYTES;

// Why one object fails. `check` is one of the names below; `entry` the tree entry's name when the
// check is about one (bytes as they stand).
struct ObjectFault {
  std::string check;
  std::string entry;
};
// Tree checks: "bad_tree", "empty_name", "full_pathname", "has_dot", "has_dotdot", "has_dotgit",
// "gitmodules", "null_sha1", "bad_filemode", "zero_padded_filemode", "duplicate_entries",
// "tree_not_sorted". Commit checks: "nul_in_header", "unterminated_header", "missing_tree",
// "bad_tree_sha1", "bad_parent_sha1", "missing_author", "multiple_authors", "missing_committer",
// "missing_name_before_email", "bad_name", "missing_email", "missing_space_before_email",
// "bad_email", "missing_space_before_date", "zero_padded_date", "bad_date", "bad_date_overflow",
// "bad_timezone", "nul_in_commit". Tag checks: those of the header and the idents above,
// "missing_object", "bad_object_sha1", "missing_type_entry", "bad_type", "missing_tag_entry",
// "bad_tag_name", "missing_tagger_entry", "extra_header_entry". Other types: "bad_type".
std::optional<ObjectFault> check_object(git_object_t type, std::string_view raw);

// A line feed-separated attributes file whose lines git refuses to parse.
bool attributes_line_too_long(std::string_view text);

// A reference the intake refused, with the first failing object found among its new objects.
struct IncomingRefusal {
  std::string ref;   // the local name it would have moved ("refs/remotes/origin/main")
  git_oid tip{};     // what it would have moved onto
  git_oid commit{};  // the nearest commit above the failing object (the tip when there is none)
  git_oid object{};
  std::string check;                  // a check of check_object, "type_mismatch" or "too_large"
  std::optional<std::uint64_t> size;  // with "too_large"
  std::string entry;                  // the tree entry the check failed on, when one
  std::string author;                 // the author name of `commit`, when it reads
};

struct IntakeVerdict {
  std::vector<IncomingRefusal> refused;  // in the order of the reference names
  std::vector<git_oid> accepted_new;     // the new objects judged clean, with all they reach
  std::size_t failing = 0;               // failing objects seen, refused references' or not
};

// Judges the references `refs` (local name → target) would move onto. Objects are read from
// `source`; `is_new` tells an object this clone lacks (only those are judged; a walk stops at one
// it holds). An object `source` cannot read is passed over here: the connectivity check answers it.
IntakeVerdict judge_incoming(git_odb* source, const std::function<bool(const git_oid&)>& is_new,
                             const std::map<std::string, git_oid>& refs);

// The pack files of a repository's object folder at one moment, to tell those a receive adds.
std::vector<std::filesystem::path> pack_folder_files(git_repository* repo);

// What one receive over the network (a fetch or a clone) added to the object store: the checks
// run on the objects it brought, and, when anything fails or is left over, the store keeps only
// what the accepted references reach. Until keep() runs, the destructor removes every file the
// receive added, so nothing of a refused or damaged receive stays in the object folder.
class Receipt {
 public:
  explicit Receipt(git_repository* repo);
  ~Receipt();
  Receipt(const Receipt&) = delete;
  Receipt& operator=(const Receipt&) = delete;

  // Judges what `refs` would move onto among the objects received since construction.
  IntakeVerdict judge(const std::map<std::string, git_oid>& refs);
  // Keeps what the receive brought, re-packed to `verdict.accepted_new` when anything failed or
  // was not judged clean.
  void keep(const IntakeVerdict& verdict);
  // Keeps what the receive brought as it is: it holds only what accepted references reach.
  void keep_whole() { kept_ = true; }

 private:
  std::vector<std::filesystem::path> received() const;
  git_repository* repo_;
  std::vector<std::filesystem::path> before_;
  bool kept_ = false;
};

// The references of `refs` not named in `verdict`.
std::map<std::string, git_oid> accepted_refs(const std::map<std::string, git_oid>& refs,
                                             const IntakeVerdict& verdict);

}  // namespace pexa::remote_detail
