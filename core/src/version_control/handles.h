// What code above this folder holds of libgit2 without reaching into it: object ids as values and a
// borrowed repository. Neither header pulls in <git2.h>; both convert to libgit2's own types for
// this folder's functions, which above it cannot be named (the build's libgit2 check), so a holder
// hands them along and asks this folder for everything else. A repository is opened once by a
// command (version_control/opened_repository.h) and handed down as `RepositoryRef`.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct git_oid;
struct git_repository;

namespace pexa::git {

// A full object id (20 bytes of SHA-1), ordered and hashed by its bytes.
class Id {
 public:
  static constexpr std::size_t kBytes = 20;
  static constexpr std::size_t kHexLength = 2 * kBytes;

  constexpr Id() noexcept = default;
  // This folder's functions take and give libgit2's id; the conversion is a copy of its bytes.
  Id(const git_oid& oid) noexcept;           // NOLINT(google-explicit-constructor)
  operator const git_oid&() const noexcept;  // NOLINT(google-explicit-constructor)

  // The id of exactly `kHexLength` hexadecimal digits (either case); nullopt for anything else.
  static std::optional<Id> from_hex(std::string_view hex) noexcept;
  static Id from_bytes(const unsigned char* bytes) noexcept {
    Id id;
    std::memcpy(id.bytes_.data(), bytes, kBytes);
    return id;
  }

  // Lower-case hex.
  std::string hex() const;
  const unsigned char* bytes() const noexcept { return bytes_.data(); }
  bool is_zero() const noexcept {
    for (unsigned char b : bytes_)
      if (b != 0) return false;
    return true;
  }

  friend bool operator==(const Id&, const Id&) noexcept = default;
  friend auto operator<=>(const Id&, const Id&) noexcept = default;

 private:
  std::array<unsigned char, kBytes> bytes_{};
};

// Hashes an id by its first bytes, which are already evenly spread.
struct IdHash {
  std::size_t operator()(const Id& id) const noexcept {
    std::size_t h;
    std::memcpy(&h, id.bytes(), sizeof h);
    return h;
  }
};

// A repository opened elsewhere and borrowed for a call: it owns nothing and outlives nothing.
class RepositoryRef {
 public:
  RepositoryRef(git_repository* repo) noexcept : repo_(repo) {}  // NOLINT(google-explicit-constructor)
  operator git_repository*() const noexcept { return repo_; }    // NOLINT(google-explicit-constructor)
  explicit operator bool() const noexcept { return repo_ != nullptr; }

 private:
  git_repository* repo_;
};

// Which kind of branch a name is looked up as.
enum class BranchKind { Local, Remote };

// What a tree entry is, by git's own numbers for it.
enum class FileMode : unsigned {
  Unreadable = 0,
  Tree = 0040000,
  Blob = 0100644,
  Executable = 0100755,
  Link = 0120000,
  Commit = 0160000,
};

// One change to a tree, for `updated_tree`: put `blob` at `path` (a plain file unless `mode` says
// otherwise: an entry carried over from another tree keeps its own), or remove `path`.
struct TreeUpdate {
  enum class Action { Upsert, Remove };
  Action action = Action::Upsert;
  Id blob;
  std::string path;
  FileMode mode = FileMode::Blob;

  static TreeUpdate upsert(std::string path, const Id& blob) {
    return {Action::Upsert, blob, std::move(path)};
  }
  static TreeUpdate remove(std::string path) { return {Action::Remove, Id{}, std::move(path)}; }
};

}  // namespace pexa::git

template <>
struct std::hash<pexa::git::Id> {
  std::size_t operator()(const pexa::git::Id& id) const noexcept { return pexa::git::IdHash{}(id); }
};
