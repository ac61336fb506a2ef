/*
 * Turns the checked-out draft into a signed release in two halves. The first reads and checks the
 * draft, builds the final head, collects the assets and signs the record, all while the draft
 * branch is checked out. The second runs inside one WriteTransaction: switch to the released
 * branch, write and stage the files, commit, tag, delete the draft branch. What the second half
 * needs from the draft must be in memory before the switch, because the switch changes both HEAD
 * and the work tree. The signed hash covers the very string that is later written.
 */
#include "authoring/release.h"

#include <algorithm>
#include <system_error>

#include "authoring/approve.h"
#include "authoring/drafts.h"
#include "authoring/save.h"
#include "base/crash_point.h"
#include "base/error.h"
#include "base/files.h"
#include "base/hash.h"
#include "base/paths.h"
#include "base/text_limits.h"
#include "company/company.h"
#include "signing/believed.h"
#include "signing/commits.h"
#include "signing/device_key.h"
#include "signing/records.h"
#include "signing/registry.h"
#include "store/assets.h"
#include "store/dates.h"
#include "store/status.h"
#include "store/template/template.h"
#include "version_control/commit_text.h"
#include "version_control/draft_branch.h"
#include "version_control/git.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/versions.h"
#include "version_control/write_transaction.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;

// "assets/x.png" from a clean path part that may hold repeated "/" or "." components.
std::string normalized_asset_path(std::string_view clean) {
  std::string out;
  std::size_t start = 0;
  while (start <= clean.size()) {
    std::size_t end = clean.find('/', start);
    if (end == std::string_view::npos) end = clean.size();
    std::string_view part = clean.substr(start, end - start);
    // Dropping empty and "." parts gives different spellings one form, so they can be compared as
    // text: "assets//./x.png" becomes "assets/x.png". A ".." part is kept, not resolved.
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out;
}

std::optional<git::Id> branch_tip(const OpenedRepository& repo, const std::string& branch) {
  return git::reference_id(repo, "refs/heads/" + branch);
}

// Whether the release has to add its signer to the trust list it commits. The entry holding the
// key (compared as a key, not as text) comes from the believed list, never from the file as it
// stands, and must have a role that may release; once a list is believed, a key it leaves out may
// not release at all. Only before any list is believed does the first release name its releaser.
// "cannot_release" otherwise, before anything is signed.
bool releaser_needs_entry(const OpenedRepository& repo, const RoleWord& signer_role, const DeviceKey& key) {
  const std::vector<Signer> list = read_signers_released(repo);
  if (const Signer* entry = first_signer_with_key(list, public_key_of(key))) {
    // The role in the list decides here; the signer_role the caller passed has no say once an
    // entry holds the key.
    require_release_right(entry->role, "the signer's role may not release");
    return false;
  }
  const auto state = believed::released_state(repo);
  // Reached only when no entry holds the key. With an established list that is final; otherwise
  // the caller's signer_role is judged below and the signer gets an entry.
  if (state && state->signers->established)
    fail(ErrorKind::CannotRelease, "the believed trust list does not hold the signer's key");
  require_release_right(signer_role);
  return true;
}

}  // namespace

DocumentMeta released_head(DocumentMeta meta, std::string_view signer_name, std::string_view released_on,
                           const std::vector<std::string>& approval_texts, std::uint32_t cadence_months,
                           const std::optional<std::string>& change_note) {
  const bool retirement = meta.retired_reason.has_value();
  // A draft without a version counts as "0.1", the version an import starts with.
  meta.version = release_version(meta.version.value_or("0.1"));
  meta.status = retirement ? DocStatus::Retired : DocStatus::Released;
  meta.approved_by = std::string(signer_name);
  meta.approved_at = std::string(released_on);
  meta.also_approved_by = approval_texts;
  if (retirement) {
    // The head is a copy of the draft's and may still carry a review date, which a retired
    // document must not keep.
    meta.next_review.reset();
    meta.retired_on = std::string(released_on);
  } else {
    meta.next_review = shift_months(released_on, static_cast<std::int64_t>(cadence_months));
  }
  // Cleared first so that a note already in the draft's head cannot pass for this release's. A
  // note of white space alone leaves the field unset.
  meta.change_note.reset();
  if (change_note) {
    std::string trimmed = trim_white_space(*change_note);
    if (!trimmed.empty()) meta.change_note = std::move(trimmed);
  }
  return meta;
}

