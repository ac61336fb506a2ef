#include "version_control/branches.h"

#include <set>

#include "base/error.h"
#include "base/paths.h"
#include "base/text.h"
#include "version_control/draft_branch.h"
#include "version_control/objects.h"
#include "version_control/reference_range.h"

namespace pexa {
namespace {

// The branches below `folder` ("refs/heads/", "refs/remotes/") whose short names begin with
// `prefix`: that folder's range of packed-refs alone where git's sorted file allows it, else a walk
// over those names, where a branch listing would read every reference, each release tag included.
std::vector<DraftBranch> list_prefixed(git_repository* repo, std::string_view folder,
                                       std::string_view prefix) {
  const std::string below = std::string(folder) + std::string(prefix);
  std::vector<std::string> names;
  if (std::optional<std::vector<git::DirectReference>> found =
          git::references_in_folder(git_repository_commondir(repo), below)) {
    for (git::DirectReference& r : *found) names.push_back(std::move(r.name));
  } else {
    names = git::reference_names(repo, (below + "*").c_str(), "list branches");
  }
  std::vector<DraftBranch> out;
  for (const std::string& full : names) {
    std::string_view short_name(full);
    short_name.remove_prefix(folder.size());
    if (!is_valid_utf8(short_name) || short_name.substr(0, prefix.size()) != prefix) continue;
    out.push_back({std::string(short_name.substr(prefix.size())), std::string(short_name)});
  }
  return out;
}

// The tips of the released line, here and as last fetched: where every draft begins.
std::vector<git_oid> released_line_tips(git_repository* repo) {
  std::vector<git_oid> out;
  for (const char* name :
       {"refs/heads/main", "refs/heads/master", "refs/remotes/origin/main", "refs/remotes/origin/master"}) {
    git_oid id;
    if (git_reference_name_to_id(&id, repo, name) == 0) out.push_back(id);
  }
  return out;
}

// What a rebase keeps of a commit it copies.
std::string rebase_key(const git_commit* commit) {
  const git_signature* author = git_commit_author(commit);
  const char* message = git_commit_message(commit);
  if (!author) return {};
  return std::string(author->name ? author->name : "") + '\n' + (author->email ? author->email : "") + '\n' +
         std::to_string(author->when.time) + '\n' + (message ? message : "");
}

// The rebase keys of the draft's own commits: those of `tip` that neither `other` nor the released
// line holds, at most `limit` of them (a draft is a handful of commits).
std::set<std::string> own_commit_keys(git_repository* repo, const git_oid& tip, const git_oid& other,
                                      const std::vector<git_oid>& line, std::size_t limit) {
  git_revwalk* raw = nullptr;
  git::check(git_revwalk_new(&raw, repo), "walk draft history");
  git::RevWalk walk(raw);
  git::check(git_revwalk_push(walk.get(), &tip), "walk draft history");
  git::check(git_revwalk_hide(walk.get(), &other), "walk draft history");
  for (const git_oid& id : line) git::check(git_revwalk_hide(walk.get(), &id), "walk draft history");
  std::set<std::string> keys;
  git_oid id;
  for (std::size_t walked = 0; walked < limit && git_revwalk_next(&id, walk.get()) == 0; ++walked) {
    git_commit* raw_commit = nullptr;
    if (git_commit_lookup(&raw_commit, repo, &id) < 0) continue;
    git::Commit commit(raw_commit);
    if (std::string key = rebase_key(commit.get()); !key.empty()) keys.insert(std::move(key));
  }
  return keys;
}

}  // namespace

git::Reference find_branch(git_repository* repo, const std::string& name, git_branch_t type) {
  git_reference* raw = nullptr;
  int rc = git_branch_lookup(&raw, repo, name.c_str(), type);
  if (rc == GIT_ENOTFOUND || rc == GIT_EINVALIDSPEC) return git::Reference();
  git::check(rc, "look up branch");
  return git::Reference(raw);
}

git::Commit peel_commit(git_reference* ref) {
  git_object* raw = nullptr;
  git::check(git_reference_peel(&raw, ref, GIT_OBJECT_COMMIT), "branch tip");
  return git::Commit(reinterpret_cast<git_commit*>(raw));
}

git::Commit tip_of(git_repository* repo, const std::string& branch, bool local_first) {
  git::Reference ref;
  if (local_first) ref = find_branch(repo, branch, GIT_BRANCH_LOCAL);
  if (!ref) ref = find_branch(repo, branch, GIT_BRANCH_REMOTE);
  if (!ref) return git::Commit();
  return peel_commit(ref.get());
}

std::string released_branch_name(git_repository* repo) {
  if (find_branch(repo, "main", GIT_BRANCH_LOCAL)) return "main";
  if (find_branch(repo, "master", GIT_BRANCH_LOCAL)) return "master";
  fail(ErrorKind::NotInGitRepo, "no released branch");
}

git::Commit released_commit(git_repository* repo) {
  for (const char* name : {"main", "master"}) {
    if (git::Reference ref = find_branch(repo, name, GIT_BRANCH_LOCAL)) return peel_commit(ref.get());
  }
  git_object* raw = nullptr;
  git::check(git_revparse_single(&raw, repo, "HEAD^{commit}"), "HEAD commit");
  return git::Commit(reinterpret_cast<git_commit*>(raw));
}

std::vector<DraftBranch> wip_branches(git_repository* repo) {
  return list_prefixed(repo, "refs/heads/", kDraftPrefix);
}

std::vector<DraftBranch> remote_wip_branches(git_repository* repo) {
  return list_prefixed(repo, "refs/remotes/", kRemoteDraftPrefix);
}

std::optional<std::string> draft_content(git_repository* repo, std::string_view branch,
                                         std::string_view doc_id) {
  try {
    if (!is_safe_component(doc_id)) return std::nullopt;
    git::Commit tip = tip_of(repo, std::string(branch));
    if (!tip) return std::nullopt;
    return draft_content_at(repo, *git_commit_id(tip.get()), doc_id);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<std::string> draft_content_at(git_repository* repo, const git_oid& commit,
                                            std::string_view doc_id) {
  try {
    if (!is_safe_component(doc_id)) return std::nullopt;
    git::Commit tip = git::find_commit(repo, commit);
    if (!tip) return std::nullopt;
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, tip.get()) < 0) return std::nullopt;
    git::Tree tree(raw_tree);
    const git_tree_entry* entry = git_tree_entry_byname(tree.get(), (std::string(doc_id) + ".md").c_str());
    if (!entry || git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return std::nullopt;
    git_blob* raw_blob = nullptr;
    if (git::blob_too_large(repo, *git_tree_entry_id(entry)) ||
        git_blob_lookup(&raw_blob, repo, git_tree_entry_id(entry)) < 0)
      return std::nullopt;
    git::Blob blob(raw_blob);
    std::string text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                     static_cast<size_t>(git_blob_rawsize(blob.get())));
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

bool same_draft(git_repository* repo, const git_oid& a, const git_oid& b) {
  try {
    const std::vector<git_oid> line = released_line_tips(repo);
    git_oid base;
    const int found = git_merge_base(&base, repo, &a, &b);
    if (found < 0 && found != GIT_ENOTFOUND) return true;
    if (found == 0) {
      bool on_line = false;
      for (const git_oid& tip : line) {
        if (git_oid_equal(&base, &tip) || git_graph_descendant_of(repo, &tip, &base) == 1) on_line = true;
      }
      if (!on_line) return true;
    }
    constexpr std::size_t kLimit = 1000;
    const std::set<std::string> mine = own_commit_keys(repo, a, b, line, kLimit);
    for (const std::string& key : own_commit_keys(repo, b, a, line, kLimit)) {
      if (mine.count(key)) return true;
    }
    return false;
  } catch (const CoreError&) {
    return true;
  }
}

}  // namespace pexa
