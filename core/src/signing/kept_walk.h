// What a walk of the released history taught, kept in the git folder so that the next run of the
// program does not walk the whole history again: for each commit, where its believed trust list
// and settings were last set, its effective time and depth, and the two governance blobs its root
// tree names. The file is only an aid: it is bound to the trust root and the rules it was made
// under, checked whole by a digest, and anything that does not fit is read as no file at all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "version_control/handles.h"

namespace pexa::believed {

// Raised with every change of how a commit is judged (what may change the trust list or the
// settings, whose signature counts, when a merge is refused): a file made under other rules is
// made again from the history.
inline constexpr std::uint32_t kTrustRulesVersion = 1;

// One walked commit. The believed trust list and settings of a commit are those of the commit
// where each was last set (its origin, the commit itself when it set them).
struct KeptEntry {
  git::Id id;
  git::Id signers_origin;
  git::Id company_origin;
  std::int64_t effective = 0;
  std::uint32_t generation = 0;
  std::optional<git::Id> signers_blob;
  std::optional<git::Id> company_blob;
  bool signers_repeated = false;
  bool company_repeated = false;
  // The commit does not descend from the trust root: it carries nobody's trust.
  bool unrooted = false;
  // The file's released tip is the commit or descends from it.
  bool on_line = false;
};

// What a file was made for: the trust root, the released tip of the walk, and the digest of
// what changes a commit's parents outside its own bytes (shallow and graft files).
struct KeptScope {
  git::Id pin;
  git::Id tip;
  std::string grafts;
};

class KeptWalk {
 public:
  // The file's walk when it is whole and made by this build's rules; none otherwise.
  static std::optional<KeptWalk> read(std::string bytes);
  // The file's bytes for these entries (in any order; each id once).
  static std::string write(const KeptScope& scope, std::vector<KeptEntry> entries);
  // The walk of these entries as read() takes back the bytes write() makes of them, without
  // reading its own bytes again; bytes() are what to keep.
  static KeptWalk made(const KeptScope& scope, std::vector<KeptEntry> entries);
  const std::string& bytes() const { return bytes_; }

  const KeptScope& scope() const { return scope_; }
  std::size_t size() const { return count_; }
  KeptEntry at(std::size_t index) const;
  std::optional<KeptEntry> find(const git::Id& id) const;

 private:
  KeptWalk() = default;
  std::string bytes_;
  KeptScope scope_;
  std::size_t blobs_at_ = 0, blobs_ = 0, records_at_ = 0, count_ = 0;
};

}  // namespace pexa::believed
