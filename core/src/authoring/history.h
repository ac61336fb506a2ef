// The past of the repository as its release tags ("release/<id>/<version>") record it: the released
// versions of one document, one of them opened read-only, and every release ordered by its signing
// time. Reads only; no signature is checked here.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"
#include "store/document.h"

namespace pexa {

class OpenedRepository;

// One released version of a document; JSON keys in declaration order, absent values null.
struct VersionEntry {
  std::string version;                      // as the tag names it, not as the file says
  StatusWord status = DocStatus::Released;  // also when the released head has none
  std::optional<std::string> approved_at;
  std::optional<std::string> approved_by;
  std::optional<std::string> retired_on;
  std::optional<std::string> retired_reason;
  std::optional<std::string> change_note;

  friend bool operator==(const VersionEntry&, const VersionEntry&) = default;
};
// All but `version` are keys of the released head.
constexpr auto describe(json::Type<VersionEntry>) {
  using E = VersionEntry;
  using M = DocumentMeta;
  return json::record<E>(
      "VersionEntry", json::field("version", &E::version), head_field<&M::status>(&E::status),
      head_field<&M::approved_at>(&E::approved_at), head_field<&M::approved_by>(&E::approved_by),
      head_field<&M::retired_on>(&E::retired_on), head_field<&M::retired_reason>(&E::retired_reason),
      head_field<&M::change_note>(&E::change_note));
}

// One release of the repository.
struct ReleaseEvent {
  std::string doc_id;
  std::string version;  // the rest of the tag name after its second "/" (may hold "/", may be empty)
  std::int64_t signed_at = 0;

  friend bool operator==(const ReleaseEvent&, const ReleaseEvent&) = default;
};
constexpr auto describe(json::Type<ReleaseEvent>) {
  using E = ReleaseEvent;
  return json::record<E>("ReleaseEvent", json::field("doc_id", &E::doc_id),
                         json::field("version", &E::version), json::field("signed_at", &E::signed_at));
}

// A version of a draft that was not kept when the draft had changed on two computers: the
// version itself (its document, with who saved it and when) and when and by whom the other
// version was kept over it.
struct SetAsideVersion {
  std::int64_t set_aside_at = 0;
  std::optional<std::string> set_aside_by;
  Document document;
};
constexpr auto describe(json::Type<SetAsideVersion>) {
  using S = SetAsideVersion;
  return json::record<S>("SetAsideVersion", json::field("set_aside_at", &S::set_aside_at),
                         json::field("set_aside_by", &S::set_aside_by),
                         json::field("document", &S::document));
}

// Every version that "wip/<id>" (else "origin/wip/<id>") holds as the second parent of a commit of
// its own, both off the released line: the versions set aside when one of two was kept, latest
// first. Versions whose file does not read are left out; none without a draft. "invalid_path"
// (unsafe id), "git_failed", "frontmatter_invalid".
std::vector<SetAsideVersion> set_aside_versions(const OpenedRepository& repo, std::string_view doc_id);

// Every version of `doc_id` whose release tag's commit holds "<id>.md" at the top of its tree,
// largest version first (version_key, stable among equal keys). Unreadable tags are left out.
// "git_failed" (tag listing).
std::vector<VersionEntry> version_history(const OpenedRepository& repo, std::string_view doc_id);
#ifdef PEXA_TEST_BUILD
// While set, version_history fails with "git_failed" as a tag listing that cannot be read does.
void set_version_history_failure_for_tests(bool fail) noexcept;
#endif

// The Document of "<id>.md" in the commit of the tag "release/<id>/<version>", with `repo` naming
// the tag and the commit's short id. "not_released" (no such tag, commit or file),
// "frontmatter_invalid".
Document released_version_document(const OpenedRepository& repo, std::string_view doc_id,
                                   std::string_view version);

// One event per annotated release tag whose message starts with a readable release record, latest
// signing first (stable among equal instants). Failures of the tag listing.
std::vector<ReleaseEvent> release_activity(const OpenedRepository& repo);

}  // namespace pexa
