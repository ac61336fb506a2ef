/*
 * Builds a first draft from an outside file in memory, then hands it to seed_draft_with_files in
 * one call. Adoption and conversion follow the same course: signing key, type and title checks,
 * the file read into a Source, body text, id, head and message. The Source ties these steps
 * together, since its hash-based asset path appears in the head, the file list and adoption's link
 * alike. The id comes from next_doc_id and passes confirm_doc_id before the head and message are
 * built from it. Adoption opens the repository before it works on the body, conversion after.
 */
#include "authoring/import.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "authoring/assets_ingest.h"
#include "authoring/numbers.h"
#include "base/error.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/text_limits.h"
#include "signing/device_key.h"
#include "store/document.h"
#include "store/status.h"
#include "store/template/template.h"
#include "version_control/commit_text.h"
#include "version_control/git.h"
#include "version_control/opened_repository.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;

// The source file as read, with what names it in the repository.
struct Source {
  std::string file_name;  // last component, lossy UTF-8
  std::vector<std::uint8_t> bytes;
  std::string stored_ext;
  std::string sha256;
  std::string asset_path;
};

// next_doc_id makes the same check, but much later; repeated here, it refuses a bad type before
// the source file is read.
void require_doc_type(std::string_view doc_type) {
  // The type becomes part of the id, the file name and the branch name.
  if (!is_valid_doc_type(doc_type)) fail(ErrorKind::InvalidPath, "document type");
}

// A path ending in a separator has an empty last component, and "." and ".." come back as they
// stand, so these are refused. The result keeps the path's own bytes, which need not be UTF-8.
std::string file_name_of(const fs::path& source) {
  const fs::path last = source.filename();
  if (last.empty() || last == "." || last == "..") fail(ErrorKind::InvalidPath, "source has no file name");
  return last.native();
}

std::vector<std::uint8_t> read_source(const fs::path& source) {
  // Regular files only, the size judged before reading: a pipe or device never blocks the job.
  return read_regular_file_capped(source, IMPORT_MAX_BYTES, ErrorKind::ReadFailed, ErrorKind::AssetTooLarge);
}

std::string stored_extension_of(std::string_view raw_name) {
  const std::size_t dot = raw_name.rfind('.');
  // "Report.PDF" gives "pdf" and "a.tar.gz" gives "gz". "README" has no dot and ".profile" has one
  // only at the front, so both pass an empty extension to sanitize_extension, which has the last
  // word.
  std::string ext =
      dot == std::string_view::npos || dot == 0 ? std::string() : std::string(raw_name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return sanitize_extension(ext).ext;
}

Source describe(std::string raw_name, std::vector<std::uint8_t> bytes) {
  Source s;
  s.file_name = utf8_lossy(raw_name);
  s.stored_ext = stored_extension_of(raw_name);
  s.sha256 = hash_bytes(bytes);
  // The name depends on content and extension alone, so the same file imported twice gets the same
  // path. The hash above must be taken before the bytes are moved away below.
  s.asset_path = "assets/" + s.sha256 + "." + s.stored_ext;
  s.bytes = std::move(bytes);
  return s;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // An empty pattern is found at each position, so the loop below would never end.
  if (from.empty()) return;
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    // Searching resumes behind the inserted text, so a replacement that contains the pattern is
    // not replaced again: "a" to "aa" turns "aa" into "aaaa" and stops.
    at += to.size();
  }
}

// Every run of Unicode white space becomes one blank; none at either end.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto len = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < len) {
    const std::int32_t start = i;
    UChar32 c;
    // Moves i past one code point; ill-formed bytes give a negative c and are copied unchanged as
    // ordinary text.
    U8_NEXT(data, i, len, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      // A blank is only noted here and written when more text follows, so trailing white space
      // vanishes; leading white space finds out empty and notes nothing. "  Check \t dates "
      // becomes "Check dates".
      pending_blank = !out.empty();
      continue;
    }
    if (pending_blank) out += ' ';
    pending_blank = false;
    out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

DocumentMeta import_head(std::string_view doc_id, std::string_view title, std::string_view author,
                         std::string_view created, const std::optional<std::string>& legacy_id,
                         const std::optional<std::string>& supersedes, const Source& source) {
  DocumentMeta meta;
  meta.doc_id = std::string(doc_id);
  meta.title = std::string(title);
  meta.version = "0.1";
  meta.status = DocStatus::Draft;
  meta.author = std::string(author);
  meta.created = std::string(created);
  meta.supersedes = supersedes;
  meta.legacy_id = legacy_id;
  meta.imported_from = source.file_name;
  meta.imported_sha256 = source.sha256;
  meta.imported_on = std::string(created);
  meta.imported_original = source.asset_path;
  return meta;
}

// A trial run whose result is thrown away: adoption stores the file unchanged and only needs to
// know whether a picture line makes sense. A CoreError means no picture, not a failed import.
bool decodes_as_image(const Source& source) {
  if (source.stored_ext != "png" && source.stored_ext != "jpg") return false;
  try {
    (void)optimize_raster(source.bytes, source.stored_ext);
    return true;
  } catch (const CoreError&) {
    return false;
  }
}

}  // namespace

