/*
 * Reads and writes comment files and carries out adding, listing and triaging. Adding and triaging
 * share one order: signing key, repository, author name, released branch, input checks, path
 * check, then a write transaction around the file and its commit. Every read goes through
 * read_comment_file into stored_comment_from_text, which fills the record by position in kKeys;
 * every write takes its text from stored_comment_pretty. Listing needs neither key nor transaction
 * and passes over files that fail to read, whereas the other two operations report such a failure.
 */
#include "authoring/comments.h"

#include <algorithm>
#include <array>
#include <limits>
#include <system_error>

#include "base/error.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/json_util.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/text_limits.h"
#include "company/company.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "signing/registry.h"
#include "store/dates.h"
#include "store/repository.h"
#include "version_control/git.h"
#include "version_control/opened_repository.h"
#include "version_control/released_branch.h"
#include "version_control/write_transaction.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Comment files are a few hundred bytes; anything far larger is not one and is not read in full.
constexpr std::uint64_t kCommentMaxBytes = 1'048'576;

// Checked only when a comment is added; the reader accepts any string as kind.
constexpr std::array<std::string_view, 4> kKinds = {"comment", "question", "suggestion", "outdated"};
// Checked only in triage_comment. A stored status outside this list still reads and is listed as
// it stands.
constexpr std::array<std::string_view, 4> kStatuses = {"open", "adopted", "resolved", "promoted"};

// Field order of the file and of the array form.
constexpr std::array<std::string_view, 12> kKeys = {
    "schema",      "doc_id",      "doc_version",     "kind",          "text", "author", "created", "status",
    "resolved_by", "resolved_on", "resolution_note", "resolution_ref"};

// Every fault in a file's content ends here, which keeps it apart from ReadFailed, used when the
// file itself cannot be read.
[[noreturn]] void refuse(const std::string& why) { fail(ErrorKind::ReleaseInvalid, why); }

std::string required_text(const Json& v, std::string_view key) {
  if (!v.is_string()) refuse(std::string(key) + " is not a string");
  return v.get<std::string>();
}

// Null becomes an absent value; any other type than a string is refused.
std::optional<std::string> optional_text(const Json& v, std::string_view key) {
  if (v.is_null()) return std::nullopt;
  return required_text(v, key);
}

