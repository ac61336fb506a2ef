// The first bytes of an object in the repository's packs, without building the whole object.
//
// A large company's root tree is megabytes, stored in the pack as a long chain of deltas. libgit2
// keeps no delta base of more than a megabyte in its cache, so each such tree is rebuilt from its
// whole chain, and a walk over the released history reads one per commit although it wants only
// the few entries at the front. No library offers a partial read of a packed object, so this reads
// the pack's index and entries itself: it applies only the delta instructions that produce the
// first bytes asked for, needs from each base only the bytes those instructions copy, and stops
// inflating as soon as it has them. It reads nothing but packs in the repository's own object
// folder; for anything else or anything unusual it answers nothing, and the caller reads the
// object through libgit2.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "version_control/handles.h"
#include "version_control/opened_objects.h"

namespace pexa::git {

class PackPrefixReader {
 public:
  // Reads the packs of the repository's shared object folder. They are listed at the first read
  // and taken as they are then, so a reader serves one call, not the life of the program.
  explicit PackPrefixReader(RepositoryRef repo);
  ~PackPrefixReader();
  PackPrefixReader(const PackPrefixReader&) = delete;
  PackPrefixReader& operator=(const PackPrefixReader&) = delete;

  struct Prefix {
    std::string bytes;   // the first min(want, size) bytes of the object
    bool whole = false;  // they are the whole object
  };
  // Up to `want` first bytes of the object `id` when a pack holds it, as an object of `type` or a
  // chain of deltas down to one. Nothing when no pack holds it, it is of another type, or its
  // entry, its chain or its index is anything but plain (each offset and size is checked: packs
  // come from remotes).
  std::optional<Prefix> read(const git_oid& id, ObjectKind kind, std::size_t want);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pexa::git
