/*
 * Turns changes to a document's head into signed commits. save_document rewrites the file in the
 * work tree and commits it on the checked-out draft branch; start_new_version and retire_document
 * change the head in memory only and hand it, with the body from disk, to seed_draft_with_files as
 * a new draft. All three fetch the signing key first and finish their checks before they write.
 * The small helpers refuse by throwing through fail, so a helper that returns means its condition
 * held.
 */
#include "authoring/save.h"

#include <cctype>
#include <system_error>

#include "base/error.h"
#include "base/paths.h"
#include "base/text.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "store/status.h"
#include "version_control/branches.h"
#include "version_control/draft_branch.h"
#include "version_control/git.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/reference_moves.h"
#include "version_control/versions.h"
#include "version_control/write_transaction.h"

namespace pexa {

namespace fs = std::filesystem;

namespace {

// The message names the file and not the doc_id: "docs/AB-12.md" gives "Update AB-12". A path
// without a usable name, or one that is not valid UTF-8, falls back to "document", so the message
// stays readable text.
std::string save_message(const fs::path& doc_path) {
  const fs::path name = doc_path.filename();
  std::string stem = name.empty() ? std::string() : name.stem().string();
  if (stem.empty() || stem == "." || stem == ".." || !is_valid_utf8(stem)) stem = "document";
  return "Update " + stem + "\n";
}

// The result refers into `meta` and lives no longer than it; the callers copy it because they go
// on changing the head.
const std::string& require_doc_id(const DocumentMeta& meta) {
  if (!meta.doc_id) fail(ErrorKind::InvalidPath, "the head has no doc_id");
  if (!is_safe_component(*meta.doc_id)) fail(ErrorKind::InvalidPath, *meta.doc_id);
  return *meta.doc_id;
}

// The comparison is by document id, and the error carries the name of the branch that already
// holds the draft.
void refuse_existing_draft(git::RepositoryRef repo, std::string_view doc_id) {
  for (const DraftBranch& b : wip_branches(repo)) {
    if (b.doc_id == doc_id) fail(ErrorKind::DraftExists, b.branch);
  }
}

// The head of a new draft of a document: approval, review and note keys cleared.
void open_draft_head(DocumentMeta& meta, std::string version, std::string_view signer_name,
                     std::string_view created) {
  // `version` is a copy of the caller's string, so moving from it leaves the caller's own intact
  // for the commit message. The fields not named here, such as the id, the clause addresses and
  // the retirement keys, stay as they were read; callers deal with the retirement keys themselves.
  meta.version = std::move(version);
  meta.status = DocStatus::Draft;
  meta.author = std::string(signer_name);
  meta.created = std::string(created);
  meta.reviewed_by.reset();
  meta.reviewed_at.reset();
  meta.approved_by.reset();
  meta.approved_at.reset();
  meta.next_review.reset();
  meta.change_note.reset();
}

// `meta` must have a doc_id, which the callers ensure through require_doc_id, as it is
// dereferenced unchecked. The changed head is joined to the body read from disk, and the file at
// `doc_path` is not written here.
CreatedDocument seed_version(const OpenedRepository& repository, const DocumentMeta& meta,
                             const fs::path& doc_path, const std::string& message,
                             std::string_view signer_name, const DeviceKey& key) {
  const std::string body = read_body(doc_path);
  return seed_draft_with_files(repository, *meta.doc_id, meta_to_head(meta) + body, {}, message, signer_name,
                               key);
}

}  // namespace

bool is_superseded(std::string_view doc_id, const std::vector<DocumentSummary>& documents) {
  for (const DocumentSummary& d : documents) {
    // A draft that names this document as superseded does not count yet; the document stays in
    // force until its successor is released.
    if (!was_released(d.status) || !d.supersedes) continue;
    if (superseded_id(*d.supersedes) == doc_id) return true;
  }
  return false;
}

namespace {

// The document a new draft starts from is read from the work tree, which holds its released
// version only while the released line is checked out (another window may have opened a draft).
// The editor names the draft commit it opened. When the draft's text changed since (a
// synchronisation carried the draft further), the tip holds a text the person has not seen, and
// this save would bury it. Commits that left the text alone (an image added, a comment, an
// approval) do not count.
void require_unmoved(const OpenedRepository& opened, const std::string& branch, std::string_view doc_id,
                     std::string_view base) {
  const git::RepositoryRef repo = opened.handle();
  const std::optional<git::Id> tip = git::direct_target(opened, "refs/heads/" + branch);
  std::string wanted(base);
  // The ids compared below are in lower case, so "3FA9" has to become "3fa9". The cast to unsigned
  // char is needed because tolower is undefined for negative values.
  for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Forty digits is a full SHA-1 id. The lower limit also keeps out an empty base, which as a
  // prefix would match the tip at once and let every save pass.
  const bool named = tip && wanted.size() >= 4 && wanted.size() <= 40 &&
                     wanted.find_first_not_of("0123456789abcdef") == std::string::npos;
  if (named) {
    const std::optional<std::string> now = draft_content_at(repo, *tip, doc_id);
    git::Id at = *tip;
    // The opened commit is found on the draft's own line, a bounded walk back from its tip.
    for (int step = 0; step < 200; ++step) {
      // The match nearest the tip decides. If its text differs from the tip's, the search ends in
      // refusal, and no older commit with the same prefix is tried.
      if (at.hex().compare(0, wanted.size(), wanted) == 0) {
        if (draft_content_at(repo, at, doc_id) == now) return;
        break;
      }
      const std::optional<OpenedCommit> commit = OpenedCommit::find(opened, at);
      if (!commit) break;
      const std::vector<git::Id> parents = commit->parent_ids();
      if (parents.empty()) break;
      // Only first parents are followed, so a commit that came in through the other side of a
      // merge is not found. The loop tests at most 200 commits, the tip included.
      at = parents.front();
    }
  }
  // Every way out other than the matching text ends here: no tip, a malformed base, a changed
  // text, the start of history or a used-up walk. Doubt therefore refuses the save instead of
  // letting it through.
  fail(ErrorKind::DraftChangedMeanwhile, "the draft changed since it was opened");
}

// seed_version takes the body from the work tree, so this has to pass before it is called. A
// repository that reports no current branch is refused too.
void require_released_line(const OpenedRepository& repo) {
  const RepoInfo info = discover(repo.handle());
  if (!info.branch || *info.branch != repo.released_branch())
    fail(ErrorKind::NotOnReleasedBranch, "a new draft starts from the released line");
}

}  // namespace

std::string save_document(const RepositoryOnFirstUse& at, const fs::path& doc_path, std::string_view body,
                          const std::vector<std::string>& addresses,
                          const std::optional<std::string>& process, const std::optional<RecordFacts>& facts,
                          std::string_view signer_name, const std::optional<std::string>& base_commit) {
  const DeviceKey key = signing_key();
  const OpenedRepository& repo = at.get(ErrorKind::NotInGitRepo);
  const RepoInfo info = discover(repo.handle());
  if (!info.branch || !is_draft_branch(*info.branch)) fail(ErrorKind::NotADraft, "not on a draft branch");

  // The head comes from the file on disk, not from the caller, so the fields that are not replaced
  // below keep their values there.
  DocumentMeta meta = read_meta(doc_path);
  // Saving one document on another document's branch would commit it into the wrong draft.
  if (!meta.doc_id || *info.branch != draft_branch(*meta.doc_id))
    fail(ErrorKind::NotADraft, "the branch is not this document's draft");
  // Without a base commit this comparison is skipped, and the save goes on top of whatever the tip
  // holds.
  if (base_commit) require_unmoved(repo, *info.branch, *meta.doc_id, *base_commit);
  meta.addresses = addresses;
  meta.process = process;
  if (facts) apply_facts(meta, *facts);

  const git::RepositoryRef repository = repo.handle();
  const char* root_c = git::work_tree(repository);
  if (!root_c) fail(ErrorKind::NotInGitRepo, "repository has no work tree");
  const std::string relative = worktree_relative(repo.root(), doc_path);

  // Opened before the file is touched and given the one path it will write. A failure in writing,
  // staging or signing throws past transaction.commit() below.
  git::WriteTransaction transaction(repo, {relative});
  std::string text = meta_to_head(meta);
  text += body;  // a long body is copied once
  transaction.write_file(relative, text);
  transaction.stage(relative, "stage document");
  // The commit is made from the index, so the file must be staged and the index written first, or
  // the commit would miss the new text.
  transaction.write_index();
  const git::Id made = commit_index_on_head(repo, save_message(doc_path), signer_name, key);
  transaction.commit();
  // Falls back to the full id when no short one can be had, so the caller gets a usable id either
  // way.
  return OpenedCommit::lookup(repo, made, "find saved commit").short_id().value_or(made.hex());
}

CreatedDocument start_new_version(const RepositoryOnFirstUse& at, const fs::path& doc_path,
                                  std::string_view bump, std::string_view signer_name,
                                  std::string_view created) {
  const DeviceKey key = signing_key();
  DocumentMeta meta = read_meta(doc_path);
  const std::string doc_id = require_doc_id(meta);

  const OpenedRepository& repository = at.get(ErrorKind::GitFailed);
  refuse_existing_draft(repository.handle(), doc_id);
  require_released_line(repository);
  // A head without a version counts as "1.0", and the step is taken from there.
  std::optional<std::string> version = next_version(meta.version.value_or("1.0"), bump);
  if (!version) fail(ErrorKind::InvalidPath, "no version number left");

  open_draft_head(meta, *version, signer_name, created);
  // The status is not checked here, so the source may be a retired document; clearing these keys
  // makes its next version an ordinary draft and not another retirement.
  meta.retired_on.reset();
  meta.retired_reason.reset();
  return seed_version(at.get(ErrorKind::GitFailed), meta, doc_path,
                      "Start " + doc_id + " v" + *version + "\n", signer_name, key);
}

CreatedDocument retire_document(const RepositoryOnFirstUse& at, const fs::path& doc_path,
                                std::string_view reason, std::string_view signer_name,
                                std::string_view created) {
  const DeviceKey key = signing_key();
  // Trimming comes before the test, so a reason of spaces alone is refused like an empty one.
  const std::string trimmed = trim_white_space(reason);
  if (trimmed.empty()) fail(ErrorKind::RetireReasonRequired);

  DocumentMeta meta = read_meta(doc_path);
  const std::string doc_id = require_doc_id(meta);
  // Retired is tested first to get its own error; the next line would otherwise report it as not
  // released.
  if (meta.status == DocStatus::Retired) fail(ErrorKind::NotInForce, "already retired");
  if (meta.status != DocStatus::Released) fail(ErrorKind::NotReleased);
  const OpenedRepository& repo = at.get(ErrorKind::NotInGitRepo);
  // The scan goes through the repository's documents, so it waits until the head alone has not
  // already ruled the retirement out.
  if (is_superseded(doc_id, scan_documents(repo))) fail(ErrorKind::NotInForce, "superseded");

  refuse_existing_draft(repo.handle(), doc_id);
  require_released_line(repo);
  std::optional<std::string> version = next_version(meta.version.value_or("1.0"), "major");
  if (!version) fail(ErrorKind::InvalidPath, "no version number left");

  open_draft_head(meta, *version, signer_name, created);
  // Set after open_draft_head, which gives the head the status Draft; the reason is what tells
  // this draft from an ordinary next version.
  meta.retired_reason = trimmed;
  return seed_version(repo, meta, doc_path, "Start retirement of " + doc_id + " v" + *version + "\n",
                      signer_name, key);
}

}  // namespace pexa