// Sets the field at `index` of kKeys from `v`.
void set_field(StoredComment& c, std::size_t index, const Json& v) {
  const std::string_view key = kKeys[index];
  // The case numbers are positions in kKeys. Moving or inserting a key there means renumbering
  // here, or values land in the wrong fields without a compile error.
  switch (index) {
    case 0:
      // Negative and fractional numbers are not unsigned and are refused. 4294967295 still fits;
      // 4294967296 does not.
      if (!v.is_number_unsigned() || v.get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
        refuse("schema is not an unsigned 32-bit number");
      c.schema = static_cast<std::uint32_t>(v.get<std::uint64_t>());
      break;
    case 1:
      c.doc_id = required_text(v, key);
      break;
    case 2:
      c.doc_version = optional_text(v, key);
      break;
    case 3:
      c.kind = required_text(v, key);
      break;
    case 4:
      c.text = required_text(v, key);
      break;
    case 5:
      c.author = required_text(v, key);
      break;
    case 6:
      c.created = required_text(v, key);
      break;
    case 7:
      c.status = required_text(v, key);
      break;
    case 8:
      c.resolved_by = optional_text(v, key);
      break;
    case 9:
      c.resolved_on = optional_text(v, key);
      break;
    case 10:
      c.resolution_note = optional_text(v, key);
      break;
    // Stands for index 11, the last key; both callers keep the index below the size of kKeys.
    default:
      c.resolution_ref = optional_text(v, key);
      break;
  }
}

Json optional_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// Filled by position, so the order has to follow the members of Comment. Many neighbours share a
// type, and a swapped pair would still compile.
Comment to_comment(std::string file, const StoredComment& s) {
  return Comment{std::move(file), s.doc_id,      s.doc_version,     s.kind,
                 s.text,          s.author,      s.created,         s.status,
                 s.resolved_by,   s.resolved_on, s.resolution_note, s.resolution_ref};
}

// Compares exactly, letter case included: "Open" is not "open".
bool one_of(std::string_view value, const auto& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The triage path must name one comment file of one document's folder and nothing beside it.
bool is_comment_file_path(std::string_view file) {
  constexpr std::string_view kPrefix = ".pexa/comments/";
  if (!file.starts_with(kPrefix)) return false;
  std::string_view rest = file.substr(kPrefix.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return false;
  const std::string_view folder = rest.substr(0, slash);
  // Any further slash stays in `name`, so a deeper path has to pass the component test below as if
  // it were one name.
  const std::string_view name = rest.substr(slash + 1);
  if (!is_safe_component(folder) || !is_safe_component(name)) return false;
  const std::size_t dot = name.rfind('.');
  // A dot at position 0 is refused, so a bare ".json" does not count as a comment file.
  return dot != std::string_view::npos && dot > 0 && ascii_iequal(name.substr(dot + 1), "json");
}

// A file over the size cap gives the same error kind as one that cannot be read.
StoredComment read_comment_file(const fs::path& location) {
  return stored_comment_from_text(
      read_regular_text_capped(location, kCommentMaxBytes, ErrorKind::ReadFailed, ErrorKind::ReadFailed));
}

}  // namespace

std::string default_status() { return "open"; }

StoredComment stored_comment_from_text(std::string_view text) {
  std::string why;
  const std::optional<Json> parsed = json::parse_strict(text, 128, &why);
  if (!parsed) refuse(why);
  StoredComment c;
  // Set before any field is read, so a seven-value array or an object without "status" ends up
  // open.
  c.status = default_status();
  // Serves both forms: the shortest array allowed, and the end of the check for missing object
  // keys.
  constexpr std::size_t kRequired = 7;  // schema to created
  if (parsed->is_array()) {
    const std::size_t n = parsed->size();
    // Arrays of 6 or 13 values are refused. The upper bound also keeps the index inside kKeys.
    if (n < kRequired || n > kKeys.size()) refuse("array of " + std::to_string(n) + " values");
    for (std::size_t i = 0; i < n; ++i) set_field(c, i, (*parsed)[i]);
    return c;
  }
  if (!parsed->is_object()) refuse("not an object");
  std::array<bool, kKeys.size()> seen{};
  for (const auto& [key, value] : parsed->items()) {
    const auto it = std::find(kKeys.begin(), kKeys.end(), key);
    // Unknown keys are dropped, not kept: a triage that rewrites the file leaves them out.
    if (it == kKeys.end()) continue;
    const auto index = static_cast<std::size_t>(it - kKeys.begin());
    set_field(c, index, value);
    seen[index] = true;
  }
  // Starts at 1 because a missing schema keeps its default of 1, and skips 2 because doc_version
  // may be absent. The array form still needs a value in both places.
  for (std::size_t i = 1; i < kRequired; ++i) {
    if (i != 2 && !seen[i]) refuse("missing " + std::string(kKeys[i]));
  }
  return c;
}

// The JSON type keeps insertion order, so the order of these assignments is the order in the file.
std::string stored_comment_pretty(const StoredComment& c) {
  Json j = Json::object();
  j["schema"] = c.schema;
  j["doc_id"] = c.doc_id;
  j["doc_version"] = optional_json(c.doc_version);
  j["kind"] = c.kind;
  j["text"] = c.text;
  j["author"] = c.author;
  j["created"] = c.created;
  j["status"] = c.status;
  j["resolved_by"] = optional_json(c.resolved_by);
  j["resolved_on"] = optional_json(c.resolved_on);
  j["resolution_note"] = optional_json(c.resolution_note);
  j["resolution_ref"] = optional_json(c.resolution_ref);
  return json::pretty(j);
}

// The line feed keeps the two parts distinct: without it, author "ab" with text "c" and author "a"
// with text "bc" would hash alike. Callers trim first, since outer white space would change the
// key.
std::string comment_key(std::string_view author, std::string_view trimmed_text) {
  std::string material(author);
  material += '\n';
  material += trimmed_text;
  return hash_bytes(material).substr(0, 16);
}

std::string resolved_identity(const OpenedRepository& repo) {
  const std::string key = device_public_key();
  // Wraps the repository that is already open, because the signer lookup takes this type.
  RepositoryOnFirstUse at(repo);
  const std::optional<SignerView> me = my_signer(at, key);
  return me ? me->name : std::string("pexa");
}

Comment add_comment(const RepositoryOnFirstUse& at, std::string_view doc_id, std::string_view kind,
                    std::string_view text, std::string_view created) {
  const DeviceKey key = signing_key();
  const OpenedRepository& opened = at.get(ErrorKind::GitFailed);
  const std::string author = resolved_identity(opened);
  require_released_branch(opened);

  const std::string trimmed = trim_white_space(text);
  if (trimmed.empty()) fail(ErrorKind::CommentInvalid, "blank text");
  // The limit counts bytes after trimming, not characters; a text of exactly the limit passes.
  if (trimmed.size() > kMaxCommentBytes) fail(ErrorKind::TextTooLong, "comment");
  if (!one_of(kind, kKinds)) fail(ErrorKind::CommentInvalid, "unknown kind");
  // Both become path components of the comment file.
  if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, "document id is not a file name");
  if (!is_plain_date(created)) fail(ErrorKind::InvalidPath, "created is not a date");

  // Scanned only after the cheaper checks have passed. The scan proves that the document exists
  // and supplies the version recorded below.
  const std::vector<DocumentSummary> docs = scan_documents(opened);
  const auto doc = std::find_if(docs.begin(), docs.end(), [&](const auto& d) { return d.doc_id == doc_id; });
  if (doc == docs.end()) fail(ErrorKind::CommentInvalid, "unknown document");

  StoredComment stored;
  stored.doc_id = std::string(doc_id);
  stored.doc_version = doc->version;
  stored.kind = std::string(kind);
  stored.text = trimmed;
  stored.author = author;
  stored.created = std::string(created);
  stored.status = default_status();

  const fs::path& root = opened.root();
  // The kind is not part of the name. A question and a suggestion with the same text, author,
  // document and day therefore share one file, and the first one stays.
  const std::string file = std::string(kCommentsFolder) + "/" + stored.doc_id + "/" + stored.created + "-" +
                           comment_key(author, trimmed) + ".json";
  // Refuses a symbolic link at every existing step, the file itself included.
  const fs::path target = checked_worktree_path(root, file);
  std::error_code ec;
  const fs::file_status present = fs::symlink_status(target, ec);
  // For a new comment the file is missing, and that is not an error.
  if (ec && ec != std::errc::no_such_file_or_directory) fail(ErrorKind::ReadFailed, ec.message());
  git::WriteTransaction transaction(opened, {file});
  if (fs::exists(present)) {
    // The same author, text and day name the same file; a settled comment must keep its triage.
    stored = read_comment_file(target);
  } else {
    transaction.write_file(file, stored_comment_pretty(stored));
  }
  // Also runs when the file was already there, which lets a comment left uncommitted earlier still
  // be committed.
  commit_file_if_changed(opened, file, "Comment on " + stored.doc_id, author, key);
  transaction.commit();
  // Built from `stored`, so for an existing file the caller gets its recorded kind and status, not
  // the ones just asked for.
  return to_comment(file, stored);
}

std::vector<Comment> list_comments(const OpenedRepository& repo) {
  const fs::path& root = repo.root();
  std::vector<Comment> out;
  std::error_code ec;
  fs::directory_iterator folders(root / ".pexa" / "comments", ec);
  if (ec) return out;
  for (; folders != fs::directory_iterator(); folders.increment(ec)) {
    // Stops at a failed step but keeps the comments gathered so far.
    if (ec) break;
    const fs::path folder = folders->path();
    // A separate error code, so trouble in one document's folder does not end the walk over the
    // others.
    std::error_code fec;
    // This test follows links, so a linked folder is entered; the location check on each file
    // decides what is read.
    if (!fs::is_directory(folder, fec)) continue;
    fs::directory_iterator files(folder, fec);
    if (fec) continue;
    for (; files != fs::directory_iterator(); files.increment(fec)) {
      if (fec) break;
      const fs::path location = files->path();
      if (location.extension() != ".json") continue;
      // A link may lead anywhere; only what really lies in the work tree is read.
      const std::optional<fs::path> real = real_path_inside(root, location);
      if (!real) continue;
      try {
        // Reads through the resolved path, while the answer names the file by the place where it
        // was listed.
        StoredComment stored = read_comment_file(*real);
        const std::string file = std::string(kCommentsFolder) + "/" + utf8_lossy(folder.filename().native()) +
                                 "/" + utf8_lossy(location.filename().native());
        out.push_back(to_comment(file, stored));
      } catch (const CoreError&) {
        // Not a comment, or unreadable: left out.
      }
    }
  }
  // Dates in the form YYYY-MM-DD sort by time when compared as text. Falling back to the file path
  // keeps the order independent of how the directory is walked.
  std::stable_sort(out.begin(), out.end(), [](const Comment& a, const Comment& b) {
    if (a.created != b.created) return a.created > b.created;
    return a.file > b.file;
  });
  return out;
}

Comment triage_comment(const RepositoryOnFirstUse& at, std::string_view file, std::string_view status,
                       const std::optional<std::string>& note,
                       const std::optional<std::string>& resolution_ref, std::string_view today) {
  const DeviceKey key = signing_key();
  const OpenedRepository& opened = at.get(ErrorKind::GitFailed);
  const std::string author = resolved_identity(opened);
  require_released_branch(opened);
  // Checked before the path, so a bad status is reported first when both are wrong.
  if (!one_of(status, kStatuses)) fail(ErrorKind::CommentInvalid, "unknown status");

  const fs::path& root = opened.root();
  if (!is_comment_file_path(file)) fail(ErrorKind::InvalidPath, "not a comment file");
  const fs::path target = checked_worktree_path(root, file);

  // The whole record is loaded, because the file is written anew in full and untouched fields have
  // to survive.
  StoredComment stored = read_comment_file(target);
  stored.status = std::string(status);
  // Reopening ignores `note` and `resolution_ref`, even when the caller passes them.
  if (status == "open") {
    stored.resolved_by.reset();
    stored.resolved_on.reset();
    stored.resolution_note.reset();
    stored.resolution_ref.reset();
  } else {
    stored.resolved_by = author;
    stored.resolved_on = std::string(today);
    // Cleared first, so an earlier note does not outlive a triage whose note is absent or blank.
    stored.resolution_note.reset();
    if (note) {
      std::string trimmed = trim_white_space(*note);
      if (trimmed.size() > kMaxCommentBytes) fail(ErrorKind::TextTooLong, "reply");
      if (!trimmed.empty()) stored.resolution_note = std::move(trimmed);
    }
    // Taken as given, without trimming or a length check; an absent reference clears the earlier
    // one.
    stored.resolution_ref = resolution_ref;
  }
  git::WriteTransaction transaction(opened, {file});
  // Always writes the object form, so a comment stored as an array becomes an object on its first
  // triage.
  transaction.write_file(file, stored_comment_pretty(stored));
  commit_file_if_changed(opened, file, "Triage comment on " + stored.doc_id, author, key);
  // Reached only when the git commit has returned without throwing.
  transaction.commit();
  return to_comment(std::string(file), stored);
}

}  // namespace pexa
