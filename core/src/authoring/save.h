// Changing a document's head and committing it: saving the checked-out draft, starting the next
// version of a document and starting its retirement (an ordinary draft carrying `retired_reason`).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "authoring/drafts.h"
#include "base/text.h"
#include "store/document.h"
#include "store/repository.h"

namespace pexa {

class OpenedRepository;
class RepositoryOnFirstUse;

// True when a document with status "released" or "retired" names `doc_id` as the first white-space
// separated word of its `supersedes`.
bool is_superseded(std::string_view doc_id, const std::vector<DocumentSummary>& documents);

// Writes the body with the head's `addresses`, `process` (absent clears it) and, when given, the
// record facts replaced, and commits "Update <file stem>" on the draft branch. The current branch
// must be exactly "wip/" + the head's doc_id ("not_a_draft"). Also the device key's failures,
// "read_failed", "frontmatter_invalid", "git_failed", "not_in_git_repo", "invalid_path",
// "signing_failed". With `base_commit` (the id, or a prefix of at least four hex digits, of the
// draft commit the editor opened): "draft_changed_meanwhile" when the document's text on the
// draft is not the one that commit holds (or the commit is not on the draft's line). Answers the
// short id of the commit it made.
// The repository is opened after the device key is read.
std::string save_document(const RepositoryOnFirstUse& repo, const std::filesystem::path& doc_path,
                          std::string_view body, const std::vector<std::string>& addresses,
                          const std::optional<std::string>& process, const std::optional<RecordFacts>& facts,
                          std::string_view signer_name,
                          const std::optional<std::string>& base_commit = std::nullopt);

// Seeds "wip/<id>" with the next version ("major", else a minor step) of the document, its body
// unchanged. "invalid_path" (no or unsafe doc_id, or no version number left), "draft_exists",
// "git_failed", the readers' and seeding's failures. The repository is opened after the document's
// head is read ("git_failed" when it cannot be).
CreatedDocument start_new_version(const RepositoryOnFirstUse& repo, const std::filesystem::path& doc_path,
                                  std::string_view bump, std::string_view signer_name,
                                  std::string_view created);

// Seeds the retirement draft (next major version, the trimmed reason in `retired_reason`).
// "retire_reason_required", "not_in_force" (retired or superseded), "not_released", "draft_exists",
// "invalid_path", and the failures of start_new_version. The repository is opened after the head's
// status is checked.
CreatedDocument retire_document(const RepositoryOnFirstUse& repo, const std::filesystem::path& doc_path,
                                std::string_view reason, std::string_view signer_name,
                                std::string_view created);

}  // namespace pexa
