/*
 * Hands out document ids by collecting those in use and going one past the highest number of the
 * type; gaps below it are not refilled. next_doc_id collects from the scanned documents and the
 * repository's references, while confirm_doc_id later rereads the references alone. Both parse ids
 * with doc_number, which passes over other types and malformed ids, and form a new one through
 * next_among.
 */
#include "authoring/numbers.h"

#include <limits>
#include <vector>

#include "authoring/drafts.h"
#include "base/error.h"
#include "store/repository.h"
#include "version_control/git.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"

namespace pexa {

bool is_valid_doc_type(std::string_view doc_type) noexcept {
  if (doc_type.size() < 2 || doc_type.size() > 8) return false;
  for (char c : doc_type) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

std::optional<std::uint32_t> doc_number(std::string_view doc_id, std::string_view prefix) noexcept {
  // The size test also refuses a bare prefix, so rest has at least one character and front() is
  // defined.
  if (doc_id.size() <= prefix.size() || doc_id.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = doc_id.substr(prefix.size());
  if (rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : rest) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Tested after each digit, so value is at most 4294967295 before it is multiplied again; the
    // 64-bit sum cannot wrap, however long the digits run.
    if (value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

std::string format_doc_id(std::string_view doc_type, std::uint32_t number) {
  std::string digits = std::to_string(number);
  // Without the size test, the unsigned subtraction would wrap for four digits or more. 42 becomes
  // "042", 1234 stays as it is.
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  return std::string(doc_type) + "-" + digits;
}

namespace {

void require_doc_type(std::string_view doc_type) {
  // The type ends up in file and branch names; check it before anything reads the repository.
  if (!is_valid_doc_type(doc_type)) fail(ErrorKind::InvalidPath, "document type");
}

// One more than the highest number of the type among `ids`.
std::string next_among(std::string_view doc_type, const std::vector<std::string>& ids) {
  // The hyphen keeps types apart: "POL-" does not match "POLX-004".
  const std::string prefix = std::string(doc_type) + "-";
  std::optional<std::uint32_t> highest;
  for (const std::string& id : ids) {
    std::optional<std::uint32_t> n = doc_number(id, prefix);
    if (n && (!highest || *n > *highest)) highest = n;
  }
  if (!highest) return format_doc_id(doc_type, 1);
  // Checked before adding, as one more would wrap to 0 and give an id ending in "-000".
  if (*highest == std::numeric_limits<std::uint32_t>::max()) {
    fail(ErrorKind::InvalidPath, "no document number left for this type");
  }
  return format_doc_id(doc_type, *highest + 1);
}

// The ids that the repository's references reserve: local drafts, the colleagues' drafts the last
// fetch brought, and every released document, whether or not its file is in this work tree.
void add_reference_ids(git::RepositoryRef repo, std::vector<std::string>& ids) {
  for (const DraftBranch& b : wip_branches(repo)) ids.push_back(b.doc_id);
  for (const DraftBranch& b : remote_wip_branches(repo)) ids.push_back(b.doc_id);
  constexpr std::string_view kTagPrefix = "refs/tags/release/";
  for (const std::string& name : git::reference_names(repo, "refs/tags/release/*", "list release tags")) {
    std::string_view rest = std::string_view(name).substr(kTagPrefix.size());
    // "refs/tags/release/POL-007/1.0" yields "POL-007"; a name with no further slash is skipped.
    // Several versions of one document repeat its id, which does no harm when looking for the
    // highest.
    const std::size_t slash = rest.find('/');
    if (slash != std::string_view::npos) ids.emplace_back(rest.substr(0, slash));
  }
}

std::vector<std::string> all_ids(const OpenedRepository& repo) {
  std::vector<std::string> ids;
  for (const DocumentSummary& s : scan_documents(repo)) ids.push_back(s.doc_id);
  add_reference_ids(repo.handle(), ids);
  return ids;
}

}  // namespace

std::string next_doc_id(const RepositoryOnFirstUse& repo, std::string_view doc_type) {
  require_doc_type(doc_type);
  return next_among(doc_type, all_ids(repo.get()));
}

std::string confirm_doc_id(const OpenedRepository& repo, std::string_view doc_type, std::string_view chosen) {
  require_doc_type(doc_type);
  std::vector<std::string> ids;
  add_reference_ids(repo.handle(), ids);
  const std::string prefix = std::string(doc_type) + "-";
  const std::optional<std::uint32_t> mine = doc_number(chosen, prefix);
  for (const std::string& id : ids) {
    std::optional<std::uint32_t> n = doc_number(id, prefix);
    // A higher number counts as well as an equal one: with "POL-008" chosen and "POL-009" fetched,
    // the answer is "POL-010". The work tree's documents need no new look, since the chosen number
    // was already above theirs and the new one is higher still.
    if (n && mine && *n >= *mine) return next_among(doc_type, ids);
  }
  return std::string(chosen);
}

}  // namespace pexa
