/*
 * Compares document texts in two ways that share one line difference. diff_against_released sets a
 * draft file in the work tree against the released commit, bodies and clause lists apart;
 * compare_draft_sides sets the local and the remote draft tip each against their merge base. Both
 * pass their texts to diff_body_lines, which turns libgit2's lines into plain strings. An older
 * side that does not exist counts as empty text, so the whole newer text shows as added.
 */
#include "authoring/review.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "base/error.h"
#include "base/files.h"
#include "base/paths.h"
#include "store/document.h"
#include "store/template/template.h"
#include "version_control/branches.h"
#include "version_control/draft_branch.h"
#include "version_control/git.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/reference_moves.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;

// Compares component by component, so "/a/bc" is not inside "/a/b", though a string prefix test
// would say so. Nothing is resolved here: links and ".." must be gone from both paths already. The
// root counts as inside itself.
bool is_inside(const fs::path& root, const fs::path& p) {
  auto r = root.begin(), q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    // The root "/a/b/" ends in an empty component that "/a/b/c.md" does not have; without this
    // stop the comparison would fail there.
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

// Strips all trailing line ends, so a line that changed only from CRLF to LF shows as a "del" and
// an "add" with the same text.
std::string line_text(const git::TextDiffLine& line) {
  std::string_view content = line.content;
  while (!content.empty() && (content.back() == '\n' || content.back() == '\r')) content.remove_suffix(1);
  return utf8_lossy(content);
}

const char* kind_of(git::TextDiffLine::Kind kind) {
  switch (kind) {
    case git::TextDiffLine::Kind::Addition:
      return "add";
    case git::TextDiffLine::Kind::Deletion:
      return "del";
    default:
      return "context";
  }
}

// Entries of `from` that `other` lacks, in `from`'s order.
std::vector<std::string> missing_from(const std::vector<std::string>& from,
                                      const std::vector<std::string>& other) {
  // Entries are tested one by one: {A, B, B} against {A} gives {B, B}, while a single B in `other`
  // drops both.
  std::vector<std::string> out;
  for (const std::string& c : from)
    if (std::find(other.begin(), other.end(), c) == other.end()) out.push_back(c);
  return out;
}

struct ReleasedSide {
  std::string body;
  std::vector<std::string> addresses;
};

// The file at `relative` in the released commit; empty when there is no released commit or no such
// entry.
ReleasedSide released_side(const OpenedRepository& repo, const std::string& relative) {
  std::optional<OpenedCommit> commit;
  try {
    commit = released_commit(repo);
  } catch (const CoreError&) {
    return {};  // nothing released yet: everything in the draft is new
  }
  const OpenedTree tree = commit->tree("released tree");
  const std::optional<git::TreeEntryFacts> entry = tree.entry(relative);
  // A document that was never released has no entry in the tree, so its whole body and all its
  // clauses count as added.
  if (!entry) return {};
  const OpenedBlob blob = OpenedBlob::lookup(repo, entry->id, "released blob");
  std::string text = utf8_lossy(blob.view());
  return {split_raw(text).body, meta_from_content(text).addresses};
}

}  // namespace

std::vector<DiffLine> diff_body_lines(std::string_view released, std::string_view draft) {
  // No repository is passed in, so libgit2 may not have been started yet, and it must be before
  // any other call to it.
  git::init();
  std::vector<DiffLine> out;
  git::for_each_text_diff_line(released, draft, "body difference", [&](const git::TextDiffLine& line) {
    out.push_back({kind_of(line.kind), line_text(line)});
  });
  return out;
}

ReviewDiff diff_against_released(const OpenedRepository& opened, const fs::path& doc_path) {
  const char* wd = git::work_tree(opened.handle());
  if (!wd) fail(ErrorKind::NotInGitRepo, "bare repository");
  std::error_code ec;
  // The root is resolved like the document path below; otherwise a link in the root's own path
  // would make every document look outside.
  fs::path root = fs::weakly_canonical(fs::path(wd), ec);
  if (ec) fail(ErrorKind::NotInGitRepo, ec.message());
  // Links are resolved before the test, so a path that leads out of the work tree through one is
  // refused rather than read.
  fs::path doc = fs::weakly_canonical(fs::absolute(doc_path, ec), ec);
  if (ec || !is_inside(root, doc)) fail(ErrorKind::InvalidPath, doc_path.string());
  // Git tree paths are relative and use forward slashes on every platform, which generic_string
  // provides.
  const std::string relative = doc.lexically_relative(root).generic_string();

  ReleasedSide released = released_side(opened, relative);
  const std::string body = read_body(doc);
  const DocumentMeta meta = read_meta(doc);

  ReviewDiff diff;
  diff.body = diff_body_lines(released.body, body);
  diff.clauses_added = missing_from(meta.addresses, released.addresses);
  diff.clauses_removed = missing_from(released.addresses, meta.addresses);
  diff.guidance = templates::guidance_remaining(body);
  diff.retires = meta.retired_reason;
  return diff;
}

DraftVersions compare_draft_sides(const OpenedRepository& opened, std::string_view doc_id) {
  // The id becomes part of reference names and is used to find the draft's file, so it is checked
  // before either use.
  if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, "unsafe document id");
  const git::RepositoryRef repo = opened.handle();
  const std::optional<git::Id> mine = git::direct_target(opened, draft_ref(doc_id));
  const std::optional<git::Id> theirs = git::direct_target(opened, remote_draft_ref(doc_id));
  if (!mine || !theirs) fail(ErrorKind::NotADraft, "the draft is not on both sides");
  // Both texts are read at the commit ids resolved above, so a branch that moves meanwhile cannot
  // change what is compared.
  const std::optional<std::string> mine_text = draft_content_at(repo, *mine, doc_id);
  const std::optional<std::string> theirs_text = draft_content_at(repo, *theirs, doc_id);
  if (!mine_text || !theirs_text) fail(ErrorKind::NotADraft, "a side of the draft does not read");
  std::string base_text;
  // The base text stays empty when the sides share no commit, and also when the shared commit does
  // not hold this document; each side then shows as all additions.
  if (const std::optional<git::Id> base = git::merge_base(opened, *mine, *theirs))
    base_text = draft_content_at(repo, *base, doc_id).value_or("");
  return DraftVersions{diff_body_lines(base_text, *mine_text), diff_body_lines(base_text, *theirs_text)};
}

}  // namespace pexa
