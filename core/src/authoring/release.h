// Releasing the checked-out draft: the head rewritten with the release facts, a release record
// signed over the whole new file, the file (with its assets, and the releaser's trust-list entry
// when no list is believed yet) committed on the released branch, the annotated tag "release/<id>/<version>"
// and the local draft branch deleted. Nothing is pushed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json_fields.h"
#include "signing/roles.h"
#include "store/document.h"

namespace pexa {

class OpenedRepository;
class RepositoryOnFirstUse;

struct ReleasedDocument {
  std::string doc_id;
  std::string version;
  std::string path;  // the file in the work tree, the released branch checked out (lossy UTF-8)
};
constexpr auto describe(json::Type<ReleasedDocument>) {
  using R = ReleasedDocument;
  return json::record<R>("ReleasedDocument", json::field("doc_id", &R::doc_id),
                         json::field("version", &R::version), json::field("path", &R::path));
}

// The head a release writes: version, status ("retired" for a draft with `retired_reason`),
// approver, date, the approval texts, next review (not for a retirement), retirement date and the
// trimmed change note.
DocumentMeta released_head(DocumentMeta draft, std::string_view signer_name, std::string_view released_on,
                           const std::vector<std::string>& approval_texts, std::uint32_t cadence_months,
                           const std::optional<std::string>& change_note);

// The asset files a release carries: the body's references in order, then `imported_original`
// when not among them; each as (clean relative path, bytes) read from the work tree holding
// `repo`. "asset_missing" when one cannot be read; "not_in_git_repo" for a bare repository.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> release_asset_files(
    const OpenedRepository& repo, std::string_view body, const std::optional<std::string>& imported_original);

// Releases the draft at `doc_path`; the current branch must be exactly "wip/" + its doc_id
// ("not_a_draft"). Refused before anything is signed or written: "cannot_release" (the believed
// trust list does not hold the device key with a role that may release, or, before any list is
// believed, `signer_role` may not release), "device_key_changed", "guidance_remains",
// "closure_without_effectiveness", "audit_not_yet_held" (an audit record dated after `released_on`),
// "approvals_missing", "asset_missing", "invalid_path" (unsafe id
// or version, a path outside the work tree), "git_failed" (among them: the release tag exists,
// local changes would be overwritten), and the readers' and signing failures. A failure after the
// switch to the released branch puts the released branch and the work tree back and checks the
// draft out again.
// The repository is opened after the device key is read and the change note checked.
ReleasedDocument release_document(const RepositoryOnFirstUse& repo, const std::filesystem::path& doc_path,
                                  std::string_view signer_name, const RoleWord& signer_role,
                                  std::string_view released_on, std::int64_t signed_at,
                                  const std::optional<std::string>& change_note);

}  // namespace pexa