namespace {

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> asset_files_at(
    const OpenedRepository& repo, std::string_view body,
    const std::optional<std::string>& imported_original) {
  std::vector<std::string> list = referenced_assets(body);
  // Compares the text as written; a different spelling of the same path slips through here and is
  // caught by the normalised comparison below.
  if (imported_original && std::find(list.begin(), list.end(), *imported_original) == list.end())
    list.push_back(*imported_original);

  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> out;
  for (const std::string& reference : list) {
    std::vector<std::uint8_t> bytes;
    try {
      bytes = read_asset(repo, reference);
    } catch (const CoreError&) {
      // Whatever CoreError the read raised, the caller gets AssetMissing with the reference that
      // caused it.
      fail(ErrorKind::AssetMissing, reference);
    }
    std::string relative = normalized_asset_path(asset_path_part(reference));
    bool seen = false;
    for (const auto& [path, data] : out) seen = seen || path == relative;
    // The first mention wins and the order of the references is kept, so each path is written and
    // staged once.
    if (!seen) out.emplace_back(std::move(relative), std::move(bytes));
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> release_asset_files(
    const OpenedRepository& repo, std::string_view body,
    const std::optional<std::string>& imported_original) {
  return asset_files_at(repo, body, imported_original);
}

ReleasedDocument release_document(const RepositoryOnFirstUse& at, const fs::path& doc_path,
                                  std::string_view signer_name, const RoleWord& signer_role,
                                  std::string_view released_on, std::int64_t signed_at,
                                  const std::optional<std::string>& change_note) {
  const DeviceKey key = signing_key();
  // Measured after trimming because released_head stores the trimmed note; white space around it
  // does not count towards the limit.
  if (change_note) require_chars_within(trim_white_space(*change_note), kMaxChangeNoteChars, "change note");

  const OpenedRepository& repo = at.get(ErrorKind::NotInGitRepo);
  const git::RepositoryRef repository = repo.handle();
  const RepoInfo info = discover(repository);
  if (!info.branch || !is_draft_branch(*info.branch)) fail(ErrorKind::NotADraft, "not on a draft branch");
  const DocumentMeta draft = read_meta(doc_path);
  if (!draft.doc_id) fail(ErrorKind::NotADraft, "the head has no doc_id");
  const std::string doc_id = *draft.doc_id;
  // The id goes into the branch and tag names built below, so it is checked before any of them is
  // formed.
  if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, doc_id);
  // Releasing from another document's branch would record that branch's head and delete it.
  if (*info.branch != draft_branch(doc_id))
    fail(ErrorKind::NotADraft, "the branch is not this document's draft");

  // Read once and used throughout: the guidance check, the approvals, the asset list, the hash and
  // the written file all see the same body, even if the file changes meanwhile.
  const std::string body = read_body(doc_path);
  if (templates::guidance_remaining(body) != 0) fail(ErrorKind::GuidanceRemains);
  if (draft.closed_on && !draft.effectiveness_on) fail(ErrorKind::ClosureWithoutEffectiveness);
  // An audit record is released when the audit is done; before its date it reports one not yet held.
  // Dates compare as their ISO text.
  if (draft.audit_date && std::string_view(*draft.audit_date) > released_on)
    fail(ErrorKind::AuditNotYetHeld, "the audit is dated " + *draft.audit_date);

  const CompanySettings company = read_company_released(repo);
  // Decided before anything is signed; it fails for a signer who may not release, and its answer
  // later governs the trust-list entry and the kind of commit.
  const bool register_releaser = releaser_needs_entry(repo, signer_role, key);
  // The approvals go into the signed record, their texts into the head, so both must be known
  // before the head is built and hashed.
  auto [approvals, approval_texts] =
      required_approvals(repo, doc_id, body, key, company.review_policy, signed_at);

  const DocumentMeta head = released_head(draft, signer_name, released_on, approval_texts,
                                          company.review_policy.default_cadence_months, change_note);
  const std::string version = *head.version;
  if (!is_safe_component(version)) fail(ErrorKind::InvalidPath, "version " + version);
  const std::string text = meta_to_head(head) + body;
  // Taken over head and body together. Nothing may alter text after this, or the file would no
  // longer match its signed record.
  const std::string content_sha256 = hash_bytes(text);

  // Read while the draft is still checked out; the released branch's work tree need not hold these
  // files.
  const auto assets = release_asset_files(repo, body, draft.imported_original);

  // HEAD still stands for the draft here, and the record keeps its commit. After the switch it
  // would name the released branch. If HEAD leads to no commit, draft_head stays empty.
  const OpenedReference head_ref = OpenedReference::lookup(repo, "HEAD", "read HEAD");
  std::optional<std::string> draft_head;
  if (const std::optional<OpenedReference> r = head_ref.resolved()) {
    if (const std::optional<git::Id> id = r->target()) draft_head = id->hex();
  }

  // Signed ahead of the transaction, so a signing failure leaves branches and files as they were.
  const std::string release_text = release_payload(doc_id, version, content_sha256, signer_name, signer_role,
                                                   signed_at, draft_head, approvals, key);

  const char* root_c = git::work_tree(repository);
  if (!root_c) fail(ErrorKind::NotInGitRepo, "repository has no work tree");
  const fs::path root = fs::path(root_c).lexically_normal();
  const std::string relative = worktree_relative(repo.root(), doc_path);
  const std::string draft_name = draft_branch(doc_id);
  const std::string released_branch = released_branch_name(repository);

  // An existing tag is someone's signed release; it is never replaced.
  const std::string tag_name = "release/" + doc_id + "/" + version;
  const std::string tag_ref = "refs/tags/" + tag_name;
  if (!git::valid_reference_name(tag_ref, "tag name")) fail(ErrorKind::InvalidPath, tag_name);
  if (git::reference_id(repo, tag_ref)) fail(ErrorKind::GitFailed, "tag " + tag_name + " exists");
  // The release is committed on top of this branch, so a missing tip is refused before the
  // transaction begins.
  const std::optional<git::Id> released_tip = branch_tip(repo, released_branch);
  if (!released_tip) fail(ErrorKind::GitFailed, "released branch has no commit");

  // The switch, the files, the commit, the tag and the draft's deletion stand or fall as one, also
  // when the process dies on the way.
  git::WriteTransaction transaction(repo);
  switch_to_branch(repo, released_branch, transaction);

  // Must follow the switch, which puts the released branch's files into the work tree.
  transaction.write_file(relative, text);
  if (register_releaser) {
    // register_signer changes the trust list itself instead of going through write_file, so the
    // transaction has to be told of the path beforehand.
    transaction.will_write(kSignersFile);
    register_signer(repo, signer_name, signer_role.known().value_or(Role::Reader), key);
  }
  for (const auto& [path, bytes] : assets)
    transaction.write_file(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));

  // The order is fixed: reread the index after the branch switch, stage the paths written above,
  // then write the index, because the commit below is made from it.
  transaction.reload_index();
  transaction.stage(relative, "stage document");
  if (register_releaser) transaction.stage(kSignersFile, "stage trust list");
  for (const auto& [path, bytes] : assets) transaction.stage(path, "stage asset");
  transaction.write_index();

  const std::string message = std::string(head.status == DocStatus::Retired ? "Retire " : "Release ") +
                              doc_id + " v" + version + "\n";
  // Only the first release of a history nobody is believed in yet registers its releaser.
  const git::Id commit_id =
      commit_index_on_head(repo, message, signer_name, key,
                           register_releaser ? GovernanceFiles::TrustList : GovernanceFiles::None);

  // The tag needs the commit's id, so it comes after it; its text is the record signed before the
  // switch.
  git::create_release_tag(repo, tag_name, commit_id, person_name(signer_name), PEXA_NOREPLY_EMAIL,
                          release_text);
  testing_hooks::crash_point();

  // Possible only now that the released branch is checked out, since git does not delete the
  // branch HEAD is on. A draft branch that is not found is passed over.
  if (std::optional<OpenedReference> draft_ref =
          OpenedReference::branch(repo, draft_name, git::BranchKind::Local, "look up draft branch"))
    draft_ref->delete_branch("delete draft branch");
  // Has to stay last: committing earlier would leave the deletion of the draft branch outside the
  // transaction.
  transaction.commit();

  return ReleasedDocument{doc_id, version, utf8_lossy((root / relative).string())};
}

}  // namespace pexa
