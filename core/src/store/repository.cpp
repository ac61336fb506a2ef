#include "store/repository.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/files.h"
#include "base/parallel.h"
#include "base/paths.h"
#include "version_control/git.h"
#include "version_control/objects.h"
#include "version_control/opened_repository.h"
#include "version_control/released_branch.h"

namespace pexa {
namespace {

namespace fs = std::filesystem;

// --- Work tree ---

struct FolderId {
  dev_t dev;
  ino_t ino;
  bool operator<(const FolderId& o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

struct CloseDir {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// One folder of the walk: its location and its entries with the types the listing reported. The
// folder being walked is read as it goes, so its files are found while the rest of it is still
// unread; it is read to its end before the walk enters one of its subfolders, so that at most one
// folder is open whatever the depth.
struct Frame {
  std::string folder;
  std::unique_ptr<DIR, CloseDir> dir;  // the unread rest of the folder; null once read to the end
  std::string names;                   // every read name followed by a NUL, in listing order
  std::vector<std::pair<std::size_t, unsigned char>> entries;  // name offset, d_type
  std::size_t next = 0;

  // The next entry in listing order, its name valid until the next call; false at the end.
  bool next_entry(std::string_view& name, unsigned char& type) {
    if (next < entries.size()) {
      name = std::string_view(names.c_str() + entries[next].first);
      type = entries[next++].second;
      return true;
    }
    while (dir) {
      const dirent* e = ::readdir(dir.get());
      if (!e) {
        dir.reset();
        break;
      }
      name = e->d_name;
      if (name == "." || name == "..") continue;
      type = e->d_type;
      return true;
    }
    return false;
  }

  // The unread rest of the folder into `entries`, closing it.
  void read_to_end() {
    if (!dir) return;
    while (const dirent* e = ::readdir(dir.get())) {
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      entries.emplace_back(names.size(), e->d_type);
      names += name;
      names += '\0';
    }
    dir.reset();
  }
};

// `folder` joined with `name` as fs::path's operator/ joins them.
std::string join(const std::string& folder, std::string_view name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out += folder;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// Opens `folder` when it is not visited yet, marking it visited; an unlistable folder contributes
// nothing. The folder's identity comes from the opened folder itself, so no second lookup of its
// location is needed.
std::optional<Frame> open_new_folder(std::string folder, std::set<FolderId>& visited) {
  std::unique_ptr<DIR, CloseDir> dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  struct stat st {};
  if (::fstat(::dirfd(dir.get()), &st) != 0 || !visited.insert({st.st_dev, st.st_ino}).second)
    return std::nullopt;
  return Frame{std::move(folder), std::move(dir), {}, {}, 0};
}

}  // namespace

// The walk keeps its own stack, so folder depth costs no native stack. The listing's own entry
// types decide what an entry is; only links and entries of unknown type are looked up, and
// folders once when they are opened.
void walk_work_tree_markdown_files(const OpenedRepository& repo, const MarkdownFileFound& found) {
  const fs::path& root = repo.root();
  std::error_code ec;
  fs::path real_root = fs::canonical(root, ec);
  if (ec) return;
  std::set<FolderId> visited;
  struct stat st {};
  if (::stat(real_root.c_str(), &st) != 0) return;
  visited.insert({st.st_dev, st.st_ino});

  std::vector<Frame> stack;
  {
    // The root's own identity was taken from its real path; its listing goes by the given one.
    std::set<FolderId> fresh;
    if (auto frame = open_new_folder(root.string(), fresh)) stack.push_back(std::move(*frame));
  }
  std::string dir_name;
  while (!stack.empty()) {
    Frame& top = stack.back();
    std::string_view name;
    unsigned char type = DT_UNKNOWN;
    if (!top.next_entry(name, type)) {
      stack.pop_back();
      continue;
    }
    bool is_link = type == DT_LNK;
    if (type == DT_UNKNOWN) {
      struct stat lst {};
      std::string entry = join(top.folder, name);
      if (::lstat(entry.c_str(), &lst) != 0) continue;
      is_link = S_ISLNK(lst.st_mode);
      type = S_ISDIR(lst.st_mode) ? DT_DIR : S_ISREG(lst.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (is_link) {
      // Links are judged by what they point to; a dangling one is no candidate at all.
      struct stat target {};
      if (::stat(join(top.folder, name).c_str(), &target) != 0) continue;
      type = S_ISDIR(target.st_mode) ? DT_DIR : S_ISREG(target.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    if (type == DT_DIR) {
      if (is_valid_utf8(name) && is_skipped_folder_name(name)) continue;
      // The name may live in the folder's read buffer, which reading on overwrites.
      dir_name.assign(name);
      top.read_to_end();
      std::string entry = join(top.folder, dir_name);
      if (is_link && !real_path_inside(real_root, entry)) continue;
      // Pushing may move the frames; `top` is not used after this.
      if (auto frame = open_new_folder(std::move(entry), visited)) stack.push_back(std::move(*frame));
      continue;
    }
    // Only regular files are read: a pipe or device named *.md would block or never end.
    if (type != DT_REG || !is_markdown_file_name(name)) continue;
    if (is_link && !real_path_inside(real_root, join(top.folder, name))) continue;
    found(top.folder, name);
  }
}

MarkdownFiles list_work_tree_markdown_files(const OpenedRepository& repo) {
  MarkdownFiles files;
  walk_work_tree_markdown_files(
      repo, [&](std::string_view folder, std::string_view name) { files.add(folder, name); });
  return files;
}

void MarkdownFiles::add(std::string_view folder, std::string_view name) {
  starts_.push_back(text_.size());
  text_ += folder;
  if (!folder.empty() && folder.back() != '/') text_ += '/';
  text_ += name;
  text_ += '\0';
}

std::string_view MarkdownFiles::operator[](std::size_t i) const {
  std::size_t end = i + 1 < starts_.size() ? starts_[i + 1] : text_.size();
  return std::string_view(text_).substr(starts_[i], end - starts_[i] - 1);
}

namespace {

// The summary of one file; nullopt when it cannot be read, its head is invalid or has no doc_id.
std::optional<DocumentSummary> summarize(const fs::path& file) {
  try {
    return summary_from_meta(read_meta(file), utf8_lossy(file.string()));
  } catch (const CoreError&) {
    return std::nullopt;
  }
}

// The indices of the found summaries (optional or owned) in discovery order, then sorted stably
// by id. The order is worked out on indices so the records themselves move once.
template <class Found>
std::vector<size_t> id_order(const std::vector<Found>& found) {
  std::vector<size_t> order;
  order.reserve(found.size());
  for (size_t i = 0; i < found.size(); ++i)
    if (found[i]) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return found[a]->doc_id < found[b]->doc_id; });
  return order;
}

std::vector<DocumentSummary> sorted_summaries(std::vector<std::optional<DocumentSummary>>& found) {
  const std::vector<size_t> order = id_order(found);
  std::vector<DocumentSummary> out;
  out.reserve(order.size());
  for (size_t i : order) out.push_back(std::move(*found[i]));
  return out;
}

// --- Released tree ---

struct BlobCandidate {
  git::Id id;
  std::string location;  // root joined with the entry's path in the tree
};

struct WalkState {
  std::string root;
  std::vector<BlobCandidate> found;
};

int walk_entry(WalkState& state, const git::TreeWalkEntry& entry) {
  std::string_view name = entry.name;
  if (entry.is_tree) {
    // A positive answer skips the subtree in pre-order.
    if (!name.empty() && is_valid_utf8(name) && is_skipped_folder_name(name)) return 1;
    return 0;
  }
  if (!is_valid_utf8(name) || !is_markdown_file_name(name)) return 0;
  std::string location = state.root;
  location += '/';
  location += entry.folder;
  location += name;
  state.found.push_back({entry.id, utf8_lossy(location)});
  return 0;
}

// The blob, or null when it is no blob here (a submodule's commit id, for one).
git::Blob read_blob(git::RepositoryRef repo, const git::Id& id) { return git::find_blob(repo, id); }

std::string_view blob_text(const git::Blob& blob) { return git::blob_view(blob.get()); }

// The released branch's tree, or null when the released branch does not lead to one.
git::Tree released_tree(git::RepositoryRef repo) {
  const std::optional<std::string> name = find_released_branch(repo);
  if (!name) return nullptr;
  git::Reference ref = git::find_branch_any(repo, name->c_str(), git::BranchKind::Local);
  if (!ref) return nullptr;
  git::Commit commit = git::find_peeled_commit(ref.get());
  if (!commit) return nullptr;
  return git::find_commit_tree(commit.get());
}

// Every document of the work tree.
std::vector<DocumentSummary> scan_work_tree(const OpenedRepository& repo) {
  MarkdownFiles files = list_work_tree_markdown_files(repo);
  std::vector<std::optional<DocumentSummary>> found(files.size());
  parallel_for(
      files.size(), [&](size_t i) { found[i] = summarize(fs::path(files[i])); }, 64);
  return sorted_summaries(found);
}

}  // namespace

bool is_skipped_folder_name(std::string_view name) {
  return (!name.empty() && name.front() == '.') || name == "target" || name == "dist" ||
         name == "node_modules";
}

bool is_markdown_file_name(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;  // ".md" has no extension
  std::string_view ext = name.substr(dot + 1);
  return ext == "md" || ext == "markdown";
}

std::optional<DocumentSummary> summary_from_meta(const DocumentMeta& meta, std::string path) {
  if (!meta.doc_id) return std::nullopt;
  DocumentSummary s;
  s.doc_id = *meta.doc_id;
  size_t dash = s.doc_id.find('-');
  if (dash != std::string::npos) s.doc_type = s.doc_id.substr(0, dash);
  s.path = std::move(path);
  take_head(s, meta);
  return s;
}

std::vector<DocumentSummary> scan_documents(const OpenedRepository& repo) { return scan_work_tree(repo); }

std::vector<DocumentSummary> scan_documents_released(const OpenedRepository& opened) {
  SummaryList list = released_summaries(opened);
  std::vector<DocumentSummary> out;
  out.reserve(list.size());
  for (std::unique_ptr<DocumentSummary>& s : list) out.push_back(std::move(*s));
  return out;
}

SummaryList released_summaries(const OpenedRepository& opened) {
  const fs::path& root = opened.root();
  git::RepositoryRef repo = opened.handle();
  git::Tree tree = released_tree(repo);
  if (!tree) {
    std::vector<DocumentSummary> work_tree = scan_work_tree(opened);
    SummaryList list;
    list.reserve(work_tree.size());
    for (DocumentSummary& s : work_tree) list.push_back(std::make_unique<DocumentSummary>(std::move(s)));
    return list;
  }

  WalkState state{root.string(), {}};
  git::walk_tree_entries(
      tree.get(), [&](const git::TreeWalkEntry& entry) { return walk_entry(state, entry); },
      "walk released tree");

  // libgit2 serialises the reads of one handle, but handles of their own read a pack side by
  // side, so every thread opens one and reads and parses runs of blobs. Each blob is freed as soon
  // as its head is read, so a thread's allocations keep reusing the same memory instead of
  // faulting in fresh pages for every document.
  const size_t n = state.found.size();
  std::vector<std::unique_ptr<DocumentSummary>> found(n);
  std::atomic<size_t> next{0};
  std::mutex error_lock;
  std::exception_ptr first_error;
  constexpr size_t kRun = 32;
  auto read_runs = [&](git::RepositoryRef handle) {
    try {
      for (size_t first; (first = next.fetch_add(kRun)) < n;) {
        for (size_t i = first, last = std::min(n, first + kRun); i < last; ++i) {
          git::Blob blob = read_blob(handle, state.found[i].id);
          if (!blob || !is_valid_utf8(blob_text(blob))) continue;
          if (std::optional<DocumentSummary> summary =
                  summary_from_meta(meta_from_content(blob_text(blob)), std::move(state.found[i].location)))
            found[i] = std::make_unique<DocumentSummary>(std::move(*summary));
        }
      }
    } catch (...) {
      std::lock_guard<std::mutex> hold(error_lock);
      if (!first_error) first_error = std::current_exception();
      next.store(n);
    }
  };
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t helpers = n >= 128 ? std::min<size_t>({cores - 1, 7, n / 64}) : 0;
  const char* git_folder = git::repository_folder(repo);
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  try {
    for (size_t t = 0; t < helpers && git_folder; ++t)
      threads.emplace_back([&] {
        // A handle that does not open leaves its share to the others.
        git::Repository held = git::find_repository_at(git_folder);
        if (!held) return;
        read_runs(held.get());
      });
  } catch (const std::system_error&) {
    // Fewer threads than hoped: this thread reads what they leave.
  }
  read_runs(repo);
  for (auto& t : threads) t.join();
  if (first_error) std::rethrow_exception(first_error);
  const std::vector<size_t> order = id_order(found);
  SummaryList out;
  out.reserve(order.size());
  for (size_t i : order) out.push_back(std::move(found[i]));
  return out;
}

}  // namespace pexa
