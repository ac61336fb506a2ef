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

#ifdef PEXA_TEST_BUILD
// Called with every reference name the reader above reads, packed or loose.
void set_reference_read_hook_for_tests(std::function<void(std::string_view name)> hook);
#endif

}  // namespace pexa::git
