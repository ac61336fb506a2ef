// The references below one folder of refs/ (one document's release tags), read without the whole
// packed-refs file: libgit2 parses all of it to answer any listing, which in a company with a
// release per document costs more than the verification that asks.
#pragma once

#include <git2/oid.h>
#include <git2/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pexa::git {

struct DirectReference {
  std::string name;  // the full name, "refs/tags/release/POL-001/1.0"
  git_oid target;
};

// The references whose full name begins with `folder` (ending in "/"), in the order libgit2's
// iterator over "<folder>*" gives them: the loose files in the folder by name, then the packed ones
// by name, a packed one shadowed by a loose one of its name left out. The packed ones come from the
// folder's range of a packed-refs file that declares itself sorted, found by binary search as git
// finds a reference. nullopt where only libgit2's own walk gives the right answer: a packed-refs
// file that is not sorted or whose range (or last line) is malformed, a loose file that is not a
// plain object id, a subfolder, or a folder with characters that a glob reads specially.
// `window`: how much of packed-refs each step of the search reads either side of its middle (a
// record longer than that is left to libgit2 too).
std::optional<std::vector<DirectReference>> references_in_folder(const std::filesystem::path& common_dir,
                                                                 std::string_view folder,
                                                                 std::uint64_t window = 2048);

// Whether the repository's settings let loose names be read as the reader above reads them (not
// under the settings with which libgit2 orders or spells loose names differently).
bool loose_names_plain(git_repository* repo);

// The same for the repository's references: nullopt too where loose_names_plain is false.
// `plain`: what loose_names_plain answered, when the caller asked it once for many folders.
std::optional<std::vector<DirectReference>> references_in_folder_of(git_repository* repo,
                                                                    const std::string& folder,
                                                                    std::optional<bool> plain = {});

// One branch, tag or remote branch (a full name below refs/heads/, refs/tags/ or refs/remotes/) as
// git_reference_lookup would find it, without the whole packed-refs file where the name has no
// loose file: its record is found in its own range of the file as references_in_folder finds a
// folder's.
struct PackedLookup {
  // Libgit2: a loose file (or anything else) stands at the name's path, or the file is not one
  // the reader trusts: only libgit2's own lookup gives the right answer. Missing: neither a loose
  // file nor a record. Packed: the record's target.
  enum class Kind { Libgit2, Missing, Packed };
  Kind kind = Kind::Libgit2;
  git_oid target{};
};
PackedLookup packed_reference(git_repository* repo, const std::string& name, std::uint64_t window = 2048);

#ifdef PEXA_TEST_BUILD
// Called with every reference name the reader above reads, packed or loose.
void set_reference_read_hook_for_tests(std::function<void(std::string_view name)> hook);
#endif

}  // namespace pexa::git
