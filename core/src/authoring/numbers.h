// Document numbers: the next free id of a document type, counted from the work tree's documents,
// the drafts (local and fetched from the company remote) and the release tags, so a number is never
// handed out while a colleague's draft or any release uses it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pexa {

class OpenedRepository;
class RepositoryOnFirstUse;

// A type prefix that may become part of an id, a file name and a branch name: 2 to 8 ASCII
// capital letters.
bool is_valid_doc_type(std::string_view doc_type) noexcept;

// The number of `doc_id` when it is `prefix` ("POL-") followed by an optional "+" and decimal
// digits fitting 32 bits; nullopt otherwise.
std::optional<std::uint32_t> doc_number(std::string_view doc_id, std::string_view prefix) noexcept;

// "POL-007" for type "POL" and number 7: at least three digits, never cut.
std::string format_doc_id(std::string_view doc_type, std::uint32_t number);

// The next free id of `doc_type` in the repository: one more than the highest number among the
// work tree's documents, the "wip/" and "origin/wip/" branches and the release tags
// "release/<id>/...". "invalid_path" for a type that is not valid (checked before the repository
// is opened), or when the number would pass 4294967295; the scan's failure ("not_in_git_repo");
// "git_failed".
std::string next_doc_id(const RepositoryOnFirstUse& repo, std::string_view doc_type);

// `chosen` (an id next_doc_id answered earlier in the same operation) checked again against the
// branches and release tags alone, which a fetch may have changed meanwhile while the work tree
// could not: `chosen` when it is still free, else the next free id. Creating operations call it
// just before the draft branch is made. "invalid_path", "git_failed".
std::string confirm_doc_id(const OpenedRepository& repo, std::string_view doc_type, std::string_view chosen);

}  // namespace pexa
