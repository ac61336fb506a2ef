// Comments on released documents: one small JSON file per comment under
// ".pexa/comments/<doc_id>/", written and committed only on the released branch, so comments from
// different computers never touch the same file. Owns the file format, its strict reader, the
// answer record and the three operations that add, list and triage comments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_fields.h"

namespace pexa {

class OpenedRepository;
class RepositoryOnFirstUse;

inline constexpr const char* kCommentsFolder = ".pexa/comments";

// The content of one comment file.
struct StoredComment {
  std::uint32_t schema = 1;
  std::string doc_id;
  std::optional<std::string> doc_version;
  std::string kind;
  std::string text;
  std::string author;
  std::string created;
  std::string status = "open";
  std::optional<std::string> resolved_by;
  std::optional<std::string> resolved_on;
  std::optional<std::string> resolution_note;
  std::optional<std::string> resolution_ref;
  bool operator==(const StoredComment&) const = default;
};

// A comment as the interface sees it: the stored fields without `schema`, after `file` (the comment
// file's path relative to the work-tree root, "/"-separated).
struct Comment {
  std::string file;
  std::string doc_id;
  std::optional<std::string> doc_version;
  std::string kind;
  std::string text;
  std::string author;
  std::string created;
  std::string status;
  std::optional<std::string> resolved_by;
  std::optional<std::string> resolved_on;
  std::optional<std::string> resolution_note;
  std::optional<std::string> resolution_ref;
  bool operator==(const Comment&) const = default;
};

// All twelve keys in field order, absent values null.
constexpr auto describe(json::Type<Comment>) {
  using C = Comment;
  return json::record<C>(
      "Comment", json::field("file", &C::file), json::field("doc_id", &C::doc_id),
      json::field("doc_version", &C::doc_version), json::field("kind", &C::kind),
      json::field("text", &C::text), json::field("author", &C::author), json::field("created", &C::created),
      json::field("status", &C::status), json::field("resolved_by", &C::resolved_by),
      json::field("resolved_on", &C::resolved_on), json::field("resolution_note", &C::resolution_note),
      json::field("resolution_ref", &C::resolution_ref));
}

// The status of a stored comment that has none: "open".
std::string default_status();

// Reads one comment file: exactly one JSON value (white space around it), an object with the known
// keys in any order (unknown keys ignored, a repeated key refused) or an array of 7 to 12 values in
// field order. Only the five optional texts may be null. Status, kind and schema are taken as they
// stand. Throws CoreError(ReleaseInvalid) otherwise.
StoredComment stored_comment_from_text(std::string_view text);

// The file form: two-space pretty JSON of all twelve keys in field order, no final line feed.
std::string stored_comment_pretty(const StoredComment& comment);

// The 16 lower-case hex digits that name a comment: the start of the SHA-256 of author, a line feed
// and the trimmed text. The same on every computer.
std::string comment_key(std::string_view author, std::string_view trimmed_text);

// The display name of this computer's device key in the released trust list, or "pexa" when the
// key has no entry. Failures of the device key and of reading the trust list.
std::string resolved_identity(const OpenedRepository& repo);

// Writes and commits a new open comment on the released branch, signed with the device key.
// Failures in this order: the device key's, the trust list's, "not_on_released_branch",
// "comment_invalid" (blank text, unknown kind), "invalid_path" (a document id that is not one safe
// path component, a `created` that is not a "YYYY-MM-DD" date), the scan's, "comment_invalid"
// (no document with that id), "read_failed", "invalid_path" (a symbolic link on the way), and those
// of the commit. A comment file of the same name is never replaced: when it exists and reads, it
// is answered as it stands (and committed if it was not yet); when it does not read, its failure
// ("read_failed", "release_invalid") is the answer and the file stays. The repository is opened
// after the device key is read ("git_failed" when it cannot be).
Comment add_comment(const RepositoryOnFirstUse& repo, std::string_view doc_id, std::string_view kind,
                    std::string_view text, std::string_view created);

// Every readable comment of the work tree (files "*.json" in the folders directly under
// ".pexa/comments", only where their real location lies inside the work tree), newest `created`
// first, ties by `file` descending. Unreadable entries are skipped; no folder gives an empty list.
// Fails only with "not_in_git_repo" for a bare repository.
std::vector<Comment> list_comments(const OpenedRepository& repo);

// Sets the status of one comment file (exactly ".pexa/comments/<id>/<name>.json", the extension in
// any letter case) and commits it. "open" clears the four resolution fields; the other statuses set
// them to the caller's name, `today`, the trimmed note (absent when blank) and the reference.
// Failures in this order: the device key's, the trust list's, "not_on_released_branch",
// "comment_invalid" (status), the work tree's, "invalid_path", "read_failed", "release_invalid",
// "read_failed" (writing), and those of the commit. The repository is opened after the device key
// is read ("git_failed" when it cannot be).
Comment triage_comment(const RepositoryOnFirstUse& repo, std::string_view file, std::string_view status,
                       const std::optional<std::string>& note,
                       const std::optional<std::string>& resolution_ref, std::string_view today);

}  // namespace pexa
