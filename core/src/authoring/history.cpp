#include "authoring/history.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "base/error.h"
#include "base/files.h"
#include "signing/records.h"
#include "store/status.h"
#include "version_control/git.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/versions.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;

#ifdef PEXA_TEST_BUILD
std::atomic<bool> g_fail_history{false};
#endif

// The commit a tag name (below refs/tags/) leads to, through any annotated tags; null when none.
git::Commit tagged_commit(git_repository* repo, const std::string& tag_name) {
  git::Reference ref = git::find_reference(repo, ("refs/tags/" + tag_name).c_str());
  if (!ref) return nullptr;
  return git::find_peeled_commit(ref.get());
}

// The text of `file_name` at the top of the commit's tree, ill-formed UTF-8 replaced (with
// `head_only`, only up to the end of its head: the same head, the body left out); absent when the
// tree, the entry or its blob cannot be had.
std::optional<std::string> top_level_text(git_repository* repo, const git_commit* commit,
                                          const std::string& file_name, bool head_only = false) {
  git::Tree tree = git::find_commit_tree(commit);
  if (!tree) return std::nullopt;
  const git_tree_entry* entry = git::top_entry(tree.get(), file_name.c_str());
  if (!entry) return std::nullopt;
  git::Blob blob = git::find_blob(repo, git::entry_id(entry));
  if (!blob) return std::nullopt;
  std::string_view bytes = git::blob_view(blob.get());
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
  git_repository* repo = opened.handle();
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
    git::Commit commit = tagged_commit(repo, name);
    if (!commit) continue;
    std::optional<std::string> text = top_level_text(repo, commit.get(), file_name, true);
    if (!text) continue;
    DocumentMeta meta = meta_from_content(*text);
    VersionEntry e;
    e.version = name.substr(prefix.size());
    e.status = meta.status.value_or(DocStatus::Released);
    e.approved_at = std::move(meta.approved_at);
    e.approved_by = std::move(meta.approved_by);
    e.retired_on = std::move(meta.retired_on);
    e.retired_reason = std::move(meta.retired_reason);
    e.change_note = std::move(meta.change_note);
    out.push_back(std::move(e));
  }
  std::stable_sort(out.begin(), out.end(), [](const VersionEntry& a, const VersionEntry& b) {
    return version_key(a.version) > version_key(b.version);
  });
  return out;
}

Document released_version_document(const OpenedRepository& opened, std::string_view doc_id,
                                   std::string_view version) {
  git_repository* repo = opened.handle();
  const std::string tag_name = "release/" + std::string(doc_id) + "/" + std::string(version);
  const std::string file_name = std::string(doc_id) + ".md";
  git::Commit commit = tagged_commit(repo, tag_name);
  if (!commit) fail(ErrorKind::NotReleased, tag_name);
  RepoInfo info;
  info.branch = tag_name;
  describe_commit(info, commit.get());
  std::optional<std::string> text = top_level_text(repo, commit.get(), file_name);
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
