// The fetch from the company remote and the transfers to a folder remote, in the value types the
// synchronisation above version_control holds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "version_control/handles.h"
#include "version_control/remote.h"

namespace pexa::remote_detail {

// A local release tag the remote names with another object; the local one stays.
struct KeptTag {
  std::string name;  // full name, "refs/tags/release/POL-001/1.0"
  git::Id local;
  git::Id remote;
};

// A reference the intake checks refused; it stays where it was.
struct RefusedReference {
  std::string ref;  // the local name it would have moved ("refs/remotes/origin/main")
  git::Id tip;      // what it would have moved onto
  git::Id commit;   // the nearest commit above the failing object (the tip when there is none)
  git::Id object;
  std::string check;                  // a check of the intake, "type_mismatch" or "too_large"
  std::optional<std::uint64_t> size;  // with "too_large"
  std::string entry;                  // the tree entry the check failed on, when one
  std::string author;                 // the author name of `commit`, when it reads
};

struct CompanyFetch {
  std::vector<KeptTag> kept;
  // Every reference the remote advertised (full name → object) over the network; absent for a
  // folder remote, whose references are read where they lie.
  std::optional<std::map<std::string, git::Id>> advertised;
  std::vector<RefusedReference> refused;
};
// Fetches the company remote's branches and release tags into this repository.
CompanyFetch fetch_from_company(git::RepositoryRef repo, const Credential& credential);

// Moves the loose references into the packed-refs file.
void pack_loose_references(git::RepositoryRef repo);

// Pushes `refspecs` into the repository at `folder`; answers the names it refused.
std::vector<std::string> push_to_folder(git::RepositoryRef repo, const std::filesystem::path& folder,
                                        const std::vector<std::string>& refspecs);

}  // namespace pexa::remote_detail
