#include "authoring/drafts.h"

#include "authoring/commits.h"
#include "checkpoint.h"
#include "error.h"
#include "files.h"
#include "paths.h"

namespace pexa {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kWip = "wip/";
constexpr std::string_view kRemoteWip = "origin/wip/";

Json opt(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

git::Repository open_discovered(const std::filesystem::path& path, ErrorKind kind) {
  try {
    return git::discover_repository(path);
  } catch (const CoreError& e) {
    if (e.kind() == kind) throw;
    fail(kind, e.detail());
  }
}

void require_safe_id(std::string_view doc_id) {
  if (!is_safe_component(doc_id)) fail(ErrorKind::InvalidPath, std::string(doc_id));
}

// A branch of the given type, or null when it does not exist; other failures throw "git_failed".
git::Reference find_branch(git_repository* repo, const std::string& name, git_branch_t type) {
  git_reference* raw = nullptr;
  int rc = git_branch_lookup(&raw, repo, name.c_str(), type);
  if (rc == GIT_ENOTFOUND || rc == GIT_EINVALIDSPEC) return git::Reference();
  git::check(rc, "look up branch");
  return git::Reference(raw);
}

git::Reference require_branch(git_repository* repo, const std::string& name, git_branch_t type) {
  git::Reference ref = find_branch(repo, name, type);
  if (!ref) fail(ErrorKind::GitFailed, "no branch " + name);
  return ref;
}

git::Commit peel_commit(git_reference* ref) {
  git_object* raw = nullptr;
  git::check(git_reference_peel(&raw, ref, GIT_OBJECT_COMMIT), "branch tip");
  return git::Commit(reinterpret_cast<git_commit*>(raw));
}

git::Tree peel_tree(git_reference* ref) {
  git_object* raw = nullptr;
  git::check(git_reference_peel(&raw, ref, GIT_OBJECT_TREE), "branch tree");
  return git::Tree(reinterpret_cast<git_tree*>(raw));
}

void checkout(git_repository* repo, const git_tree* tree, unsigned strategy) {
  git_checkout_options opts = GIT_CHECKOUT_OPTIONS_INIT;
  opts.checkout_strategy = strategy;
  git::check(git_checkout_tree(repo, reinterpret_cast<const git_object*>(tree), &opts), "checkout");
}

void point_head(git_repository* repo, const std::string& branch) {
  git::check(git_repository_set_head(repo, ("refs/heads/" + branch).c_str()), "point HEAD");
}

// Checks the local branch out in safe mode and points HEAD at it, noting the change in `checkpoint`.
void switch_on(git_repository* repo, git::Checkpoint& checkpoint, const std::string& name) {
  git::Reference ref = require_branch(repo, name, GIT_BRANCH_LOCAL);
  git::Tree tree = peel_tree(ref.get());
  checkpoint.checkout(tree.get(), GIT_CHECKOUT_SAFE);
  point_head(repo, name);
}

std::vector<DraftBranch> list_prefixed(git_repository* repo, git_branch_t type, std::string_view prefix) {
  git_branch_iterator* raw = nullptr;
  git::check(git_branch_iterator_new(&raw, repo, type), "list branches");
  git::BranchIterator it(raw);
  std::vector<DraftBranch> out;
  for (;;) {
    git_reference* ref_raw = nullptr;
    git_branch_t found_type;
    int rc = git_branch_next(&ref_raw, &found_type, it.get());
    if (rc == GIT_ITEROVER) break;
    git::check(rc, "list branches");
    git::Reference ref(ref_raw);
    const char* name = nullptr;
    git::check(git_branch_name(&name, ref.get()), "branch name");
    std::string_view short_name(name);
    if (!is_valid_utf8(short_name) || short_name.substr(0, prefix.size()) != prefix) continue;
    out.push_back({std::string(short_name.substr(prefix.size())), std::string(short_name)});
  }
  return out;
}

// The commit of a branch name read as a local branch, else as a remote-tracking one.
git::Commit tip_of(git_repository* repo, const std::string& branch, bool local_first = true) {
  git::Reference ref;
  if (local_first) ref = find_branch(repo, branch, GIT_BRANCH_LOCAL);
  if (!ref) ref = find_branch(repo, branch, GIT_BRANCH_REMOTE);
  if (!ref) return git::Commit();
  return peel_commit(ref.get());
}

}  // namespace

void to_json(Json& j, const DraftSummary& s) {
  j = Json::object();
  j["doc_id"] = s.doc_id;
  j["title"] = opt(s.title);
  j["branch"] = s.branch;
  j["addresses"] = s.addresses;
  j["relates_to"] = s.relates_to;
  j["audit_scope"] = opt(s.audit_scope);
  j["audit_date"] = opt(s.audit_date);
  j["auditor"] = opt(s.auditor);
  j["due"] = opt(s.due);
  j["remote"] = s.remote;
  j["author"] = opt(s.author);
}

void to_json(Json& j, const CreatedDocument& c) {
  j = Json::object();
  j["doc_id"] = c.doc_id;
  j["path"] = c.path;
  j["branch"] = c.branch;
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
  return list_prefixed(repo, GIT_BRANCH_LOCAL, kWip);
}

std::vector<DraftBranch> remote_wip_branches(git_repository* repo) {
  return list_prefixed(repo, GIT_BRANCH_REMOTE, kRemoteWip);
}

std::optional<std::string> draft_content(git_repository* repo, std::string_view branch,
                                         std::string_view doc_id) {
  try {
    if (!is_safe_component(doc_id)) return std::nullopt;
    git::Commit tip = tip_of(repo, std::string(branch));
    if (!tip) return std::nullopt;
    git_tree* raw_tree = nullptr;
    if (git_commit_tree(&raw_tree, tip.get()) < 0) return std::nullopt;
    git::Tree tree(raw_tree);
    const git_tree_entry* entry = git_tree_entry_byname(tree.get(), (std::string(doc_id) + ".md").c_str());
    if (!entry || git_tree_entry_type(entry) != GIT_OBJECT_BLOB) return std::nullopt;
    git_blob* raw_blob = nullptr;
    if (git_blob_lookup(&raw_blob, repo, git_tree_entry_id(entry)) < 0) return std::nullopt;
    git::Blob blob(raw_blob);
    std::string text(static_cast<const char*>(git_blob_rawcontent(blob.get())),
                     static_cast<size_t>(git_blob_rawsize(blob.get())));
    if (!is_valid_utf8(text)) return std::nullopt;
    return text;
  } catch (...) {
    return std::nullopt;
  }
}

DraftSummary draft_summary(git_repository* repo, const DraftBranch& draft, bool remote) noexcept {
  DraftSummary s;
  try {
    s.doc_id = draft.doc_id;
    s.branch = draft.branch;
    s.remote = remote;
    std::optional<std::string> text = draft_content(repo, draft.branch, draft.doc_id);
    DocumentMeta meta = text ? meta_from_content(*text) : DocumentMeta{};
    s.title = meta.title;
    s.addresses = meta.addresses;
    s.relates_to = meta.relates_to;
    s.audit_scope = meta.audit_scope;
    s.audit_date = meta.audit_date;
    s.auditor = meta.auditor;
    s.due = meta.due;
    git::Reference ref = find_branch(repo, draft.branch, remote ? GIT_BRANCH_REMOTE : GIT_BRANCH_LOCAL);
    if (ref) {
      git::Commit tip = peel_commit(ref.get());
      const git_signature* author = git_commit_author(tip.get());
      if (author && author->name && is_valid_utf8(author->name)) s.author = std::string(author->name);
    }
  } catch (...) {
    // What could be read stays; a summary is always produced.
  }
  return s;
}

CreatedDocument seed_draft_with_files(git_repository* repo, std::string_view doc_id,
                                      std::string_view full_text, const std::vector<ExtraFile>& extra_files,
                                      std::string_view message, std::string_view signer_name,
                                      const DeviceKey& key) {
  require_safe_id(doc_id);
  const std::string id(doc_id);
  const std::string branch = std::string(kWip) + id;
  const std::string file_name = id + ".md";
  const char* workdir_c = git_repository_workdir(repo);
  if (!workdir_c) fail(ErrorKind::NotInGitRepo, "repository has no work tree");
  const std::filesystem::path workdir(workdir_c);

  git::Commit base = released_commit(repo);
  git_tree* raw_tree = nullptr;
  git::check(git_commit_tree(&raw_tree, base.get()), "released tree");
  git::Tree base_tree(raw_tree);

  git::Checkpoint checkpoint(repo);
  git_reference* raw_branch = nullptr;
  git::check(git_branch_create(&raw_branch, repo, branch.c_str(), base.get(), 0), "create draft branch");
  git::Reference created(raw_branch);
  checkpoint.checkout(base_tree.get(), GIT_CHECKOUT_SAFE);
  point_head(repo, branch);

  {
    git_index* raw_index = nullptr;
    git::check(git_repository_index(&raw_index, repo), "index");
    git::Index index(raw_index);
    checkpoint.before_write(file_name);
    write_worktree_file(workdir, file_name, full_text);
    git::check(git_index_add_bypath(index.get(), file_name.c_str()), "stage document");
    for (const ExtraFile& f : extra_files) {
      checkpoint.before_write(f.path);
      write_worktree_file(workdir, f.path, f.bytes);
      git::check(git_index_add_bypath(index.get(), f.path.c_str()), "stage file");
    }
    git::check(git_index_write(index.get()), "write index");
    git_oid tree_id;
    git::check(git_index_write_tree(&tree_id, index.get()), "tree from index");
    git_tree* raw_new_tree = nullptr;
    git::check(git_tree_lookup(&raw_new_tree, repo, &tree_id), "tree");
    git::Tree tree(raw_new_tree);
    write_signed_commit(repo, "refs/heads/" + branch, tree.get(), {base.get()}, message, signer_name, key);
  }
  checkpoint.done();

  return CreatedDocument{id, utf8_lossy((workdir / file_name).string()), branch};
}

void switch_to_branch(const std::filesystem::path& repo_path, std::string_view branch) {
  git::Repository repo = open_discovered(repo_path, ErrorKind::GitFailed);
  git::Checkpoint checkpoint(repo.get());
  switch_on(repo.get(), checkpoint, std::string(branch));
  checkpoint.done();
}

void abandon_draft(const std::filesystem::path& repo_path, std::string_view doc_id) {
  git::Repository repo = git::discover_repository(repo_path);
  require_safe_id(doc_id);
  const std::string branch = std::string(kWip) + std::string(doc_id);
  git::Reference draft = require_branch(repo.get(), branch, GIT_BRANCH_LOCAL);

  git_reference* raw_head = nullptr;
  git::check(git_reference_lookup(&raw_head, repo.get(), "HEAD"), "read HEAD");
  git::Reference head(raw_head);
  const char* target = git_reference_type(head.get()) == GIT_REFERENCE_SYMBOLIC
                           ? git_reference_symbolic_target(head.get())
                           : nullptr;
  if (target && std::string_view(target) == "refs/heads/" + branch) {
    const std::string released = released_branch_name(repo.get());
    git::Reference released_ref = require_branch(repo.get(), released, GIT_BRANCH_LOCAL);
    git::Tree tree = peel_tree(released_ref.get());
    checkout(repo.get(), tree.get(), GIT_CHECKOUT_FORCE);
    point_head(repo.get(), released);
  }
  git::check(git_branch_delete(draft.get()), "delete draft branch");
}

std::string adopt_remote_draft(const std::filesystem::path& repo_path, std::string_view doc_id) {
  git::Repository repo = open_discovered(repo_path, ErrorKind::GitFailed);
  require_safe_id(doc_id);
  const std::string id(doc_id);
  const std::string branch = std::string(kWip) + id;
  if (find_branch(repo.get(), branch, GIT_BRANCH_LOCAL)) fail(ErrorKind::DraftExists, branch);
  git::Reference remote = require_branch(repo.get(), std::string(kRemoteWip) + id, GIT_BRANCH_REMOTE);
  git::Commit tip = peel_commit(remote.get());
  git::Checkpoint checkpoint(repo.get());
  git_reference* raw = nullptr;
  git::check(git_branch_create(&raw, repo.get(), branch.c_str(), tip.get(), 0), "create draft branch");
  git::Reference created(raw);
  switch_on(repo.get(), checkpoint, branch);
  checkpoint.done();
  return branch;
}

Document remote_draft_document(const std::filesystem::path& repo_path, std::string_view doc_id) {
  git::Repository repo = open_discovered(repo_path, ErrorKind::GitFailed);
  require_safe_id(doc_id);
  const std::string id(doc_id);
  const std::string branch = std::string(kRemoteWip) + id;
  std::optional<std::string> text = draft_content(repo.get(), branch, id);
  if (!text) fail(ErrorKind::NotADraft, branch);

  RepoInfo info;
  info.branch = branch;
  try {
    if (git::Commit tip = tip_of(repo.get(), branch)) {
      git::Buf short_id;
      if (git_object_short_id(&short_id, reinterpret_cast<const git_object*>(tip.get())) == 0) {
        info.short_commit = short_id.str();
      }
    }
  } catch (const CoreError&) {
    // The short id is optional.
  }
  return from_content(*text, id + ".md", info);
}

}  // namespace pexa
