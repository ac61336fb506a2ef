#include "authoring/history.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <unordered_set>
#include <utility>

#include "base/error.h"
#include "base/files.h"
#include "base/paths.h"
#include "signing/records.h"
#include "store/status.h"
#include "version_control/branches.h"
#include "version_control/draft_branch.h"
#include "version_control/git.h"
#include "version_control/object_values.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/reference_moves.h"
#include "version_control/versions.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;

#ifdef PEXA_TEST_BUILD
std::atomic<bool> g_fail_history{false};
#endif

// The commit a tag name (below refs/tags/) leads to, through any annotated tags; null when none.
std::optional<OpenedCommit> tagged_commit(const OpenedRepository& repo, const std::string& tag_name) {
  const std::optional<OpenedReference> ref = OpenedReference::find(repo, "refs/tags/" + tag_name);
  if (!ref) return std::nullopt;
  return ref->peeled_commit();
}

// The text of `file_name` at the top of the commit's tree, ill-formed UTF-8 replaced (with
// `head_only`, only up to the end of its head: the same head, the body left out); absent when the
// tree, the entry or its blob cannot be had.
std::optional<std::string> top_level_text(const OpenedRepository& repo, const OpenedCommit& commit,
                                          const std::string& file_name, bool head_only = false) {
  const std::optional<OpenedTree> tree = commit.find_tree();
  if (!tree) return std::nullopt;
  const std::optional<git::TreeEntryFacts> entry = tree->top_entry(file_name);
  if (!entry) return std::nullopt;
  const std::optional<OpenedBlob> blob = OpenedBlob::find(repo, entry->id);
  if (!blob) return std::nullopt;
  std::string_view bytes = blob->view();
  if (head_only) {
    // The head's delimiters are ASCII, which the replacement never touches, so cutting the raw
    // bytes after the closing line finds the head the whole text would give.
    const std::optional<Frontmatter> parts = split_frontmatter(bytes);
    bytes = parts ? bytes.substr(0, static_cast<std::size_t>(parts->body.data() - bytes.data()))
                  : std::string_view();
  }
  return utf8_lossy(bytes);
}

}  // namespace

#ifdef PEXA_TEST_BUILD
void set_version_history_failure_for_tests(bool fail) noexcept { g_fail_history.store(fail); }
#endif

std::vector<VersionEntry> version_history(const OpenedRepository& opened, std::string_view doc_id) {
  const git::RepositoryRef repo = opened.handle();
#ifdef PEXA_TEST_BUILD
  if (g_fail_history.load()) fail(ErrorKind::GitFailed, "list release tags: test failure");
#endif
  const std::string file_name = std::string(doc_id) + ".md";
  const std::string prefix = "release/" + std::string(doc_id) + "/";
  // "*" also matches "/" here; characters of the id that the pattern language reads specially can
  // only widen the listing, and the prefix test below narrows it again.
  const std::vector<std::string> listed = git::tag_names(repo, (prefix + "*").c_str(), "list release tags");

  std::vector<VersionEntry> out;
  for (const std::string& name : listed) {
    if (!is_valid_utf8(name) || name.compare(0, prefix.size(), prefix) != 0) continue;
    // A record copied under another tag's name, or naming another document or version, releases
    // nothing under this one.
    if (const std::optional<std::string> message = annotated_tag_message(repo, name);
        message && !release_text_names_tag(*message, name))
      continue;
    const std::optional<OpenedCommit> commit = tagged_commit(opened, name);
    if (!commit) continue;
    std::optional<std::string> text = top_level_text(opened, *commit, file_name, true);
    if (!text) continue;
    DocumentMeta meta = meta_from_content(*text);
    VersionEntry e;
    e.version = name.substr(prefix.size());
    e.status = meta.status.value_or(DocStatus::Released);
    take_head(e, std::move(meta));
    out.push_back(std::move(e));
  }
  std::stable_sort(out.begin(), out.end(), [](const VersionEntry& a, const VersionEntry& b) {
    return version_key(a.version) > version_key(b.version);
  });
  return out;
}

std::vector<SetAsideVersion> set_aside_versions(const OpenedRepository& opened, std::string_view doc_id) {
  if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, "unsafe document id");
  const git::RepositoryRef repo = opened.handle();
  std::optional<git::Id> tip = git::direct_target(opened, draft_ref(doc_id));
  if (!tip) tip = git::direct_target(opened, remote_draft_ref(doc_id));
  if (!tip) return {};
  const OpenedCommit released = released_commit(opened);
  const std::vector<git::Id> own = git::commits_not_in(opened, *tip, released.id());
  const std::unordered_set<git::Id> own_ids(own.begin(), own.end());
  const auto is_own = [&](const git::Id& id) { return own_ids.contains(id); };
  std::vector<SetAsideVersion> out;
  for (const git::Id& id : own) {
    const OpenedCommit keep = OpenedCommit::lookup(opened, id, "read a draft commit");
    const std::vector<git::Id> parents = keep.parent_ids();
    // A draft's own commits have one parent; only keeping one of two versions makes a second, and
    // a second parent on the released line would be no draft's version.
    if (parents.size() != 2 || !is_own(parents[1])) continue;
    const std::optional<std::string> text = draft_content_at(repo, parents[1], doc_id);
    if (!text) continue;
    const OpenedCommit set_aside = OpenedCommit::lookup(opened, parents[1], "read a version set aside");
    RepoInfo info;
    info.branch = draft_branch(doc_id);
    describe_commit(info, set_aside);
    RepoInfo kept;
    describe_commit(kept, keep);
    out.push_back({kept.changed_at.value_or(0), std::move(kept.changed_by),
                   from_content(*text, std::string(doc_id) + ".md", std::move(info))});
  }
  return out;
}

Document released_version_document(const OpenedRepository& opened, std::string_view doc_id,
                                   std::string_view version) {
  const std::string tag_name = "release/" + std::string(doc_id) + "/" + std::string(version);
  const std::string file_name = std::string(doc_id) + ".md";
  const std::optional<OpenedCommit> commit = tagged_commit(opened, tag_name);
  if (!commit) fail(ErrorKind::NotReleased, tag_name);
  RepoInfo info;
  info.branch = tag_name;
  describe_commit(info, *commit);
  std::optional<std::string> text = top_level_text(opened, *commit, file_name);
  if (!text) fail(ErrorKind::NotReleased, tag_name + " has no " + file_name);
  return from_content(*text, file_name, std::move(info));
}

std::vector<ReleaseEvent> release_activity(const OpenedRepository& repo) {
  std::vector<ReleaseEvent> out;
  for (const ReleaseTag& tag : release_tag_messages(repo.handle())) {
    std::size_t first = tag.name.find('/');
    if (first == std::string::npos) continue;
    std::size_t second = tag.name.find('/', first + 1);
    if (second == std::string::npos) continue;
    std::optional<std::int64_t> signed_at = release_signed_at(tag.message);
    if (!signed_at || !release_text_names_tag(tag.message, tag.name)) continue;
    out.push_back({tag.name.substr(first + 1, second - first - 1), tag.name.substr(second + 1), *signed_at});
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ReleaseEvent& a, const ReleaseEvent& b) { return a.signed_at > b.signed_at; });
  return out;
}

}  // namespace pexa