std::string import_link_text(std::string_view file_name) {
  std::string out;
  for (char c : one_line(file_name)) {
    // Comparing single bytes is enough, because the bytes of a multi-byte UTF-8 character never
    // equal an ASCII one. "plan[2].pdf" becomes "plan\[2\].pdf".
    if (c == '\\' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

CreatedDocument adopt_document(const RepositoryOnFirstUse& at, std::string_view doc_type,
                               std::string_view title, std::string_view author, std::string_view created,
                               const fs::path& source, const std::optional<std::string>& legacy_id,
                               std::string_view body) {
  const DeviceKey key = signing_key();
  require_doc_type(doc_type);
  require_chars_within(title, kMaxTitleChars, "title");
  // Read in a statement of its own, before the name is taken, so an unreadable source is reported
  // ahead of a missing file name.
  std::vector<std::uint8_t> bytes = read_source(source);
  const Source src = describe(file_name_of(source), std::move(bytes));

  const OpenedRepository& repo = at.get(ErrorKind::NotInGitRepo);
  std::string doc_id = next_doc_id(at, doc_type);

  const std::string link_text = import_link_text(src.file_name);
  const std::string link = "[" + link_text + "](" + src.asset_path + ")";
  std::string text(body);
  replace_all(text, "{{attachment}}", link);
  // The test looks for the asset path, not the whole link, so a body that already mentions the
  // path in another form gets no second link. It has to follow the replacement above, which may
  // have put the path there.
  if (text.find(src.asset_path) == std::string::npos) text += "\n" + link + "\n";
  if (decodes_as_image(src)) text += "\n![" + link_text + "](" + src.asset_path + ")\n";

  // A fetch may have brought a colleague's draft of this number since it was chosen.
  doc_id = confirm_doc_id(repo, doc_type, doc_id);
  // Built after the confirmation because the id may have changed; head, message and seeding must
  // agree on it.
  const DocumentMeta meta = import_head(doc_id, title, author, created, legacy_id, std::nullopt, src);
  // The commit writer puts the message on one line.
  const std::string message = "Adopt " + src.file_name + " as " + doc_id + "\n";
  return seed_draft_with_files(repo, doc_id, meta_to_head(meta) + text,
                               {ExtraFile{src.asset_path, as_text(src.bytes)}}, message, author, key);
}

CreatedDocument convert_document(const RepositoryOnFirstUse& at, std::string_view doc_type,
                                 std::string_view title, std::string_view author, std::string_view created,
                                 const fs::path& source, const std::optional<std::string>& legacy_id,
                                 const std::optional<std::string>& supersedes, std::string_view body,
                                 std::string_view hint, const std::vector<ImportImage>& images) {
  const DeviceKey key = signing_key();
  require_doc_type(doc_type);
  require_chars_within(title, kMaxTitleChars, "title");
  // Taken before the call below, since C++ leaves the evaluation order of arguments open and a
  // missing name must be reported before a failed read.
  std::string raw_name = file_name_of(source);
  const Source src = describe(std::move(raw_name), read_source(source));

  // The source comes first in the list, so an image that ends up with the same path is found there
  // and not added again.
  std::vector<ExtraFile> extra{ExtraFile{src.asset_path, as_text(src.bytes)}};
  std::string text(body);
  // An image whose token is not in the body is skipped before its size and type are checked, so it
  // cannot fail the conversion; a faulty one that is used ends it.
  for (const ImportImage& image : images) {
    // A token that is empty would match everywhere; it stands for no place in the body.
    if (image.token.empty() || text.find(image.token) == std::string::npos) continue;
    if (image.bytes.size() > IMPORT_MAX_BYTES) fail(ErrorKind::AssetTooLarge, image.token);
    const std::string ext = sanitize_extension(image.ext).ext;
    if (ext != "png" && ext != "jpg") fail(ErrorKind::AssetInvalid, "image type " + ext);
    const std::vector<std::uint8_t> optimised = optimize_raster(image.bytes, ext);
    // The hash is of the optimised bytes, the ones stored. Two tokens whose images optimise to the
    // same bytes and extension both turn into one path, and the second adds no file.
    const std::string path = "assets/" + hash_bytes(optimised) + "." + ext;
    replace_all(text, image.token, path);
    const bool listed =
        std::any_of(extra.begin(), extra.end(), [&](const ExtraFile& f) { return f.path == path; });
    if (!listed) extra.push_back(ExtraFile{path, as_text(optimised)});
  }

  if (templates::guidance_remaining(text) == 0) {
    // Collapsing keeps the hint on one line, behind the ">" that starts the prompt. A hint of
    // nothing but white space falls back to the file name.
    std::string prompt = collapse_white_space(hint);
    if (prompt.empty()) prompt = src.file_name;
    text = "> \xE2\x9C\x8E " + prompt + "\n\n" + text;
  }

  const OpenedRepository& repo = at.get(ErrorKind::NotInGitRepo);
  const std::string doc_id = confirm_doc_id(repo, doc_type, next_doc_id(at, doc_type));
  const DocumentMeta meta = import_head(doc_id, title, author, created, legacy_id, supersedes, src);
  const std::string message = "Convert " + src.file_name + " into " + doc_id + "\n";
  return seed_draft_with_files(repo, doc_id, meta_to_head(meta) + text, extra, message, author, key);
}

}  // namespace pexa
